// The debugger of the script editor window: it runs the edited script in this process, one
// command at a time or to the next breakpoint, and shows the run's log and variables. The editor
// window owns it and forwards its Debug commands to it; everything here runs on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/window.h>

namespace panelgui {

enum DebugCommandId {
    ID_DEBUG_RUN = 10000,
    ID_DEBUG_STEP = 10001,
    ID_DEBUG_BREAK = 10002,
    ID_DEBUG_RESTART = 10003,
    ID_DEBUG_BREAKPOINT = 10004,
    ID_DEBUG_CONTINUE = 10005,
};

// What the debugger needs of the editor window that owns it.
class ScriptDebugHost {
public:
    virtual ~ScriptDebugHost() = default;
    // Saves the edited script before a run; false when it could not be saved (the host has
    // already told the user why), and then nothing runs.
    virtual bool save_for_run() = 0;
    // The path of the edited script file.
    virtual std::string script_path() const = 0;
    // The 1-based lines that carry a breakpoint marker, ascending.
    virtual std::vector<int> breakpoint_lines() const = 0;
    virtual void set_breakpoint_marker(int line, bool on) = 0;
    // Marks the line of the statement that runs next (1-based); 0 removes the mark.
    virtual void mark_current_line(int line) = 0;
    // Marks a line that holds a parse error (1-based).
    virtual void mark_error_line(int line) = 0;
    // Removes the current-line and error marks (breakpoint markers stay).
    virtual void clear_line_markers() = 0;
    virtual void set_status_text(const std::string& text) = 0;
    // A run started, stopped or ended: what ScriptDebugger::running() says may have changed.
    virtual void run_state_changed() {}
};

class ScriptDebugger {
public:
    // `frame` is the editor window (the parent of message boxes); `host` outlives the debugger.
    static std::unique_ptr<ScriptDebugger> create(wxWindow* frame, ScriptDebugHost& host);
    virtual ~ScriptDebugger() = default;

    // The execution log and the variable watch view, made once each as children of `parent`.
    virtual wxWindow* create_log_view(wxWindow* parent) = 0;
    virtual wxWindow* create_watch_view(wxWindow* parent) = 0;

    // ID_DEBUG_RUN, _STEP, _BREAK, _RESTART and _CONTINUE (ID_DEBUG_BREAKPOINT and margin clicks
    // toggle markers in the editor and are the host's own).
    virtual void command(int id) = 0;
    // Whether a Debug command may be chosen now (for the menu items' update-UI events).
    virtual bool enabled(int id) const = 0;
    // Whether a run is in progress (started and not yet stopped).
    virtual bool running() const = 0;
    // The editor window is about to close: true when nothing runs and it may close now; else the
    // run is asked to stop and `on_stopped` is called on the GUI thread once it has (the window
    // then closes itself).
    virtual bool stop_for_close(std::function<void()> on_stopped) = 0;
};

}  // namespace panelgui
