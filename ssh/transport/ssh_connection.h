// SshConnection: the state of one SSH connection below the session: packet layer, compression
// streams, the peer's compatibility state, the keys waiting for NEWKEYS, the library context
// (randomness, digest areas) and the one error record. Every packet call takes it first.
#pragma once
#include <string>

#include "ssh/transport/ssh_compat.h"
#include "ssh/transport/ssh_compress.h"
#include "ssh/crypto/ssh_context.h"
#include "ssh/base/ssh_error.h"
#include "ssh/transport/ssh_newkeys.h"
#include "ssh/transport/ssh_packet.h"

namespace ssh {

struct SshConnection {
    SshPacketState packet;
    SshCompression comp;
    SshCompatState compat;
    SshPendingKeys pending;
    SshLibContext lib;
    SshError error;

    SshConnection();  // the packet state is initialised (cipher "none", empty buffers)
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;
};

// Records the error (replacing what was there) and returns SSH_FATAL.
int ssh_fail(SshConnection& c, SshErrc code, std::string message);

}  // namespace ssh
