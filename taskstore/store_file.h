// Reading and saving the task store file "tarvosched.ssi" (format: taskstore/store_format.h)
// with its backup "tarvosched.ssi.bak".
//
// Nothing is ever lost, and the store's name always names a whole store. A save writes the whole
// store into "tarvosched.ssi.tmp" (created anew, never through a link, in one write) and flushes it
// to the disk; then the temporary file and the store swap names in one step, and the store it
// replaced becomes the backup when it is complete (an incomplete store is removed, so the last
// complete backup stays; so does it where the replaced store cannot take the backup's name, and the
// next save removes that store); then the folder is flushed. On a file system that cannot swap two
// names, the current store becomes the backup first, by a second link to its file or, where linking
// fails, a copy, and the temporary file is renamed over the store. A reader never finds the store
// missing between two saves, and a process killed at any moment of a save leaves the old store or
// the new one in place: the tasks read back are the old ones or the new ones, never a mix.
//
// Callers hold the store lock (store_lock) around every read and save; these functions
// refuse to run without it. A link or a foreign kind of file in the place of the store, its
// backup or its temporary file makes them fail with a message, and nothing is written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "taskstore/store_context.h"
#include "taskstore/task_records.h"

namespace taskstore {

extern const char* const STORE_BACKUP_SUFFIX;  // ".bak"
extern const char* const STORE_TEMP_SUFFIX;    // ".tmp"

// What tells the store file apart from one put in its place or edited: its file, size and
// modification time (a missing store has none).
struct StoreStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const StoreStamp&) const = default;
};
StoreStamp store_stamp(const StoreContext& store);

// Reads the store into lists, which must be empty: first, when the store is not complete and
// the backup is, the backup is copied to the store (through a temporary file). 0 when the store
// was read; 1 with *error when there is no store, it cannot be read, or the lists were not empty
// (the lists are then unchanged). The control panel's reads decrypt the passwords; the service's
// keep them sealed (store_parse), and it decrypts one only when a run logs on with it.
// The service's context restores the backup only when the store is missing; a store that is there
// but incomplete (empty, without its end marker, or changed while it was read: written by hand in
// place) gives STORE_READ_INCOMPLETE with *error naming the file and what is wrong, and the lists
// unchanged. With `read_stamp`, a read that succeeds gives the stamp of the file it read (not of what
// the name holds by then).
// A store whose creation stamps or next runs are longer than their fields is read with them cut to the fields; one
// with any other text too long for its field (store_fit_lists) gives STORE_READ_REFUSED with *error naming the task
// and the field, and the lists unchanged: a store taken is always one that can be saved.
// The service's context: a store (or, for a store that is missing, its backup) that the system cannot open or read
// now, for want of descriptors or memory, gives STORE_READ_UNAVAILABLE with *error naming the file and the reason,
// and the lists unchanged: nothing is known of what it holds, and it is to be read again.
constexpr int STORE_READ_INCOMPLETE = 2;
constexpr int STORE_READ_REFUSED = 3;
constexpr int STORE_READ_UNAVAILABLE = 4;
int store_read(StoreContext& store, TaskLists& lists, std::string* error = nullptr,
               StoreStamp* read_stamp = nullptr);

// Saves lists as the store (above). Texts that cannot be stored (taskstore/store_format.h,
// store_check_lists) are refused before anything is written. A save of the control panel's
// context (role STORE_ROLE_PANEL) then sets the service's reload signal; that no service runs is
// no error. 0 saved; 1 with *error when nothing or not everything was done.
//
// With `expected`, the store must still be the one the caller read or wrote last: a store edited
// or replaced since (by a hand that took no lock) is not written over, and the save returns
// STORE_SAVE_CHANGED with nothing written. What is compared is the very file the save replaced: the new
// store and the old one swap names in one step (and swap back when the old one is not the expected
// one). A save that succeeds sets *expected to the stamp of the file it wrote.
constexpr int STORE_SAVE_CHANGED = 2;
int store_save(StoreContext& store, const TaskLists& lists, std::string* error = nullptr,
               StoreStamp* expected = nullptr);

// Test hook: called at each step of every save of this process (STORE_SAVE_WRITTEN once the store's
// text is written to the temporary file, with its size in bytes, and 0 for the other steps).
constexpr int STORE_SAVE_WRITTEN = 1;
constexpr int STORE_SAVE_TEMP_FLUSHED = 2;  // the temporary file is complete and on the disk
constexpr int STORE_SAVE_REPLACING = 3;     // the last moment before the new store takes the store's name
constexpr int STORE_SAVE_TEMP_TO_STORE = 4; // the new store is in place, the old one under the temporary name
constexpr int STORE_SAVE_BACKUP_MADE = 5;   // the old store is the backup
constexpr int STORE_SAVE_DONE = 6;          // the folder is flushed
using StoreSaveHook = void (*)(int step, int lines);
void store_set_save_hook(StoreSaveHook hook);

}  // namespace taskstore
