// The local folders a multi-file transfer works in, held by descriptor (LocalFolder): the folder the user named
// for a folder transfer is opened by its path (and made when a download needs it); every folder below it is made
// or entered from it one name at a time without following a link, each time the transfer needs it. So a folder
// the transfer made or entered that another local user swaps for a link is never followed: the transfer is
// refused at the link, with a message naming its path, and writes or reads nothing through it.
#pragma once
#include <string>

#include "base/records.h"
#include "platform/local_folder.h"
#include "platform/unique_fd.h"

namespace engine {

struct LocalTree {
    std::string root_path;  // the folder the user named, as the transfer names it
    LocalFolder root;
};

// Opens the folder the user named as the tree's root, making it and the folders above it when `create`: 0, or 1
// with the reason in *error. With `held_parent` (the folder `path` was listed in, held since) the root is entered
// from it by its name instead, never through a link.
[[nodiscard]] int xfer_local_tree_open(LocalTree& tree, const std::string& path, bool create, std::string* error,
                                       const LocalFolder* held_parent = nullptr);
// True when `path` is the tree's root or lies below it (the tree is open).
bool xfer_local_tree_holds(const LocalTree& tree, const std::string& path);
// The folder `path` (the root or below it) into *folder: each folder on the way entered from the root without
// following a link, and made when missing with `create`. 0, or 1 with the reason in *error.
[[nodiscard]] int xfer_local_tree_folder(const LocalTree& tree, const std::string& path, bool create,
                                         LocalFolder* folder, std::string* error);

// Opens the local file of an entry for reading, at the moment of use: in the entry's held folder
// (FileEntry::folder) or, without one, in the folder of its full path opened by that path (a link on the way is
// followed only by the rule of platform/path_walk.h); there by its name (file_entry_local_name, taken as it is),
// and only when the opened file is a regular file, as its descriptor shows. A listed name is never reached through
// a link; a name the user gave is, only by that rule (regular_file_open_read). Every local file
// a transfer or a run sends or hashes is opened here, so a name that another user swaps for a link after it was
// listed or checked is refused, not followed. The descriptor, or -1 with the reason (naming the path) in *error.
[[nodiscard]] UniqueFd xfer_local_source_open(const FileEntry& local, std::string* error);

// True when the entry `name` (the local entry's own name, or a name beside it) is there, itself and not what a
// link there points to: looked up in the entry's held folder (FileEntry::folder), or without one in the folder of
// its full path reached by the link rule.
bool xfer_local_beside_exists(const FileEntry& local, const std::string& name);

}  // namespace engine
