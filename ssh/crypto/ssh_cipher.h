// The SSH cipher table and the cipher context of one direction of a connection.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ssh/base/ssh_openssl.h"

namespace ssh {

struct SshCipher {
    const char* name;
    uint32_t block_size;  // what the packet layer pads to
    uint32_t key_len;
    uint32_t discard_len;      // keystream bytes thrown away after keying
    const char* openssl_name;  // null for "none"
};

// The table, in order, ended by a row whose name is null.
extern const SshCipher SSH_CIPHER_TABLE[];

struct SshCipherContext {
    bool plaintext = true;
    CipherCtxPtr ctx;  // freeing it wipes the key schedule
    CipherPtr evp;
    const SshCipher* cipher = nullptr;
};

const SshCipher* ciph_by_name(const char* name);
// IV length the row's cipher takes (0 for "none" and RC4).
std::size_t ciph_iv_len(const SshCipher* cipher);
// Keys the context for encryption (encrypt 1) or decryption: 0, or -1 when the cipher is not
// available or the key is shorter than the row's key length.
[[nodiscard]] int ciph_init(SshCipherContext& cc, const SshCipher* cipher, const uint8_t* key, std::size_t key_len,
                            const uint8_t* iv, std::size_t iv_len, int encrypt);
// One pass of the cipher over len bytes (whole blocks); dst may equal src. 0 or -1.
[[nodiscard]] int ciph_crypt(SshCipherContext& cc, uint8_t* dst, const uint8_t* src, std::size_t len);
void ciph_cleanup(SshCipherContext& cc);

}  // namespace ssh
