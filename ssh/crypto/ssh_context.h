// SshLibContext: the per-connection record of the SSH library's working areas: where the last
// MAC and exchange hashes are left, and the random pool. Randomness (packet padding, KEXINIT
// cookies) comes from OpenSSL's thread-safe DRBG, drawn in blocks into the pool: one DRBG call
// per packet would cost more than encrypting a 32 KB packet with AES-CTR.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ssh {

struct SshLibContext {
    uint8_t mac_out[64] = {};
    uint8_t gex_hash[64] = {};
    uint8_t dh_hash[64] = {};
    uint8_t ecdh_hash[64] = {};
    uint8_t random_pool[1024] = {};
    std::size_t random_left = 0;  // unused bytes at the end of random_pool

    SshLibContext() = default;
    ~SshLibContext();
    SshLibContext(const SshLibContext&) = delete;
    SshLibContext& operator=(const SshLibContext&) = delete;
};

// Fills out with n random bytes: 0, or -1 when the generator fails.
[[nodiscard]] int ssh_random_fill(SshLibContext& lib, void* out, std::size_t n);

// Loads OpenSSL's "default" and "legacy" providers once per process (Blowfish, CAST5 and RC4
// live only in "legacy"). Safe to call from any thread; 0 when both are available.
int ssh_crypto_init();

}  // namespace ssh
