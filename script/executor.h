// The run control of a script: rt_start and rt_execute settle each completed command (result
// variable, error count, retry, error handler), honour the host's stop (rt.engine.stop: looked at
// before every statement; the run then ends in RT_STATE_INTERRUPTED whatever retry or error handler
// is set), the debugger's requests and breakpoints, ask the walker for the next command and hand it
// to the runtime's dispatch function.
#pragma once
#include "script/runtime.h"

namespace script {

// Starts a run of `program`: the driver has filled rt.engine, rt.dispatch and rt.on_stop.
void rt_start(ScriptRuntime& rt, const ScriptProgram& program);

// One step of the run (events 51..55). At RT_EVENT_COMMAND_DONE `status` is the completed
// command's status: 0 success, anything else failure (-1: refused by the server).
void rt_execute(ScriptRuntime& rt, int event, int status);

}  // namespace script
