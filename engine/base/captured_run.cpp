#include "engine/base/sys_helpers.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace engine {
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

std::string command_text(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

int refuse_start(CapturedRun& run, const std::vector<std::string>& argv) {
    cbuf_append(run.output, "Unable to start " + command_text(argv) + "\n");
    return 1;
}

bool child_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Moves what the pipe holds now into the output; false at the end of the stream.
bool drain(int fd, CapturedRun& run) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            cbuf_append(run.output, buf, static_cast<size_t>(n));  // past the cap: dropped
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

int sys_run_captured(const std::vector<std::string>& argv, std::string_view input, CapturedRun& run) {
    if (argv.empty() || argv[0].empty()) return refuse_start(run, argv);

    int out_fds[2];
    if (pipe2(out_fds, O_CLOEXEC) != 0) return refuse_start(run, argv);
    Fd out_r(out_fds[0]), out_w(out_fds[1]);
    // The child's input is a socket pair so that writing to a child that already ended gives
    // EPIPE through MSG_NOSIGNAL instead of raising SIGPIPE in the whole process.
    int in_fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_fds) != 0) return refuse_start(run, argv);
    Fd in_w(in_fds[0]), in_r(in_fds[1]);
    shutdown(in_r.get(), SHUT_WR);
    shutdown(in_w.get(), SHUT_RD);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipe_sig;
    sigemptyset(&none);
    sigemptyset(&pipe_sig);
    sigaddset(&pipe_sig, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe_sig);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return refuse_start(run, argv);
    in_r.reset();
    out_w.reset();

    std::string pending;
    if (!input.empty()) {
        pending.assign(input);
        pending += '\n';
    } else {
        in_w.reset();
    }
    set_nonblocking(out_r.get());
    if (in_w.get() >= 0) set_nonblocking(in_w.get());
    // A pidfd tells when the child ended even if a grandchild keeps the output pipe open.
    Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

    size_t written = 0;
    bool output_open = true;
    bool ended = false;
    while (!ended) {
        pollfd fds[3];
        nfds_t count = 0;
        const nfds_t out_slot = count;
        if (output_open) fds[count++] = {out_r.get(), POLLIN, 0};
        const bool writing = in_w.get() >= 0;
        const nfds_t in_slot = count;
        if (writing) fds[count++] = {in_w.get(), POLLOUT, 0};
        const nfds_t pid_slot = count;
        if (pidfd.get() >= 0) fds[count++] = {pidfd.get(), POLLIN, 0};
        int ready = poll(fds, count, pidfd.get() >= 0 ? -1 : 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0 && pidfd.get() >= 0) continue;

        // A child may close its output and still read its input: keep feeding it until it ends.
        if (output_open && fds[out_slot].revents != 0 && !drain(out_r.get(), run)) output_open = false;
        if (writing && fds[in_slot].revents != 0) {
            ssize_t n = send(in_w.get(), pending.data() + written, pending.size() - written, MSG_NOSIGNAL);
            if (n > 0) written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == pending.size()) in_w.reset();
        }
        if (pidfd.get() >= 0 ? fds[pid_slot].revents != 0 : child_ended(pid)) {
            ended = true;
        }
    }
    in_w.reset();  // a child still waiting for input sees its end
    // The child has ended: move what is left.
    drain(out_r.get(), run);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return 0;
}

}  // namespace engine
