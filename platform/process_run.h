// Running a program with its output captured while it runs.
//
// The program is started with an argument vector, never through a shell, in a session and process
// group of its own with no controlling terminal. Its standard output and standard error go to one
// pipe that is read while it runs, so a program that prints megabytes never stalls; its standard
// input receives the request's input text and is then closed, so a program that reads its input
// sees the end of it (or is /dev/null). A time limit, or a stop request, ends the whole process
// group: SIGTERM first, SIGKILL after a short grace. The call returns when the program itself has ended, even when a
// program it started in the background still holds the output open. The program is killed (SIGKILL) when the calling
// thread ends before it, which includes the death of this process, so a run never goes on unseen.
//
// The caller's own user runs the program unless an identity is given (see run_as.h); only root can
// give one.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Who a program runs as, and with what environment.
struct ProcessIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;             // supplementary groups
    std::string home;                      // the program starts in it ("/" when it cannot be entered)
    std::vector<std::string> environment;  // "NAME=value": the program's whole environment
};

struct ProcessRequest {
    // argv[0] is the program, looked up in PATH when it holds no '/' (the identity's PATH when one
    // is given); the rest are its arguments, passed unchanged.
    std::vector<std::string> argv;
    std::string input;          // written to the program's standard input, then closed
    bool input_null = false;    // true: standard input is /dev/null (input is not used)
    int64_t time_limit_ms = 0;  // 0: none
    // A stop request: once this descriptor is readable, the program's process group is ended as
    // the time limit ends it (SIGTERM, SIGKILL after the grace). -1: none.
    int cancel_fd = -1;
    const ProcessIdentity* identity = nullptr;  // null: the caller's user, environment and folder
    // A descriptor the program inherits (-1: none): it gets a copy of it under a number above its standard three,
    // which its environment gives in the variable inherit_fd_variable. Where that variable is named and no
    // descriptor is given, it is taken out of the program's environment, so that no program reads a number that
    // names nothing of the kind. Not for a start of the caller's own (start).
    int inherit_fd = -1;
    std::string inherit_fd_variable;
    std::function<void()> on_started;  // called once the program runs
    // Receives what the program writes to its standard output and error, in order, as it comes.
    std::function<void(const char* data, std::size_t size)> on_output;
    // A start of the caller's own in place of the plain one (run_as.h: a start that logs a user on
    // first): given the descriptors meant for the program's standard input and output, 0 with the pid
    // of the process to wait for, which leads the process group that the time limit and the stop
    // request end and ends as the program does; or an errno value. identity is then not used.
    std::function<int(int in_fd, int out_fd, pid_t& pid)> start;
};

// Milliseconds between SIGTERM and SIGKILL when a program's process group is ended.
constexpr int64_t PROC_KILL_GRACE_MS = 2000;

struct ProcessResult {
    int started = 0;  // 1 when the program ran
    // The program's session and process group (the pid of its leader), set once it runs: on_started
    // may read it.
    pid_t group = 0;
    int start_error = 0;  // errno of the failed start
    int timed_out = 0;    // 1 when the time limit ended it
    int cancelled = 0;    // 1 when the stop request (cancel_fd) ended it
    int exit_code = -1;   // its exit status, or 128 + the signal that ended it
    int signal = 0;       // the signal that ended it, 0 when it exited
};

// 0 when the program ran (whatever it returned; see result), 1 when it could not be started
// (result.start_error says why).
int proc_run(const ProcessRequest& request, ProcessResult& result);

// The text of argv for messages: the words joined by blanks.
std::string proc_command_text(const std::vector<std::string>& argv);

// For a start of one's own: the program of argv started from a process of the caller's making that
// has one thread, with its standard streams as they are there, in the process group of that process,
// as the identity. It ends when that process ends. 0 with its pid, or an errno value.
int proc_start_here(const std::vector<std::string>& argv, const ProcessIdentity& identity, pid_t& pid);
