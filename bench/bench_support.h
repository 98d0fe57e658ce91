// Small helpers shared by the benchmark programs.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench {

// Whether a program of that name is in PATH (an optional peer program).
inline bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace bench
