#include "schedsource/state_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/error_text.h"
#include "platform/replace_file.h"
#include "platform/secure_folder.h"
#include "platform/unique_fd.h"
#include "platform/whole_io.h"

namespace sched {

const char* const STATE_FOLDER_NAME = "state";

namespace {

constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t FILE_MODE = 0600;
const char* const SET_ASIDE_SUFFIX = ".bad";

std::string octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why the entry is not a state file the service left (its first line aside), or "".
std::string file_problem(const struct stat& st, const std::string& path) {
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    if (st.st_uid != ::geteuid()) return path + " belongs to another user";
    if ((st.st_mode & 07777) != FILE_MODE) return path + " has mode " + octal(st.st_mode) + ", not " + octal(FILE_MODE);
    if (st.st_nlink != 1) return path + " has other links";
    return "";
}

// Whether the open file begins with the line `header`: Read when it does (or no header is asked for),
// SetAside with *problem when it does not, Unreadable with *problem when it cannot be read.
StateRead check_header(int fd, const std::string& header, const std::string& path, std::string* problem) {
    if (header.empty()) return StateRead::Read;
    std::string first(header.size() + 1, '\0');
    ssize_t n;
    do n = ::pread(fd, first.data(), first.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        *problem = secure_error_text("Cannot read " + path, errno);
        return StateRead::Unreadable;
    }
    if (static_cast<std::size_t>(n) != first.size() || first.compare(0, header.size(), header) != 0 ||
        (first.back() != '\n' && first.back() != '\r')) {
        *problem = path + " does not begin with \"" + header + "\"";
        return StateRead::SetAside;
    }
    return StateRead::Read;
}

// Renames the entry to NAME.bad (or removes it when that fails) and says so after `why`.
std::string set_aside_in(int dir_fd, const std::string& name, std::string why) {
    const std::string aside = name + SET_ASIDE_SUFFIX;
    if (::renameat(dir_fd, name.c_str(), dir_fd, aside.c_str()) == 0) return why + ": it is set aside as " + aside;
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) return why + ": it is removed";
    return why + ": it cannot be set aside";
}

// Opens the entry of the folder when it is the service's own state file (the class comment), else sets it aside.
// A failure of the system to examine, open or read it (no descriptor free, no memory, an I/O error) says nothing
// of what the file is: it is kept as it is.
StateRead open_checked(int dir_fd, const std::string& dir_path, const std::string& name, const std::string& header,
                       int flags, int& fd_out, std::string* why) {
    fd_out = -1;
    const std::string path = dir_path + name;
    std::string problem;
    struct stat before;
    if (::fstatat(dir_fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return StateRead::Read;
        problem = secure_error_text("Cannot examine " + path, errno);
        set_error(why, problem);
        return StateRead::Unreadable;
    }
    problem = file_problem(before, path);
    StateRead got = problem.empty() ? StateRead::Read : StateRead::SetAside;
    UniqueFd fd;
    if (got == StateRead::Read) {
        // Checked before it is opened (no device is opened), and again once open (nothing was put in its place).
        fd.reset(::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st;
        if (fd.get() < 0) {
            problem = secure_error_text("Cannot open " + path, errno);
            got = StateRead::Unreadable;
        } else if (::fstat(fd.get(), &st) != 0) {
            problem = secure_error_text("Cannot examine " + path, errno);
            got = StateRead::Unreadable;
        } else if (st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
            problem = path + " changed while it was opened";
            got = StateRead::SetAside;
        } else {
            got = check_header(fd.get(), header, path, &problem);
        }
    }
    if (got == StateRead::Read) {
        const int fl = ::fcntl(fd.get(), F_GETFL);
        if (fl >= 0) static_cast<void>(::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK));
        fd_out = fd.release();
        return got;
    }
    if (why)
        *why = got == StateRead::SetAside ? set_aside_in(dir_fd, name, problem) : problem + ": it is kept as it is";
    return got;
}

// Why the folder is not the service's own, or "".
std::string folder_problem(const struct stat& st, const std::string& path) {
    if (S_ISLNK(st.st_mode)) return "The folder " + path + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    if (st.st_uid != ::geteuid()) return "The folder " + path + " belongs to another user";
    if ((st.st_mode & 07777) != FOLDER_MODE)
        return "The folder " + path + " has mode " + octal(st.st_mode) + ", not " + octal(FOLDER_MODE);
    return "";
}

bool has_made_mark(int data_fd) { return ::fgetxattr(data_fd, state_folder_mark_name(), nullptr, 0) >= 0; }

// Sets the mark when missing: "" or why it cannot be.
std::string set_made_mark(int data_fd) {
    if (has_made_mark(data_fd) || ::fsetxattr(data_fd, state_folder_mark_name(), "1", 1, 0) == 0) return "";
    return std::strerror(errno);
}

}  // namespace

// An attribute of the data folder itself, which the members of the shared group, who may rename every entry of the
// data folder (the state folder too), cannot remove: root's is in the namespace that only a process with the
// system's administration rights may change.
const char* state_folder_mark_name() { return ::geteuid() == 0 ? "trusted.tarvo.state" : "user.tarvo.state"; }

int StateFolder::open(const taskstore::StoreContext& store, const std::vector<File>& earlier,
                      std::vector<std::string>& notes, std::string* error) {
    close();
    folder_ = store.data_folder + STATE_FOLDER_NAME + "/";
    const int data_fd = store.folder_fd;
    const std::string path = store.data_folder + STATE_FOLDER_NAME;
    struct stat st;
    bool make = false, first = false;
    if (::fstatat(data_fd, STATE_FOLDER_NAME, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            set_error(error, secure_error_text("Cannot examine " + path, errno));
            return 1;
        }
        make = true;
        // Made before, then renamed away: the files in the data folder now are not an earlier version's.
        first = !has_made_mark(data_fd);
        if (!first)
            notes.push_back("The folder " + path +
                            " that the service made before is missing (renamed or removed): a new one is made, and "
                            "nothing in the data folder is taken over into it");
    } else if (const std::string problem = folder_problem(st, path); !problem.empty()) {
        // A folder of its own name for each time: an earlier one set aside is kept for a look.
        const std::string aside =
            std::string(STATE_FOLDER_NAME) + SET_ASIDE_SUFFIX + "." + std::to_string(::time(nullptr));
        if (::renameat(data_fd, STATE_FOLDER_NAME, data_fd, aside.c_str()) != 0) {
            set_error(error, secure_error_text(problem + ", and it cannot be set aside", errno));
            return 1;
        }
        notes.push_back(problem + ": it is set aside as " + aside);
        make = true;
    }
    if (make && ::mkdirat(data_fd, STATE_FOLDER_NAME, FOLDER_MODE) != 0) {
        set_error(error, secure_error_text("Cannot create the folder " + path, errno));
        return 1;
    }
    UniqueFd fd(::openat(data_fd, STATE_FOLDER_NAME, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        set_error(error, secure_error_text("Cannot open the folder " + path, errno));
        return 1;
    }
    // A new folder has the mode asked, whatever the umask, and no set-group-id bit from the data folder.
    if (make && ::fchmod(fd.get(), FOLDER_MODE) != 0) {
        set_error(error, secure_error_text("Cannot set the mode of " + path, errno));
        return 1;
    }
    if (::fstat(fd.get(), &st) != 0) {
        set_error(error, secure_error_text("Cannot examine " + path, errno));
        return 1;
    }
    if (const std::string problem = folder_problem(st, path); !problem.empty()) {
        set_error(error, problem);
        errno = EPERM;
        return 1;
    }
    fd_ = fd.release();
    const std::string unmarked = set_made_mark(data_fd);
    if (!first) return 0;
    if (!unmarked.empty())
        notes.push_back("The data folder " + store.data_folder + " cannot keep the mark that " + path +
                        " was made (" + unmarked + "): if that folder goes, the next start takes over again what it "
                        "finds of an earlier version");
    // The files an earlier version kept in the data folder, taken over once.
    for (const auto& [name, header] : earlier) {
        std::string why;
        int old_fd = -1;
        const StateRead got = open_checked(data_fd, store.data_folder, name, header, O_RDONLY, old_fd, &why);
        UniqueFd old(old_fd);
        if (got != StateRead::Read) notes.push_back(why + " (it is not taken into " + path + ")");
        if (old.get() < 0) continue;
        if (::renameat(data_fd, name.c_str(), fd_, name.c_str()) == 0)
            notes.push_back(store.data_folder + name + " is moved into " + path);
        else
            notes.push_back(secure_error_text("Cannot move " + store.data_folder + name + " into " + path, errno));
    }
    return 0;
}

void StateFolder::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

StateRead StateFolder::open_own(const std::string& name, const std::string& header, int flags, int& fd,
                                std::string* why) const {
    fd = -1;
    if (fd_ < 0) {
        set_error(why, "The folder " + folder_ + " is not open");
        return StateRead::Unreadable;
    }
    return open_checked(fd_, folder_, name, header, flags, fd, why);
}

StateRead StateFolder::read_own(const std::string& name, const std::string& header, std::size_t max_bytes,
                                std::string& text, std::string* why) const {
    text.clear();
    int opened = -1;
    if (const StateRead got = open_own(name, header, O_RDONLY, opened, why); got != StateRead::Read) return got;
    UniqueFd fd(opened);
    if (fd.get() < 0) return StateRead::Read;  // none
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            set_error(why, secure_error_text("Cannot read " + path(name), errno) + ": it is kept as it is");
            text.clear();
            return StateRead::Unreadable;
        }
        if (n == 0) return StateRead::Read;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > max_bytes) {
            text.clear();
            if (why) *why = set_aside(name, path(name) + " is longer than any such file");
            return StateRead::SetAside;
        }
    }
}

std::string StateFolder::set_aside(const std::string& name, const std::string& why) const {
    return fd_ < 0 ? why : set_aside_in(fd_, name, why);
}

int StateFolder::replace(const std::string& name, const Writer& write, bool durable, std::string* error,
                         int* kept) const {
    if (fd_ < 0) {
        set_error(error, "The folder " + folder_ + " is not open");
        return 1;
    }
    ReplacementFile out;
    if (out.open_in(fd_, name, FILE_MODE, error) != 0) return 1;
    if (::fchmod(out.fd(), FILE_MODE) != 0) {
        set_error(error, secure_error_text("Cannot set the mode of " + path(name), errno));
        return 1;
    }
    if (write(out.fd(), error) != 0) return 1;
    return out.commit(durable, error, kept);
}

int StateFolder::replace(const std::string& name, const std::string& text, bool durable, std::string* error,
                         int* kept) const {
    return replace(
        name,
        [&](int fd, std::string* err) {
            if (fd_write_all(fd, text.data(), text.size()) == text.size()) return 0;
            set_error(err, secure_error_text("Cannot write " + path(name), errno));
            return 1;
        },
        durable, error, kept);
}

int StateFolder::remove(const std::string& name, std::string* error) const {
    if (fd_ < 0) return 0;
    if (::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
    set_error(error, secure_error_text("Cannot remove " + path(name), errno));
    return 1;
}

}  // namespace sched
