/*
 * Forks a child that takes on the identity, opens the path and answers with one datagram: the
 * errno as its data and, when the open worked, the descriptor as SCM_RIGHTS ancillary data. The
 * parent reads that answer, reaps the child and returns the descriptor only when it came with
 * errno 0. The change of ids stays within the child, so the calling process keeps its own.
 */
#include "platform/open_as_user.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "platform/spawn_gate.h"

namespace {

// The child: only async-signal-safe calls. Sends the errno of the open (0 on success) and the
// descriptor, then ends.
[[noreturn]] void open_child(int sock, const ProcessIdentity& id, const char* path, int flags, mode_t mode) {
    // The descriptors of the parent, and the locks of their files, are let go of first.
    spawn_close_inherited(sock);
    // Groups and gid are set before the uid below: once the uid is given up, the right to change
    // the others is gone.
    int err = 0;
    int fd = -1;
    // Raw system calls: the forked child is single-threaded, nothing is to be broadcast.
    if (syscall(SYS_setgroups, id.groups.size(), id.groups.data()) != 0 ||
        syscall(SYS_setresgid, id.gid, id.gid, id.gid) != 0 || syscall(SYS_setresuid, id.uid, id.uid, id.uid) != 0)
        err = errno;
    // After a failed id change no open is tried, since it would run with rights that are not the
    // user's.
    if (err == 0) {
        do fd = open(path, flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) err = errno;
    }
    iovec iov{&err, sizeof err};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t ignored = sendmsg(sock, &msg, MSG_NOSIGNAL);
    (void)ignored;
    // _exit leaves out the exit handlers and stdio buffers copied from the parent.
    _exit(0);
}

// errno is set last, because the calls before it may change it.
int fail(std::string* error, const std::string& what, int err) {
    set_error(error, what + ": " + std::strerror(err));
    errno = err;
    return -1;
}

}  // namespace

int open_as_user(const ProcessIdentity& identity, const std::string& path, int flags, mode_t mode, std::string* error) {
    // An embedded NUL would cut the path short at c_str(), and another file would be opened.
    if (path.empty() || path.find('\0') != std::string::npos) return fail(error, "No file name", EINVAL);
    int socks[2];
    const SpawnWindow window;  // until the child has sent its answer, it has closed all it inherited
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, socks) != 0) return fail(error, "Cannot open " + path, errno);
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        close(socks[0]);
        close(socks[1]);
        return fail(error, "Cannot open " + path, err);
    }
    if (pid == 0) open_child(socks[1], identity, path.c_str(), flags, mode);
    close(socks[1]);

    int err = EIO;
    int fd = -1;
    iovec iov{&err, sizeof err};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    // The close-on-exec flag does not travel with a passed descriptor, so it is set on receipt.
    do n = recvmsg(socks[0], &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof err)) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    } else {
        err = EIO;
    }
    close(socks[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (fd >= 0 && err == 0) return fd;
    if (fd >= 0) close(fd);
    // Errno 0 without a descriptor is still a failure and must not be reported as success.
    if (err == 0) err = EIO;
    return fail(error, "Cannot open " + path + " as user " + std::to_string(identity.uid), err);
}
