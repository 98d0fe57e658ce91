/*
 * Bridges callback-style logging to the engine context and tells whether its client is free.
 */
#include "engine/ops/op_context_log.h"

#include "engine/client/transfer_client.h"

namespace engine {

void op_context_log(const char* text, int category, int whole_line, void* context) {
    const auto& ctx = *static_cast<const EngineContext*>(context);
    if (ctx.log_enabled && ctx.log_cb) ctx.log_cb(text, category, whole_line, ctx.log_user);
}

// A null client counts as not ready and is never handed to client_busy.
bool op_client_ready(const EngineContext& ctx) { return ctx.client && !client_busy(ctx.client); }

}  // namespace engine
