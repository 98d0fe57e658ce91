// The SFTP protocol's table for the transfer client (engine/client/protocol_ops.h).
#pragma once
#include "engine/client/protocol_ops.h"

namespace engine {

extern const ProtocolOps SFTP_PROTOCOL;

}  // namespace engine
