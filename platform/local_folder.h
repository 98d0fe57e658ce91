// A local folder held open by its descriptor, and everything a run does inside it by name: entering or creating a
// child folder, opening or creating a file, renaming, removing, examining, listing.
//
// Only the folder the user named is reached by its path, one component at a time by the link rule of
// platform/path_walk.h (a link on the way is followed only where no other account can have put it). Below it every
// step is relative to an open folder and follows no link: a child folder is entered with O_NOFOLLOW|O_DIRECTORY, a
// file is opened with O_NOFOLLOW and only when it is a regular file. So a folder the run made or entered that
// another user swaps for a link afterwards is never followed: the run keeps working in the folder it opened, or is
// refused at the link with a message naming its path. Every entry is opened by path_walk_openat, so that another
// file in the place of a folder event's checked file is refused however the folder was reached
// (platform/checked_file.h).
//
// Names given to a LocalFolder are single components (not empty, not "." or "..", no '/', no NUL); anything else
// is refused. Results follow one rule: 0, or 1 with errno kept and the reason, naming the path, in *error.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

// One entry of a listed folder: its name and its status as fstatat(AT_SYMLINK_NOFOLLOW) gives it.
struct LocalFolderEntry {
    std::string name;
    struct stat st {};
};

class LocalFolder {
public:
    LocalFolder() = default;
    LocalFolder(LocalFolder&& other) noexcept = default;
    LocalFolder& operator=(LocalFolder&& other) noexcept = default;

    // Opens the folder the user named at `path` (relative paths from the current folder) by the link rule. With
    // `create`, missing folders of the path are made (permissions 0777 less the umask) and the ones made are
    // entered without following a link.
    int open(const std::string& path, bool create, std::string* error = nullptr);

    // Enters the existing child folder `name` into *child. A link, a file or anything else that is not a folder
    // there is refused.
    int enter(const std::string& name, LocalFolder* child, std::string* error = nullptr) const;
    // Enters the child folder `name`, creating it first when missing (with `mode` less the umask); *created (when
    // given) says whether this call made it. A link or a non-folder there is refused.
    int make(const std::string& name, mode_t mode, LocalFolder* child, bool* created = nullptr,
             std::string* error = nullptr) const;

    // Opens the file `name` with open(2) `flags` (O_CREAT, O_EXCL, O_TRUNC, O_APPEND ... as asked; O_NOFOLLOW and
    // O_CLOEXEC are added) and `mode` for a file it creates. A link there is refused, and so is anything that is
    // not a regular file (O_NONBLOCK is added, so a FIFO or a device there does not block the open; it changes
    // nothing for a regular file). The descriptor is -1 on failure.
    UniqueFd open_file(const std::string& name, int flags, mode_t mode, std::string* error = nullptr) const;
    // Opens for reading the file `name` that the user named (not one a listing gave), by regular_file_open_read's
    // rule: as open_file(O_RDONLY), except that a link there is followed when it belongs to this process's account
    // or to root. The descriptor is -1 on failure.
    UniqueFd open_named_file(const std::string& name, std::string* error = nullptr) const;
    // Opens the entry `name` that the user named by the same rule, when it is a regular file (into *file, for
    // reading) or a folder (into *folder); the other is left as it was.
    int open_named(const std::string& name, UniqueFd* file, LocalFolder* folder, std::string* error = nullptr) const;

    // Renames the entry `from` of this folder to `to` in this folder, or in `to_folder`, replacing an entry there
    // (a link at `to` is replaced, never written through).
    int rename(const std::string& from, const std::string& to, std::string* error = nullptr) const;
    int rename(const std::string& from, const LocalFolder& to_folder, const std::string& to,
               std::string* error = nullptr) const;
    // Removes the entry `name`: a file, a link (the link itself) or a special file; remove_folder an empty folder.
    int remove_file(const std::string& name, std::string* error = nullptr) const;
    int remove_folder(const std::string& name, std::string* error = nullptr) const;

    // The status of the entry `name` without following a link (ENOENT in errno when it is missing).
    int stat(const std::string& name, struct stat* st, std::string* error = nullptr) const;
    // The entries of the folder except "." and "..", in the order the folder gives them.
    int list(std::vector<LocalFolderEntry>* entries, std::string* error = nullptr) const;

    // A second LocalFolder on the same folder.
    int duplicate(LocalFolder* copy, std::string* error = nullptr) const;

    bool is_open() const { return fd_.get() >= 0; }
    int fd() const { return fd_.get(); }
    // The folder's path for messages: the path it was opened by, with the names entered below it.
    const std::string& path() const { return path_; }
    // The path of the entry `name` of this folder, for messages.
    std::string path_of(const std::string& name) const;

private:
    int enter_child(const std::string& name, bool create, mode_t mode, LocalFolder* child, bool* created,
                    std::string* error) const;

    UniqueFd fd_;
    std::string path_;
};

// True when `name` is one component a LocalFolder takes (not empty, not "." or "..", no '/', no NUL).
bool local_folder_name_ok(const std::string& name);
