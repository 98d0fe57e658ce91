#include "platform/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/data_folder.h"


namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
char program_name[64];     // "tarvoftp"
char report_prefix[4096];  // "<data folder>/crashreports/tarvoftp-<start time>-"
char alt_stack[64 * 1024];

// Async-signal-safe decimal text.
size_t put_number(char* out, long value) {
    char digits[24];
    size_t n = 0;
    unsigned long v = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < sizeof digits);
    size_t len = 0;
    if (value < 0) out[len++] = '-';
    while (n) out[len++] = digits[--n];
    return len;
}

void write_text(int fd, const char* text) {
    ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;
}

void on_fatal_signal(int sig) {
    char path[sizeof report_prefix + 32];
    size_t len = strlen(report_prefix);
    memcpy(path, report_prefix, len);
    len += put_number(path + len, static_cast<long>(getpid()));
    memcpy(path + len, ".txt", 5);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char number[24];
        number[put_number(number, sig)] = '\0';
        write_text(fd, program_name);
        write_text(fd, " crashed with signal ");
        write_text(fd, number);
        write_text(fd, "\nBacktrace:\n");
        void* frames[64];
        int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        close(fd);
        write_text(STDERR_FILENO, program_name);
        write_text(STDERR_FILENO, " crashed; a report was written to ");
        write_text(STDERR_FILENO, path);
        write_text(STDERR_FILENO, "\n");
    }
    // The handler was reset on entry (SA_RESETHAND): die of the same signal.
    raise(sig);
}

}  // namespace

int crash_report_install(const std::string& program, std::string* error) {
    if (program.empty() || program.size() >= sizeof program_name || program.find('/') != std::string::npos) {
        if (error) *error = "Not a program name for crash reports: " + program;
        return 1;
    }
    std::string folder = platform::data_folder_ensure(error);
    if (folder.empty()) return 1;
    folder += "/crashreports";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "Cannot create the crash report folder " + folder + ": " + std::strerror(errno);
        return 1;
    }
    std::string prefix = folder + "/" + program + "-" + std::to_string(static_cast<long long>(std::time(nullptr))) + "-";
    if (prefix.size() >= sizeof report_prefix) {
        if (error) *error = "The crash report folder's path is too long: " + folder;
        return 1;
    }
    memcpy(report_prefix, prefix.c_str(), prefix.size() + 1);
    memcpy(program_name, program.c_str(), program.size() + 1);
    // Prime backtrace() now: its first call may allocate, which a signal handler must not.
    void* frame[1];
    backtrace(frame, 1);
    stack_t stack{};
    stack.ss_sp = alt_stack;
    stack.ss_size = sizeof alt_stack;
    sigaltstack(&stack, nullptr);
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
    return 0;
}

void crash_report_uninstall() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

