#include "platform/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/data_folder.h"
#include "platform/error_text.h"
#include "platform/secure_folder.h"
#include "platform/unique_fd.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const char* const REPORT_FOLDER_NAME = "crashreports";
constexpr mode_t REPORT_FILE_MODE = 0600;

char program_name[64];    // "tarvoftp"
char report_path[4096];   // "<data folder>/crashreports/tarvoftp-<start time>-<pid>.txt", for the message
char report_name[128];    // "tarvoftp-<start time>-<pid>.txt"
int report_fd = -1;       // the report's file, made at install
int report_folder_fd = -1;
pid_t report_owner = 0;   // the process that made it (a child forked from it leaves it alone)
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
    // Only the process that made the report writes to it: a child forked from it may have closed the report's
    // descriptor, and its number may now be a file of the child's own.
    const int fd = getpid() == report_owner ? report_fd : -1;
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
        write_text(STDERR_FILENO, program_name);
        write_text(STDERR_FILENO, " crashed; a report was written to ");
        write_text(STDERR_FILENO, report_path);
        write_text(STDERR_FILENO, "\n");
    }
    // The handler was reset on entry (SA_RESETHAND): die of the same signal.
    raise(sig);
}

// Closes the report; removes it when nothing was written to it and its name still is this file.
void report_close() {
    // Taken from the handler before they are closed: a crash meanwhile writes nowhere, never to another file given
    // the same number.
    const int fd = report_fd, folder_fd = report_folder_fd;
    report_fd = report_folder_fd = -1;
    if (fd >= 0 && report_owner == getpid()) {
        struct stat st {}, named {};
        if (fstat(fd, &st) == 0 && st.st_size == 0 &&
            fstatat(folder_fd, report_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino)
            unlinkat(folder_fd, report_name, 0);
    }
    if (fd >= 0) close(fd);
    if (folder_fd >= 0) close(folder_fd);
}

// The crashreports folder of the data folder, opened by the rule of secure_folder.h. In the shared data folder
// every member of the group may add a report, and the sticky bit keeps each report to its maker (mode 3770); a
// personal one is 0700. A folder of this account's gets its mode again: an earlier version made it 0700, which
// kept the group out.
int open_report_folder(std::string& path, std::string* error) {
    const std::string data = platform::data_folder_ensure(error);
    if (data.empty()) return -1;
    const UniqueFd data_fd(secure_folder_open(data, true, error));
    if (data_fd.get() < 0) return -1;
    path = data + "/" + REPORT_FOLDER_NAME;
    mode_t mode = secure_object_mode(data_fd.get(), 0770);
    if (mode & S_IRWXG) mode |= S_ISGID | S_ISVTX;
    UniqueFd folder(secure_subfolder_open(data_fd.get(), REPORT_FOLDER_NAME, mode, true, error));
    if (folder.get() < 0) return -1;
    struct stat st {};
    if (fstat(folder.get(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != mode &&
        fchmod(folder.get(), mode) != 0) {
        set_error(error, secure_error_text("Cannot set the mode of the folder " + path, errno));
        return -1;
    }
    return folder.release();
}

}  // namespace

int crash_report_install(const std::string& program, std::string* error) {
    if (program.empty() || program.size() >= sizeof program_name || program.find('/') != std::string::npos) {
        set_error(error, "Not a program name for crash reports: " + program);
        return 1;
    }
    report_close();
    std::string folder;
    UniqueFd folder_fd(open_report_folder(folder, error));
    if (folder_fd.get() < 0) return 1;
    const std::string name =
        program + "-" + std::to_string(static_cast<long long>(std::time(nullptr))) + "-" + std::to_string(getpid()) +
        ".txt";
    const std::string path = folder + "/" + name;
    if (name.size() >= sizeof report_name || path.size() >= sizeof report_path) {
        set_error(error, "The crash report folder's path is too long: " + folder);
        return 1;
    }
    const int fd = secure_object_create(folder_fd.get(), name, O_WRONLY, REPORT_FILE_MODE, nullptr);
    if (fd < 0) {
        set_error(error, secure_error_text("Cannot create the crash report " + path, errno));
        return 1;
    }
    memcpy(report_name, name.c_str(), name.size() + 1);
    memcpy(report_path, path.c_str(), path.size() + 1);
    memcpy(program_name, program.c_str(), program.size() + 1);
    report_folder_fd = folder_fd.release();
    report_owner = getpid();
    report_fd = fd;
    static const bool removed_at_exit = std::atexit(report_close) == 0;
    (void)removed_at_exit;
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
    report_close();
}
