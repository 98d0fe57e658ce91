// The recursive remote listing behind client_start_list (engine/api/client.h), for every protocol: it enters
// each folder with the protocol's folder change, lists it with the protocol's listing and goes down level by
// level, then changes back into the folder it started in.
#pragma once
#include "base/records.h"
#include "engine/client/transfer_client.h"

namespace engine {

// Deepest level a listing of depth 0 goes to below its start.
constexpr int LIST_DEPTH_UNLIMITED = 999;

// Takes over a started listing (the starter has recorded its completion): 0 when its first step was posted.
[[nodiscard]] int client_list_engine_begin(TransferClient* client, int depth, FileEntryList* target);

}  // namespace engine
