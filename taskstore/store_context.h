// A process's handle on the shared task store: where the data folder and the store are, the
// objects that connect the scheduler service and the control panel, and the service's log.
//
// Every object lives in the data folder (after its redirect), beside the store, so that every
// process using one store uses the same objects:
//
//   tarvosched.ssi          the store (taskstore/store_file.h), and .bak, its backup
//   tarvosched.ssi.lock     the store lock: held around every load and save of the store
//   tarvosched.scprun       "the task manager is open": the control panel holds a shared lock on
//                           it while its task manager is open; the service probes it and, while
//                           it is held, defers reloads and scheduled starts
//   tarvosched.reload       the reload signal: a FIFO that exists while the service runs; every
//                           save of the control panel sets it, and the service reloads the store
//   TarvoScheduler_event_   the stop signal of a service running in the foreground (`debug`)
//   logs/tarvosched.log     the service log
//
// Locks are flock locks and signals are FIFOs (platform/lock_file.h, platform/signal_fifo.h):
// the kernel drops a lock, and makes a signal unreachable, when its process ends however it
// ends. The data folder must be trusted (platform/secure_folder.h): owned by root (or, for a
// personal data folder, by its user), writable by nobody else but the group "tarvo", never a
// symbolic link. Nothing in it is opened through a link; a link or a foreign kind of file in
// the place of an object makes store_open (or the operation) fail with a message.
//
// A StoreContext is used by one thread at a time, except its log (log_file under log_lock),
// which every thread of the service writes.
#pragma once

#include <cerrno>
#include <mutex>
#include <string>

#include "base/file_object.h"
#include "platform/lock_file.h"
#include "platform/signal_fifo.h"

namespace taskstore {

constexpr int STORE_ROLE_SERVICE = 0;
constexpr int STORE_ROLE_PANEL = 1;

extern const char* const STORE_FILE_NAME;         // "tarvosched.ssi"
extern const char* const STORE_LOCK_NAME;         // "tarvosched.ssi.lock"
extern const char* const STORE_PANEL_OPEN_NAME;   // "tarvosched.scprun"
extern const char* const STORE_RELOAD_NAME;       // "tarvosched.reload"
extern const char* const STORE_STOP_SIGNAL_NAME;  // "TarvoScheduler_event_"
extern const char* const STORE_REDIRECT_NAME;     // "tarvosched.redir"
extern const char* const STORE_REDIRECT_MARKER;   // "REDIRPATH+!~*#$"
extern const char* const STORE_REDIRECT_FOLDER;   // "TarvoAutomation"
extern const char* const STORE_LOG_FOLDER;        // "logs"
extern const char* const STORE_LOG_NAME;          // "tarvosched.log"

constexpr std::int64_t STORE_LOG_ROLLOVER = 2097152;

struct StoreContext {
    int role = STORE_ROLE_SERVICE;
    bool is_open = false;         // store_open succeeded; every operation refuses a context that is not open
    std::string data_folder;      // the data folder after the redirect, ending in '/'
    std::string store_path;       // data_folder + "tarvosched.ssi"
    std::string log_path;         // data_folder + "logs/tarvosched.log"
    int folder_fd = -1;           // the data folder; every object is opened relative to it
    int panel_open_fd = -1;       // role 1: the shared lock on "tarvosched.scprun"
    SignalListener reload;        // role 0: the reload signal
    int lock_fd = -1;             // the store lock while this context holds it
    int busy = 0;                 // 1 while this context holds the store lock
    engine::FileObject log_file;  // role 0: the service log (closed when it could not be opened)
    std::mutex log_lock;          // serialises the lines of the service log
    std::uint64_t log_lines_lost = 0;  // lines the service log file did not take since it last took one
    int log_open_error = 0;            // why the service log could not be opened (errno), 0 once it is
    // How long waits are reported (the store lock, the control panel's marker). `notice` gets
    // the lines; when empty they go to syslog. A readable cancel_fd ends a wait (a stop).
    LockWait wait;

    StoreContext() = default;
    ~StoreContext();
    StoreContext(const StoreContext&) = delete;
    StoreContext& operator=(const StoreContext&) = delete;
};

// Opens a context for a role. Both roles compute the data folder (platform/data_folder.h, with
// store_apply_redirect), open it and make sure the store lock file can be used. Role 1 (the
// control panel's task manager) then holds the "task manager is open" marker until
// store_close. Role 0 (the service) creates the reload signal and opens the service log for
// appending with a roll-over at STORE_LOG_ROLLOVER (creating the logs folder, mode 0750; a log
// that cannot be opened is reported through the notice and left closed). 0, or 1 with *error and errno
// when the folder cannot be used or any lock or signal cannot be created (the context is then
// closed and every operation on it fails).
int store_open(StoreContext& store, int role, std::string* error = nullptr);
// Releases the store lock when held, drops the marker, removes the reload signal, closes the log
// and the folder. Safe to call twice.
void store_close(StoreContext& store);
// Role 0: opens the service log when store_open could not (log_open_error): 0 when it is open, 1 with *why (and
// log_open_error) when it still cannot be. Taken under the log lock, so that any thread may write meanwhile.
int store_log_reopen(StoreContext& store, std::string* why = nullptr);

// The data folder after the redirect file "tarvosched.redir" of `folder` (a folder path; a '/'
// is added when missing): when that file's first line is "REDIRPATH+!~*#$" and its second line
// names an absolute base folder, out is base/TarvoAutomation/. A backslash in the base reads as
// '/'. The redirect is honoured only when the redirect file and the target folder are owned by
// root (or both by the owner of `folder` when that is this process's user), are not writable
// by others and are no links; otherwise, and for a missing redirect, a wrong first line or an
// empty base, out is folder. *notice says why a redirect file that exists was not honoured.
std::string& store_apply_redirect(const std::string& folder, std::string& out, std::string* notice = nullptr);

// The data folder as store_open computes it: 0 with the folder (ending in '/') and an open
// descriptor of it (the caller closes it), or 1 with *error. For a process that needs the
// folder's signals without opening a context (stopping a foreground service).
int store_folder_open(std::string& folder, int& folder_fd, std::string* notice, std::string* error);

// The store lock. store_lock waits without a time limit while another process (or another
// context) holds it, reporting long waits through store.wait, then sets busy. 0, or 1 with
// *error and errno (the context is not open: EBADF; this context holds the lock already: EDEADLK; the lock file
// cannot be used: the system's error; or the wait was cancelled: ECANCELED).
int store_lock(StoreContext& store, std::string* error = nullptr);
// Clears busy and releases the lock (nothing when it is not held).
void store_unlock(StoreContext& store);

// Holds the store lock for a scope.
class StoreLockGuard {
public:
    explicit StoreLockGuard(StoreContext& store, std::string* error = nullptr)
        : store_(store), locked_(store_lock(store, error) == 0), error_number_(locked_ ? 0 : errno) {}
    ~StoreLockGuard() {
        if (locked_) store_unlock(store_);
    }
    StoreLockGuard(const StoreLockGuard&) = delete;
    StoreLockGuard& operator=(const StoreLockGuard&) = delete;
    bool locked() const { return locked_; }
    // Why the lock was not taken (store_lock's errno), 0 when it was.
    int error_number() const { return error_number_; }

private:
    StoreContext& store_;
    bool locked_;
    int error_number_;
};

// Role 0: whether the control panel's task manager is open (its marker is held): 1 open, 0 not,
// -1 with *error when the marker cannot be probed.
int store_panel_is_open(StoreContext& store, std::string* error = nullptr);

// Role 0: the reload signal. Its descriptor is readable while it is set (-1 for role 1).
int store_reload_fd(const StoreContext& store);
bool store_reload_is_set(const StoreContext& store);
void store_reload_reset(StoreContext& store);

// Reports a notice line of the store: through store.wait.notice, or to syslog without one.
void store_notice(const StoreContext& store, const std::string& text);

}  // namespace taskstore
