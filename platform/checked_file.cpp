#include "platform/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/error_text.h"

namespace {

struct Checked {
    std::string path;  // as lexical_path gives it
    dev_t device = 0;
    ino_t inode = 0;
    int fd = -1;  // held for the whole run, so that the inode number is not given to another file meanwhile
};
Checked checked;
std::atomic<bool> held{false};  // set once `checked` is filled

// `path` made absolute from the current folder, without "." levels and repeated slashes ("" when the current folder
// cannot be read). ".." is kept: a link on the way may lead it elsewhere.
std::string lexical_path(const std::string& path) {
    std::string whole = path;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return "";
        whole = std::string(cwd) + "/" + path;
    }
    std::string out;
    for (std::size_t start = 0; start <= whole.size();) {
        std::size_t end = whole.find('/', start);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(start, end - start);
        if (!part.empty() && part != ".") out += "/" + part;
        start = end + 1;
    }
    return out.empty() ? "/" : out;
}

}  // namespace

int checked_file_take(const std::string& path, std::string* error) {
    const char* text = std::getenv(CHECKED_FILE_VARIABLE);
    if (!text) return 0;
    const std::string number = text;
    ::unsetenv(CHECKED_FILE_VARIABLE);
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(number.c_str(), &end, 10);
    struct stat st {};
    const bool open = !number.empty() && *end == '\0' && errno == 0 && fd > 2 && fd <= INT_MAX &&
                      ::fcntl(static_cast<int>(fd), F_GETFD) >= 0;
    const int flags = open ? ::fcntl(static_cast<int>(fd), F_GETFL) : -1;
    if (!open || flags < 0 || (flags & O_ACCMODE) != O_RDONLY || ::fstat(static_cast<int>(fd), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        set_error(error, std::string(CHECKED_FILE_VARIABLE) + "=" + number +
                             " names no file open for reading only: the file of the folder event cannot be "
                             "confirmed");
        return 1;
    }
    const int own = static_cast<int>(fd);
    ::fcntl(own, F_SETFD, FD_CLOEXEC);  // not handed on to the programs the run starts
    if (path.empty()) {
        ::close(own);
        return 0;
    }
    checked.path = lexical_path(path);
    checked.device = st.st_dev;
    checked.inode = st.st_ino;
    checked.fd = own;
    held.store(true, std::memory_order_release);
    return 0;
}

int checked_file_confirm(const std::string& path, int fd, std::string* why) {
    if (!held.load(std::memory_order_acquire) || lexical_path(path) != checked.path) return 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_dev == checked.device && st.st_ino == checked.inode) return 0;
    set_error(why,
              "it is not the file the scheduler service checked for the folder event (another file has taken "
              "its name since), which is not read");
    errno = EPERM;
    return -1;
}
