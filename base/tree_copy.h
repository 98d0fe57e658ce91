// Copying local files and folder trees by descriptor.
//
// Both sides are walked from open folders (LocalFolder): a folder is entered or made from the one above it with
// O_NOFOLLOW, a file is read and written relative to its folder, so a folder that another user swaps for a link
// while the copy runs is neither read from nor written into. A file is written to a temporary file beside its
// target and renamed over it once whole, with the source's times and its permission bits (0777, through the umask:
// never setuid, setgid or sticky); a symbolic link is copied as a link, which keeps its owner when that is an
// account other than this process's and root (the link has that owner from the moment another account could reach
// it); a link of this account or root's is copied only from a folder that no other account can change, and into a
// folder of another account's it is that account's (into one that others may change without owning it, it is not
// copied); a special file is not copied.
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/stop_request.h"
#include "platform/local_folder.h"

namespace engine {

// Copies the entry `from_name` of `from` to the entry `to_name` of `to`: a file (replacing a file or link there),
// a link, or a folder with everything in it (into a folder there, or a new one), keeping modification times. A
// folder's copy goes on after a failure inside it, but not after a stop: once `stop` is asked the copy ends before
// the next file or block, leaving the files copied before it whole and no part of the one in hand. 0, or 1 with the
// first failure in *error.
[[nodiscard]] int folder_copy_entry(const LocalFolder& from, const std::string& from_name, const LocalFolder& to,
                                    const std::string& to_name, std::string* error = nullptr,
                                    const StopRequest* stop = nullptr);

// Whether a link of this account's (root's, when root runs), `link` as lstat describes it in the folder open as
// from_fd, would go from where no other account can move it to where one can, in the folder open as to_fd: the copy
// gives such a link to that folder's owner or refuses it, and a move or rename must not put it there as it is.
bool tree_link_exposed(int from_fd, const struct stat& link, int to_fd);

// For tests: called when a copied link that goes to another account has been made (as `name` in the private
// folder folder_fd) and is not yet given its owner. Null: nothing is called.
extern void (*tree_copy_link_made)(int folder_fd, const std::string& name);

}  // namespace engine
