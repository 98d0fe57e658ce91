/*
 * Carries out the client half of Diffie-Hellman over a prime field, with a group that is either
 * built in or sent by the server. A fixed-group exchange is one send and one reply; a group
 * exchange is request, group and reply, and each step leaves in the SshKex what the next one
 * needs: the sizes asked for, the group, then the key pair. Both kinds end in handle_reply, which
 * computes the shared secret and the exchange hash and passes them to kx_accept_reply. The public
 * values of both sides go through the same validity test.
 */
#include "ssh/transport/ssh_kex_dh.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "ssh/transport/ssh_compat.h"
#include "ssh/transport/ssh_connection.h"

namespace ssh {

namespace {

// RFC 2409 section 6.2 (Oakley group 2), 1024 bits.
const char* const GROUP1_P =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
// RFC 3526 section 3 (group 14), 2048 bits.
const char* const GROUP14_P =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

// BN_hex2bn allocates the number because p starts as null, and returns the count of digits read,
// so 0 means failure. The kex owns the prime from the reset on.
int set_group(SshKex& kex, const char* hex_p) {
    BIGNUM* p = nullptr;
    if (BN_hex2bn(&p, hex_p) == 0) return -1;
    kex.dh_p.reset(p);
    kex.dh_g.reset(BN_new());
    if (!kex.dh_g || BN_set_word(kex.dh_g.get(), 2) != 1) return -1;
    return 0;
}

// Drops the group and the key pair but not the gex sizes. It may run only after the last use of
// dh_p, dh_g and dh_e in the exchange hash.
void free_scratch(SshKex& kex) {
    kex.dh_p.reset();
    kex.dh_g.reset();
    kex.dh_x.reset();
    kex.dh_e.reset();
}

// The type is a parameter because the fixed groups send e as message 30 and a group exchange sends
// it as 32.
int send_e(SshConnection& c, SshKex& kex, uint8_t type) {
    pkt_start(c, type);
    if (wire_put_bignum2(c.packet.outgoing, kex.dh_e.get()) != 0) {
        c.error.set(SshErrc::crypto, "cannot encode our DH public value");
        return 1;
    }
    return pkt_send(c) == 0 ? 0 : 1;
}

// The steps of a KEXDH_REPLY or KEX_DH_GEX_REPLY: host key, f, signature, K, H, then the shared end.
int handle_reply(SshConnection& c, SshKex& kex, bool gex) {
    SshBuffer& in = c.packet.incoming;
    // The fields are taken in wire order: host key, f, signature. The blob and signature are used
    // again at the very end, so the incoming packet must stay untouched until kx_accept_reply is
    // done with them.
    std::size_t blob_len = 0, sig_len = 0;
    const uint8_t* blob = wire_get_string_ptr(in, &blob_len);
    SshKeyPtr key = kx_read_host_key(c, kex, blob, blob_len);
    if (!key) return 1;
    BnPtr f(BN_new());
    if (!f || wire_get_bignum2(in, f.get()) != 0) {
        c.error.set(SshErrc::bad_packet, "the server's DH public value cannot be read");
        return 1;
    }
    const uint8_t* sig = wire_get_string_ptr(in, &sig_len);
    // dh_x is empty when no key pair was made for this exchange, and also after a reply has been
    // hashed, so a reply out of turn or a second one stops here.
    if (sig == nullptr || !kex.dh_p || !kex.dh_x) {
        c.error.set(SshErrc::bad_packet, "the server's key-exchange reply is incomplete");
        return 1;
    }
    // This comes before the exponentiation: an f of 1 or p - 1 would give a K of 1 or p - 1 at
    // most, whatever our exponent is.
    if (!dhg_pub_is_valid(kex.dh_p.get(), f.get())) {
        c.error.set(SshErrc::bad_key, "the server's DH public value is invalid");
        return 1;
    }
    // The exponent is secret, hence the constant-time routine. It works in Montgomery form and
    // needs an odd modulus, which the fixed primes are and kxgex_client_group checks for a
    // received one.
    BnPtr k(BN_new());
    BnCtxPtr bn_ctx(BN_CTX_new());
    if (!k || !bn_ctx ||
        BN_mod_exp_mont_consttime(k.get(), f.get(), kex.dh_x.get(), kex.dh_p.get(), bn_ctx.get(), nullptr) != 1) {
        ERR_clear_error();
        c.error.set(SshErrc::crypto, "cannot compute the DH shared secret");
        return 1;
    }
    SshBuffer h;
    wire_init(h);
    kx_hash_prefix(h, kex, blob, blob_len);
    // In a group exchange the hash also covers the sizes sent and the group received, so the
    // server's signature vouches for them. The old request sent only the preferred size, so only
    // that one is hashed.
    if (gex) {
        if (c.compat.flags & SSH_COMPAT_GEX_OLD_REQUEST) {
            wire_put_u32(h, kex.gex_n);
        } else {
            wire_put_u32(h, kex.gex_min);
            wire_put_u32(h, kex.gex_n);
            wire_put_u32(h, kex.gex_max);
        }
        (void)wire_put_bignum2(h, kex.dh_p.get());  // positive numbers: cannot fail
        (void)wire_put_bignum2(h, kex.dh_g.get());
    }
    (void)wire_put_bignum2(h, kex.dh_e.get());
    (void)wire_put_bignum2(h, f.get());
    (void)wire_put_bignum2(h, k.get());
    uint8_t* area = gex ? c.lib.gex_hash : c.lib.dh_hash;
    // The puts above are not checked one by one; wire_ok stands for all of them, and a length of 0
    // is the one failure signal for encoding and hashing alike.
    std::size_t hash_len = wire_ok(h) ? kx_hash(kex.digest, h, area) : 0;
    free_scratch(kex);
    if (hash_len == 0) {
        c.error.set(SshErrc::crypto, "cannot compute the exchange hash");
        return 1;
    }
    return kx_accept_reply(c, kex, *key, blob, blob_len, sig, sig_len, area, hash_len, k.get());
}

}  // namespace

int dhg_group1_new(SshKex& kex) { return set_group(kex, GROUP1_P); }
int dhg_group14_new(SshKex& kex) { return set_group(kex, GROUP14_P); }

// With p = 23 the range test leaves 2 to 21. Of these 2, 4, 8 and 16 fail for having a single bit
// set, while 3 (binary 11) passes. A failed allocation also counts as invalid.
bool dhg_pub_is_valid(const BIGNUM* p, const BIGNUM* pub) {
    if (p == nullptr || pub == nullptr || BN_is_negative(pub) || BN_cmp(pub, BN_value_one()) != 1) return false;
    BnPtr pm1(BN_dup(p));
    if (!pm1 || BN_sub_word(pm1.get(), 1) != 1 || BN_cmp(pub, pm1.get()) != -1) return false;
    int bits = 0;
    for (int i = 0, n = BN_num_bits(pub); i < n && bits < 2; ++i) bits += BN_is_bit_set(pub, i);
    return bits > 1;
}

int dh_gen_key(SshKex& kex, int need_bits) {
    if (!kex.dh_p || !kex.dh_g || need_bits <= 0) return -1;
    // Twice the needed strength, because generic discrete-logarithm methods take about the square
    // root of the exponent's range. With 256 bits needed x gets 512 bits; 1024 needed under a
    // 1024-bit prime is cut from 2048 to 1023.
    int bits = 2 * need_bits;
    // An exponent longer than the prime adds nothing.
    if (bits > BN_num_bits(kex.dh_p.get())) bits = BN_num_bits(kex.dh_p.get()) - 1;
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return -1;
    // Only an invalid public value leads to another draw; a failure in the library ends the loop
    // at once.
    for (int attempt = 0; attempt < SSH_DH_KEYGEN_ATTEMPTS; ++attempt) {
        BnPtr x(BN_secure_new()), e(BN_new());
        if (!x || !e || BN_priv_rand(x.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
            BN_mod_exp_mont_consttime(e.get(), kex.dh_g.get(), x.get(), kex.dh_p.get(), ctx.get(), nullptr) != 1) {
            ERR_clear_error();
            return -1;
        }
        if (dhg_pub_is_valid(kex.dh_p.get(), e.get())) {
            // The pair is stored together and only when valid, so a failed call leaves no
            // half-made pair.
            kex.dh_x = std::move(x);
            kex.dh_e = std::move(e);
            return 0;
        }
    }
    return -1;
}

// 16 bytes give 128 bits and a 1024-bit group, 24 bytes 2048, 32 bytes 4096. Each result lies
// within the minimum and maximum that the request names.
uint32_t kxgex_preferred_bits(uint32_t bytes_needed) {
    uint32_t bits = bytes_needed * 8;
    return bits <= 128 ? 1024 : bits <= 192 ? 2048 : 4096;
}

int kxdh_client_send(SshConnection& c, SshKex& kex) {
    // Every method other than group 1 gets group 14 here; its SHA-1 and SHA-256 variants differ
    // only in kex.digest, which handle_reply uses.
    int r = kex.method == KEX_DH_GRP1_SHA1 ? dhg_group1_new(kex) : dhg_group14_new(kex);
    if (r != 0 || dh_gen_key(kex, static_cast<int>(kex.bytes_needed * 8)) != 0) {
        c.error.set(SshErrc::crypto, "cannot make a DH key pair");
        return 1;
    }
    return send_e(c, kex, SSH_MSG_KEXDH_INIT);
}

int kxdh_client_reply(SshConnection& c, SshKex& kex) { return handle_reply(c, kex, false); }

int kxgex_client_request(SshConnection& c, SshKex& kex) {
    // All three are set for the old request too: it sends only gex_n, but kxgex_client_group still
    // holds the server's group to the minimum and maximum.
    kex.gex_min = SSH_GEX_MIN_BITS;
    kex.gex_n = kxgex_preferred_bits(kex.bytes_needed);
    kex.gex_max = SSH_GEX_MAX_BITS;
    if (c.compat.flags & SSH_COMPAT_GEX_OLD_REQUEST) {
        pkt_start(c, SSH_MSG_KEX_DH_GEX_REQUEST_OLD);
        pkt_put_u32(c, kex.gex_n);
    } else {
        pkt_start(c, SSH_MSG_KEX_DH_GEX_REQUEST);
        pkt_put_u32(c, kex.gex_min);
        pkt_put_u32(c, kex.gex_n);
        pkt_put_u32(c, kex.gex_max);
    }
    return pkt_send(c) == 0 ? 0 : 1;
}

int kxgex_client_group(SshConnection& c, SshKex& kex) {
    BnPtr p(BN_new()), g(BN_new());
    if (!p || !g || pkt_get_bignum2(c, p.get()) != 0 || pkt_get_bignum2(c, g.get()) != 0) {
        c.error.set(SshErrc::bad_packet, "the server's DH group cannot be read");
        return 1;
    }
    // The group must be of a size we asked for, odd, and its generator inside (1, p - 1).
    uint32_t bits = static_cast<uint32_t>(BN_num_bits(p.get()));
    BnPtr pm1(BN_dup(p.get()));
    // Without a request gex_max is still 0, so an unasked group is refused as well. The size is
    // settled before dh_gen_key does its costly arithmetic on the prime.
    if (bits < kex.gex_min || bits > kex.gex_max || !BN_is_odd(p.get()) || !pm1 || BN_sub_word(pm1.get(), 1) != 1 ||
        BN_cmp(g.get(), BN_value_one()) != 1 || BN_cmp(g.get(), pm1.get()) != -1) {
        c.error.set(SshErrc::bad_key, ssh_format("the server's DH group is refused (%u bits, asked for %u to %u)", bits,
                                                 kex.gex_min, kex.gex_max));
        return 1;
    }
    kex.dh_p = std::move(p);
    kex.dh_g = std::move(g);
    if (dh_gen_key(kex, static_cast<int>(kex.bytes_needed * 8)) != 0) {
        c.error.set(SshErrc::bad_key, "no valid DH key pair in the server's group");
        return 1;
    }
    return send_e(c, kex, SSH_MSG_KEX_DH_GEX_INIT);
}

int kxgex_client_reply(SshConnection& c, SshKex& kex) { return handle_reply(c, kex, true); }

}  // namespace ssh
