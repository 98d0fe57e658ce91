#include "taskstore/store_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/error_text.h"
#include "platform/passing_error.h"
#include "platform/secure_folder.h"
#include "taskstore/store_format.h"
#include "taskstore/store_io.h"

namespace taskstore {

const char* const STORE_BACKUP_SUFFIX = ".bak";
const char* const STORE_TEMP_SUFFIX = ".tmp";

namespace {

constexpr mode_t STORE_MODE = 0640;  // the group reads; writers replace the file, never write into it

std::atomic<StoreSaveHook> g_save_hook{nullptr};

void hook(int step, int lines = 0) {
    if (StoreSaveHook h = g_save_hook.load()) h(step, lines);
}

// The file names of one store.
struct StoreNames {
    std::string store = STORE_FILE_NAME;
    std::string backup = store + STORE_BACKUP_SUFFIX;
    std::string temp = store + STORE_TEMP_SUFFIX;
};

bool check_open_and_locked(const StoreContext& s, std::string* error) {
    if (!s.is_open) {
        set_error(error, "The task store is not open");
        return false;
    }
    if (!s.busy || s.lock_fd < 0) {
        set_error(error, "The task store lock is not held");
        return false;
    }
    return true;
}

// A name of the folder that the store writes or replaces must be missing or a regular file
// that may be used: never a link.
bool check_name(const StoreContext& s, const std::string& name, std::string* error) {
    struct stat st;
    struct stat folder;
    if (::fstatat(s.folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        set_error(error, secure_error_text("Cannot examine " + s.data_folder + name, errno));
        return false;
    }
    if (::fstat(s.folder_fd, &folder) != 0) {
        set_error(error, secure_error_text("Cannot examine " + s.data_folder, errno));
        return false;
    }
    return secure_object_ok(st, S_IFREG, folder, s.data_folder + name, error);
}

bool check_names(const StoreContext& s, const StoreNames& n, std::string* error) {
    return check_name(s, n.store, error) && check_name(s, n.backup, error) && check_name(s, n.temp, error);
}

bool same_contents_stamp(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Null when the file `name` of the folder is a complete store, else what is wrong with it; with `unreadable`,
// the error of an open or a read that the system failed for want of descriptors or memory (0 otherwise), which
// says nothing of what the file holds.
const char* problem_at(const StoreContext& s, const std::string& name, int* unreadable = nullptr) {
    if (unreadable) *unreadable = 0;
    engine::FileObject file;
    if (store_open_read(s.folder_fd, name, s.data_folder + name, file, nullptr) != 0) {
        if (unreadable && error_is_passing(errno)) *unreadable = errno;
        return "it cannot be opened";
    }
    const char* problem = store_file_problem(file);
    if (problem && unreadable && error_is_passing(file.last_error)) *unreadable = file.last_error;
    return problem;
}

bool is_complete_at(const StoreContext& s, const std::string& name) { return problem_at(s, name) == nullptr; }

std::string describe_errno(const std::string& what, int err) { return secure_error_text(what, err); }

StoreStamp stamp_of(const struct stat& st) {
    StoreStamp stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

// Writes the file `name` of the folder: created anew (what had that name is removed first), filled by
// `fill`, flushed to the disk and closed; with `written`, the file's stamp as written. True, or false with
// *error and no file left under the name.
bool write_new(const StoreContext& s, const std::string& name, const std::function<bool(engine::FileObject&)>& fill,
               std::string* error, StoreStamp* written = nullptr) {
    const std::string path = s.data_folder + name;
    if (::unlinkat(s.folder_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        set_error(error, describe_errno("Cannot remove the old file " + path, errno));
        return false;
    }
    int fd = secure_object_create(s.folder_fd, name, O_WRONLY, STORE_MODE, error);
    if (fd < 0) return false;
    engine::FileObject file;
    store_adopt_fd(file, fd, engine::FILE_MODE_WRITE, path);
    bool ok = fill(file);
    if (ok && ::fsync(file.fd) != 0) {
        set_error(error, describe_errno("Cannot flush " + path + " to the disk", errno));
        ok = false;
    }
    struct stat st {};
    if (ok && written) {
        if (::fstat(file.fd, &st) == 0) {
            *written = stamp_of(st);
        } else {
            set_error(error, describe_errno("Cannot read the state of " + path, errno));
            ok = false;
        }
    }
    if (ok && ::close(std::exchange(file.fd, -1)) != 0) {
        set_error(error, describe_errno("Cannot write " + path, errno));
        ok = false;
    }
    engine::file_close(file);
    if (!ok) ::unlinkat(s.folder_fd, name.c_str(), 0);
    return ok;
}

// Copies the file `from` of the folder into a new file `to` (write_new).
bool copy_in_folder(const StoreContext& s, const std::string& from, const std::string& to, std::string* error) {
    engine::FileObject source;
    if (store_open_read(s.folder_fd, from, s.data_folder + from, source, error) != 0) return false;
    auto copy = [&](engine::FileObject& out) {
        char buf[65536];
        for (;;) {
            std::int64_t got = engine::file_read(source, buf, sizeof buf);
            if (got == 0) return true;
            if (got < 0 || engine::file_write(out, buf, static_cast<std::size_t>(got)) != got) {
                set_error(error, "Cannot copy " + source.path + " to " + to + ": " +
                                     std::strerror(got < 0 ? source.last_error : out.last_error));
                return false;
            }
        }
    };
    return write_new(s, to, copy, error);
}

bool rename_in_folder(const StoreContext& s, const std::string& from, const std::string& to, std::string* error) {
    if (::renameat(s.folder_fd, from.c_str(), s.folder_fd, to.c_str()) == 0) return true;
    set_error(error, describe_errno("Cannot rename " + s.data_folder + from + " to " + to, errno));
    return false;
}

bool flush_folder(const StoreContext& s, std::string* error) {
    if (::fsync(s.folder_fd) == 0) return true;
    set_error(error, describe_errno("Cannot flush the folder " + s.data_folder + " to the disk", errno));
    return false;
}

// Copies the backup over the store (through the temporary file).
bool restore_backup(const StoreContext& s, const StoreNames& n, std::string* error) {
    return copy_in_folder(s, n.backup, n.temp, error) && rename_in_folder(s, n.temp, n.store, error) &&
           flush_folder(s, error);
}

// Makes the complete store the backup as well, while the store keeps its name: a second link to the
// store's file, or, where the file cannot be linked (a file system without links, or a caller who
// does not own the file), a copy.
bool keep_as_backup(const StoreContext& s, const StoreNames& n, std::string* error) {
    if (::unlinkat(s.folder_fd, n.backup.c_str(), 0) != 0 && errno != ENOENT) {
        set_error(error, describe_errno("Cannot remove the old backup " + s.data_folder + n.backup, errno));
        return false;
    }
    if (::linkat(s.folder_fd, n.store.c_str(), s.folder_fd, n.backup.c_str(), 0) == 0) return true;
    return copy_in_folder(s, n.store, n.backup, error);
}

StoreStamp stamp_at(const StoreContext& s, const std::string& name) {
    struct stat st;
    if (::fstatat(s.folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return StoreStamp{};
    return stamp_of(st);
}

// The file system knows no swap of two names, or no rename that refuses to replace (renameat2's flags).
bool cannot_swap(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// How the new store took the store's name: swapped with the old store (now under the temporary name), or put
// in a place that held nothing (or, without a swap, renamed over the old store once it was compared and kept).
enum class Taken { Swapped, Placed, Changed, Failed };

// The step of a file system that cannot swap two names: the store is compared and kept as the backup before the
// new store is renamed over it. A store put in place by hand between the comparison and the rename is replaced.
Taken take_name_by_rename(const StoreContext& s, const StoreNames& n, const StoreStamp* expected, std::string* error) {
    if (expected && stamp_at(s, n.store) != *expected) return Taken::Changed;
    if (is_complete_at(s, n.store)) {
        if (!keep_as_backup(s, n, error)) return Taken::Failed;
        hook(STORE_SAVE_BACKUP_MADE);
    }
    return rename_in_folder(s, n.temp, n.store, error) ? Taken::Placed : Taken::Failed;
}

// The new store (the temporary file) takes the store's name: the two names swapped in one step, so that the name
// never names anything but a whole store; where there is no store, a rename that refuses to replace one.
Taken take_name(const StoreContext& s, const StoreNames& n, const StoreStamp* expected, std::string* error) {
    const int folder = s.folder_fd;
    const char* temp = n.temp.c_str();
    const char* store = n.store.c_str();
    // Twice at most: a store that appears between the swap that found none and the rename that would not replace
    // it is swapped with at the second turn. One that is gone again by then is a failure: a hand that keeps
    // removing and making the store does not keep the save going round.
    for (int turn = 0; turn < 2; ++turn) {
        if (::renameat2(folder, temp, folder, store, RENAME_EXCHANGE) == 0) return Taken::Swapped;
        if (cannot_swap(errno)) return take_name_by_rename(s, n, expected, error);
        if (errno != ENOENT) break;
        // No store: the new one takes the name, unless a store appears there first.
        if (expected && expected->exists) return Taken::Changed;
        if (::renameat2(folder, temp, folder, store, RENAME_NOREPLACE) == 0) return Taken::Placed;
        if (cannot_swap(errno)) return take_name_by_rename(s, n, expected, error);
        if (errno != EEXIST) break;
        if (expected) return Taken::Changed;
    }
    set_error(error, describe_errno("Cannot rename " + s.data_folder + n.temp + " to " + n.store, errno));
    return Taken::Failed;
}

// What became of a save's new store.
enum class Placed { Saved, Failed, Changed };

// Puts the new store (the temporary file, whose stamp is `written`) in the store's place (take_name). After a
// swap, the file that was replaced is the one compared with `expected`: a store put in place by hand at any
// moment before the swap is found, and swapped back. The replaced store then becomes the backup when it is
// complete. Failed with *error, or Changed with the hand's store in place and no temporary file left.
Placed replace_store(const StoreContext& s, const StoreNames& n, const StoreStamp* expected, const StoreStamp& written,
                     std::string* error) {
    const int folder = s.folder_fd;
    const char* temp = n.temp.c_str();
    const char* store = n.store.c_str();
    const std::string changed = "The task store " + s.store_path + " was changed by another hand";
    hook(STORE_SAVE_REPLACING);
    switch (take_name(s, n, expected, error)) {
        case Taken::Swapped: break;
        case Taken::Placed: hook(STORE_SAVE_TEMP_TO_STORE); return Placed::Saved;
        case Taken::Changed:
            ::unlinkat(folder, temp, 0);
            set_error(error, changed);
            return Placed::Changed;
        case Taken::Failed: ::unlinkat(folder, temp, 0); return Placed::Failed;
    }
    if (expected && stamp_at(s, n.temp) != *expected) {
        if (::renameat2(folder, temp, folder, store, RENAME_EXCHANGE) != 0) {
            const int err = errno;
            const std::string kept = s.data_folder + n.temp;
            set_error(error, describe_errno(changed + ", and its edit could not be put back: it is " + kept, err));
            return Placed::Failed;
        }
        ::fsync(folder);  // the hand's store is back under its name on the disk too
        if (stamp_at(s, n.temp) == written) ::unlinkat(folder, temp, 0);
        set_error(error, changed);
        return Placed::Changed;
    }
    hook(STORE_SAVE_TEMP_TO_STORE);
    if (!is_complete_at(s, n.temp)) {
        ::unlinkat(folder, temp, 0);
        return Placed::Saved;
    }
    // The tasks are saved whatever happens to the backup: where the old store cannot take the backup's name, the
    // backup before it stays, and the old store is removed by the next save.
    if (::renameat(folder, temp, folder, n.backup.c_str()) == 0) hook(STORE_SAVE_BACKUP_MADE);
    return Placed::Saved;
}

}  // namespace

void store_set_save_hook(StoreSaveHook h) { g_save_hook.store(h); }

int store_read(StoreContext& s, TaskLists& lists, std::string* error, StoreStamp* read_stamp) {
    if (!check_open_and_locked(s, error)) return 1;
    if (!lists.scheduled.empty() || !lists.triggered.empty()) {
        set_error(error, "The task lists to read the store into are not empty");
        return 1;
    }
    const StoreNames n;
    if (!check_names(s, n, error)) return 1;
    // The service restores the backup only for a store that is missing (removed by hand; a save never leaves it
    // so): a store that is there but incomplete is being edited or was cut by hand, and is not acted on.
    const bool service = s.role == STORE_ROLE_SERVICE;
    struct stat before {};
    const bool missing = ::fstatat(s.folder_fd, n.store.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    // A file the system cannot read now (no descriptor free, no memory) says nothing of what it holds: the service
    // reads it again later rather than take it as missing or incomplete.
    const auto unavailable = [&](const std::string& path, int err) {
        set_error(error, path + ": " + passing_error_text(err));
        return STORE_READ_UNAVAILABLE;
    };
    int unreadable = 0;
    if (service && missing && problem_at(s, n.backup, &unreadable) && unreadable != 0)
        return unavailable(s.data_folder + n.backup, unreadable);
    if ((service ? missing : !is_complete_at(s, n.store)) && is_complete_at(s, n.backup) &&
        !restore_backup(s, n, error))
        return service && error_is_passing(errno) ? unavailable(s.data_folder + n.backup, errno) : 1;
    if (service) ::fstatat(s.folder_fd, n.store.c_str(), &before, AT_SYMLINK_NOFOLLOW);
    if (service && !missing) {
        const char* what = before.st_size == 0 ? "it is empty" : problem_at(s, n.store, &unreadable);
        if (unreadable != 0) return unavailable(s.store_path, unreadable);
        if (what) {
            set_error(error, "The task store " + s.store_path + " is incomplete: " + std::string(what));
            return STORE_READ_INCOMPLETE;
        }
    }

    engine::FileObject file;
    if (store_open_read(s.folder_fd, n.store, s.store_path, file, error) != 0) {
        if (service && error_is_passing(errno)) return unavailable(s.store_path, errno);
        if (errno == ENOENT) set_error(error, "There is no task store " + s.store_path + " yet");
        return 1;
    }
    struct stat opened {};
    const bool have_opened = ::fstat(file.fd, &opened) == 0;
    // Read into lists of our own, so that the caller's stay unchanged when the read fails.
    TaskLists read;
    read.next_id = lists.next_id;
    read.use_utc = lists.use_utc;
    StoreKey key;
    // The service decrypts a password only when a run logs on with it: a read derives no keys.
    if (store_parse(file, read, key.text, service ? StorePasswords::Sealed : StorePasswords::Decrypt) != 0) {
        if (service && error_is_passing(file.last_error)) return unavailable(s.store_path, file.last_error);
        set_error(error, "Cannot read the task store " + s.store_path + ": " + std::strerror(file.last_error));
        return 1;
    }
    // A store written in place while it was read is not taken whole.
    struct stat after {};
    if (service && (!have_opened || !same_contents_stamp(before, opened) || ::fstat(file.fd, &after) != 0 ||
                    !same_contents_stamp(opened, after))) {
        set_error(error, "The task store " + s.store_path + " is incomplete: it changed while it was read");
        return STORE_READ_INCOMPLETE;
    }
    // A store whose tasks could not be saved back is not taken: each save would fail.
    std::string unfit;
    if (store_fit_lists(read, &unfit) != 0) {
        set_error(error, "The task store " + s.store_path + " cannot be used: " + unfit);
        return STORE_READ_REFUSED;
    }
    lists.scheduled = std::move(read.scheduled);
    lists.triggered = std::move(read.triggered);
    lists.next_id = read.next_id;
    if (read_stamp) {
        // The file as it was read, not what the name holds now: a store put in its place since is a change.
        if (!have_opened) {
            set_error(error, describe_errno("Cannot read the state of " + s.store_path, errno));
            return 1;
        }
        *read_stamp = stamp_of(service ? after : opened);
    }
    return 0;
}

StoreStamp store_stamp(const StoreContext& s) { return stamp_at(s, STORE_FILE_NAME); }

int store_save(StoreContext& s, const TaskLists& lists, std::string* error, StoreStamp* expected) {
    if (!check_open_and_locked(s, error)) return 1;
    if (store_check_lists(lists, error) != 0) return 1;
    const StoreNames n;
    if (!check_names(s, n, error)) return 1;

    std::string text;
    {
        StoreKey key;
        if (store_text(lists, key.text, text, error) != 0) return 1;
    }
    auto fill = [&](engine::FileObject& out) {
        if (engine::file_write(out, text.data(), text.size()) < 0) {
            set_error(error, "Cannot write the task store " + out.path + ": " + std::strerror(out.last_error));
            return false;
        }
        hook(STORE_SAVE_WRITTEN, static_cast<int>(text.size()));
        return true;
    };
    StoreStamp written;
    const bool made = write_new(s, n.temp, fill, error, &written);
    task_wipe_text(text);  // it holds the passwords' stored forms
    if (!made) return 1;
    hook(STORE_SAVE_TEMP_FLUSHED);
    const Placed placed = replace_store(s, n, expected, written, error);
    if (placed == Placed::Changed) return STORE_SAVE_CHANGED;
    if (placed == Placed::Failed) return 1;
    if (!flush_folder(s, error)) return 1;
    hook(STORE_SAVE_DONE);
    // The store as this save wrote it, not what the name holds by now: a store put in its place since is a
    // change that the next save finds.
    if (expected) *expected = written;

    if (s.role == STORE_ROLE_PANEL) {
        std::string why;
        if (signal_fifo_send(s.folder_fd, STORE_RELOAD_NAME, &why) == SIGNAL_FAILED) {
            set_error(error,
                      "The tasks were saved, but the scheduler service could not be told to reload them: " + why);
            return 1;
        }
    }
    return 0;
}

}  // namespace taskstore
