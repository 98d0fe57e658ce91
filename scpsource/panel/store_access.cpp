/*
 * Bounds the time spent on lock files by lending the lock wait a timer descriptor as its cancel
 * descriptor: when the timer fires, the wait ends with ECANCELED, which is reported as a lock held
 * elsewhere and not as an error. The load depends on the caller holding the store lock. After a
 * load, the lists themselves show which passwords stayed unread, and the message for the user is
 * built from them.
 */
#include "scpsource/panel/store_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error_text.h"
#include "platform/lock_file.h"
#include "scpsource/panel/task_cells.h"
#include "taskstore/store_file.h"

namespace panel {

const char* const PANEL_INSTANCE_LOCK_NAME = "tarvoschedscp.lock";

namespace {

// A descriptor that becomes readable after ms milliseconds (at once for 0 or less).
int timer_after(int ms) {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0) return -1;
    itimerspec spec{};
    spec.it_value.tv_sec = ms > 0 ? ms / 1000 : 0;
    // An it_value of all zeros would disarm the timer and it would never fire, so 0 ms or less
    // becomes 1 ns. Otherwise 1500 ms gives 1 s and 500000000 ns.
    spec.it_value.tv_nsec = ms > 0 ? static_cast<long>(ms % 1000) * 1000000L : 1;
    timerfd_settime(fd, 0, &spec, nullptr);
    return fd;
}

bool exists_in(int folder_fd, const std::string& name) {
    struct stat st {};
    // Any failure other than ENOENT counts as existing, so a file that cannot be examined is not
    // taken for a missing one. A symbolic link counts by itself, even when its target is gone.
    return fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

}  // namespace

LockResult store_lock_within(taskstore::StoreContext& store, int wait_ms, std::string* error) {
    const int timer = timer_after(wait_ms);
    if (timer < 0) {
        set_error(error, "Cannot create a timer for the store lock");
        return LockResult::Failed;
    }
    // The store belongs to the caller, so its own cancel descriptor is put back before the timer
    // is closed; otherwise later waits would use a closed descriptor.
    const int saved = store.wait.cancel_fd;
    store.wait.cancel_fd = timer;
    std::string why;
    const int rc = taskstore::store_lock(store, &why);
    // Kept at once, because close() may change errno and the choice between Busy and Failed rests
    // on it.
    const int err = errno;
    store.wait.cancel_fd = saved;
    close(timer);
    if (rc == 0) return LockResult::Locked;
    if (err == ECANCELED) return LockResult::Busy;
    set_error(error, why);
    return LockResult::Failed;
}

int store_load_existing(taskstore::StoreContext& store, taskstore::TaskLists& lists, std::string* error) {
    std::string why;
    if (taskstore::store_read(store, lists, &why) == 0) return 0;
    // A failed read is excused only when both names are absent. A backup without a store still
    // gives 1, so the caller does not save over it.
    if (!exists_in(store.folder_fd, taskstore::STORE_FILE_NAME) &&
        !exists_in(store.folder_fd, std::string(taskstore::STORE_FILE_NAME) + taskstore::STORE_BACKUP_SUFFIX))
        return 0;
    set_error(error, why);
    return 1;
}

std::string unread_passwords_text(const taskstore::TaskLists& lists) {
    std::vector<std::string> names;
    auto look = [&names](const taskstore::TaskDefinition& def) {
        // An empty password beside a non-empty sealed text marks one that was stored but not read;
        // a task with neither has no password.
        if (def.password.empty() && !def.password_sealed.empty()) {
            const std::string name = task_name_text(def);
            names.push_back(name.empty() ? std::string("(no name)") : "\"" + name + "\"");
        }
    };
    for (const taskstore::ScheduledTask* t = lists.scheduled.first; t != nullptr; t = t->next) look(t->def);
    for (const taskstore::TriggeredTask* t = lists.triggered.first; t != nullptr; t = t->next) look(t->def);
    if (names.empty()) return std::string();
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    const bool one = names.size() == 1;
    return std::string(one ? "The stored password of the task " : "The stored passwords of the tasks ") + list +
           (one ? " cannot be read: its line in the task store is"
                : " cannot be read: their lines in the task store are") +
           " damaged or not in the stored-password form. " +
           (one ? "It is kept as it is stored; to replace it, edit the task"
                : "They are kept as they are stored; to replace one, edit its task") +
           " and enter the user's password again.";
}

int panel_instance_lock(bool* held, std::string* error) {
    *held = false;
    std::string folder;
    int folder_fd = -1;
    if (taskstore::store_folder_open(folder, folder_fd, nullptr, error) != 0) return -1;
    LockWait wait;
    wait.cancel_fd = timer_after(0);
    // The timer fires at once: one try, no wait.
    std::string why;
    const int fd = lock_file_acquire(folder_fd, PANEL_INSTANCE_LOCK_NAME, LOCK_FILE_EXCLUSIVE, 0660, wait, &why);
    // Saved before the two closes below, which may overwrite it.
    const int err = errno;
    if (wait.cancel_fd >= 0) close(wait.cancel_fd);
    close(folder_fd);
    // The descriptor goes to the caller open: closing it gives up the lock, so it has to stay open
    // as long as the panel runs.
    if (fd >= 0) return fd;
    if (err == ECANCELED)
        *held = true;
    else if (error)
        *error = why;
    return -1;
}

}  // namespace panel
