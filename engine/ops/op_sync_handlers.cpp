// Synchronisation, backup and compare runs: the settings that setsource and setdestination left in the context,
// the roots made absolute on their sides, and the run started on the context's transfer client.
#include "base/paths.h"
#include "engine/client/transfer_client.h"
#include "engine/ops/op_handlers.h"
#include "engine/sync/sync_run.h"

namespace engine {

namespace {

// A root made absolute on its side: a local one against the current local folder, a remote one against the
// current remote folder. False (logged) when it cannot be.
bool absolute_root(EngineContext& ctx, bool local, std::string& root) {
    if (!local) return eng_remote_path(ctx, root);
    if (eng_local_path(ctx, root)) return true;
    eng_log(ctx, LOG_ERROR, "ERROR: The local path %s appears to be invalid", root.c_str());
    return false;
}

// `verify`: 0, or the hash kind every file copied to or from the server is checked by.
int start_run(EngineContext& ctx, int op, bool compare_only, int verify) {
    if (!ctx.client || client_busy(ctx.client)) return 1;
    const SyncOptions& o = ctx.sync_options;
    std::string source = o.source_root, dest = o.dest_root;
    if (!absolute_root(ctx, o.source_is_local == 1, source) || !absolute_root(ctx, o.dest_is_local == 1, dest))
        return eng_post(ctx, op, 1, op == OP_COMPARE_RUN ? op_compare_done : op_done);
    return sync_start_run(ctx.client, op, &ctx, op == OP_COMPARE_RUN ? op_compare_done : op_done, o, source, dest,
                          compare_only, verify);
}

}  // namespace

int op_sync_run_plain(EngineContext& ctx) { return start_run(ctx, OP_SYNC_RUN, false, 0); }

int op_sync_run_verified(EngineContext& ctx, int hash_kind) { return start_run(ctx, OP_SYNC_RUN, false, hash_kind); }

int op_compare_run(EngineContext& ctx, ItemList* source_only, ItemList* destination_only, ItemList* different,
                   ItemList* identical) {
    if (!ctx.client || client_busy(ctx.client)) return 1;
    ctx.compare_results[0] = source_only;
    ctx.compare_results[1] = destination_only;
    ctx.compare_results[2] = different;
    ctx.compare_results[3] = identical;
    return start_run(ctx, OP_COMPARE_RUN, true, 0);
}

}  // namespace engine
