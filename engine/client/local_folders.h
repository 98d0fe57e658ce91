// The local folders a multi-file transfer works in, held by descriptor (LocalFolder): the folder the user named
// for a folder transfer is opened by its path (and made when a download needs it); every folder below it is made
// or entered from it one name at a time without following a link, each time the transfer needs it. So a folder
// the transfer made or entered that another local user swaps for a link is never followed: the transfer is
// refused at the link, with a message naming its path, and writes or reads nothing through it.
#pragma once
#include <string>

#include "platform/local_folder.h"

namespace engine {

struct LocalTree {
    std::string root_path;  // the folder the user named, as the transfer names it
    LocalFolder root;
};

// Opens the folder the user named as the tree's root, making it and the folders above it when `create`: 0, or 1
// with the reason in *error.
[[nodiscard]] int xfer_local_tree_open(LocalTree& tree, const std::string& path, bool create, std::string* error);
// True when `path` is the tree's root or lies below it (the tree is open).
bool xfer_local_tree_holds(const LocalTree& tree, const std::string& path);
// The folder `path` (the root or below it) into *folder: each folder on the way entered from the root without
// following a link, and made when missing with `create`. 0, or 1 with the reason in *error.
[[nodiscard]] int xfer_local_tree_folder(const LocalTree& tree, const std::string& path, bool create,
                                         LocalFolder* folder, std::string* error);

}  // namespace engine
