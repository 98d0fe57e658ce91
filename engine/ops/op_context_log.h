// What the handlers of local work (programs, archives, OpenPGP) share: a log sink over the engine
// context for the engine parts that take a LogCallback, and the test that the context's client can
// take an operation.
#pragma once
#include "engine/ops/engine_context.h"

namespace engine {

// Passes a text on with its category and whole-line flag while the context's log is enabled;
// `context` is the EngineContext.
void op_context_log(const char* text, int category, int whole_line, void* context);
// True when the context has a transfer client and no operation of it is pending.
bool op_client_ready(const EngineContext& ctx);

}  // namespace engine
