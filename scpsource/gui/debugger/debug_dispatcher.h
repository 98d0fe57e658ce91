// The roads between the script debugger's run thread and the GUI thread. It lives as long as the
// process (its events go to the application object), so a run that posts never meets a window that
// is gone: stops and queued log lines become thread events there and are forwarded to the debugger
// of the editor window only while one exists. The runs work on one thread of their own (a
// RunThread), so no command of a script holds up the windows. A run that was still busy when its
// debugger went away is kept here until it has stopped, and freed then.
#pragma once

#include <functional>
#include <memory>
#include <string>

class wxWindow;

namespace debugger {
struct DebugPorts;
struct DebugRun;
}  // namespace debugger

namespace panelgui {

// What the dispatcher forwards to (the debugger of the editor window); GUI thread only.
class DebugEventSink {
public:
    virtual ~DebugEventSink() = default;
    virtual void handle_stop(int run_id) = 0;
    virtual void flush_log() = 0;
    // The parent of the run's message boxes.
    virtual wxWindow* message_parent() = 0;
};

namespace debug_dispatch {

// GUI thread: sets the dispatcher up (once) and makes `sink` the receiver; null: none.
void attach(DebugEventSink* sink);
void detach(DebugEventSink* sink);
// GUI thread: keeps a run whose command is pending until it stops.
void adopt(std::unique_ptr<debugger::DebugRun> run);
// GUI thread: the run thread, the wake-ups, the stops and the message boxes of a debugger's runs
// (the log stays the caller's).
void fill_ports(debugger::DebugPorts& ports);

}  // namespace debug_dispatch

}  // namespace panelgui
