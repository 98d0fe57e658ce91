#include "platform/process_run.h"
#include "platform/monotonic_clock.h"
#include "platform/spawn_gate.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <cerrno>
#include <csignal>
#include <optional>

extern char** environ;

namespace {

constexpr const char* DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

// Keeps a descriptor above the standard three, so that placing the child's standard streams can
// never overwrite another of its descriptors.
int above_std(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::vector<char*> c_strings(const std::vector<std::string>& words) {
    std::vector<char*> out;
    out.reserve(words.size() + 1);
    for (const std::string& w : words) out.push_back(const_cast<char*>(w.c_str()));
    out.push_back(nullptr);
    return out;
}

// The paths execve tries for the program: the program itself when it holds a '/', else each
// folder of the environment's PATH in turn.
std::vector<std::string> exec_candidates(const std::string& program, const std::vector<std::string>& environment) {
    if (program.find('/') != std::string::npos) return {program};
    std::string path = DEFAULT_PATH;
    for (const std::string& e : environment)
        if (e.compare(0, 5, "PATH=") == 0) path = e.substr(5);
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = path.find(':', start);
        std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out.push_back((folder.empty() ? "." : folder) + "/" + program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The child side of a start. It runs in a child made by vfork, which shares this process's memory (and
// this thread's stack below the caller) until it runs the program: it changes nothing but its own process
// state and errno, makes only async-signal-safe calls, and leaves only by execve or _exit. With an
// identity it takes on that user's groups, ids and home folder first.
// Without a new session (a start from a process of the caller's own) it stays in the group of its parent.
[[noreturn]] void child_start(int in_fd, int out_fd, int status_fd, int inherit_fd, const ProcessIdentity* id,
                              pid_t parent, bool new_session, char* const* argv, char* const* envp,
                              char* const* candidates) {
    int err = 0;
    if ((new_session && setsid() < 0) || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0) err = errno;
    // Every other descriptor closes when the program starts (the status pipe stays open until then), except the
    // one it inherits.
    if (err == 0 && syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (err == 0 && inherit_fd >= 0 && fcntl(inherit_fd, F_SETFD, 0) != 0) err = errno;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Raw system calls: the C library would hand a change of ids on to every thread of this process, and the
    // child is none of them.
    if (err == 0 && id &&
        (syscall(SYS_setgroups, id->groups.size(), id->groups.data()) != 0 ||
         syscall(SYS_setresgid, id->gid, id->gid, id->gid) != 0 ||
         syscall(SYS_setresuid, id->uid, id->uid, id->uid) != 0))
        err = errno;
    if (err == 0 && id && id->uid != 0 && syscall(SYS_setresuid, 0, 0, 0) == 0) err = EPERM;  // must be for good
    if (err == 0 && id && chdir(id->home.c_str()) != 0 && chdir("/") != 0) err = errno;
    // The program does not outlive the thread that waits for it (set after the change of ids, which
    // clears it); a parent that is already gone ends the start.
    if (err == 0 && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) err = ECHILD;
    if (err == 0) {
        err = ENOENT;
        for (char* const* c = candidates; *c; ++c) {
            execve(*c, argv, envp);
            if (errno != ENOENT && errno != ENOTDIR) err = errno;
        }
    }
    ssize_t ignored = write(status_fd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

std::vector<std::string> own_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

// Starts the program as identity (the caller's own user and environment when null): 0 with its pid, or an
// errno value. Returns once the program runs, or the child is gone.
// A start from a process of the caller's own (not new_session) has no other thread and holds no window.
// `inherit_fd` (above the standard three; -1: none) stays open in the program, its number given in `variable`.
int start_program(const std::vector<std::string>& words, const ProcessIdentity* identity, bool new_session, int in_fd,
                  int out_fd, pid_t& pid, int inherit_fd = -1, const std::string& variable = "") {
    std::vector<std::string> environment = identity ? identity->environment : own_environment();
    if (!variable.empty()) {
        std::erase_if(environment,
                      [&](const std::string& e) { return e.compare(0, variable.size() + 1, variable + "=") == 0; });
        if (inherit_fd >= 0) environment.push_back(variable + "=" + std::to_string(inherit_fd));
    }
    std::vector<std::string> candidates = exec_candidates(words[0], environment);
    std::vector<char*> argv = c_strings(words), envp = c_strings(environment), paths = c_strings(candidates);
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) return errno;
    UniqueFd status_r(above_std(status[0])), status_w(above_std(status[1]));
    // Until the status pipe ends: the program runs (or the child is gone).
    std::optional<SpawnWindow> window;
    if (new_session) window.emplace();
    const pid_t parent = getpid();
    // vfork, not fork: the child borrows this process's memory until it runs the program, so a start costs
    // the same however large the service has grown (fork copied its page tables, and every page either side
    // wrote afterwards). Every signal stays blocked until the child has set them all back to their
    // defaults: no handler of this process may run in the child.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = vfork();
    if (pid == 0)
        child_start(in_fd, out_fd, status_w.get(), inherit_fd, identity, parent, new_session, argv.data(), envp.data(),
                    paths.data());
    const int vfork_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return vfork_error;
    status_w.reset();
    int err = 0;
    ssize_t n;
    while ((n = read(status_r.get(), &err, sizeof err)) < 0 && errno == EINTR) {}
    if (n == static_cast<ssize_t>(sizeof err) && err != 0) {
        int ignored;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
        return err;
    }
    return 0;
}

int spawn_child(const ProcessRequest& req, int in_fd, int out_fd, pid_t& pid) {
    if (req.start) return req.start(in_fd, out_fd, pid);
    // The program's copy of the descriptor it inherits, above the standard three and closed here once it runs.
    UniqueFd inherit;
    if (req.inherit_fd >= 0) {
        inherit.reset(fcntl(req.inherit_fd, F_DUPFD_CLOEXEC, 3));
        if (inherit.get() < 0) return errno;
    }
    return start_program(req.argv, req.identity, true, in_fd, out_fd, pid, inherit.get(), req.inherit_fd_variable);
}

bool child_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Hands what the pipe holds now to the output callback; false at the end of the stream.
bool drain(int fd, const ProcessRequest& req) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            if (req.on_output) req.on_output(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

std::string proc_command_text(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

int proc_start_here(const std::vector<std::string>& argv, const ProcessIdentity& identity, pid_t& pid) {
    if (argv.empty() || argv[0].empty()) return ENOENT;
    return start_program(argv, &identity, false, 0, 1, pid);
}

int proc_run(const ProcessRequest& req, ProcessResult& result) {
    result = ProcessResult{};
    if (!req.start && (req.argv.empty() || req.argv[0].empty())) {
        result.start_error = ENOENT;
        return 1;
    }
    int out_fds[2];
    if (pipe2(out_fds, O_CLOEXEC) != 0) {
        result.start_error = errno;
        return 1;
    }
    UniqueFd out_r(above_std(out_fds[0])), out_w(above_std(out_fds[1]));
    // The input is a socket pair, so writing to a program that already ended gives EPIPE through
    // MSG_NOSIGNAL instead of raising SIGPIPE in the whole process.
    int in_fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_fds) != 0) {
        result.start_error = errno;
        return 1;
    }
    UniqueFd in_w(above_std(in_fds[0])), in_r(above_std(in_fds[1]));
    shutdown(in_r.get(), SHUT_WR);
    shutdown(in_w.get(), SHUT_RD);
    if (req.input_null) {
        in_w.reset();
        in_r.reset(above_std(open("/dev/null", O_RDONLY | O_CLOEXEC)));
        if (in_r.get() < 0) {
            result.start_error = errno;
            return 1;
        }
    }

    pid_t pid = -1;
    int err = spawn_child(req, in_r.get(), out_w.get(), pid);
    if (err != 0) {
        result.start_error = err;
        return 1;
    }
    result.started = 1;
    result.group = pid;
    in_r.reset();
    out_w.reset();
    if (req.on_started) req.on_started();

    std::string pending;
    if (!req.input.empty() && in_w.get() >= 0) {
        pending = req.input;
    } else {
        in_w.reset();
    }
    set_nonblocking(out_r.get());
    if (in_w.get() >= 0) set_nonblocking(in_w.get());
    // A pidfd tells when the program ended even if a process it started keeps the output open.
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

    const int64_t start = engine::monotonic_ms();
    const int64_t deadline = req.time_limit_ms > 0 ? start + req.time_limit_ms : -1;
    int64_t kill_at = -1;
    size_t written = 0;
    bool output_open = true;
    bool ending = false;  // the time limit or the stop request has sent SIGTERM
    auto end_group = [&](int& flag, int64_t now) {
        kill(-pid, SIGTERM);
        flag = 1;
        ending = true;
        kill_at = now + PROC_KILL_GRACE_MS;
    };
    for (bool ended = false; !ended;) {
        const int64_t now = engine::monotonic_ms();
        if (deadline >= 0 && !ending && now >= deadline) end_group(result.timed_out, now);
        if (kill_at >= 0 && now >= kill_at) {
            kill(-pid, SIGKILL);
            kill_at = -1;
        }
        int64_t wait = pidfd.get() >= 0 ? -1 : 100;
        for (int64_t limit : {ending ? int64_t{-1} : deadline, kill_at})
            if (limit >= 0 && (wait < 0 || limit - now < wait)) wait = limit - now < 0 ? 0 : limit - now;

        pollfd fds[4];
        nfds_t count = 0;
        const nfds_t out_slot = count;
        if (output_open) fds[count++] = {out_r.get(), POLLIN, 0};
        const bool writing = in_w.get() >= 0;
        const nfds_t in_slot = count;
        if (writing) fds[count++] = {in_w.get(), POLLOUT, 0};
        const nfds_t pid_slot = count;
        if (pidfd.get() >= 0) fds[count++] = {pidfd.get(), POLLIN, 0};
        const bool watching_cancel = req.cancel_fd >= 0 && !ending;
        const nfds_t cancel_slot = count;
        if (watching_cancel) fds[count++] = {req.cancel_fd, POLLIN, 0};
        int ready = poll(fds, count, static_cast<int>(wait));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            if (pidfd.get() < 0 && child_ended(pid)) ended = true;
            continue;
        }
        // A program may close its output and still read its input: keep feeding it until it ends.
        if (output_open && fds[out_slot].revents != 0 && !drain(out_r.get(), req)) output_open = false;
        if (writing && fds[in_slot].revents != 0) {
            ssize_t n = send(in_w.get(), pending.data() + written, pending.size() - written, MSG_NOSIGNAL);
            if (n > 0) written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == pending.size()) in_w.reset();
        }
        if (pidfd.get() >= 0 ? fds[pid_slot].revents != 0 : child_ended(pid)) ended = true;
        if (!ended && watching_cancel && fds[cancel_slot].revents != 0)
            end_group(result.cancelled, engine::monotonic_ms());
    }
    in_w.reset();
    // The program has not been reaped yet, so its process group id cannot have been reused.
    if (ending) kill(-pid, SIGKILL);
    if (output_open) drain(out_r.get(), req);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) {
        result.exit_code = 128 + WTERMSIG(status);
        result.signal = WTERMSIG(status);
    }
    return 0;
}
