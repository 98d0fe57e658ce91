// The local sides of a run, by descriptor. A local side's root (the folder the user named) is opened once, when the
// run first needs it, and held until the run ends; every folder below it is reached from the root one name at a
// time without following a link (LocalFolder), and made that way when a copy needs it. So no folder the run made,
// listed or entered can be swapped for a link under it by another local user: the run is refused at the link, with
// a message naming its path, and never lists, reads, writes or deletes through it.
#pragma once
#include <string>

#include "base/records.h"
#include "engine/sync/sync_state.h"
#include "platform/local_folder.h"

namespace engine {

// Opens the folder `path` of a local side (its root, or a folder below it as the run joined it) into *folder;
// with `create`, folders missing on the way are made. 0, or 1 with the reason in *error.
int sync_local_folder(SyncRunState& st, bool dest_side, const std::string& path, bool create, LocalFolder* folder,
                      std::string* error);
// Opens the folder that holds the entry `path` of a local side into *parent, and its name in *name.
int sync_local_parent(SyncRunState& st, bool dest_side, const std::string& path, bool create, LocalFolder* parent,
                      std::string* name, std::string* error);
// Lists a local folder of the run (as xfer_local_list does): 0, or 1 with the reason in *error.
int sync_local_list(SyncRunState& st, bool dest_side, const FileEntry& folder, FileEntryList& listing,
                    std::string* error);
// Copies the local entry `from` to the local entry `to` (a file, or a folder whole), making the folders above `to`.
int sync_local_copy(SyncRunState& st, bool back, const std::string& from, const std::string& to, std::string* error);
// Deletes the local destination entry `path`: a file, a link itself, or a folder with everything in it.
int sync_local_delete(SyncRunState& st, const std::string& path, std::string* error);

}  // namespace engine
