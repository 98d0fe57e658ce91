#include "ssh/crypto/ssh_mac.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>

#include "ssh/base/ssh_buffer.h"
#include "ssh/crypto/ssh_context.h"

namespace ssh {

const SshMac SSH_MAC_TABLE[] = {
    {"hmac-sha1", "SHA1", 0},
    {"hmac-sha1-96", "SHA1", 96},
    {"hmac-sha2-256", "SHA256", 0},
    {"hmac-sha2-512", "SHA512", 0},
    {"hmac-md5", "MD5", 0},
    {"hmac-md5-96", "MD5", 96},
    {"hmac-ripemd160", "RIPEMD160", 0},
    {"hmac-ripemd160@openssh.com", "RIPEMD160", 0},
    {nullptr, nullptr, 0},
};

const SshMac* smac_by_name(const char* name) {
    if (name == nullptr) return nullptr;
    for (const SshMac* m = SSH_MAC_TABLE; m->name != nullptr; ++m)
        if (std::strcmp(m->name, name) == 0) return m;
    return nullptr;
}

SshMacKeys::~SshMacKeys() { smac_clear(*this); }

void smac_clear(SshMacKeys& mac) {
    mac.ctx.reset();
    ssh_cleanse(mac.key.data(), mac.key.size());
    mac.key.clear();
}

int smac_setup(SshMacKeys& mac, const char* name) {
    const SshMac* row = smac_by_name(name);
    if (row == nullptr) return -1;
    ssh_crypto_init();
    MdPtr md(EVP_MD_fetch(nullptr, row->digest, nullptr));
    if (!md) {
        ERR_clear_error();
        return -1;
    }
    std::size_t size = static_cast<std::size_t>(EVP_MD_get_size(md.get()));
    smac_clear(mac);
    mac.name = row->name;
    mac.digest = row->digest;
    mac.key_len = size;
    mac.mac_len = row->truncate_bits != 0 ? row->truncate_bits / 8 : size;
    return 0;
}

static bool prepare(SshMacKeys& mac) {
    if (mac.ctx) return true;
    if (mac.digest == nullptr || mac.key.size() < mac.key_len) return false;
    MacPtr hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!hmac) return false;
    mac.ctx.reset(EVP_MAC_CTX_new(hmac.get()));
    if (!mac.ctx) return false;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(mac.digest), 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(mac.ctx.get(), mac.key.data(), mac.key_len, params) != 1) {
        mac.ctx.reset();
        return false;
    }
    return true;
}

int smac_compute(SshMacKeys& mac, uint32_t seq, const uint8_t* data, std::size_t len, uint8_t out[SSH_MAC_MAX_DIGEST]) {
    uint8_t seqbuf[4];
    ssh_poke_u32(seqbuf, seq);
    std::size_t out_len = 0;
    // A context that has been keyed once is restarted with the same key by a null key.
    bool ok = prepare(mac) && EVP_MAC_init(mac.ctx.get(), nullptr, 0, nullptr) == 1 &&
              EVP_MAC_update(mac.ctx.get(), seqbuf, sizeof seqbuf) == 1 &&
              EVP_MAC_update(mac.ctx.get(), data, len) == 1 &&
              EVP_MAC_final(mac.ctx.get(), out, &out_len, SSH_MAC_MAX_DIGEST) == 1 && out_len >= mac.mac_len;
    if (!ok) {
        ERR_clear_error();
        return -1;
    }
    return 0;
}

}  // namespace ssh
