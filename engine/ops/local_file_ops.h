// Local file work of the script commands: renaming, moving and copying local files and folders,
// and choosing the items of a local folder that a wildcard pattern selects.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "base/engine_log.h"
#include "base/stop_request.h"
#include "platform/local_folder.h"

namespace engine {

// One selected item of a local folder.
struct LocalMatch {
    std::string name;
    bool is_folder = false;
    bool is_link = false;  // a symbolic link (is_folder tells what it points to)
};

// The items of `folder` (not "." and "..", nor the partial files of downloads) whose name the pattern
// selects (wild_select) and whose kind is the one asked for, in byte order of their names. A link
// counts by what it points to, and says so. The folder is read by its descriptor (local_select_open, a folder
// held open) or opened by its path; the names are the folder's own, taken as they are.
// False when the folder cannot be listed.
bool local_select_open(const LocalFolder& folder, const std::string& pattern, bool folders,
                       std::vector<LocalMatch>& out);
bool local_select(const std::string& folder, const std::string& pattern, bool folders, std::vector<LocalMatch>& out);

// True when the last component of a name holds '*' or '?'.
bool local_has_wildcard(const std::string& name);

// Local operations on absolute paths. Each logs its success or failure line and returns 0 or 1.
// rename: the source gets the new name; an existing target is never replaced.
//   "Successfully renamed local item %s to %s" / "ERROR: Could not rename local item %s to %s"
// move and copy: the source (or every file that a wildcard in its last component selects) goes to the
// destination; into it when the destination is an existing folder. The source is reached in its folder by its
// name (the folder `from_folder` when the caller holds it, else opened by the source's path), and what a wildcard
// selects by the name the folder's listing gave, never re-read as a path. Existing files are replaced,
// folders are moved or copied with their content, modification times are kept, links are copied as
// links. "Successfully moved local item %s to %s" / "ERROR: Could not move local item %s to %s" and
// the same with "copied" / "copy". Once `stop` is asked, a move or copy ends before the next file or block as a
// failure: what was done stays done (each file whole, a moved source gone only once its copy is whole) and no part
// of the file in hand is left.
int local_rename(const std::string& from, const std::string& to, LogCallback log_cb, void* log_user);
int local_move(const std::string& from, const std::string& to, LogCallback log_cb, void* log_user,
               const StopRequest* stop = nullptr, const std::shared_ptr<const LocalFolder>& from_folder = nullptr);
int local_copy(const std::string& from, const std::string& to, LogCallback log_cb, void* log_user,
               const StopRequest* stop = nullptr, const std::shared_ptr<const LocalFolder>& from_folder = nullptr);

}  // namespace engine
