// The SSH MAC table and the MAC of one direction (HMAC over sequence number and packet).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/evp.h>

#include "ssh/ssh_util.h"

struct SshLibContext;

struct SshMac {
    const char* name;
    const char* digest;      // OpenSSL digest name
    uint32_t truncate_bits;  // 0 = none
};

extern const SshMac SSH_MAC_TABLE[];

// The MAC part of the keys of one direction.
struct SshMacKeys {
    std::string name;
    bool enabled = false;
    const char* digest = nullptr;
    std::size_t mac_len = 0;
    SshBytes key;
    std::size_t key_len = 0;
    EVP_MAC_CTX* ctx = nullptr;  // keyed on first use, reused for every packet

    SshMacKeys() = default;
    ~SshMacKeys();
    SshMacKeys(const SshMacKeys&) = delete;
    SshMacKeys& operator=(const SshMacKeys&) = delete;
};

const SshMac* smac_by_name(const char* name);
// 0 when the name is known: digest, key length (the digest size) and MAC length set; -1 otherwise.
int smac_setup(const char* name, SshMacKeys& mac);
// HMAC over the sequence number (big-endian uint32) and the bytes. The full digest is left in
// lib.mac_out and its address returned; the caller uses the first mac_len bytes. Null (with an
// error text) when the MAC cannot be computed.
const uint8_t* smac_compute(SshMacKeys& mac, uint32_t seq, const uint8_t* data, std::size_t len, SshLibContext& lib);
// Forgets the key: wipes it and frees the prepared context.
void smac_clear(SshMacKeys& mac);
