// A hostile second local user for tests that run as root: the test account (peers/test_user.h) acting in a child
// process, to plant links or swap files in a folder it may write while a download runs.
#pragma once
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "peers/test_user.h"

namespace testsupport {

// True when the tests can act as a second local user (they run as root and the test account exists).
inline bool can_act_as_neighbour() { return geteuid() == 0 && peers::test_user().ok(); }

// Starts `work` in a child process running as the test account; the child ends with what `work` returns. Only
// system calls in `work`: the child is a copy of a process that may run threads.
inline pid_t as_other_user(const std::function<int()>& work) {
    const peers::TestUser& user = peers::test_user();
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(2);
        _exit(work());
    }
    return pid;
}

// The exit status of a child, or -1.
inline int wait_child(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The neighbour moves the folder `path` aside (to path + ".moved", in the same folder) and puts a link to `victim`
// in its place: 0 when it did.
inline int swap_folder_for_link(const std::string& path, const std::string& victim) {
    return wait_child(as_other_user([=] {
        const std::string moved = path + ".moved";
        return rename(path.c_str(), moved.c_str()) == 0 && symlink(victim.c_str(), path.c_str()) == 0 ? 0 : 1;
    }));
}

// A neighbour who watches `folder` and, as soon as an entry named `name` appears in it (made or renamed there),
// puts a link to `victim` in its place. It tells it is watching by writing a byte to `ready_fd`. Its exit status
// (wait_child): 0 when it swapped the entry, else not 0.
inline pid_t swap_for_link_when_seen(const std::string& folder, const std::string& name, const std::string& victim,
                                     int ready_fd) {
    return as_other_user([=] {
        int in = inotify_init1(IN_CLOEXEC);
        if (in < 0 || inotify_add_watch(in, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return 3;
        (void)!write(ready_fd, "r", 1);
        alignas(inotify_event) char buf[4096];
        pollfd p{in, POLLIN, 0};
        while (poll(&p, 1, 20000) == 1) {
            ssize_t n = read(in, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->len == 0 || std::strcmp(e->name, name.c_str()) != 0) continue;
                const std::string path = folder + "/" + name;
                if (unlink(path.c_str()) != 0 || symlink(victim.c_str(), path.c_str()) != 0) return 4;
                return 0;
            }
        }
        return 5;
    });
}

// One entry of a POSIX access-control list: its tag (1 owner, 2 named user, 4 owning group, 8 named group,
// 0x10 mask, 0x20 others), its permissions (4 read, 2 write, 1 search) and the id of a named entry.
struct AclEntry {
    std::uint16_t tag, perm;
    std::uint32_t id;
};

// Sets the access-control list of `path` (entries in the kernel's order, by tag) through its attribute
// "system.posix_acl_access": version 2, then each entry little-endian. 0, or the errno of the failure.
inline int set_posix_acl(const std::string& path, const std::vector<AclEntry>& entries) {
    std::string text("\x02\0\0\0", 4);
    for (const AclEntry& e : entries) {
        for (int i = 0; i < 2; ++i) text += static_cast<char>((e.tag >> (8 * i)) & 0xff);
        for (int i = 0; i < 2; ++i) text += static_cast<char>((e.perm >> (8 * i)) & 0xff);
        for (int i = 0; i < 4; ++i) text += static_cast<char>((e.id >> (8 * i)) & 0xff);
    }
    return setxattr(path.c_str(), "system.posix_acl_access", text.data(), text.size(), 0) == 0 ? 0 : errno;
}

// A link standing for a folder of a path, and whether a run as root follows it: the shapes of make_link_shapes.
struct LinkShape {
    const char* folder;  // the link, below the folder the shapes were made in
    bool followed;
};

inline const std::vector<LinkShape>& link_shapes() {
    static const std::vector<LinkShape> shapes = {
        {"user/theirs", false},       {"user/roots", false}, {"root/ok", true},        {"root/chain", true},
        {"root/through_user", false}, {"sticky/ok", true},   {"sticky/theirs", false}, {"acl/roots", false}};
    return shapes;
}

// Makes in `dir` (root's, 0755) the links of link_shapes(), each leading to the folder `secret` (root's): in the
// test account's own folder (its link, and one of root's it could have renamed in), in root's folder (a link, a
// chain of two, one leading through the account's folder), in a sticky folder everyone writes (root's link and the
// account's), and in root's folder that the account may write through its access-control list. 0 when all were
// made.
inline int make_link_shapes(const std::string& dir, const std::string& secret) {
    const peers::TestUser& user = peers::test_user();
    const std::string u = dir + "/user", r = dir + "/root", st = dir + "/sticky", acl = dir + "/acl";
    auto theirs = [](const std::string& target, const std::string& link) {
        return wait_child(as_other_user([=] { return symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; }));
    };
    const bool made = mkdir(u.c_str(), 0755) == 0 && chown(u.c_str(), user.uid, user.gid) == 0 &&
                      theirs(secret, u + "/theirs") == 0 && symlink(secret.c_str(), (u + "/roots").c_str()) == 0 &&
                      mkdir(r.c_str(), 0755) == 0 && symlink(secret.c_str(), (r + "/ok").c_str()) == 0 &&
                      symlink("ok", (r + "/chain").c_str()) == 0 &&
                      symlink((u + "/roots").c_str(), (r + "/through_user").c_str()) == 0 &&
                      mkdir(st.c_str(), 0755) == 0 && chmod(st.c_str(), 01777) == 0 &&
                      symlink(secret.c_str(), (st + "/ok").c_str()) == 0 && theirs(secret, st + "/theirs") == 0 &&
                      mkdir(acl.c_str(), 0755) == 0 && symlink(secret.c_str(), (acl + "/roots").c_str()) == 0 &&
                      set_posix_acl(acl, {{1, 7, 0}, {2, 7, user.uid}, {4, 5, 0}, {0x10, 7, 0}, {0x20, 5, 0}}) == 0;
    return made ? 0 : 1;
}

}  // namespace testsupport
