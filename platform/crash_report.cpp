#include "platform/crash_report.h"

#include <dirent.h>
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
// Signals that end a process without a crash (a desktop session's end, a terminal's hang-up, Ctrl+C): where nothing
// else handles them, they remove the empty report as a clean end does.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
const char* const REPORT_FOLDER_NAME = "crashreports";
constexpr mode_t REPORT_FILE_MODE = 0600;
// The names a report tries before its program gives up ("<base>.txt" to "<base>-9999.txt"), and the longest end of
// one after its base.
constexpr int REPORT_NAMES_MAX = 10000;
constexpr size_t REPORT_NAME_END_MAX = sizeof "-9999.txt" - 1;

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

// Removes the report of this process when nothing was written to it and its name still is this file.
// Async-signal-safe.
void remove_if_empty(int fd, int folder_fd) {
    if (fd < 0 || report_owner != getpid()) return;
    struct stat st {}, named {};
    if (fstat(fd, &st) == 0 && st.st_size == 0 && fstatat(folder_fd, report_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == st.st_dev && named.st_ino == st.st_ino)
        unlinkat(folder_fd, report_name, 0);
}

void on_end_signal(int sig) {
    const int saved = errno;
    remove_if_empty(report_fd, report_folder_fd);
    // The handler was reset on entry (SA_RESETHAND): end as the signal ends the process by default.
    raise(sig);
    errno = saved;
}

// Closes the report; removes it when nothing was written to it.
void report_close() {
    // Taken from the handler before they are closed: a crash meanwhile writes nowhere, never to another file given
    // the same number.
    const int fd = report_fd, folder_fd = report_folder_fd;
    report_fd = report_folder_fd = -1;
    remove_if_empty(fd, folder_fd);
    if (fd >= 0) close(fd);
    if (folder_fd >= 0) close(folder_fd);
}

// The process id of a report's name "<program>-<start time>-<pid>[-<n>].txt"; 0 when the name is no report of the
// program.
pid_t report_pid(const char* name, const std::string& program) {
    const size_t length = strlen(name);
    if (length <= program.size() + 1 || program.compare(0, program.size(), name, program.size()) != 0 ||
        name[program.size()] != '-')
        return 0;
    const char* p = name + program.size() + 1;
    const char* const start = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == start || *p++ != '-') return 0;
    long pid = 0;
    const char* const digits = p;
    for (; *p >= '0' && *p <= '9' && pid < 1L << 30; ++p) pid = pid * 10 + (*p - '0');
    if (p == digits || pid <= 0) return 0;
    if (*p == '-') {  // the count of a name that was taken
        const char* const count = ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (p == count) return 0;
    }
    return strcmp(p, ".txt") == 0 ? static_cast<pid_t>(pid) : 0;
}

// Makes the report's file, new, under the first free name of "<base>.txt", "<base>-1.txt", "<base>-2.txt" and so
// on: another member of the group may have made the name first, to keep the program from starting. What is there -
// a file, a link - is never opened. The descriptor and *name, or -1 with errno set (EEXIST when every name was
// taken).
int create_report(int folder_fd, const std::string& base, std::string* name) {
    for (int count = 0; count < REPORT_NAMES_MAX; ++count) {
        *name = base + (count == 0 ? std::string() : "-" + std::to_string(count)) + ".txt";
        const int fd = secure_object_create(folder_fd, *name, O_WRONLY, REPORT_FILE_MODE, nullptr);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Removes the empty reports of the program that this account's ended processes left (killed by SIGKILL, or by a
// signal another handler took first): a report is removed only once its process is gone.
void remove_stale_reports(int folder_fd, const std::string& program) {
    const int fd = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        if (fd >= 0) close(fd);
        return;
    }
    rewinddir(dir);
    while (const dirent* entry = readdir(dir)) {
        const pid_t pid = report_pid(entry->d_name, program);
        if (pid == 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == 0 && st.st_uid == geteuid())
            unlinkat(folder_fd, entry->d_name, 0);
    }
    closedir(dir);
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
    remove_stale_reports(folder_fd.get(), program);
    const std::string base =
        program + "-" + std::to_string(static_cast<long long>(std::time(nullptr))) + "-" + std::to_string(getpid());
    const size_t longest = base.size() + REPORT_NAME_END_MAX;
    if (longest >= sizeof report_name || folder.size() + 1 + longest >= sizeof report_path) {
        set_error(error, "The crash report folder's path is too long: " + folder);
        return 1;
    }
    std::string name;
    const int fd = create_report(folder_fd.get(), base, &name);
    const std::string path = folder + "/" + name;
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
    // A program's own handler (installed before or after this) is left in charge of its signal; an ignored
    // signal stays ignored.
    sa.sa_handler = on_end_signal;
    sa.sa_flags = SA_RESETHAND;
    for (int sig : kEndSignals) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) sigaction(sig, &sa, nullptr);
    }
    return 0;
}

void crash_report_uninstall() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
    for (int sig : kEndSignals) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == on_end_signal) sigaction(sig, &sa, nullptr);
    }
    report_close();
}
