// The SSH MAC table and the MAC of one direction (HMAC over sequence number and packet).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ssh/base/ssh_util.h"

namespace ssh {

struct SshMac {
    const char* name;
    const char* digest;      // OpenSSL digest name
    uint32_t truncate_bits;  // 0 = none
};

extern const SshMac SSH_MAC_TABLE[];

// The largest digest a MAC of the table yields (SHA-512).
inline constexpr std::size_t SSH_MAC_MAX_DIGEST = 64;

struct SshHmacState;

// The MAC part of the keys of one direction.
struct SshMacKeys {
    std::string name;
    bool enabled = false;
    const char* digest = nullptr;
    std::size_t mac_len = 0;
    SshBytes key;
    std::size_t key_len = 0;
    std::unique_ptr<SshHmacState> keyed;  // made from the key on first use, reused for every packet

    SshMacKeys();
    ~SshMacKeys();
    SshMacKeys(const SshMacKeys&) = delete;
    SshMacKeys& operator=(const SshMacKeys&) = delete;
};

const SshMac* smac_by_name(const char* name);
// 0 when the name is known: digest, key length (the digest size) and MAC length set; -1 otherwise.
[[nodiscard]] int smac_setup(SshMacKeys& mac, const char* name);
// HMAC over the sequence number (big-endian uint32) and the bytes. The full digest is left in
// out (SSH_MAC_MAX_DIGEST bytes); the caller uses the first mac_len bytes. 0, or -1 when the
// MAC cannot be computed.
[[nodiscard]] int smac_compute(SshMacKeys& mac, uint32_t seq, const uint8_t* data, std::size_t len,
                               uint8_t out[SSH_MAC_MAX_DIGEST]);
// Forgets the key: wipes it and the keyed states.
void smac_clear(SshMacKeys& mac);

}  // namespace ssh
