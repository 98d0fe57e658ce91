// What the archive tests share: fixtures made with the independent tools (Info-ZIP, GNU tar, gzip,
// Python), the notes of a run, and a look at the files a run left.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/archive/archive.h"
#include "support/temp_dir.h"

namespace archive_test {

// Runs a shell command line for a fixture; its exit status.
inline int sh(const std::string& command) {
    int status = -1;
    testsupport::run_output({"sh", "-c", command}, &status);
    return status;
}

// Runs Python code (Debian's interpreter) with arguments; its standard output.
inline std::string py(const std::string& code, const std::vector<std::string>& args = {}, int* status = nullptr) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_output(argv, status);
}

// Collects what a run says.
struct Notes {
    std::vector<std::string> lines;
    engine::ArchiveNote sink() {
        return [this](int, const std::string& text) { lines.push_back(text); };
    }
    bool said(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }
};

// Every entry below a folder: "name/" for folders, "name=content" for files, "name@" for links.
inline void walk(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
    DIR* d = opendir((root + "/" + rel).c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st {};
        lstat((root + "/" + r).c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            out.push_back(r + "@");
        } else if (S_ISDIR(st.st_mode)) {
            out.push_back(r + "/");
            walk(root, r, out);
        } else {
            out.push_back(r + "=" + testsupport::read_file(root + "/" + r));
        }
    }
}
inline std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    walk(root, "", out);
    return out;
}

inline void set_mtime(const std::string& path, time_t t) {
    const timeval times[2] = {{t, 0}, {t, 0}};
    lutimes(path.c_str(), times);
}
inline time_t mtime_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mtime;
}

}  // namespace archive_test
