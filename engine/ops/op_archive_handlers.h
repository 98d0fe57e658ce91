// Handlers that pack and unpack archives: ftpcompress and ftpuncompress (both 1033). Each works at
// once, beside the network (sock_run_local_work: the owner thread waits for it, serving idle
// connections), and completes through the context's transfer client; 0 when the
// completion will follow, 1 when the client was busy (nothing is done and nothing completes).
#pragma once
#include <string>

#include "engine/ops/engine_context.h"

namespace engine {

// ftpcompress: makes a zip archive of a local file or folder (a user-written name, resolved against
// the current local folder) in the folder that holds it. *archive_name (the script variable; may be
// null) names the archive when it is not empty, else the item's name without its extension with
// ".zip" is used; on success it holds the name used, on failure it is emptied.
int op_compress(EngineContext& ctx, const std::string& source, std::string* archive_name);

// ftpuncompress: unpacks a zip, gz, tgz or tar archive (by its extension) into the folder that holds
// it.
int op_uncompress(EngineContext& ctx, const std::string& archive);

}  // namespace engine
