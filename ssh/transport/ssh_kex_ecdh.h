// Elliptic-curve Diffie-Hellman key exchange (RFC 5656) on NIST P-256, P-384 and P-521, client side.
#pragma once
#include <cstdint>
#include <string_view>

#include "ssh/transport/ssh_kex.h"

namespace ssh {

inline constexpr uint8_t SSH_MSG_KEX_ECDH_INIT = 30;
inline constexpr uint8_t SSH_MSG_KEX_ECDH_REPLY = 31;

// The curve of a method name ("ecdh-sha2-nistp256" ...), or -1.
int kx_ecdh_curve_of(std::string_view method_name);

// Makes our ephemeral key on the method's curve and sends KEX_ECDH_INIT: 0, or 1 (error set) for
// an unknown curve or a key that cannot be made.
[[nodiscard]] int kxecdh_client_send(SshConnection& c, SshKex& kex);
// KEX_ECDH_REPLY read: 0 once NEWKEYS is sent, 1 on failure (error set).
[[nodiscard]] int kxecdh_client_reply(SshConnection& c, SshKex& kex);

}  // namespace ssh
