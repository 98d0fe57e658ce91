// The Debug menu of the script editor as one state machine: which commands may be chosen in each
// phase of a run, what a chosen command does, and the phase a run stops in. The menu items and the
// toolbar's tools ask the same table, and a command that is not enabled does nothing, so that no
// command can free or restart a run whose command is still pending in the engine.
#pragma once

namespace debugger {

// The Debug commands, with the ids of the editor window's menu items.
enum DebugCommand : int {
    DEBUG_RUN = 10000,
    DEBUG_STEP = 10001,
    DEBUG_BREAK = 10002,
    DEBUG_RESTART = 10003,
    DEBUG_CONTINUE = 10005,
};

enum class DebugPhase {
    Idle,        // nothing started yet, or the last start failed (file missing, parse errors, not saved)
    Running,     // a command is pending
    Breaking,    // a command is pending and a break was asked for
    Restarting,  // a command is pending; the run starts afresh when it has stopped
    Closing,     // a command is pending; the window closes when the run has stopped
    Paused,      // stopped after a step, a break or a breakpoint
    AtStart,     // a restarted run, stopped before its first statement
    Complete,    // the script has ended (Run and Step start it again)
};

struct DebugEnables {
    bool run = false, brk = false, cont = false, step = false, restart = false;
    bool operator==(const DebugEnables&) const = default;
};

DebugEnables debug_enables(DebugPhase phase);
bool debug_enabled(DebugPhase phase, int command);

enum class DebugAction {
    None,            // not enabled in this phase: nothing happens
    StartRun,        // parse and run afresh
    StartStep,       // parse and run afresh, pausing after the first command
    StartRestart,    // parse afresh and stop before the first statement
    Resume,          // continue the stopped run
    ResumeStep,      // continue the stopped run for one command
    RequestBreak,    // ask the pending run to stop after its command
    RequestRestart,  // ask the pending run to stop, then start it afresh
};

DebugAction debug_action(DebugPhase phase, int command);

// The phase of a run that has stopped in a runtime state (RT_STATE_COMPLETE ... RT_STATE_RESTART).
DebugPhase debug_phase_after_stop(int runtime_state);

// A pending command keeps the run's objects in use by the engine.
bool debug_command_pending(DebugPhase phase);

// The exit code of a completed run: the script's own, else 1 when commands failed, else 0.
int debug_exit_code(int script_exit_code, int error_count);

}  // namespace debugger
