/*
 * Writes the service log: slog_write builds a time-stamped, tagged line and, holding
 * store.log_lock throughout, passes it to append_line, which writes it and rolls the file over
 * past its limit. A line the file refuses goes to write_elsewhere, and store.log_lines_lost
 * carries the count of such lines from call to call until a notice of them gets into the file. The
 * roll-over hands the text it drops to slog_roll_summary, which condenses the reports of repeated
 * runs and events into one line, so their totals survive.
 */
#include "schedsource/service_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/time_text.h"
#include "platform/whole_io.h"
#include "schedsource/log_roll.h"

namespace sched {

// slog_roll_summary finds the reports by these exact words: with other wording, lines already in a
// log would no longer be counted.
const char* const SLOG_RUN_AGAIN = "did not finish before the service ended: it runs again";
const char* const SLOG_EVENTS_AGAIN = "did not finish before the service ended: they run again";

namespace {

// Both written and read back: slog_roll_summary recognises an earlier summary by this lead and
// scans its counts with a pattern that repeats the start of the format below, so the three change
// together.
const char* const ROLLED_RUNS_AGAIN = "The lines rolled out of this log told of ";
const char* const ROLLED_RUNS_AGAIN_FORMAT =
    "%llu scheduled runs and %llu monitored events that ran again because the service ended before they finished";

}  // namespace

std::string slog_time_text(const std::tm& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d %s:", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                  engine::time_hour_12(t.tm_hour), t.tm_min, t.tm_sec, engine::time_am_pm(t.tm_hour));
    return text;
}

// The "] " that closes a tag is where slog_roll_summary cuts off the time and tag to get the
// message. A kind other than note or warning reads as a failure.
const char* slog_tag(int kind) {
    switch (kind) {
        case SLOG_NOTE: return " [NOTE] ";
        case SLOG_WARN: return " [WARN] ";
        default: return " [FAIL] ";
    }
}

// Line ends at the end of the text stay, those inside it become '?': "a\nb\r\n" gives "a?b\r\n",
// so one message cannot pass for two lines.
std::string slog_one_line(std::string text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    for (std::size_t i = 0; i < end; ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would turn into question marks.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f) text[i] = '?';
    }
    return text;
}

namespace {

// A line the log file did not take: to standard error (the journal under systemd, the terminal in the
// foreground) and to the system log, so that an operator sees it.
void write_elsewhere(const std::string& line, int kind) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    ::syslog(kind == SLOG_NOTE ? LOG_INFO : kind == SLOG_WARN ? LOG_WARNING : LOG_ERR, "%s", line.c_str());
}

// Appends the line to the open log, rolling it over once past its limit. False with errno when the
// file did not take the line whole (a part written is taken back, so the next line starts a line).
bool append_line(engine::FileObject& log, const std::string& line) {
    if (log.fd < 0) {
        errno = EBADF;
        return false;
    }
    const std::size_t done = fd_write_all(log.fd, line.data(), line.size());
    if (done != line.size()) {
        // Kept because fstat and ftruncate may overwrite the errno that the caller reports.
        const int err = errno;
        struct stat st;
        // The part written is taken to be the end of the file: 30 bytes of a line added to 1000
        // make 1030, cut back to 1000.
        if (done > 0 && ::fstat(log.fd, &st) == 0 && st.st_size >= static_cast<off_t>(done))
            static_cast<void>(::ftruncate(log.fd, st.st_size - static_cast<off_t>(done)));
        errno = err;
        return false;
    }
    log.written += static_cast<std::int64_t>(done);
    // A limit of 0 or less turns the roll-over off.
    if (log.rollover_limit > 0 && log.written > log.rollover_limit) {
        const std::int64_t now = log_roll_in_place(log.fd, log.rollover_limit, true, [](std::string_view dropped) {
            std::time_t when = engine::time_now_seconds();
            std::tm local{};
            localtime_r(&when, &local);
            return slog_roll_summary(dropped, local);
        });
        if (now < 0) return false;
        log.written = now;
    }
    return true;
}

}  // namespace

void slog_write(taskstore::StoreContext& store, const std::string& text, int kind) {
    std::lock_guard lock(store.log_lock);
    std::time_t now = engine::time_now_seconds();
    std::tm local{};
    localtime_r(&now, &local);
    // One write per line, under the lock: the lines of several threads never mix, and the roll-over keeps
    // whole lines. The roll-over works on the open file, so the log never has to be reopened by name.
    std::string line = slog_time_text(local) + slog_tag(kind) + slog_one_line(text);
    if (line.back() != '\r' && line.back() != '\n') line += "\r\n";
    if (store.log_lines_lost > 0 && store.log_file.fd >= 0) {
        const std::string back = slog_time_text(local) + slog_tag(SLOG_WARN) +
                                 slog_format("%llu lines of the service log went to standard error and the system "
                                             "log while %s could not be written",
                                             static_cast<unsigned long long>(store.log_lines_lost),
                                             store.log_path.c_str()) +
                                 "\r\n";
        // The count is cleared only once the notice is in the file; until then the new line is not
        // tried there either, so the notice precedes the first line after the gap.
        if (append_line(store.log_file, back)) store.log_lines_lost = 0;
    }
    if (store.log_lines_lost == 0 && append_line(store.log_file, line)) return;
    const int err = errno;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Told once per outage: the count is still 0 only at the first line lost.
    if (store.log_file.fd >= 0 && store.log_lines_lost == 0)
        write_elsewhere(slog_time_text(local) + slog_tag(SLOG_FAIL) + "The service log " + store.log_path +
                            " cannot be written: " + std::strerror(err) +
                            "; its lines go to standard error and the system log until it can be written again",
                        SLOG_FAIL);
    ++store.log_lines_lost;
    write_elsewhere(line, kind);
}

// Dropped lines with two repeated runs, a report of 3 events and an earlier summary of 5 runs and
// 2 events give 7 runs and 5 events. With nothing to report the result is empty.
std::string slog_roll_summary(std::string_view dropped, const std::tm& local) {
    unsigned long long runs = 0, events = 0;
    for (std::size_t start = 0; start < dropped.size();) {
        std::size_t end = dropped.find('\n', start);
        if (end == std::string_view::npos) end = dropped.size();
        const std::string_view line = dropped.substr(start, end - start);
        start = end + 1;
        const std::size_t tag = line.find("] ");
        if (tag == std::string_view::npos) continue;
        // A copy, since sscanf and strtoull need a terminated string and the view has none.
        const std::string body(line.substr(tag + 2));
        if (body.rfind(ROLLED_RUNS_AGAIN, 0) == 0) {
            // The count of an earlier roll-over.
            const char* counts = body.c_str() + std::strlen(ROLLED_RUNS_AGAIN);
            unsigned long long r = 0, e = 0;
            if (std::sscanf(counts, "%llu scheduled runs and %llu", &r, &e) == 2) {
                runs += r;
                events += e;
            }
        } else if (body.rfind("Scheduler task ", 0) == 0 && body.find(SLOG_RUN_AGAIN) != std::string::npos) {
            ++runs;
        } else if (body.find(" monitored events for task ") != std::string::npos &&
                   body.find(SLOG_EVENTS_AGAIN) != std::string::npos) {
            events += std::strtoull(body.c_str(), nullptr, 10);
        }
    }
    if (runs == 0 && events == 0) return "";
    // Two counts of 20 digits make 139 characters, so the text always fits.
    char counts[160];
    std::snprintf(counts, sizeof counts, ROLLED_RUNS_AGAIN_FORMAT, runs, events);
    return slog_time_text(local) + slog_tag(SLOG_WARN) + ROLLED_RUNS_AGAIN + counts + "\r\n";
}

std::string slog_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first vsnprintf, which only measures, uses up its argument list, so it gets a copy and
    // the second pass the original. A format error or an empty result gives an empty string.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        out.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

}  // namespace sched
