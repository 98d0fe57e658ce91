#include "schedsource/service_log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace sched {

std::string slog_time_text(const std::tm& t) {
    int hour = t.tm_hour % 12;
    if (hour == 0) hour = 12;
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d %s:", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                  hour, t.tm_min, t.tm_sec, t.tm_hour < 12 ? "AM" : "PM");
    return text;
}

const char* slog_tag(int kind) {
    switch (kind) {
        case SLOG_NOTE: return " [NOTE] ";
        case SLOG_WARN: return " [WARN] ";
        default: return " [FAIL] ";
    }
}

std::string slog_one_line(std::string text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    for (std::size_t i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f) text[i] = '?';
    }
    return text;
}

void slog_write(taskstore::StoreContext& store, const std::string& text, int kind) {
    std::lock_guard lock(store.log_lock);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // One write per line, so a roll-over never separates a line from its end; a line the file does not
    // take goes to syslog instead of being lost.
    const std::string line = slog_time_text(local) + slog_tag(kind) + slog_one_line(text);
    if (store.log_file.fd >= 0 && engine::file_write_line(store.log_file, line) >= 0) return;
    ::syslog(kind == SLOG_NOTE ? LOG_INFO : kind == SLOG_WARN ? LOG_WARNING : LOG_ERR, "%s", line.c_str());
}

std::string slog_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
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
