/*
 * Connects the editor window, the debug session and the two views. Commands from the window go to
 * the session, which calls back through the DebugView methods to reach the host's markers and the
 * views. Stops and log wake-ups arrive from the dispatcher through the DebugEventSink methods. The
 * log text itself waits in a shared queue that flush_log empties.
 */
#include "scpsource/gui/debugger/script_debugger.h"

#include <wx/weakref.h>

#include "scpsource/debugger/debug_session.h"
#include "scpsource/debugger/log_queue.h"
#include "scpsource/gui/debugger/debug_dispatcher.h"
#include "scpsource/gui/debugger/execution_log_ctrl.h"
#include "scpsource/gui/debugger/watch_tree_ctrl.h"

namespace panelgui {

constexpr bool same_id(int a, int b) { return a == b; }
// command() and enabled() hand the window's ids to the session unconverted, so a number changed on
// one side only must stop the build.
static_assert(same_id(ID_DEBUG_RUN, debugger::DEBUG_RUN) && same_id(ID_DEBUG_STEP, debugger::DEBUG_STEP) &&
              same_id(ID_DEBUG_BREAK, debugger::DEBUG_BREAK) && same_id(ID_DEBUG_RESTART, debugger::DEBUG_RESTART) &&
              same_id(ID_DEBUG_CONTINUE, debugger::DEBUG_CONTINUE));

namespace {

class Debugger : public ScriptDebugger, public debugger::DebugView, public DebugEventSink {
public:
    Debugger(wxWindow* frame, ScriptDebugHost& host) : frame_(frame), host_(host) {
        debugger::DebugPorts ports;
        ports.log = debugger::debug_queue_log_line;
        // Fills every port but the log, which was set just above; the ports must be complete
        // before they are moved into the session.
        debug_dispatch::fill_ports(ports);
        session_ = std::make_unique<debugger::DebugSession>(*this, std::move(ports));
        debug_dispatch::attach(this);
    }

    ~Debugger() override {
        // A command still pending keeps its run alive until it has stopped; the dispatcher frees it then.
        debug_dispatch::adopt(session_->release_pending_run());
        // Adoption has to come first: a stop handled later then finds its run among the adopted
        // ones. After detaching, no event is forwarded to this object, and the session can go.
        debug_dispatch::detach(this);
        session_.reset();
    }

    wxWindow* create_log_view(wxWindow* parent) override {
        auto* log = new ExecutionLogCtrl(parent);
        log_ = log;
        return log;
    }
    wxWindow* create_watch_view(wxWindow* parent) override {
        auto* watch = new WatchTreeCtrl(parent);
        watch_ = watch;
        // A view made while the session already has a runtime is filled at once instead of staying
        // empty until the next show_watch.
        if (const script::ScriptRuntime* rt = session_->runtime()) watch->show(debugger::watch_build(*rt));
        return watch;
    }
    void command(int id) override { session_->command(id); }
    // Breakpoint markers are the editor's own and may be toggled at any time.
    bool enabled(int id) const override { return id == ID_DEBUG_BREAKPOINT || session_->enabled(id); }
    bool running() const override { return session_->running(); }
    bool stop_for_close(std::function<void()> on_stopped) override {
        return session_->stop_for_close(std::move(on_stopped));
    }

    // DebugEventSink
    void handle_stop(int run_id) override { session_->handle_stop(run_id); }
    wxWindow* message_parent() override { return frame_; }
    void flush_log() override {
        // The queue is emptied even when there is no log view, so those lines are dropped and do
        // not pile up.
        std::vector<debugger::LogLine> lines = debugger::debug_log_queue().take();
        if (!log_) return;
        for (const debugger::LogLine& l : lines) log_->append_line(l.text, l.category, l.whole_line);
    }

    // DebugView
    bool save_for_run() override { return host_.save_for_run(); }
    std::string script_path() const override { return host_.script_path(); }
    std::vector<int> breakpoint_lines() const override { return host_.breakpoint_lines(); }
    void mark_current_line(int line) override { host_.mark_current_line(line); }
    void mark_error_line(int line) override { host_.mark_error_line(line); }
    void clear_line_markers() override { host_.clear_line_markers(); }
    void clear_log() override {
        // Lines still queued belong to the old log; left there, the next flush would write them
        // into the cleared view.
        debugger::debug_log_queue().clear();
        if (log_) log_->Clear();
    }
    void show_watch(const std::vector<debugger::WatchNode>& items) override {
        if (watch_) watch_->show(items);
    }
    void phase_changed(debugger::DebugPhase) override { host_.run_state_changed(); }

private:
    wxWindow* frame_;
    ScriptDebugHost& host_;
    // The views belong to their parent windows. A weak reference turns null when its window is
    // destroyed, which is why each use tests it first.
    wxWeakRef<ExecutionLogCtrl> log_;
    wxWeakRef<WatchTreeCtrl> watch_;
    std::unique_ptr<debugger::DebugSession> session_;
};

}  // namespace

std::unique_ptr<ScriptDebugger> ScriptDebugger::create(wxWindow* frame, ScriptDebugHost& host) {
    return std::make_unique<Debugger>(frame, host);
}

}  // namespace panelgui
