/*
 * Formats a printf-style message of any length and hands it to the caller's callback as one
 * string; the variadic form only wraps the va_list form.
 */
#include "engine/base/engine_log.h"

#include <cstdio>
#include <string>

namespace engine {

void engine_vlog(LogCallback cb, void* user, int category, const char* format, va_list args) {
    if (!cb) return;
    va_list copy;
    // Measuring consumes a list, so it runs on a copy and args stays unread for the writing pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    cb(text.c_str(), category, 1, user);
}

void engine_log(LogCallback cb, void* user, int category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    engine_vlog(cb, user, category, format, args);
    va_end(args);
}

}  // namespace engine
