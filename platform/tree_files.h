// The regular files of a folder tree, and which file a name is.
//
// A file's identity is its device, its inode and its birth time (where the file system keeps one):
// a file renamed, moved within the file system or written keeps it; a file made in place of another
// under the same name has another, also when the inode number is used again.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t born_ns = 0;  // ns since 1970; 0 where the file system keeps no birth time
    auto operator<=>(const FileIdentity&) const = default;
};

enum class NameKind { Gone, File, Folder, Other };  // Other: a symbolic link or a special file

// What the path names now (a link is not followed), with the identity and the change time (ns since
// 1970) of a file.
NameKind tree_name_kind(const std::string& path, FileIdentity* id = nullptr, std::int64_t* change_ns = nullptr);

// Calls `file` for every regular file in the folder and in every folder below it, with its name relative
// to the folder ('/' between folders), its identity and its change time. Links are never followed; a
// folder that cannot be read, or that goes away meanwhile, is passed over.
using TreeFileFn = std::function<void(const std::string& name, const FileIdentity& id, std::int64_t change_ns)>;
void tree_files(const std::string& folder, const TreeFileFn& file);
