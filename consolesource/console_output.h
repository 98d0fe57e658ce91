// The one output sink of a console run: the runner's own messages, the engine's log lines (from the owner
// thread and from socket worker threads) and the script runtime's lines all pass through it.
//
// Control characters in a message are written out (\x1B), so no text reaches the terminal or the log raw.
// With a log file every line starts with an optional time stamp ("3/7/2026 9:05:03 PM: ") and a six-character
// category tag ("[WRN] ", "[ERR] ", "[CMD] ", "[RSP] ", "[   ] ") and ends with CR LF; the file rolls over past
// its limit. Without one, messages go to the standard output, in a colour per category when it is a terminal.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "base/engine_log.h"

namespace console {

// The categories of every line: the engine's, which the runner's own messages use too.
using engine::LOG_ERROR;
using engine::LOG_INFO;
using engine::LOG_RECEIVED;
using engine::LOG_SENT;
using engine::LOG_WARNING;

struct SinkSettings {
    std::string log_file;  // empty: the console
    bool timestamps = false;
    bool append = false;
    std::int64_t rollover = 0;  // bytes; 0 = no roll-over
    bool colour = true;
};

// Sets up the process's sink. When the log file cannot be opened, says so on the standard error and writes to
// the console instead, so that no message of the run is lost; returns 1 then, else 0.
int con_sink_open(const SinkSettings& settings);
// Closes the log file; later messages go to the console without colour.
void con_sink_close();

// Writes one message under the sink's lock.
void con_write_message(int category, const std::string& text, bool whole_line);
// The console's LogCallback, handed to the engine and the script runtime.
void con_log_sink(const char* text, int category, int whole_line, void* user);
// The runner's own output.
void con_print(const std::string& text, int category, bool whole_line = true);

// "M/D/YYYY h:mm:ss AM" for a local time.
std::string con_format_timestamp(const std::tm& local);
// The time stamp of the current local time.
std::string con_format_timestamp();
// The six-character tag of a category.
const char* con_category_tag(int category);
// The ANSI colour escape of a category; empty for a category without colour.
const char* con_category_colour(int category);

}  // namespace console
