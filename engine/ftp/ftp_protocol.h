// FTP and FTPS as a protocol of the transfer client: the table of operations that the client's starters
// call for protocols 100, 102, 103 and 104 (engine/client/protocol_ops.h).
#pragma once
#include "engine/client/protocol_ops.h"

namespace engine {

extern const ProtocolOps FTP_PROTOCOL;

}  // namespace engine
