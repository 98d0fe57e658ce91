// The control panel's use of the task store: waits for the store lock that give up after a
// time (the caller keeps its window alive between short waits), a load that tells a store that
// does not exist yet from one that cannot be read, the passwords such a load could not read, and
// the one-instance lock of the panel.
#pragma once

#include <string>

#include "taskstore/store_context.h"
#include "taskstore/task_records.h"

namespace panel {

enum class LockResult { Locked, Busy, Failed };

// Takes the store lock, waiting at most wait_ms while another process holds it: Locked, Busy
// (it is still held elsewhere), or Failed with *error.
LockResult store_lock_within(taskstore::StoreContext& store, int wait_ms, std::string* error);

// Loads the store into the empty lists (the caller holds the store lock). 0 when it was read or
// when there is no store yet (neither the store nor its backup exists: the lists stay empty);
// 1 with *error when a store exists but cannot be read: the caller must not save over it.
int store_load_existing(taskstore::StoreContext& store, taskstore::TaskLists& lists, std::string* error);

// What to tell the user about the tasks whose stored password could not be read (its line in the
// store is damaged or not in the stored-password form): each is kept as it is stored, and a save
// writes it back as read. Empty when every stored password was read.
std::string unread_passwords_text(const taskstore::TaskLists& lists);

// The lock that allows one control panel per data folder: the lock file "tarvoschedscp.lock" in
// it. Returns the descriptor that holds the lock; -1 with *held set when another control panel
// holds it, -1 with *error (held false) when the lock cannot be taken.
extern const char* const PANEL_INSTANCE_LOCK_NAME;
int panel_instance_lock(bool* held, std::string* error);

}  // namespace panel
