// Feeds hostile bytes to the SSH packet reader. The first byte picks the receive state:
// no keys, keys with compression (cipher "none" so the fuzzer reaches inflate), or a real
// cipher and MAC; the second sets how the rest is split into network reads.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ssh/transport/ssh_connection.h"

using namespace ssh;

static std::unique_ptr<SshNewKeys> keys(const char* cipher, const char* mac, bool zlib) {
    auto k = std::make_unique<SshNewKeys>();
    if (newkeys_set_cipher(k->enc, cipher) != 0) return k;
    k->enc.key.assign(k->enc.key_len, 0x42);
    k->enc.iv.assign(ciph_iv_len(k->enc.cipher), 0x24);
    if (mac != nullptr) {
        if (smac_setup(k->mac, mac) != 0) return k;
        k->mac.key.assign(k->mac.key_len, 0x11);
    }
    k->comp.type = zlib ? SSH_COMP_ZLIB : SSH_COMP_NONE;
    return k;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    SshConnection c;
    switch (data[0] % 4) {
        case 1: c.pending.dir[SSH_DIR_RECEIVE] = keys("none", nullptr, true); break;
        case 2: c.pending.dir[SSH_DIR_RECEIVE] = keys("aes128-ctr", "hmac-sha1", false); break;
        case 3: c.pending.dir[SSH_DIR_RECEIVE] = keys("none", nullptr, false); break;
        default: break;
    }
    // Modes 1-3 switch at once, as if NEWKEYS had just been read.
    if (c.pending.dir[SSH_DIR_RECEIVE] && pkt_set_newkeys(c, SSH_DIR_RECEIVE) != 0) return 0;
    std::size_t chunk = data[1] == 0 ? size : data[1];
    for (std::size_t pos = 2; pos < size; pos += chunk) {
        std::size_t n = size - pos < chunk ? size - pos : chunk;
        wire_append(c.packet.input, data + pos, n);
        for (;;) {
            int t = pkt_read(c);
            if (t == 0) break;
            if (t == SSH_FATAL) return 0;
            // Read the message body as a session would, with the sticky failure flag.
            uint32_t v = pkt_get_u32(c);
            std::size_t len = 0;
            wire_get_string_ptr(c.packet.incoming, &len);
            (void)v;
        }
    }
    return 0;
}
