// The road from the engine's worker threads to the GUI thread for the script debugger. It lives as
// long as the process (its events go to the application object), so a worker that wakes it never
// meets a window that is gone: wake-ups, stops and queued log lines become thread events there and
// are forwarded to the debugger of the editor window only while one exists. A run that was still
// busy when its debugger went away is kept here until it has stopped, and freed then.
#pragma once

#include <memory>

namespace debugger {
struct DebugRun;
}

namespace panelgui {

// What the dispatcher forwards to (the debugger of the editor window); GUI thread only.
class DebugEventSink {
public:
    virtual ~DebugEventSink() = default;
    virtual void handle_stop(int run_id) = 0;
    virtual void flush_log() = 0;
};

namespace debug_dispatch {

// GUI thread: sets the dispatcher up (once) and makes `sink` the receiver; null: none.
void attach(DebugEventSink* sink);
void detach(DebugEventSink* sink);
// GUI thread: keeps a run whose command is pending until it stops.
void adopt(std::unique_ptr<debugger::DebugRun> run);

// Any thread, once the dispatcher is set up: the engine's wake callbacks (their user word is not used).
void wake_transfer(void* user);
void wake_mail(void* user);
// The runtime's stop (GUI thread, from inside the executor): posted, handled later.
void post_stop(int run_id);

}  // namespace debug_dispatch

}  // namespace panelgui
