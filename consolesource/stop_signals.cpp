#include "consolesource/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "consolesource/console_output.h"
#include "engine/api/owner_wake.h"

namespace console {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

int g_pipe[2] = {-1, -1};       // the handler writes the signal's number, the stop thread reads it
int g_event = -1;               // readable after a signal (input readers poll it)
int g_owner_event = -1;         // the same for the owner loop (con_wait_owner), which takes it: readers keep theirs
std::atomic<int> g_pending{0};  // the signal of the stop being served
std::atomic<bool> g_announced{false};

void on_signal(int signo) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signo);
    // A full pipe already holds enough signals to end the process.
    [[maybe_unused]] ssize_t written = write(g_pipe[1], &number, 1);
    errno = saved;
}

// Ends the process as the signal does by default (a terminal whose echo was off has been put back by then: see
// terminal_echo.h).
[[noreturn]] void end_at_once(int signo) {
    signal(signo, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signo);
    _exit(128 + signo);
}

void stop_thread() {
    for (;;) {
        unsigned char number = 0;
        ssize_t n = read(g_pipe[0], &number, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        int idle = 0;
        if (!g_pending.compare_exchange_strong(idle, number)) end_at_once(number);
        eventfd_write(g_event, 1);
        eventfd_write(g_owner_event, 1);
    }
}

}  // namespace

void con_stop_install() {
    if (g_pipe[0] >= 0) return;
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
    fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    g_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_owner_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread(stop_thread).detach();
    for (int signo : kSignals) {
        struct sigaction previous {};
        if (sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, nullptr);
    }
}

int con_stop_pending() { return g_pending.load(); }

void con_stop_clear() {
    g_announced = false;
    g_pending = 0;
}

void con_stop_announce() {
    const int signo = g_pending.load();
    if (signo == 0 || g_announced.exchange(true)) return;
    con_print(signo == SIGINT ? "Interrupted by SIGINT" : "Interrupted by SIGTERM", LOG_ERROR);
}

int con_stop_fd() { return g_event; }

void con_wait_owner(engine::OwnerWake& owner, const std::function<bool()>& done, const std::function<void()>& stop) {
    bool stopping = false;
    auto serve_stop = [&] {
        if (stopping || con_stop_pending() == 0) return;
        stopping = true;
        con_stop_announce();
        if (stop) stop();
    };
    engine::OwnerWaitLimits limits;
    if (g_owner_event >= 0)
        limits.watch.push_back({g_owner_event, [&serve_stop] {
                                    eventfd_t taken;
                                    eventfd_read(g_owner_event, &taken);
                                    serve_stop();
                                }});
    // Also looked at before every pass: local work that ran on this thread (a wait) may have been ended by the stop,
    // and its completion runs before the poll that would see the signal's descriptor.
    owner.wait(
        [&] {
            serve_stop();
            return done();
        },
        limits);
}

}  // namespace console
