#include "platform/openpgp/library_console.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define TARVO_SANITIZER_REPORTS 1
#endif

namespace pgpkit {

namespace {

std::mutex hold_lock;
int holders = 0;
int saved_stderr = -1;  // the process's standard error while it is held
int held_file = -1;     // what takes its place meanwhile

// A sanitizer's report goes to the process's real standard error, also while it is held: the process
// may end right after it.
void sanitizer_reports_to(int fd) {
#ifdef TARVO_SANITIZER_REPORTS
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
#else
    (void)fd;
#endif
}

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Passes on to `to` every line of the held file but the library's own.
void pass_on(int from, int to) {
    std::string text;
    char buf[8192];
    for (off_t at = 0;;) {
        const ssize_t n = pread(from, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    std::string kept;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + start, end - start);
        if (!library_console_line(line)) kept.append(line);
        start = end;
    }
    write_all(to, kept.data(), kept.size());
}

}  // namespace

bool library_console_line(std::string_view line) {
    // "[" name "() " path ":" digits "] "
    if (line.size() < 2 || line[0] != '[') return false;
    size_t at = 1;
    while (at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_' ||
                                line[at] == ':' || line[at] == '~'))
        ++at;
    if (at == 1 || line.substr(at, 3) != "() ") return false;
    at += 3;
    const size_t close = line.find("] ", at);
    if (close == std::string_view::npos) return false;
    const std::string_view place = line.substr(at, close - at);
    const size_t colon = place.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == place.size()) return false;
    for (size_t i = colon + 1; i < place.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(place[i]))) return false;
    return place.find(' ') == std::string_view::npos;
}

LibraryConsoleHold::LibraryConsoleHold() {
    std::lock_guard<std::mutex> guard(hold_lock);
    if (holders++ > 0) return;
    std::fflush(stderr);
    // Without a file to hold it in, or without a standard error, the lines pass as they come.
    const int file = memfd_create("tarvo-openpgp-console", MFD_CLOEXEC);
    const int saved = file >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (saved < 0 || dup2(file, STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (file >= 0) close(file);
        return;
    }
    saved_stderr = saved;
    held_file = file;
    sanitizer_reports_to(saved_stderr);
}

LibraryConsoleHold::~LibraryConsoleHold() {
    std::lock_guard<std::mutex> guard(hold_lock);
    if (--holders > 0 || held_file < 0) return;
    std::fflush(stderr);
    dup2(saved_stderr, STDERR_FILENO);
    sanitizer_reports_to(STDERR_FILENO);
    close(saved_stderr);
    pass_on(held_file, STDERR_FILENO);
    close(held_file);
    saved_stderr = held_file = -1;
}

}  // namespace pgpkit
