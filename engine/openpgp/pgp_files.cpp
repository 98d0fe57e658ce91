/*
 * Gives the OpenPGP operations their log messages, a test for two paths naming one file, and
 * private scratch storage. A PrivateTemp is opened once, written through its descriptor, rewound
 * and read back; its destructor closes the descriptor, which also ends the file.
 */
#include "engine/openpgp/pgp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/error_text.h"
#include "platform/openpgp/pgp_kit.h"
#include "platform/path_walk.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace engine {
namespace pgpfiles {

void say(LogCallback cb, void* user, int category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    engine_vlog(cb, user, category, format, args);
    va_end(args);
}

void say_no_key(LogCallback cb, void* user, int found, const char* not_found, const char* ambiguous,
                const std::string& user_id) {
    say(cb, user, LOG_ERROR, found == PGPKIT_AMBIGUOUS ? ambiguous : not_found, user_id.c_str());
}

std::string because(const std::string& why) { return why.empty() ? why : ": " + why; }

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // Device and inode together identify a file, so links and different spellings of one path
    // match. A path that stat cannot reach, such as an output not yet created, gives false.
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
    std::string reason;
    const UniqueFd dir(path_walk_open(base, PathEnd::Folder, &reason));
    if (dir.get() >= 0) {
        fd_ = openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // A file system without unnamed files: a fresh name, removed at once.
        std::string name;
        // EISDIR is what kernels that do not know O_TMPFILE answer; other errors, such as a
        // missing permission, skip the fallback and are reported below.
        if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
            fd_ = replace_temp_create(dir.get(), "tarvo-pgp", 0600, &name);
            if (fd_ >= 0) unlinkat(dir.get(), name.c_str(), 0);
        }
        if (fd_ < 0) reason = std::strerror(errno);
    }
    if (fd_ < 0) {
        set_error(error, "Cannot create a temporary file in " + base + ": " + reason);
        return 1;
    }
    return 0;
}

int PrivateTemp::rewind() { return lseek(fd_, 0, SEEK_SET) == 0 ? 0 : 1; }

}  // namespace pgpfiles
}  // namespace engine
