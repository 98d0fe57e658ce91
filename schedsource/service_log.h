// The service log: one line per event in logs/tarvosched.log of the data folder, written by every
// thread of the service through the log of its StoreContext (taskstore/store_context.h), which
// opens it with mode 0640 and a roll-over at STORE_LOG_ROLLOVER bytes (the limit of its log_file).
//
// A line is the local date and time "MM/DD/YYYY hh:mm:ss AM:" (two digits for every field but the
// year, a 12-hour clock), a tag " [NOTE] ", " [WARN] " or " [FAIL] " and the text, ended by CR LF
// unless the text ends in CR or LF. Control characters inside a text (a file name may hold a line
// end) are written as '?', so that no text can forge a line. The lines of several threads never mix.
//
// The log rolls over in place, any number of times (schedsource/log_roll.h): the kept text starts with
// a whole line. The lines that explain a repeat (a scheduled run, or folder events, that the end of the service cut
// short and that run again) are counted as they roll out: a WARN line after the first line of the new log says how
// many runs and events the lines rolled out of it told of (counting those the previous roll-overs told of).
//
// A line the log file does not take (it is not open, the disk is full) goes to standard error - the journal under
// systemd - and to the system log, after a line that says the log cannot be written; once the file takes lines
// again, a line there counts the lines that went elsewhere.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "taskstore/store_context.h"

namespace sched {

// The ends of the lines that say a scheduled run ("Scheduler task T ...") or folder events ("N monitored events for
// task T ...") that the end of the service cut short run again.
extern const char* const SLOG_RUN_AGAIN;     // "did not finish before the service ended: it runs again"
extern const char* const SLOG_EVENTS_AGAIN;  // "did not finish before the service ended: they run again"

constexpr int SLOG_NOTE = 11;
constexpr int SLOG_WARN = 12;
constexpr int SLOG_FAIL = 13;  // also any kind other than SLOG_NOTE and SLOG_WARN

// The date-and-time part of a line for a local time: "07/03/2025 02:05:09 PM:".
std::string slog_time_text(const std::tm& local);
// The tag of a kind: " [NOTE] ", " [WARN] " or " [FAIL] ".
const char* slog_tag(int kind);

// The text with its control characters, but for a final line end and tabs, replaced by '?'.
std::string slog_one_line(std::string text);

// Appends one line to the service log of the store (a context of the service's role).
void slog_write(taskstore::StoreContext& store, const std::string& text, int kind);

// The line that follows the first line of a log rolled over, for the text that the roll-over dropped: the count of the
// runs and folder events that ran again, which its lines told of, or "" when they told of none.
std::string slog_roll_summary(std::string_view dropped, const std::tm& local);

// printf-style formatting of a message before it is written.
std::string slog_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sched
