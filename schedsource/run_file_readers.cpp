#include "schedsource/run_file_readers.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/accounts.h"
#include "platform/path_walk.h"
#include "platform/unique_fd.h"

namespace sched {

namespace {

// Whether the account is a member of the group (its own group, or one of its supplementary groups).
bool in_group(uid_t uid, gid_t gid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(4096);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    const std::vector<gid_t> groups = account_groups(pw.pw_name, pw.pw_gid);
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Who, of the accounts that may add files to the folder, could not read the file: "" when all of them could.
std::string who_could_not_read(int folder_fd, const struct stat& folder, const struct stat& file) {
    if (file.st_mode & S_IROTH) return "";
    const bool group_reads = (file.st_mode & S_IRGRP) != 0;
    if (!path_walk_trusted_owner(folder.st_uid) && file.st_uid != folder.st_uid &&
        !(group_reads && in_group(folder.st_uid, file.st_gid)))
        return "user " + account_user_name(folder.st_uid);
    // Every member of the folder's group, unless the file is readable by that very group.
    if ((folder.st_mode & S_IWGRP) && folder.st_gid != 0 && !(group_reads && file.st_gid == folder.st_gid))
        return "the group " + account_group_name(folder.st_gid);
    if ((folder.st_mode & S_IWOTH) || folder_acl_lets_others_write(folder_fd)) return "other users";
    return "";
}

}  // namespace

bool trig_run_file_readable(const RunRecord& r, std::string* why, int* error) {
    if (error) *error = 0;
    if (r.triggered != 1 || r.event_type == "del" || r.def->run_as_user == 1) return true;
    std::string name, reason;
    const std::string path = r.file->path();
    const UniqueFd folder_fd(path_walk_open_parent(path, &name, &reason));
    struct stat folder {}, file {};
    if (folder_fd.get() < 0 || ::fstat(folder_fd.get(), &folder) != 0 ||
        ::fstatat(folder_fd.get(), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;  // gone: nothing to read
        const int err = errno;
        if (error) *error = err;
        *why = "the file " + path + " cannot be examined: " + (reason.empty() ? std::strerror(err) : reason);
        return false;
    }
    // A file of another account's is that account's to give; only one of root's (or of the service's account)
    // could have come from where that account could not reach.
    if (!path_walk_trusted_owner(file.st_uid)) return true;
    const std::string who = who_could_not_read(folder_fd.get(), folder, file);
    if (who.empty()) return true;
    *why = "the file " + path + " belongs to " + account_user_name(file.st_uid) + " and " + who +
           ", who may add files to its folder, could not read it: a task that runs as the service's account does "
           "not take it";
    return false;
}

}  // namespace sched
