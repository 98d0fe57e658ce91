#include "base/tree_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/stop_request.h"
#include "platform/path_walk.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace engine {

void (*tree_copy_link_made)(int folder_fd, const std::string& name) = nullptr;

namespace {

// What a copy keeps of its source's mode: the permission bits, which the umask then limits.
constexpr mode_t COPIED_MODE_BITS = 0777;

// Collects the first failure of a copy that goes on after one.
struct Outcome {
    const StopRequest* stop = nullptr;  // a stop ends the copy at the next file or block
    std::string first_error;
    bool failed = false;

    void fail(const std::string& text) {
        if (!failed) first_error = text;
        failed = true;
    }
    void fail(const std::string& what, const std::string& path, int err) {
        fail(what + " " + path + ": " + std::strerror(err));
    }
};

// Copies the bytes of `in` to `out` from their current offsets: 0, or the errno of the failure (ECANCELED when
// the stop was asked). The stop is tested between blocks.
int copy_bytes(int in, int out, const StopRequest* stop) {
    constexpr size_t kBlock = 8 << 20;
    for (;;) {
        if (stop_asked(stop)) return ECANCELED;
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kBlock, 0);
        if (n > 0) continue;
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
        break;
    }
    // Plain reads and writes from where copy_file_range stopped.
    char buf[1 << 16];
    for (;;) {
        if (stop_asked(stop)) return ECANCELED;
        const ssize_t got = ::read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(got - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            done += w;
        }
    }
}

void copy_file(const LocalFolder& from, const std::string& from_name, const struct stat& st, const LocalFolder& to,
               const std::string& to_name, Outcome& outcome) {
    std::string error;
    UniqueFd in = from.open_file(from_name, O_RDONLY, 0, &error);
    if (in.get() < 0) return outcome.fail(error);
    ReplacementFile out;
    // The permission bits through the umask, as any copy that does not preserve modes: never the setuid, setgid or
    // sticky bit, which a copy by another account (root) would otherwise hand out as its own.
    if (out.open_in(to.fd(), to_name, st.st_mode & COPIED_MODE_BITS, &error) != 0)
        return outcome.fail("Cannot write", to.path_of(to_name), errno);
    // A copy that fails or is stopped leaves no part of the file: the temporary file goes with `out`.
    int err = copy_bytes(in.get(), out.fd(), outcome.stop);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (err == 0 && ::futimens(out.fd(), times) != 0) err = errno;
    if (err != 0) return outcome.fail("Cannot write", to.path_of(to_name), err);
    if (out.commit(false, &error) != 0) outcome.fail("Cannot write", to.path_of(to_name), errno);
}

// Makes the link `to_name` in `to`, leading to `target`, owned by uid:gid from the moment anyone else can reach it:
// made and given its owner in a private folder of this account's (0700) beside the target, then renamed into place
// (replacing a file or link there). Another account that can change `to` may move the private folder, but never
// reach into it. 0, or the errno of the failure.
int make_owned_link(const std::string& target, uid_t uid, gid_t gid, const LocalFolder& to,
                    const std::string& to_name) {
    std::string hidden;
    int err = EEXIST;
    for (int tries = 0; tries < 8 && err == EEXIST; ++tries) {
        hidden = replace_temp_name(to_name);
        err = ::mkdirat(to.fd(), hidden.c_str(), 0700) == 0 ? 0 : errno;
    }
    if (err != 0) return err;
    const UniqueFd priv(::openat(to.fd(), hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat own {};
    if (priv.get() < 0 || ::fstat(priv.get(), &own) != 0 || own.st_uid != ::geteuid() || (own.st_mode & 077) != 0) {
        err = priv.get() < 0 ? errno : EPERM;  // not the folder just made
    } else if (::symlinkat(target.c_str(), priv.get(), "link") != 0) {
        err = errno;
    } else {
        if (tree_copy_link_made) tree_copy_link_made(priv.get(), "link");
        if (::fchownat(priv.get(), "link", uid, gid, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::renameat(priv.get(), "link", to.fd(), to_name.c_str()) != 0)
            err = errno;
        ::unlinkat(priv.get(), "link", 0);  // what is left of a failure
    }
    ::unlinkat(to.fd(), hidden.c_str(), AT_REMOVEDIR);  // the empty private folder, where it still is
    return err;
}

// A symbolic link is copied as a link. Another account's link keeps that owner. A link of this account (root's,
// when root copies) is one that a file read on a user's behalf follows: it is copied as this account's only from a
// folder that no other account can change, where no other account can have put it, and only into such a folder,
// from where no other account can move it to where it would be followed. Into a folder of another account's it is
// given to that account; into one that others may change without owning it, it is not copied.
void copy_link(const LocalFolder& from, const std::string& from_name, const struct stat& st, const LocalFolder& to,
               const std::string& to_name, const struct stat* target, Outcome& outcome) {
    const std::string to_path = to.path_of(to_name);
    bool theirs = !path_walk_trusted_owner(st.st_uid);
    uid_t owner = st.st_uid;
    gid_t group = st.st_gid;
    struct stat folder {};
    if (!theirs && (::fstat(from.fd(), &folder) != 0 || folder_entry_others_can_change(from.fd(), folder, st)))
        return outcome.fail("Cannot copy " + from.path_of(from_name) +
                            ": it is a symbolic link in a folder that another account can change, and its copy would "
                            "be this account's");
    if (!theirs && (::fstat(to.fd(), &folder) != 0 || folder_entry_others_can_change(to.fd(), folder, st))) {
        if (path_walk_trusted_owner(folder.st_uid))
            return outcome.fail("Cannot copy " + from.path_of(from_name) + " to " + to_path +
                                ": it is a symbolic link of this account's, and other accounts can change the folder "
                                "it would be copied into");
        theirs = true;  // the folder's owner may move it: it is theirs
        owner = folder.st_uid;
        group = folder.st_gid;
    }
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlinkat(from.fd(), from_name.c_str(), link.data(), link.size());
    if (n < 0) return outcome.fail("Cannot read link", from.path_of(from_name), errno);
    link.resize(static_cast<size_t>(n));
    if (target && S_ISDIR(target->st_mode)) return outcome.fail("Cannot replace folder", to_path, EISDIR);
    if (theirs) {
        if (const int err = make_owned_link(link, owner, group, to, to_name); err != 0)
            outcome.fail("Cannot copy " + from.path_of(from_name) +
                         ": it is a symbolic link that another account owns or may move, and its copy cannot be given "
                         "to that account: " +
                         std::strerror(err));
        return;
    }
    if (target && ::unlinkat(to.fd(), to_name.c_str(), 0) != 0) return outcome.fail("Cannot replace", to_path, errno);
    if (::symlinkat(link.c_str(), to.fd(), to_name.c_str()) != 0) outcome.fail("Cannot create link", to_path, errno);
}

void copy_entry(const LocalFolder& from, const std::string& from_name, const struct stat& st, const LocalFolder& to,
                const std::string& to_name, Outcome& outcome) {
    struct stat target {};
    const bool target_exists = ::fstatat(to.fd(), to_name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
    const std::string to_path = to.path_of(to_name);
    if (S_ISREG(st.st_mode)) {
        if (target_exists && S_ISDIR(target.st_mode)) return outcome.fail("Cannot replace folder", to_path, EISDIR);
        return copy_file(from, from_name, st, to, to_name, outcome);
    }
    if (S_ISLNK(st.st_mode))
        return copy_link(from, from_name, st, to, to_name, target_exists ? &target : nullptr, outcome);
    if (!S_ISDIR(st.st_mode)) return outcome.fail("Cannot copy special file", from.path_of(from_name), ENOTSUP);

    if (target_exists && !S_ISDIR(target.st_mode))
        return outcome.fail("Cannot replace file by folder", to_path, EEXIST);
    std::string error;
    LocalFolder source, dest;
    std::vector<LocalFolderEntry> entries;
    if (from.enter(from_name, &source, &error) != 0 || source.list(&entries, &error) != 0) return outcome.fail(error);
    if (to.make(to_name, (st.st_mode & COPIED_MODE_BITS) | S_IRWXU, &dest, nullptr, &error) != 0)
        return outcome.fail(error);
    for (const LocalFolderEntry& e : entries) {
        if (stop_asked(outcome.stop)) return outcome.fail("Cannot copy", from.path_of(from_name), ECANCELED);
        copy_entry(source, e.name, e.st, dest, e.name, outcome);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(dest.fd(), times);
}

}  // namespace

bool tree_link_exposed(int from_fd, const struct stat& link, int to_fd) {
    if (!S_ISLNK(link.st_mode) || !path_walk_trusted_owner(link.st_uid)) return false;
    struct stat from {}, to {};
    if (::fstat(from_fd, &from) != 0 || ::fstat(to_fd, &to) != 0) return true;
    return !folder_entry_others_can_change(from_fd, from, link) && folder_entry_others_can_change(to_fd, to, link);
}

int folder_copy_entry(const LocalFolder& from, const std::string& from_name, const LocalFolder& to,
                      const std::string& to_name, std::string* error, const StopRequest* stop) {
    Outcome outcome;
    outcome.stop = stop;
    struct stat st {};
    std::string reason;
    if (stop_asked(stop))
        outcome.fail("Cannot copy", from.path_of(from_name), ECANCELED);
    else if (from.stat(from_name, &st, &reason) != 0)
        outcome.fail(reason);
    else if (!local_folder_name_ok(to_name))
        outcome.fail("Cannot copy to", to.path_of(to_name), EINVAL);
    else
        copy_entry(from, from_name, st, to, to_name, outcome);
    if (outcome.failed && error) *error = outcome.first_error;
    return outcome.failed ? 1 : 0;
}

}  // namespace engine
