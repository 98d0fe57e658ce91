// A script run under the debugger, without any display: the editor's side is an interface
// (markers, saving, the log and the watch view), the engine's wake-ups and the runtime's stops are
// handed to the host as calls to post, and the host calls back on its owner thread (the GUI
// thread): drain the engine's completions, then handle_stop for a posted stop. With a run thread
// (DebugPorts::run_thread) the run works there between its stops, and the owner thread touches it
// only while it is stopped; Break and Restart reach it through atomic requests.
//
// The interpreter objects of a run (parse, engine context, runtime) live until the next run starts
// or the session ends, so that the watch view keeps showing the last stop. They are never freed
// while a command is pending: Restart then waits for the stop, and a window that closes asks the
// run to stop first (stop_for_close).
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/engine_log.h"
#include "platform/poll_event.h"
#include "scpsource/debugger/debug_menu.h"
#include "scpsource/debugger/watch_tree.h"
#include "script/parser.h"
#include "script/runtime.h"

namespace engine {
struct EngineContext;
}

namespace debugger {

// What the session needs of the editor window; called on the owner thread.
class DebugView {
public:
    virtual ~DebugView() = default;
    // Saves the script before a run; false: nothing runs (the view has told the user why).
    virtual bool save_for_run() = 0;
    virtual std::string script_path() const = 0;
    virtual std::vector<int> breakpoint_lines() const = 0;  // 1-based, ascending
    virtual void mark_current_line(int line) = 0;           // 1-based
    virtual void mark_error_line(int line) = 0;             // 1-based
    virtual void clear_line_markers() = 0;
    virtual void clear_log() = 0;
    virtual void show_watch(const std::vector<WatchNode>& items) = 0;
    virtual void phase_changed(DebugPhase phase) { (void)phase; }
};

// The roads from the engine and the runtime back to the owner thread.
struct DebugPorts {
    engine::LogCallback log = nullptr;  // any thread
    void* log_user = nullptr;
    engine::OwnerWakeFn transfer_wake = nullptr;  // worker threads: post a drain of the transfer completions
    engine::OwnerWakeFn mail_wake = nullptr;      // worker threads: post a drain of the mail completions
    void* wake_user = nullptr;
    // Called on the owner thread from inside the runtime when run `run_id` stopped: post a call of
    // handle_stop(run_id) and return.
    std::function<void(int run_id)> post_stop;
    // messagebox and messageboxwarn; empty: the text is logged. Called where the run works.
    std::function<void(const std::string& text, bool warning)> message_box;
    // Where a run works: posts a task to the run's thread (a RunThread, whose wake-ups are then the two
    // wakes above), which starts and resumes the run, serves its completions and frees it. Empty: on the
    // owner thread, inside the commands.
    std::function<void(std::function<void()> task)> run_thread;
};

// The objects of one run.
struct DebugRun {
    DebugRun();
    ~DebugRun();
    DebugRun(const DebugRun&) = delete;
    DebugRun& operator=(const DebugRun&) = delete;

    int id = 0;
    script::ScriptParse parse;
    std::unique_ptr<engine::EngineContext> context;
    script::ScriptRuntime runtime;
    bool started = false;
    // Set by Break and by a close: a wait of the run ends at once.
    PollEvent wait_end;
};

// The paths a run's OpenPGP commands use: the keyrings and the random seed in this user's data
// folder, the temporary folder from TMPDIR.
struct RunPaths {
    std::string public_keyring, private_keyring, random_seed, temp_folder;
};
RunPaths debug_run_paths();

class DebugSession {
public:
    DebugSession(DebugView& view, DebugPorts ports);
    // The run's objects are freed here; no command may be pending (see release_pending_run).
    ~DebugSession();
    DebugSession(const DebugSession&) = delete;
    DebugSession& operator=(const DebugSession&) = delete;

    // A Debug command (DebugCommand); does nothing when it is not enabled now.
    void command(int id);
    bool enabled(int id) const { return debug_enabled(phase_, id); }
    DebugPhase phase() const { return phase_; }
    // A command of the run is pending in the engine.
    bool running() const { return debug_command_pending(phase_); }
    // True when nothing is pending (the window may close now); else the run is asked to stop and
    // `on_stopped` is called from handle_stop once it has.
    bool stop_for_close(std::function<void()> on_stopped);
    // On the owner thread, for a stop posted through DebugPorts::post_stop. Stops of runs that are
    // no longer this session's are ignored.
    void handle_stop(int run_id);

    // The runtime of the last run (null before the first); for tests and the watch view.
    const script::ScriptRuntime* runtime() const { return run_ ? &run_->runtime : nullptr; }
    // Hands over a run whose command is still pending, with a break asked for, so that its owner can
    // free it once it has stopped; null when nothing is pending.
    std::unique_ptr<DebugRun> release_pending_run();

private:
    void set_phase(DebugPhase phase);
    void log(int category, const std::string& text);
    bool start(bool step, bool restart);
    void resume(bool step);
    void show_stop();
    // Asks the run to stop at its next statement (from any phase of a pending command).
    void ask_stop(std::atomic<bool>& request);
    // Runs `task` where the run works.
    void on_run_thread(std::function<void()> task);
    // Frees the last run where it worked.
    void drop_run();

    DebugView& view_;
    DebugPorts ports_;
    std::unique_ptr<DebugRun> run_;
    DebugPhase phase_ = DebugPhase::Idle;
    std::function<void()> on_closed_;
};

}  // namespace debugger
