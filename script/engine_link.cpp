#include "script/engine_link.h"

#include "engine/ops/engine_context.h"
#include "engine/ops/op_handlers.h"
#include "script/executor.h"

namespace script {

namespace {

// Every command's completion is the runtime's event 53.
void on_command_done(void* runtime, int status) {
    rt_execute(*static_cast<ScriptRuntime*>(runtime), RT_EVENT_COMMAND_DONE, status);
}

}  // namespace

void rt_attach_engine(ScriptRuntime& rt, engine::EngineContext& ctx) {
    ctx.command_done = on_command_done;
    ctx.command_done_user = &rt;
    rt.engine.context = &ctx;
    rt.engine.stop = &ctx.stop;
    rt.engine.reset = [&ctx] { engine::eng_reset(&ctx); };
    rt.engine.complete = [&rt, &ctx](int status) {
        // A client that cannot take the completion (busy or missing) would leave the run waiting.
        if (engine::op_complete(&ctx, status) != 0) rt_execute(rt, RT_EVENT_COMMAND_DONE, status == 0 ? 1 : status);
    };
    rt.engine.wait_seconds = [&rt, &ctx](int seconds) {
        if (engine::op_wait_seconds(ctx, seconds) != 0) rt_execute(rt, RT_EVENT_COMMAND_DONE, 1);
    };
}

}  // namespace script
