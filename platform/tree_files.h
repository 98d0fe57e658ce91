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
#include <map>
#include <set>
#include <string>

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t born_ns = 0;  // ns since 1970; 0 where the file system keeps no birth time
    auto operator<=>(const FileIdentity&) const = default;
    // A file is known again by its identity under another name only where the file system keeps its birth time:
    // without one, the inode number of a deleted file is given to the next new one.
    bool lasting() const { return born_ns != 0; }
};

// What a file's content was when it was looked at: its size and its modification time (ns since 1970). A write
// changes one or the other (a writer that sets the time back and keeps the size is not seen). size -1: not known.
struct FileStamp {
    std::int64_t size = -1;
    std::int64_t modified_ns = 0;
    bool known() const { return size >= 0; }
    bool operator==(const FileStamp&) const = default;
};

enum class NameKind { Gone, File, Folder, Other };  // Other: a symbolic link or a special file

// What the name `rel` ('/' between folders) below the open folder root_fd names now, with the identity and the
// change time (ns since 1970) and the stamp of a file: every folder on the way is entered from the one above it without
// following a link (Gone when one is a link or no folder), and a link at the end is not followed (Other).
NameKind tree_name_kind_at(int root_fd, const std::string& rel, FileIdentity* id = nullptr,
                           std::int64_t* change_ns = nullptr, FileStamp* stamp = nullptr);
// What the open descriptor fd is, with the identity of a file.
NameKind tree_open_kind(int fd, FileIdentity* id);
// Opens the folder `rel` below the open folder root_fd ("" for that folder itself) for reading, entering each
// folder on the way from the one above it without following a link: the descriptor, or -1 with errno set.
int tree_open_folder(int root_fd, const std::string& rel);

// Calls `file` for every regular file in the open folder root_fd and in every folder below it, with its name
// relative to that folder ('/' between folders), its identity, its change time and its stamp. Every folder is
// entered from the one above it; links are never followed; a folder that cannot be read, or that goes away
// meanwhile, is passed over. One passed over for want of descriptors or memory leaves its error number in *short_err.
using TreeFileFn = std::function<void(const std::string& name, const FileIdentity& id, std::int64_t change_ns,
                                      const FileStamp& stamp)>;
void tree_files(int root_fd, const TreeFileFn& file, int* short_err = nullptr);

// The names (relative to the open folder root_fd) of the files with the identities of `wanted`, found by one walk
// of tree_files; an identity not found has no entry, and a file with a second name is given the first one found.
std::map<FileIdentity, std::string> tree_find_files(int root_fd, const std::set<FileIdentity>& wanted,
                                                    int* short_err = nullptr);
