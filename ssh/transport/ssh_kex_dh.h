// Diffie-Hellman key exchange over the fixed groups 1 and 14 (RFC 4253 section 8, RFC 3526) and
// with group exchange (RFC 4419), client side. Every call takes the connection first.
#pragma once
#include <cstdint>

#include <openssl/bn.h>

#include "ssh/transport/ssh_kex.h"

namespace ssh {

inline constexpr uint8_t SSH_MSG_KEXDH_INIT = 30;
inline constexpr uint8_t SSH_MSG_KEXDH_REPLY = 31;
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_REQUEST_OLD = 30;
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_GROUP = 31;
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_INIT = 32;
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_REPLY = 33;
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_REQUEST = 34;

// The group sizes a group exchange asks for; a group outside them is refused.
inline constexpr uint32_t SSH_GEX_MIN_BITS = 1024;
inline constexpr uint32_t SSH_GEX_MAX_BITS = 8192;
// Key pairs drawn before a group is given up as degenerate.
inline constexpr int SSH_DH_KEYGEN_ATTEMPTS = 10;

// The fixed groups (generator 2) into the kex's DH state: 0, or -1.
[[nodiscard]] int dhg_group1_new(SshKex& kex);
[[nodiscard]] int dhg_group14_new(SshKex& kex);
// Our private exponent (2 x need_bits random bits) and public value: 0, or -1 when no valid
// public value came out of SSH_DH_KEYGEN_ATTEMPTS draws.
[[nodiscard]] int dh_gen_key(SshKex& kex, int need_bits);
// A public value is valid when it is not negative, above 1, below p - 1 and has more than one bit set.
bool dhg_pub_is_valid(const BIGNUM* p, const BIGNUM* pub);
// The group size a group exchange asks for, from the bytes the keys need.
uint32_t kxgex_preferred_bits(uint32_t bytes_needed);

// Methods 0, 1, 3: makes the group and our key pair and sends KEXDH_INIT: 0, or 1 (error set).
[[nodiscard]] int kxdh_client_send(SshConnection& c, SshKex& kex);
// KEXDH_REPLY read: 0 once NEWKEYS is sent, 1 on failure (error set).
[[nodiscard]] int kxdh_client_reply(SshConnection& c, SshKex& kex);
// Methods 2, 4: sends KEX_DH_GEX_REQUEST (the old request under SSH_COMPAT_GEX_OLD_REQUEST).
[[nodiscard]] int kxgex_client_request(SshConnection& c, SshKex& kex);
// KEX_DH_GEX_GROUP read: checks the group, makes our key pair and sends KEX_DH_GEX_INIT: 0 or 1.
[[nodiscard]] int kxgex_client_group(SshConnection& c, SshKex& kex);
// KEX_DH_GEX_REPLY read: 0 once NEWKEYS is sent, 1 on failure.
[[nodiscard]] int kxgex_client_reply(SshConnection& c, SshKex& kex);

}  // namespace ssh
