// The HMAC is computed over the digests' own state structures (functions that OpenSSL 3 declares deprecated but
// keeps): the states keyed with the inner and outer pads are plain structures, copied for each packet. OpenSSL
// 3.0's EVP contexts allocate a fresh digest context on every re-initialisation and copy (two per packet).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "ssh/crypto/ssh_mac.h"

#include <openssl/md5.h>
#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <cstring>

#include "ssh/base/ssh_buffer.h"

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

namespace {

union DigestState {
    SHA_CTX sha1;
    SHA256_CTX sha256;
    SHA512_CTX sha512;
    MD5_CTX md5;
    RIPEMD160_CTX ripemd160;
};

constexpr std::size_t MAX_BLOCK = SHA512_CBLOCK;

// One digest's functions over its own state structure.
struct Digest {
    const char* name;   // as in the MAC table
    std::size_t size;   // of its output
    std::size_t block;  // of its input
    int (*init)(DigestState&);
    int (*update)(DigestState&, const void*, std::size_t);
    int (*final)(uint8_t*, DigestState&);
};

template <class Ctx, Ctx DigestState::*member, int (*Init)(Ctx*), int (*Update)(Ctx*, const void*, std::size_t),
          int (*Final)(unsigned char*, Ctx*)>
constexpr Digest digest(const char* name, std::size_t size, std::size_t block) {
    return {name, size, block, [](DigestState& s) { return Init(&(s.*member)); },
            [](DigestState& s, const void* d, std::size_t n) { return Update(&(s.*member), d, n); },
            [](uint8_t* out, DigestState& s) { return Final(out, &(s.*member)); }};
}

const Digest DIGESTS[] = {
    digest<SHA_CTX, &DigestState::sha1, SHA1_Init, SHA1_Update, SHA1_Final>("SHA1", SHA_DIGEST_LENGTH, SHA_CBLOCK),
    digest<SHA256_CTX, &DigestState::sha256, SHA256_Init, SHA256_Update, SHA256_Final>("SHA256", SHA256_DIGEST_LENGTH,
                                                                                       SHA256_CBLOCK),
    digest<SHA512_CTX, &DigestState::sha512, SHA512_Init, SHA512_Update, SHA512_Final>("SHA512", SHA512_DIGEST_LENGTH,
                                                                                       SHA512_CBLOCK),
    digest<MD5_CTX, &DigestState::md5, MD5_Init, MD5_Update, MD5_Final>("MD5", MD5_DIGEST_LENGTH, MD5_CBLOCK),
    digest<RIPEMD160_CTX, &DigestState::ripemd160, RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final>(
        "RIPEMD160", RIPEMD160_DIGEST_LENGTH, RIPEMD160_CBLOCK),
};

const Digest* digest_by_name(const char* name) {
    for (const Digest& d : DIGESTS)
        if (std::strcmp(d.name, name) == 0) return &d;
    return nullptr;
}

}  // namespace

// The digest's states after the key padded with the inner and the outer pad, and the state of the packet in hand.
struct SshHmacState {
    const Digest* digest = nullptr;
    DigestState inner;
    DigestState outer;
    DigestState work;

    SshHmacState() = default;
    ~SshHmacState() { ssh_cleanse(this, sizeof *this); }
    SshHmacState(const SshHmacState&) = delete;
    SshHmacState& operator=(const SshHmacState&) = delete;
};

const SshMac* smac_by_name(const char* name) {
    if (name == nullptr) return nullptr;
    for (const SshMac* m = SSH_MAC_TABLE; m->name != nullptr; ++m)
        if (std::strcmp(m->name, name) == 0) return m;
    return nullptr;
}

SshMacKeys::SshMacKeys() = default;
SshMacKeys::~SshMacKeys() { smac_clear(*this); }

void smac_clear(SshMacKeys& mac) {
    mac.keyed.reset();
    ssh_cleanse(mac.key.data(), mac.key.size());
    mac.key.clear();
}

int smac_setup(SshMacKeys& mac, const char* name) {
    const SshMac* row = smac_by_name(name);
    const Digest* d = row != nullptr ? digest_by_name(row->digest) : nullptr;
    if (d == nullptr) return -1;
    smac_clear(mac);
    mac.name = row->name;
    mac.digest = row->digest;
    mac.key_len = d->size;
    mac.mac_len = row->truncate_bits != 0 ? row->truncate_bits / 8 : d->size;
    return 0;
}

namespace {

// The keyed states, made from the key on first use.
bool prepare(SshMacKeys& mac) {
    if (mac.keyed) return true;
    const Digest* d = mac.digest != nullptr ? digest_by_name(mac.digest) : nullptr;
    if (d == nullptr || mac.key.size() < mac.key_len) return false;
    auto state = std::make_unique<SshHmacState>();
    state->digest = d;
    // A key longer than a block is hashed first (RFC 2104).
    uint8_t pad[MAX_BLOCK] = {};
    bool ok = true;
    if (mac.key_len > d->block)
        ok = d->init(state->work) == 1 && d->update(state->work, mac.key.data(), mac.key_len) == 1 &&
             d->final(pad, state->work) == 1;
    else
        std::memcpy(pad, mac.key.data(), mac.key_len);
    for (std::size_t i = 0; i < d->block; ++i) pad[i] ^= 0x36;
    ok = ok && d->init(state->inner) == 1 && d->update(state->inner, pad, d->block) == 1;
    for (std::size_t i = 0; i < d->block; ++i) pad[i] ^= 0x36 ^ 0x5c;
    ok = ok && d->init(state->outer) == 1 && d->update(state->outer, pad, d->block) == 1;
    ssh_cleanse(pad, sizeof pad);
    if (!ok) return false;
    mac.keyed = std::move(state);
    return true;
}

}  // namespace

int smac_compute(SshMacKeys& mac, uint32_t seq, const uint8_t* data, std::size_t len, uint8_t out[SSH_MAC_MAX_DIGEST]) {
    if (!prepare(mac)) return -1;
    SshHmacState& h = *mac.keyed;
    const Digest& d = *h.digest;
    uint8_t seqbuf[4];
    ssh_poke_u32(seqbuf, seq);
    h.work = h.inner;
    bool ok = d.update(h.work, seqbuf, sizeof seqbuf) == 1 && (len == 0 || d.update(h.work, data, len) == 1) &&
              d.final(out, h.work) == 1;
    h.work = h.outer;
    ok = ok && d.update(h.work, out, d.size) == 1 && d.final(out, h.work) == 1;
    return ok ? 0 : -1;
}

}  // namespace ssh
