#include "script/executor.h"

#include "script/command_dispatch.h"
#include "script/command_table.h"
#include "script/walker.h"

namespace script {

namespace {

ScriptFrame* retry_frame(ScriptRuntime& rt) {
    if (rt.frames.empty()) return nullptr;
    ScriptFrame& f = rt.frames.back();
    return (f.statement && f.statement->id == KW_RETRY && !f.handler) ? &f : nullptr;
}

void stop(ScriptRuntime& rt, int state, int event = RT_EVENT_COMMAND_DONE) {
    // Stopped on the way to a retried command or into the error handler: that statement runs next.
    rt.resume_in_place = event == RT_EVENT_RERUN || event == RT_EVENT_HANDLER;
    rt.state = state;
    if (rt.on_stop) rt.on_stop();
}

void complete_now(ScriptRuntime& rt, int status) {
    if (rt.engine.complete) rt.engine.complete(status);
}

// Before the walk goes on: true when a breakpoint fired (the run stopped).
bool breakpoint_fired(ScriptRuntime& rt, int event) {
    if (rt.breakpoints.empty()) return false;
    int line = rt.current ? rt.current->line : -1;
    for (auto it = rt.breakpoints.begin(); it != rt.breakpoints.end(); ++it) {
        bool fires = (it->line == line && !rt.breakpoint_skip) || (line > it->line && it->passed);
        if (fires) {
            rt.breakpoints.erase(it);
            rt_info(rt, "Script breakpoint encountered");
            stop(rt, RT_STATE_INTERRUPTED, event);
            return true;
        }
        if (it->line > line) it->passed = true;
    }
    rt.breakpoint_skip = false;
    return false;
}

enum class Settled { Walk, Rerun, Waiting, Handler };

void count_error(ScriptRuntime& rt) {
    ++rt.error_count;
    rt_info(rt, "Script command error: Incremented internal error count to " + std::to_string(rt.error_count));
}

// What a command's status does: a match command's line, the error count, the command's result object, a retry
// (at once or after its delay) or the error handler; Walk when the walk simply goes on. While the run is being
// stopped a failure is only stored and counted: neither a retry nor the error handler takes it up.
Settled settle(ScriptRuntime& rt, int event, int status, bool stopping) {
    const ScriptStatement* cur = rt.current;
    bool failed = status != 0;
    ScriptFrame* rf = retry_frame(rt);
    // Every failure counts, also -1 (a folder change or creation that the server refused).
    bool retried = !stopping && failed && cur && rf && rf->retry_attempt < rf->retry_count - 1;
    bool match = cur && script_is_match_command(cur->id);
    if (event == RT_EVENT_COMMAND_DONE && status == 0 && match) rt_info(rt, "Match found");
    if (failed && cur) {
        if (match) {
            rt_info(rt, "No match found");
        } else if (!retried) {
            count_error(rt);
        }
    }
    if (event != RT_EVENT_COMMAND_DONE) return Settled::Walk;
    if (cur) {
        if (int cls = script_result_class(cur->id)) rt_result(rt, cls) = status;
    }
    if (!failed || stopping) return Settled::Walk;
    if (retried) {
        rf->retry_attempt += 1;
        rt_info(rt, "Retry attempt " + std::to_string(rf->retry_attempt) + " of " + std::to_string(rf->retry_count) +
                        " (waiting " + std::to_string(rf->retry_delay) + " seconds)");
        if (rf->retry_delay > 0 && rt.engine.wait_seconds) {
            rt.retry_wait = true;
            rt.engine.wait_seconds(static_cast<int>(rf->retry_delay));
            return Settled::Waiting;
        }
        rt.current = rt.current_list->first();
        return Settled::Rerun;
    }
    if (rf && rf->retry_attempt >= rf->retry_count - 1)
        rt_info(rt, "All " + std::to_string(rf->retry_count) + " retry attempts exhausted");
    if (rt.error_handler && !rt.handler_running && cur) {
        const ScriptStatement& h = *rt.error_handler;
        std::string word(script_word_of(cur->id));
        if (h.args.size() >= 2) {
            ScriptStringVar& command = rt_string_var(rt, h.args[0].symbol);
            command.value = word;
            command.is_protected = false;
            ScriptStringVar& message = rt_string_var(rt, h.args[1].symbol);
            message.value = "Command " + word + " failed with error code " + std::to_string(status);
            message.is_protected = false;
        }
        rt_info(rt, "Error handler triggered by failed command: " + word);
        rt.handler_running = true;
        rt_push_frame(rt).handler = true;
        rt.current_list = &h.body;
        rt.current = h.body.first();
        rt.loop_counter = 0;
        return Settled::Handler;
    }
    if (rt.handler_running && cur) rt_info(rt, "Error inside error handler - handler will not be re-entered");
    return Settled::Walk;
}

}  // namespace

void rt_start(ScriptRuntime& rt, const ScriptProgram& program) {
    rt.program = &program;
    rt_reset(rt);
    rt.error_count = 0;
    rt.interrupt_request = false;
    rt.state = RT_STATE_RUNNING;
    rt_execute(rt, RT_EVENT_START, 0);
}

void rt_execute(ScriptRuntime& rt, int event, int status) {
    bool in_place = event == RT_EVENT_RESUME && rt.resume_in_place;
    rt.resume_in_place = false;
    // A rerun of a retried command and the start of the error handler continue in this loop instead of calling
    // back in.
    for (;;) {
        // The host's stop is looked at before every statement: once asked, nothing more of the run happens.
        const bool stopping = engine::stop_asked(rt.engine.stop);
        bool settled = false;
        if (rt.retry_wait) {
            rt.retry_wait = false;
            if (stopping) {
                // Stopped while waiting to run a failed command again: its failure (stored already) stands.
                if (rt.current && !script_is_match_command(rt.current->id)) count_error(rt);
                settled = true;
            } else {
                rt.current = rt.current_list ? rt.current_list->first() : nullptr;
                event = RT_EVENT_RERUN;
                status = 0;
            }
        }
        if (!settled) {
            switch (settle(rt, event, status, stopping)) {
                case Settled::Waiting: return;
                case Settled::Rerun:
                    event = RT_EVENT_RERUN;
                    status = 0;
                    continue;
                case Settled::Handler:
                    event = RT_EVENT_HANDLER;
                    status = 0;
                    continue;
                case Settled::Walk: break;
            }
        }
        if (stopping) {
            rt.interrupt_request = rt.pause_request = rt.restart_request = false;
            rt_info(rt, "Script execution interrupted");
            stop(rt, RT_STATE_INTERRUPTED, event);
            return;
        }
        if (rt.restart_request) {
            rt.restart_request = false;
            stop(rt, RT_STATE_RESTART, event);
            return;
        }
        if (rt.interrupt_request) {
            rt.interrupt_request = false;
            rt_info(rt, "Script execution interrupted");
            stop(rt, RT_STATE_INTERRUPTED, event);
            return;
        }
        if (rt.pause_request && event == RT_EVENT_COMMAND_DONE) {
            rt.pause_request = false;
            stop(rt, RT_STATE_PAUSED);
            return;
        }
        if (breakpoint_fired(rt, event)) return;

        const ScriptStatement* next = nullptr;
        if (event == RT_EVENT_RERUN)
            next = rt.current;
        else
            next = rt_next_statement(rt, event != RT_EVENT_HANDLER && !in_place);
        if (!next && rt.walk_yielded) {
            // A long walk without a command: come back through the completion queue.
            complete_now(rt, 0);
            return;
        }
        if (!next) {
            rt_info(rt, rt.error_count == 0 ? "Script execution complete" : "Script did not complete correctly.");
            stop(rt, RT_STATE_COMPLETE);
            return;
        }
        if (rt.dispatch)
            rt.dispatch(rt, *next);
        else
            script_dispatch(rt, *next);
        return;
    }
}

}  // namespace script
