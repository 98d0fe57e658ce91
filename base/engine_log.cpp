/*
 * Formats log lines and hands them to the caller's callback, with both printf-style entries ending
 * in engine_log_text.
 */
#include "base/engine_log.h"

#include <cstdio>
#include <string>

#include "base/text_util.h"

namespace engine {

void engine_log_text(LogCallback cb, void* user, int category, const std::string& text, int whole_line) {
    if (!cb) return;
    // The printable copy is a temporary, so the pointer is valid only during the callback.
    cb(text_printable(text).c_str(), category, whole_line, user);
}

void engine_vlog(LogCallback cb, void* user, int category, const char* format, va_list args) {
    if (!cb) return;
    // Measuring the length uses up a va_list, so it works on a copy and args stays fresh for the
    // real formatting.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    engine_log_text(cb, user, category, text);
}

void engine_log(LogCallback cb, void* user, int category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    engine_vlog(cb, user, category, format, args);
    va_end(args);
}

}  // namespace engine
