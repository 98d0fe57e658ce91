/*
 * Maps SSH cipher names to OpenSSL ciphers and runs one direction of a connection through them.
 * ciph_init looks up nothing itself: it takes a row from ciph_by_name, fetches the OpenSSL cipher
 * and keys the context that ciph_crypt then uses. The context carries its chaining or keystream
 * state from call to call, so data must pass through ciph_crypt in stream order.
 */
#include "ssh/crypto/ssh_cipher.h"

#include <cstring>
#include <vector>

#include <openssl/err.h>

#include "ssh/crypto/ssh_context.h"
#include "ssh/base/ssh_util.h"

namespace ssh {

const SshCipher SSH_CIPHER_TABLE[] = {
    {"none", 8, 0, 0, nullptr},
    {"3des-cbc", 8, 24, 0, "DES-EDE3-CBC"},
    {"blowfish-cbc", 8, 16, 0, "BF-CBC"},
    {"cast128-cbc", 8, 16, 0, "CAST5-CBC"},
    {"arcfour", 8, 16, 0, "RC4"},
    {"arcfour128", 8, 16, 1536, "RC4"},
    {"arcfour256", 8, 32, 1536, "RC4"},
    {"aes128-cbc", 16, 16, 0, "AES-128-CBC"},
    {"aes192-cbc", 16, 24, 0, "AES-192-CBC"},
    {"aes256-cbc", 16, 32, 0, "AES-256-CBC"},
    {"rijndael-cbc@lysator.liu.se", 16, 32, 0, "AES-256-CBC"},
    {"aes128-ctr", 16, 16, 0, "AES-128-CTR"},
    {"aes192-ctr", 16, 24, 0, "AES-192-CTR"},
    {"aes256-ctr", 16, 32, 0, "AES-256-CTR"},
    {nullptr, 0, 0, 0, nullptr},
};

const SshCipher* ciph_by_name(const char* name) {
    if (name == nullptr) return nullptr;
    for (const SshCipher* c = SSH_CIPHER_TABLE; c->name != nullptr; ++c)
        if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}

// Puts the context back to pass-through: ciph_crypt then copies bytes unchanged and returns 0.
void ciph_cleanup(SshCipherContext& cc) {
    cc.ctx.reset();
    cc.evp.reset();
    cc.cipher = nullptr;
    cc.plaintext = true;
}

std::size_t ciph_iv_len(const SshCipher* cipher) {
    // 0 also comes back for a cipher OpenSSL cannot supply; ciph_init is what reports that case.
    if (cipher == nullptr || cipher->openssl_name == nullptr) return 0;
    ssh_crypto_init();
    CipherPtr evp(EVP_CIPHER_fetch(nullptr, cipher->openssl_name, nullptr));
    int n = evp ? EVP_CIPHER_get_iv_length(evp.get()) : 0;
    ERR_clear_error();
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

int ciph_init(SshCipherContext& cc, const SshCipher* cipher, const uint8_t* key, std::size_t key_len, const uint8_t* iv,
              std::size_t iv_len, int encrypt) {
    ciph_cleanup(cc);
    if (cipher == nullptr) return -1;
    cc.cipher = cipher;
    cc.plaintext = cipher->openssl_name == nullptr;
    if (cc.plaintext) return 0;
    ssh_crypto_init();
    int enc = encrypt == 1 ? 1 : 0;
    cc.evp.reset(EVP_CIPHER_fetch(nullptr, cipher->openssl_name, nullptr));
    cc.ctx.reset(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* ctx = cc.ctx.get();
    bool ok = cc.evp && ctx != nullptr && key_len >= cipher->key_len &&
              iv_len >= static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cc.evp.get()));
    // The direction and cipher are set first without a key, because the key length must be settled
    // before the key is read. arcfour256 needs this: RC4 defaults to 16 bytes and its row says 32.
    ok = ok && EVP_CipherInit_ex2(ctx, cc.evp.get(), nullptr, nullptr, enc, nullptr) == 1;
    if (ok && EVP_CIPHER_CTX_get_key_length(ctx) != static_cast<int>(cipher->key_len))
        ok = EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(cipher->key_len)) == 1;
    ok = ok && EVP_CipherInit_ex2(ctx, nullptr, key, iv, enc, nullptr) == 1;
    // With padding on, decryption would hold back the last block and ciph_crypt would fail on out
    // != chunk.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    if (ok && cipher->discard_len != 0) {
        // Encrypting zeros moves the keystream on by discard_len bytes. The result is the
        // keystream itself, so it is wiped.
        std::vector<uint8_t> junk(cipher->discard_len, 0);
        ok = ciph_crypt(cc, junk.data(), junk.data(), junk.size()) == 0;
        ssh_cleanse(junk.data(), junk.size());
    }
    if (!ok) {
        ERR_clear_error();
        ciph_cleanup(cc);
        cc.cipher = cipher;
        cc.plaintext = false;  // unusable: ciph_crypt refuses
        return -1;
    }
    return 0;
}

int ciph_crypt(SshCipherContext& cc, uint8_t* dst, const uint8_t* src, std::size_t len) {
    if (cc.plaintext) {
        if (dst != src && len != 0) std::memmove(dst, src, len);
        return 0;
    }
    if (!cc.ctx) return -1;
    while (len > 0) {
        // OpenSSL takes an int length. 1 << 30 is a multiple of every block size in the table, so
        // splitting keeps blocks whole.
        int chunk = len > (1u << 30) ? (1 << 30) : static_cast<int>(len);
        int out = 0;
        // A partial block shows up here: 20 bytes through AES-CBC yield 16, so the call returns
        // -1.
        if (EVP_CipherUpdate(cc.ctx.get(), dst, &out, src, chunk) != 1 || out != chunk) {
            ERR_clear_error();
            return -1;
        }
        dst += chunk;
        src += chunk;
        len -= static_cast<std::size_t>(chunk);
    }
    return 0;
}

}  // namespace ssh
