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
#include "platform/tree_files.h"
#include "schedsource/folder_monitor.h"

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

// One folder on the way from the watched folder to the file: held open, with its status and its path.
struct WayFolder {
    UniqueFd fd;
    struct stat st {};
    std::string path;
};

// The walk of a run's file: each folder from the watched folder down to the file's own entered from the one above it
// without following a link, and the file opened for reading. 0; 1 when a name on the way is gone or is no folder or
// no regular file now (errno kept); -1 when one could not be looked at (errno kept, the reason in *reason).
int walk_to_file(const std::string& watched, const std::string& name, std::vector<WayFolder>& way, UniqueFd& file,
                 std::string* reason) {
    way.emplace_back();
    way.back().fd.reset(path_walk_open(watched, PathEnd::Folder, reason));
    way.back().path = watched;
    for (std::size_t start = 0;;) {
        WayFolder& here = way.back();
        if (here.fd.get() < 0 || ::fstat(here.fd.get(), &here.st) != 0) return -1;
        const std::size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) {
            struct stat entry {};
            if (::fstatat(here.fd.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? 1 : -1;
            if (!S_ISREG(entry.st_mode)) return 1;  // a link or a special file in its place is not opened
            file.reset(
                ::openat(here.fd.get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (file.get() < 0) return errno == ENOENT || errno == ELOOP ? 1 : -1;
            const int flags = ::fcntl(file.get(), F_GETFL);
            return flags >= 0 && ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : -1;
        }
        WayFolder next;
        next.path = here.path + "/" + part;
        next.fd.reset(::openat(here.fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd.get() < 0) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? 1 : -1;
        way.push_back(std::move(next));
        start = slash + 1;
    }
}

}  // namespace

bool trig_run_file_readable(const RunRecord& r, std::string* why, int* error, UniqueFd* held) {
    if (error) *error = 0;
    if (r.triggered != 1 || r.event_type == "del" || r.def->run_as_user == 1) return true;
    const WatchedFile::Where where = r.file->where();
    std::vector<WayFolder> way;
    UniqueFd file;
    std::string reason;
    const int walked = walk_to_file(trig_watched_folder(*r.def), where.name, way, file, &reason);
    struct stat st {};
    FileIdentity id;
    if (walked < 0 || (walked == 0 && ::fstat(file.get(), &st) != 0)) {
        const int err = errno;
        if (error) *error = err;
        *why = "the file " + where.path + " cannot be examined: " + (reason.empty() ? std::strerror(err) : reason);
        return false;
    }
    if (walked > 0 || tree_open_kind(file.get(), &id) != NameKind::File || !r.file->id_known() || id != r.file->id()) {
        *why = "the file " + where.path + " is no longer the file its folder event saw";
        return false;
    }
    // A file of another account's is that account's to give; only one of root's (or of the service's account)
    // could have come from where that account could not reach. Whoever may add to a folder on its way from the
    // watched folder may have moved in that folder, with the file in it, as well as the file itself.
    if (path_walk_trusted_owner(st.st_uid)) {
        for (auto folder = way.rbegin(); folder != way.rend(); ++folder) {
            const std::string who = who_could_not_read(folder->fd.get(), folder->st, st);
            if (who.empty()) continue;
            *why = "the file " + where.path + " belongs to " + account_user_name(st.st_uid) + " and " + who +
                   ", who may add files to " +
                   (folder == way.rbegin() ? std::string("its folder") : "the folder " + folder->path + " above it") +
                   ", could not read it: a task that runs as the service's account does not take it";
            return false;
        }
    }
    if (held) *held = std::move(file);
    return true;
}

}  // namespace sched
