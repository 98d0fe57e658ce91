// Feeds hostile public-key blobs to the key decoder and, when a key comes out, hostile
// signature blobs to the verifier. Input: u16 length of the key blob, the blob, a byte of
// flags (RSA form, compat bits), then the signature blob.
#include <cstddef>
#include <cstdint>

#include "ssh/transport/ssh_connection.h"
#include "ssh/crypto/ssh_key.h"

using namespace ssh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::size_t blob_len = (std::size_t{data[0]} << 8) | data[1];
    if (blob_len > size - 2) blob_len = size - 2;
    const uint8_t* blob = data + 2;
    SshConnection conn;
    SshKeyPtr key = skey_from_blob(conn, blob, blob_len);
    std::size_t rest = size - 2 - blob_len;
    if (!key || rest == 0) return 0;
    uint8_t flags = blob[blob_len];
    conn.compat.rsa_variant = flags % 3;
    conn.compat.flags = ((flags & 0x10) ? SSH_COMPAT_DSA_BARE_SIG : 0) | ((flags & 0x20) ? SSH_COMPAT_RSA_MD5 : 0);
    const uint8_t* sig = blob + blob_len + 1;
    static const uint8_t message[] = "exchange hash";
    (void)key_verify(conn, *key, sig, rest - 1, message, sizeof message - 1);
    return 0;
}
