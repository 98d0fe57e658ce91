// Runs the tarvoftp program as a process, on a pipe or on a pseudo-terminal, and collects what it printed.
#pragma once
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace consoletest {

// Whether text holds part.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct RunResult {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;  // standard output (on a terminal: everything the terminal showed)
    std::string err;  // standard error (empty on a terminal)
};

inline std::string read_all(int fd) {
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // end of file, or EIO when the terminal's last writer has gone
        }
    }
    return text;
}

inline int wait_status(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

[[noreturn]] inline void exec_program(const std::string& cwd, const std::vector<std::string>& args,
                                      const std::vector<std::string>& env) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<std::string> all{TARVOFTP_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Starts tarvoftp with the arguments in `cwd`, its input empty and its output dropped; the process id.
inline pid_t start_tarvoftp(const std::vector<std::string>& args, const std::string& cwd,
                            const std::vector<std::string>& env) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        exec_program(cwd, args, env);
    }
    return pid;
}

// Waits (at most a minute) for the process to end; its wait status, or -1 when it had to be killed.
inline int wait_ended(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

// Standard output and standard error on pipes, standard input from /dev/null (or, with `input`, a pipe that
// carries it and then ends). `env` entries are "NAME=VALUE".
inline RunResult run_tarvoftp(const std::vector<std::string>& args, const std::string& cwd = "",
                              const std::vector<std::string>& env = {}, const std::string* input = nullptr) {
    int out[2], err[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    if (input && pipe2(in, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        int in_fd = input ? in[0] : open("/dev/null", O_RDONLY);
        if (in_fd >= 0) dup2(in_fd, 0);
        exec_program(cwd, args, env);
    }
    close(out[1]);
    close(err[1]);
    if (input) {
        // The input of a test is small: it fits into the pipe before the program reads it.
        close(in[0]);
        for (size_t done = 0; done < input->size();) {
            ssize_t n = write(in[1], input->data() + done, input->size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(in[1]);
    }
    RunResult r;
    // Standard error is small (a few lines); read standard output first, then it.
    r.out = read_all(out[0]);
    r.err = read_all(err[0]);
    close(out[0]);
    close(err[0]);
    r.status = wait_status(pid);
    return r;
}

// The same with the text as the standard input.
inline RunResult run_tarvoftp_with_input(const std::vector<std::string>& args, const std::string& input,
                                         const std::string& cwd = "", const std::vector<std::string>& env = {}) {
    return run_tarvoftp(args, cwd, env, &input);
}

// The same on a pseudo-terminal (standard input, output and error all on it).
inline RunResult run_tarvoftp_on_terminal(const std::vector<std::string>& args, const std::string& cwd = "") {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) exec_program(cwd, args, {});
    RunResult r;
    r.out = read_all(master);
    close(master);
    r.status = wait_status(pid);
    return r;
}

}  // namespace consoletest
