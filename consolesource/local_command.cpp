#include "consolesource/local_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace console {

namespace {

// Starts argv with the standard streams of tarvoftp and waits for it. While it runs, Ctrl-C and Ctrl-\ are
// the program's (tarvoftp ignores them, as a shell does for its foreground job). The exit status, or -1 when
// it could not be started.
int spawn_and_wait(std::vector<std::string> args) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    // The child gets the default actions back and an unblocked signal mask.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int started = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    int code = -1;
    if (started == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return code;
}

}  // namespace

int con_run_shell() {
    const char* shell = std::getenv("SHELL");
    std::string program = shell && *shell == '/' ? shell : "/bin/sh";
    return spawn_and_wait({program, "-i"}) < 0 ? 1 : 0;
}

int con_run_shell_command(const std::string& text) { return spawn_and_wait({"/bin/sh", "-c", text}) == 0 ? 0 : 1; }

}  // namespace console
