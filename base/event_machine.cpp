/*
 * Holds the process-wide tracing switch and builds the texts of trace and error lines; logging
 * them is left to the callers.
 */
#include "base/event_machine.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace engine {

namespace {

std::atomic<bool>& trace_flag() {
    // The environment is read once, on first use, and only the exact value "1" turns tracing on.
    // Later changes go through event_trace_set.
    static std::atomic<bool> flag{[] {
        const char* value = std::getenv("TARVO_TRACE");
        return value && std::strcmp(value, "1") == 0;
    }()};
    return flag;
}

}  // namespace

// Relaxed order is enough because the flag publishes no other data; a thread may just see a change
// slightly late.
bool event_trace_on() { return trace_flag().load(std::memory_order_relaxed); }
void event_trace_set(bool on) { trace_flag().store(on, std::memory_order_relaxed); }

std::string event_trace_text(const char* machine, const char* event_name, int value, int result) {
    std::string text = std::string("Trace: ") + machine + ": ";
    // A null name leaves the bare number, as in "Trace: m: 7, result 0".
    if (event_name)
        text += std::string(event_name) + " (" + std::to_string(value) + ")";
    else
        text += std::to_string(value);
    return text + ", result " + std::to_string(result);
}

std::string state_trace_text(const char* machine, const char* state_name, int value) {
    std::string text = std::string("Trace: ") + machine + ": state ";
    if (state_name) return text + state_name + " (" + std::to_string(value) + ")";
    return text + std::to_string(value);
}

std::string event_unexpected_text(const char* machine, int value) {
    return std::string("ERROR: ") + machine + ": unexpected event " + std::to_string(value);
}

}  // namespace engine
