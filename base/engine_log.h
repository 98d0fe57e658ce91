// Log sink and owner callbacks shared by every part of the engine.
#pragma once
#include <cstdarg>
#include <string>

#include "base/step_result.h"

namespace engine {

// Log categories. (These names clash with the macros of <syslog.h>; never include both in one file.)
enum : int {
    LOG_INFO = 101,
    LOG_WARNING = 102,
    LOG_ERROR = 103,
    LOG_SENT = 104,
    LOG_RECEIVED = 105,
};

// Receives every log line: the text, its category, 1 when the text is a whole line, and the user value given
// with the callback. Called from owner and worker threads; each sink serialises its output.
using LogCallback = void (*)(const char* text, int category, int whole_line, void* user);

// Tells an owner thread that a step has finished and its completion queue should be drained. Called on worker
// threads; must not block.
using OwnerWakeFn = void (*)(void* user);

// Receives the outcome of an engine operation (or of one step of it) on the owner thread: the operation code given
// when it started, the owner given with it, and what it ended with (Ok success, anything else failure).
using OpCompletionFn = int (*)(int op_code, void* owner, StepResult status);

// Sends one text to `cb` when it is set, made printable first (text_printable in text_util.h): what a peer sent
// never brings control characters into a log or onto a terminal. Every log line of the engine passes here.
void engine_log_text(LogCallback cb, void* user, int category, const std::string& text, int whole_line = 1);
// Sends one whole line to `cb` when it is set.
void engine_log(LogCallback cb, void* user, int category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void engine_vlog(LogCallback cb, void* user, int category, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

}  // namespace engine
