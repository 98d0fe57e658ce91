/*
 * Decides from the phase and the command id alone and holds no state of its own. debug_enables is
 * the one table; debug_enabled looks a command up in it, and debug_action turns away whatever the
 * table refuses before it picks an action. When a run stops, debug_phase_after_stop gives the
 * phase from which the next lookup starts.
 */
#include "scpsource/debugger/debug_menu.h"

#include "script/runtime.h"

namespace debugger {

DebugEnables debug_enables(DebugPhase phase) {
    switch (phase) {
        case DebugPhase::Idle:
        case DebugPhase::AtStart:
        // Fields left out keep their default false, so Break and Continue are off in these phases.
        case DebugPhase::Complete: return {.run = true, .step = true, .restart = true};
        case DebugPhase::Running: return {.brk = true, .restart = true};
        case DebugPhase::Breaking: return {.restart = true};
        case DebugPhase::Paused: return {.cont = true, .step = true, .restart = true};
        case DebugPhase::Restarting:
        case DebugPhase::Closing: return {};
    }
    return {};
}

bool debug_enabled(DebugPhase phase, int command) {
    DebugEnables e = debug_enables(phase);
    switch (command) {
        case DEBUG_RUN: return e.run;
        case DEBUG_STEP: return e.step;
        case DEBUG_BREAK: return e.brk;
        case DEBUG_RESTART: return e.restart;
        case DEBUG_CONTINUE: return e.cont;
        default: return false;
    }
}

DebugAction debug_action(DebugPhase phase, int command) {
    if (!debug_enabled(phase, command)) return DebugAction::None;
    const bool pending = debug_command_pending(phase);
    // Step starts a run afresh when there is no run to go on with.
    const bool fresh = phase == DebugPhase::Idle || phase == DebugPhase::Complete;
    switch (command) {
        case DEBUG_RUN: return DebugAction::StartRun;
        // AtStart is not fresh: its run is already parsed, so Step resumes it, whereas Run parses
        // again.
        case DEBUG_STEP: return fresh ? DebugAction::StartStep : DebugAction::ResumeStep;
        case DEBUG_CONTINUE: return DebugAction::Resume;
        case DEBUG_BREAK: return DebugAction::RequestBreak;
        // While a command is pending the run is still in use, so a restart can only be requested.
        case DEBUG_RESTART: return pending ? DebugAction::RequestRestart : DebugAction::StartRestart;
        default: return DebugAction::None;
    }
}

DebugPhase debug_phase_after_stop(int runtime_state) {
    switch (runtime_state) {
        case script::RT_STATE_COMPLETE: return DebugPhase::Complete;
        case script::RT_STATE_RESTART: return DebugPhase::AtStart;
        default: return DebugPhase::Paused;
    }
}

bool debug_command_pending(DebugPhase phase) {
    return phase == DebugPhase::Running || phase == DebugPhase::Breaking || phase == DebugPhase::Restarting ||
           phase == DebugPhase::Closing;
}

int debug_exit_code(int script_exit_code, int error_count) {
    // The script's own code wins: 3 with two errors gives 3, while 0 with two errors gives 1.
    if (script_exit_code != 0) return script_exit_code;
    return error_count > 0 ? 1 : 0;
}

}  // namespace debugger
