/*
 * Works out the data folder, follows a redirect out of it when one is honoured, and opens there
 * the locks, signal and log that tie the scheduler service to the control panel. store_open fills
 * the context in a fixed order: the folder first, since the other objects are opened relative to
 * its descriptor, then the paths, the lock file and what the role needs. is_open turns true only
 * at the end, and a failure before that goes through store_close, which also copes with a
 * half-filled context. Taking the store lock is a separate step that needs an open context.
 */
#include "taskstore/store_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.h"
#include "platform/data_folder.h"
#include "platform/error_text.h"
#include "platform/secure_folder.h"
#include "taskstore/store_format.h"
#include "taskstore/store_io.h"

namespace taskstore {

// Both processes find the shared objects by these names. With a lock name changed in just one of
// them, each would lock its own file and both could write the store at once.
const char* const STORE_FILE_NAME = "tarvosched.ssi";
const char* const STORE_LOCK_NAME = "tarvosched.ssi.lock";
const char* const STORE_PANEL_OPEN_NAME = "tarvosched.scprun";
const char* const STORE_RELOAD_NAME = "tarvosched.reload";
const char* const STORE_STOP_SIGNAL_NAME = "TarvoScheduler_event_";
const char* const STORE_REDIRECT_NAME = "tarvosched.redir";
const char* const STORE_REDIRECT_MARKER = "REDIRPATH+!~*#$";
const char* const STORE_REDIRECT_FOLDER = "TarvoAutomation";
const char* const STORE_LOG_FOLDER = "logs";
const char* const STORE_LOG_NAME = "tarvosched.log";

namespace {

constexpr mode_t LOCK_FILE_MODE = 0640;  // flock needs only read access
constexpr mode_t SIGNAL_MODE = 0620;     // the group may set the signal, not read (reset) it
constexpr mode_t LOG_FOLDER_MODE = 0750;
constexpr mode_t LOG_FILE_MODE = 0640;

// Names are appended straight to the result: "/data" becomes "/data/", "/data/" stays, and an
// empty folder becomes "/".
std::string with_slash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// A trailing slash makes the system follow a link in the last part of a path, so lstat and
// O_NOFOLLOW need the path without it. The size test keeps "/" from becoming empty.
std::string without_slash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// A redirect's file or target may be trusted when it is owned by root, or by the owner of the
// data folder when that is this process's user (a personal data folder).
bool trusted_owner(uid_t owner, uid_t folder_owner) {
    // With a data folder of user 1000, a file of user 1000 is accepted by a process of that user
    // but refused by one running as root, whose effective id is 0.
    return owner == 0 || (owner == folder_owner && owner == geteuid());
}

bool redirect_target_ok(const std::string& target, uid_t folder_owner, std::string* why) {
    const std::string path = without_slash(target);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        *why = secure_error_text("the folder " + path + " cannot be used", errno);
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        *why = "the folder " + path + " is a symbolic link or not a folder";
        return false;
    }
    if (!trusted_owner(st.st_uid, folder_owner)) {
        *why = "the folder " + path + " is not owned by root";
        return false;
    }
    if (st.st_mode & S_IWOTH) {
        *why = "the folder " + path + " is writable by every user";
        return false;
    }
    return true;
}

// Reads the base folder from the redirect file of the folder open as dir_fd. Empty (and *why
// set when the file exists but is not honoured) when there is no usable redirect.
std::string read_redirect(int dir_fd, const std::string& folder, std::string* why) {
    const std::string file_path = folder + STORE_REDIRECT_NAME;
    struct stat st;
    // A missing file or a folder of that name counts as no redirect: *why stays empty, so no
    // notice follows. A link is not followed here and goes on to the open below.
    if (::fstatat(dir_fd, STORE_REDIRECT_NAME, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return std::string();
    engine::FileObject file;
    std::string problem;
    if (store_open_read(dir_fd, STORE_REDIRECT_NAME, file_path, file, &problem) != 0) {
        *why = problem;
        return std::string();
    }
    struct stat folder_st;
    // The owner is read again from the open descriptor, because the name may have come to mean
    // another file since the first look.
    if (::fstat(file.fd, &st) != 0 || ::fstat(dir_fd, &folder_st) != 0 || !trusted_owner(st.st_uid, folder_st.st_uid)) {
        *why = "it is not owned by root";
        return std::string();
    }
    StoreLineReader reader(file);
    std::string first;
    std::string base;
    if (reader.next(first) <= 0 || first != STORE_REDIRECT_MARKER) {
        *why = std::string("its first line is not \"") + STORE_REDIRECT_MARKER + "\"";
        return std::string();
    }
    if (reader.next(base) <= 0 || base.empty()) return std::string();  // no base: no redirect
    engine::path_normalize_local(base);
    // Tested after normalising, which can change the first character: a backslash there reads as
    // '/'.
    if (base.empty() || base[0] != '/') {
        *why = "the folder it names is not an absolute path";
        return std::string();
    }
    if (base == "/") return std::string();  // names no folder
    // A base of "/srv" gives "/srv/TarvoAutomation/"; the length test below counts the closing
    // slash too.
    std::string target = base + "/" + STORE_REDIRECT_FOLDER + "/";
    if (target.size() > engine::PATH_CAPACITY) {
        *why = "the folder it names is too long";
        return std::string();
    }
    if (!redirect_target_ok(target, folder_st.st_uid, why)) return std::string();
    return target;
}

void notice_and_clear(const StoreContext& store, std::string& text) {
    if (!text.empty()) store_notice(store, text);
    text.clear();
}

// Opens the service log for appending: logs/tarvosched.log, the folder and file created when
// missing. Open for reading too: a roll-over keeps the newest bytes it reads back. False with
// *error when it cannot be used.
bool open_service_log(StoreContext& store, std::string* error) {
    int logs_fd = secure_subfolder_open(store.folder_fd, STORE_LOG_FOLDER, LOG_FOLDER_MODE, false, error);
    if (logs_fd < 0) {
        store.log_open_error = errno;
        return false;
    }
    int fd = secure_object_open(logs_fd, STORE_LOG_NAME, O_RDWR | O_APPEND, S_IFREG, error);
    if (fd < 0 && errno == ENOENT)
        fd = secure_object_create(logs_fd, STORE_LOG_NAME, O_RDWR | O_APPEND, LOG_FILE_MODE, error);
    // EEXIST means the log appeared between the failed open and the create, so that file is opened
    // instead.
    if (fd < 0 && errno == EEXIST) fd = secure_object_open(logs_fd, STORE_LOG_NAME, O_RDWR | O_APPEND, S_IFREG, error);
    // Taken before the close below, which could overwrite errno.
    store.log_open_error = fd < 0 ? errno : 0;
    ::close(logs_fd);
    if (fd < 0) return false;
    // The kernel appends, so the shared descriptor never needs a seek.
    store_adopt_fd(store.log_file, fd, engine::FILE_MODE_APPEND, store.log_path);
    engine::file_set_rollover(store.log_file, STORE_LOG_ROLLOVER);
    return true;
}

}  // namespace

StoreContext::~StoreContext() { store_close(*this); }

void store_notice(const StoreContext& store, const std::string& text) {
    // The text goes to syslog as an argument, so a percent sign in a path is not read as a format.
    if (store.wait.notice)
        store.wait.notice(text);
    else
        ::syslog(LOG_WARNING, "%s", text.c_str());
}

std::string& store_apply_redirect(const std::string& folder_in, std::string& out, std::string* notice) {
    // Copied before out is assigned, so folder_in and out may be the same string.
    const std::string folder = with_slash(folder_in);
    out = folder;
    int dir_fd = ::open(without_slash(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // No notice here: store_folder_open opens the same folder next and reports the error itself.
    if (dir_fd < 0) return out;
    std::string why;
    std::string target = read_redirect(dir_fd, folder, &why);
    ::close(dir_fd);
    // A single step: a redirect file inside the target is not looked at.
    if (!target.empty())
        out = target;
    else if (!why.empty() && notice)
        *notice = "The redirect file " + folder + STORE_REDIRECT_NAME + " is not used: " + why +
                  "; the data folder stays " + folder;
    return out;
}

int store_folder_open(std::string& folder, int& folder_fd, std::string* notice, std::string* error) {
    folder_fd = -1;
    std::string why;
    std::string base = platform::data_folder_ensure(&why);
    if (base.empty()) {
        set_error(error, "No data folder: " + why);
        return 1;
    }
    store_apply_redirect(base, folder, notice);
    folder_fd = secure_folder_open(folder, true, error);
    return folder_fd < 0 ? 1 : 0;
}

namespace {

// Closes what an open that failed had opened, keeping the errno of the failure.
int open_failed(StoreContext& store) {
    const int err = errno;
    store_close(store);
    errno = err;
    return 1;
}

}  // namespace

int store_open(StoreContext& store, int role, std::string* error) {
    store_close(store);
    if (role != STORE_ROLE_SERVICE && role != STORE_ROLE_PANEL) {
        set_error(error, "Unknown task store role " + std::to_string(role));
        return 1;
    }
    store.role = role;
    std::string notice;
    if (store_folder_open(store.data_folder, store.folder_fd, &notice, error) != 0) {
        // The notice may run a callback that changes errno, so the cause of the failure is put
        // back before open_failed saves it.
        const int err = errno;
        notice_and_clear(store, notice);
        errno = err;
        return open_failed(store);
    }
    notice_and_clear(store, notice);
    store.store_path = store.data_folder + STORE_FILE_NAME;
    store.log_path = store.data_folder + STORE_LOG_FOLDER + "/" + STORE_LOG_NAME;

    if (lock_file_create(store.folder_fd, STORE_LOCK_NAME, LOCK_FILE_MODE, error) != 0) return open_failed(store);
    if (role == STORE_ROLE_PANEL) {
        // The copy keeps the caller's other wait settings, while its notice goes through
        // store_notice and so reaches syslog when the caller set none.
        LockWait wait = store.wait;
        wait.notice = [&store](const std::string& text) { store_notice(store, text); };
        // The lock is shared, so several task managers can hold the marker at once.
        store.panel_open_fd =
            lock_file_acquire(store.folder_fd, STORE_PANEL_OPEN_NAME, LOCK_FILE_SHARED, LOCK_FILE_MODE, wait, error);
        if (store.panel_open_fd < 0) return open_failed(store);
    } else {
        if (store.reload.listen(store.folder_fd, STORE_RELOAD_NAME, SIGNAL_MODE, error) != 0)
            return open_failed(store);
        std::string why;
        // A log that cannot be opened does not fail the open: the service runs without it,
        // log_open_error keeps the reason, and store_log_reopen can try again.
        if (!open_service_log(store, &why))
            store_notice(store, "The service log " + store.log_path + " cannot be opened: " + why);
    }
    store.is_open = true;
    return 0;
}

void store_close(StoreContext& store) {
    store_unlock(store);
    lock_file_release(store.panel_open_fd);
    store.reload.close();
    {
        // Other threads may be writing a log line, so the file is closed under their lock.
        std::lock_guard lock(store.log_lock);
        engine::file_close(store.log_file);
    }
    if (store.folder_fd >= 0) {
        ::close(store.folder_fd);
        // Without this, a second call would close a number that may belong to another file by
        // then.
        store.folder_fd = -1;
    }
    store.is_open = false;
    store.log_open_error = 0;
}

int store_log_reopen(StoreContext& store, std::string* why) {
    // Held over both the test and the open: of two threads calling at once, the second finds the
    // log open and returns 0.
    std::lock_guard lock(store.log_lock);
    if (store.log_file.fd >= 0) return 0;
    if (!store.is_open || store.role != STORE_ROLE_SERVICE) {
        set_error(why, "The task store is not open for the service");
        return 1;
    }
    return open_service_log(store, why) ? 0 : 1;
}

int store_lock(StoreContext& store, std::string* error) {
    if (!store.is_open) {
        set_error(error, "The task store is not open");
        errno = EBADF;
        return 1;
    }
    // The wait has no time limit, so a second acquire by the same context would wait for itself
    // forever.
    if (store.lock_fd >= 0) {
        set_error(error, "The task store lock is held already");
        errno = EDEADLK;
        return 1;
    }
    LockWait wait = store.wait;
    wait.notice = [&store](const std::string& text) { store_notice(store, text); };
    store.lock_fd =
        lock_file_acquire(store.folder_fd, STORE_LOCK_NAME, LOCK_FILE_EXCLUSIVE, LOCK_FILE_MODE, wait, error);
    if (store.lock_fd < 0) return 1;
    // Set only once the lock is held; store_read and store_save demand both busy and a valid
    // lock_fd.
    store.busy = 1;
    return 0;
}

void store_unlock(StoreContext& store) {
    store.busy = 0;
    lock_file_release(store.lock_fd);
}

int store_panel_is_open(StoreContext& store, std::string* error) {
    if (!store.is_open) {
        set_error(error, "The task store is not open");
        return -1;
    }
    // Asks whether the lock is held, not whether the file exists, so a marker file left by a panel
    // that ended does not count as open.
    return lock_file_is_held(store.folder_fd, STORE_PANEL_OPEN_NAME, error);
}

int store_reload_fd(const StoreContext& store) { return store.reload.fd(); }

bool store_reload_is_set(const StoreContext& store) { return store.reload.is_set(); }

// Reset before reading the store: a save that falls between the read and a later reset would have
// its signal erased.
void store_reload_reset(StoreContext& store) { store.reload.reset(); }

}  // namespace taskstore
