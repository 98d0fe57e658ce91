// A listing of the client's current remote folder (one level) as an operation of its own: the
// entries (files, folders and links that are never followed) are appended to the target list, and
// the completion follows when the listing and the change back into the folder have ended.
#pragma once
#include "engine/base/records.h"
#include "engine/client/transfer_client.h"

namespace engine {

// 0 started, 1 busy (nothing will complete). The target must live until the completion.
int client_list_folder(TransferClient* client, int op, void* owner, OpCompletionFn completion, FileEntryList* target);

}  // namespace engine
