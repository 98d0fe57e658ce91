#include "consolesource/terminal_echo.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace console {

namespace {

// The terminal's settings before echo was turned off; read by the signal handler.
struct termios g_saved;
volatile sig_atomic_t g_echo_off = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void restore_terminal() {
    if (g_echo_off) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_echo_off = 0;
}

// Puts the terminal back, then lets the signal do what it would have done.
void on_signal(int signo) {
    restore_terminal();
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        if (kSignals[i] == signo) sigaction(signo, &g_previous[i], nullptr);
    raise(signo);
}

}  // namespace

EchoOff::EchoOff() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
    installed_ = true;
    struct termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    g_echo_off = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) g_echo_off = 0;
}

EchoOff::~EchoOff() {
    if (!installed_) return;
    restore_terminal();
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace console
