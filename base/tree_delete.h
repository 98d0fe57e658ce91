// Deleting local files and folder trees.
//
// File types come from lstat: a symbolic link is never followed into a folder, and deleting a
// link deletes the link itself, whatever it points to (also when the caller listed it as a
// folder). A tree is walked by descriptor (LocalFolder): each folder is entered from the one
// above it with O_NOFOLLOW, and everything in it is deleted relative to it, so a folder that
// another user swaps for a link while the delete runs is neither entered nor deleted through.
#pragma once

#include <string>

#include "base/records.h"
#include "base/stop_request.h"
#include "platform/local_folder.h"

namespace engine {

// Deletes the files and folders of a list (full local path in each entry's full_path, type
// ENTRY_FILE or ENTRY_FOLDER), folders with everything in them, depth first. Names whose
// upper-cased form matches a keep pattern (wildcards) are left in place; keep may be null.
// 0 on success; 1 on the first failure (what was deleted stays deleted), with the reason in
// *error. Once `stop` is asked the delete ends before the next entry as such a failure (ECANCELED).
[[nodiscard]] int path_delete_entries(const FileEntryList& entries, const TextItemList* keep,
                                      std::string* error = nullptr, const StopRequest* stop = nullptr);

// Deletes the entry `name` of the open folder `parent`: a file, a link (the link itself), a special
// file, or a folder with everything in it, depth first. Names below it whose upper-cased form
// matches a keep pattern are left in place (so their folders stay too); keep may be null. 0, or 1
// on the first failure (what was deleted stays deleted), with the reason in *error; a stop as for
// path_delete_entries.
[[nodiscard]] int folder_delete_entry(const LocalFolder& parent, const std::string& name, const TextItemList* keep,
                                      std::string* error = nullptr, const StopRequest* stop = nullptr);

}  // namespace engine
