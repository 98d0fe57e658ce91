/*
 * Ties the packet state's setup and release to the connection's lifetime, and records fatal
 * errors.
 */
#include "ssh/transport/ssh_connection.h"

namespace ssh {

SshConnection::SshConnection() { pkt_state_init(*this); }

SshConnection::~SshConnection() { pkt_state_free(*this); }

int ssh_fail(SshConnection& c, SshErrc code, std::string message) {
    c.error.set(code, std::move(message));
    return SSH_FATAL;
}

}  // namespace ssh
