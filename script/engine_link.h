// Binds a script run to an engine context: commands complete through the context's transfer client
// (op_complete), their completions come back from the operations' ends as event 53, and the run's reset
// resets the context.
#pragma once
#include "script/runtime.h"

namespace script {

void rt_attach_engine(ScriptRuntime& rt, engine::EngineContext& ctx);

}  // namespace script
