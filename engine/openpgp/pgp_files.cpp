#include "engine/openpgp/pgp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/regular_file.h"

namespace engine {
namespace pgpfiles {

void say(LogCallback cb, void* user, int category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    engine_vlog(cb, user, category, format, args);
    va_end(args);
}

int open_input(const std::string& path) { return regular_file_open_read(path); }

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

PrivateTemp::~PrivateTemp() {
    if (fd_ >= 0) close(fd_);
}

int PrivateTemp::open(const std::string& folder, std::string* error) {
    std::string base = folder;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string name = base + "/.tarvo-pgp-XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        if (error) *error = "Cannot create a temporary file in " + base + ": " + std::strerror(errno);
        return 1;
    }
    unlink(name.c_str());
    return 0;
}

int PrivateTemp::rewind() { return lseek(fd_, 0, SEEK_SET) == 0 ? 0 : 1; }

}  // namespace pgpfiles
}  // namespace engine
