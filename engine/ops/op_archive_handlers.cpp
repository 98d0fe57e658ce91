/*
 * Packs and unpacks local archives in one shared sequence: test the client, split the name into
 * folder and item, run the archive work with the context's stop request, then log the outcome and
 * post OP_ARCHIVE with 0 or 1. A client that is not ready ends the call before anything is logged
 * or posted.
 */
#include "engine/ops/op_archive_handlers.h"

#include "base/paths.h"
#include "engine/archive/archive.h"
#include "engine/net/local_work.h"
#include "engine/ops/op_context_log.h"

namespace engine {

namespace {

// The local path of a user-written name split into its folder and last component; false (logged)
// when it cannot be made absolute.
bool split_local(EngineContext& ctx, const std::string& name, std::string& folder, std::string& item) {
    std::string path = name;
    // The root is refused because it has no last component to pack or unpack.
    if (name.empty() || !eng_local_path(ctx, path) || path == "/") {
        eng_log(ctx, LOG_ERROR, "ERROR: %s is not a usable local file name", name.c_str());
        return false;
    }
    const size_t cut = path.rfind('/');
    // "/a.zip" gives "/" and "a.zip"; "/data/a.zip" gives "/data" and "a.zip".
    folder = cut == 0 ? "/" : path.substr(0, cut);
    item = path.substr(cut + 1);
    return true;
}

ArchiveNote note_for(EngineContext& ctx) {
    // The note holds the context by reference and must not outlive it. The text goes through "%s"
    // so that a percent sign in a file name is not read as a format.
    return [&ctx](int category, const std::string& text) { eng_log(ctx, category, "%s", text.c_str()); };
}

}  // namespace

int op_compress(EngineContext& ctx, const std::string& source, std::string* archive_name) {
    if (!op_client_ready(ctx)) return 1;
    eng_log(ctx, LOG_INFO, "Compressing %s ...", source.c_str());
    std::string folder, item, name = archive_name ? *archive_name : std::string();
    // Stays -1 when the name cannot be split, so that case also takes the failure path below and
    // still posts a completion.
    int rc = -1;
    if (split_local(ctx, source, folder, item))
        sock_run_local_work([&] { rc = zip_compress(folder, folder, item, name, note_for(ctx), &ctx.stop); });
    if (rc != ZIPMAKE_OK) {
        if (archive_name) archive_name->clear();
        eng_log(ctx, LOG_ERROR, "ERROR: Could not compress %s [%d]", source.c_str(), rc);
        return eng_post(ctx, OP_ARCHIVE, 1);
    }
    if (archive_name) *archive_name = name;
    eng_log(ctx, LOG_INFO, "Successfully compressed %s into %s", source.c_str(), name.c_str());
    return eng_post(ctx, OP_ARCHIVE, 0);
}

int op_uncompress(EngineContext& ctx, const std::string& archive) {
    if (!op_client_ready(ctx)) return 1;
    eng_log(ctx, LOG_INFO, "Uncompressing %s ...", archive.c_str());
    std::string folder, item;
    int rc = -1;
    if (split_local(ctx, archive, folder, item))
        sock_run_local_work([&] { rc = zip_extract_any(item, folder, folder, note_for(ctx), &ctx.stop); });
    if (rc != 0) {
        eng_log(ctx, LOG_ERROR, "ERROR: Could not uncompress %s [%d]", archive.c_str(), rc);
        return eng_post(ctx, OP_ARCHIVE, 1);
    }
    eng_log(ctx, LOG_INFO, "Successfully uncompressed %s", archive.c_str());
    return eng_post(ctx, OP_ARCHIVE, 0);
}

}  // namespace engine
