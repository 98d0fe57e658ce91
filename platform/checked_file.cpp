#include "platform/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/error_text.h"
#include "platform/path_walk.h"
#include "platform/unique_fd.h"

namespace {

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

struct Checked {
    Identity file;
    int fd = -1;  // held for the whole run, so that the inode number is not given to another file meanwhile
    // The components of the event's path, from the root folder: names.back() is the file's own name.
    std::vector<std::string> names;
    // places[k]: the folders that the first k components have led to (k < names.size()); they only grow.
    std::vector<std::vector<Identity>> places;
};
Checked checked;
std::mutex places_lock;         // checked.places once held is set
std::atomic<bool> held{false};  // set once `checked` is filled

// The components of `path` made absolute from the current folder, without "." levels and empty ones; false when
// the current folder cannot be read. ".." is kept: a link on the way may lead it elsewhere.
bool components_of(const std::string& path, std::vector<std::string>* names) {
    std::string whole = path;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return false;
        whole = std::string(cwd) + "/" + path;
    }
    for (std::size_t start = 0; start <= whole.size();) {
        std::size_t end = whole.find('/', start);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(start, end - start);
        if (!part.empty() && part != ".") names->push_back(part);
        start = end + 1;
    }
    return true;
}

// The places of the event's path as it leads now: each folder opened from the one before by the link rule of
// platform/path_walk.h, as far as the path leads to folders.
void find_places() {
    checked.places.assign(checked.names.size(), {});
    UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t k = 0; k < checked.names.size() && at.get() >= 0; ++k) {
        struct stat st {};
        if (::fstat(at.get(), &st) != 0) return;
        checked.places[k].push_back(identity_of(st));
        if (k + 1 < checked.names.size()) at.reset(path_walk_open_at(at.get(), checked.names[k], PathEnd::Folder));
    }
}

void note(std::vector<Identity>& place, const Identity& folder) {
    if (std::find(place.begin(), place.end(), folder) == place.end()) place.push_back(folder);
}

int refuse(std::string* why, const std::string& reason) {
    set_error(why, reason);
    errno = EPERM;
    return -1;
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
    std::vector<std::string> names;
    if (path.empty() || !components_of(path, &names) || names.empty()) {
        if (!path.empty())
            set_error(error, "The file of the folder event " + path + " cannot be confirmed: " +
                                 (names.empty() ? std::string("the path names no file") : std::strerror(errno)));
        ::close(own);
        return path.empty() ? 0 : 1;
    }
    checked.names = std::move(names);
    checked.file = identity_of(st);
    checked.fd = own;
    find_places();
    held.store(true, std::memory_order_release);
    return 0;
}

int checked_file_confirm(int dir_fd, const char* name, int fd, bool reads, std::string* why) {
    if (!held.load(std::memory_order_acquire)) return 0;
    const std::vector<std::string>& names = checked.names;
    if (std::find(names.begin(), names.end(), name) == names.end()) return 0;
    struct stat folder {
    }, entry{};
    if (::fstat(dir_fd, &folder) != 0 || ::fstat(fd, &entry) != 0) {
        if (!reads) return 0;
        return refuse(why, std::string("it has the name of the file of the folder event, and what it is cannot be "
                                       "confirmed: ") +
                               std::strerror(errno));
    }
    const Identity in = identity_of(folder), found = identity_of(entry);
    const std::lock_guard lock(places_lock);
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::vector<Identity>& place = checked.places[k];
        if (names[k] != name || std::find(place.begin(), place.end(), in) == place.end()) continue;
        if (k + 1 < names.size()) {
            if (S_ISDIR(entry.st_mode)) note(checked.places[k + 1], found);
        } else if (reads && found != checked.file) {
            return refuse(why,
                          "it is not the file the scheduler service checked for the folder event (another file has "
                          "taken its name since), which is not read");
        }
    }
    return 0;
}
