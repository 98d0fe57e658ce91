// The base of the parts of the scheduler thread (sched_thread.h): each part works on the service's shared state
// and writes the service log through it.
#pragma once

#include <string>

#include "schedsource/sched_context.h"
#include "schedsource/service_log.h"

namespace sched {

class SchedPart {
protected:
    explicit SchedPart(SchedContext& ctx) : ctx_(ctx) {}

    void note(const std::string& text) { slog_write(ctx_.store, text, SLOG_NOTE); }
    void warn(const std::string& text) { slog_write(ctx_.store, text, SLOG_WARN); }
    void fail(const std::string& text) { slog_write(ctx_.store, text, SLOG_FAIL); }

    SchedContext& ctx_;
};

}  // namespace sched
