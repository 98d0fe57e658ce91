#include "consolesource/console_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/file_object.h"
#include "base/text_util.h"
#include "base/time_text.h"
#include "platform/whole_io.h"

namespace console {

namespace {

struct ConsoleSink {
    std::mutex lock;
    std::unique_ptr<engine::FileObject> log_file;  // null: the console
    bool line_start = true;
    bool timestamps = false;
    bool colour = false;  // colour asked for and the standard output is a terminal
};

ConsoleSink& sink() {
    static ConsoleSink s;
    return s;
}

void write_all(int fd, const std::string& bytes) {
    static_cast<void>(fd_write_all(fd, bytes.data(), bytes.size()));  // write errors are ignored
}

}  // namespace

std::string con_format_timestamp(const std::tm& t) { return engine::time_log_stamp(t); }

std::string con_format_timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return con_format_timestamp(local);
}

const char* con_category_tag(int category) {
    switch (category) {
        case LOG_WARNING: return "[WRN] ";
        case LOG_ERROR: return "[ERR] ";
        case LOG_SENT: return "[CMD] ";
        case LOG_RECEIVED: return "[RSP] ";
        default: return "[   ] ";
    }
}

const char* con_category_colour(int category) {
    switch (category) {
        case LOG_INFO: return "\x1b[96m";      // bright cyan
        case LOG_WARNING: return "\x1b[93m";   // bright yellow
        case LOG_ERROR: return "\x1b[91m";     // bright red
        case LOG_SENT: return "\x1b[94m";      // bright blue
        case LOG_RECEIVED: return "\x1b[92m";  // bright green
        default: return "";
    }
}

int con_sink_open(const SinkSettings& settings) {
    ConsoleSink& s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log_file.reset();
    s.line_start = true;
    s.timestamps = settings.timestamps;
    s.colour = settings.colour && isatty(STDOUT_FILENO) == 1;
    if (settings.log_file.empty()) return 0;
    auto file = std::make_unique<engine::FileObject>();
    engine::file_init(*file, settings.log_file);
    if (engine::file_open(*file, settings.append ? engine::FILE_MODE_APPEND : engine::FILE_MODE_WRITE) != 0) {
        std::string why =
            file->last_error ? engine::file_error_text(*file) : "the file is in use or the name is invalid";
        write_all(STDERR_FILENO, "Error: Could not open log file " + settings.log_file + " (" + why +
                                     "); messages go to the console\n");
        return 1;
    }
    if (settings.rollover > 0) engine::file_set_rollover(*file, settings.rollover);
    s.log_file = std::move(file);
    return 0;
}

void con_sink_close() {
    ConsoleSink& s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.log_file) engine::file_destroy(*s.log_file);
    s.log_file.reset();
    s.colour = false;
    s.line_start = true;
}

void con_write_message(int category, const std::string& raw, bool whole_line) {
    // Whatever a line holds (a name a server listed, a variable a script prints), no control character of it
    // reaches the terminal or the log file: it could steer the terminal or forge a line of the log. A stream
    // of pieces (a program's output as it comes) keeps its line ends.
    const std::string text = engine::text_printable(raw, !whole_line);
    ConsoleSink& s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.log_file) {
        std::string out;
        if (s.line_start) {
            s.line_start = false;
            if (s.timestamps) out += con_format_timestamp() + ": ";
            out += con_category_tag(category);
        }
        out += text;
        if (whole_line) {
            // One write per message, so that a roll-over never falls between a line and its end.
            if (out.empty() || (out.back() != '\r' && out.back() != '\n')) out += "\r\n";
            s.line_start = true;
        }
        if (engine::file_write(*s.log_file, out.data(), out.size()) >= 0) return;
        // The log file takes no more (a full disk, a removed medium): this message and the rest of the run go to
        // the console, so that none is lost.
        const int error = s.log_file->last_error;
        write_all(STDERR_FILENO, "Error: Could not write to log file " + s.log_file->path + " (" +
                                     (error ? std::strerror(error) : "write failed") +
                                     "); messages go to the console\n");
        engine::file_destroy(*s.log_file);
        s.log_file.reset();
        s.line_start = true;
    }
    const char* colour = s.colour ? con_category_colour(category) : "";
    std::string out = colour;
    out += text;
    if (*colour) out += "\x1b[0m";
    if (whole_line) out += '\n';
    write_all(STDOUT_FILENO, out);
}

void con_log_sink(const char* text, int category, int whole_line, void* /*user*/) {
    con_write_message(category, text ? text : "", whole_line != 0);
}

void con_print(const std::string& text, int category, bool whole_line) {
    con_write_message(category, text, whole_line);
}

}  // namespace console
