/*
 * Carries out the client half of elliptic-curve Diffie-Hellman. kxecdh_client_send picks the curve
 * from the method name, makes a one-time key and sends its public point; curve and key wait in the
 * SshKex for the reply. kxecdh_client_reply turns the server's point into a key, derives the
 * shared secret, builds the exchange hash and leaves the rest to kx_accept_reply. Our point is
 * encoded by the same helper for the message and for the hash, so both hold the same bytes.
 */
#include "ssh/transport/ssh_kex_ecdh.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include "ssh/transport/ssh_connection.h"

namespace ssh {

namespace {

// Our public point in uncompressed form.
bool public_point(EVP_PKEY* key, int nid, SshBuffer& out) {
    // The key yields its point as raw octets, while wire_put_ecpoint takes a group and a point, so
    // the octets are decoded first. The result is appended to whatever out already holds.
    uint8_t octets[WIRE_MAX_ECPOINT];
    std::size_t n = 0;
    EcGroupPtr group(EC_GROUP_new_by_curve_name(nid));
    if (!group || EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, octets, sizeof octets, &n) != 1)
        return false;
    EcPointPtr point(EC_POINT_new(group.get()));
    return point && EC_POINT_oct2point(group.get(), point.get(), octets, n, nullptr) == 1 &&
           wire_put_ecpoint(out, group.get(), point.get()) == 0;
}

// The server's point as a key on the curve, after the public-point checks.
PkeyPtr peer_key(int nid, const uint8_t* q, std::size_t len) {
    EcGroupPtr group(EC_GROUP_new_by_curve_name(nid));
    EcPointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
    // The length is tested before q[0] is read. Only the uncompressed form passes: a P-256 point
    // is 1 + 2 x 32 = 65 bytes. EC_POINT_oct2point also rejects coordinates that are not on the
    // curve.
    if (!point || len == 0 || len > WIRE_MAX_ECPOINT || q[0] != POINT_CONVERSION_UNCOMPRESSED ||
        EC_POINT_oct2point(group.get(), point.get(), q, len, nullptr) != 1 ||
        skey_ec_validate_public(group.get(), point.get()) != 0)
        return nullptr;
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    // The key is built from the group name and the very octets that were checked above, not from a
    // new encoding of the point.
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(nid), 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, q, len) != 1)
        return nullptr;
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return PkeyPtr(key);
}

// The x-coordinate of the shared point, field-size bytes, as a number.
BnPtr shared_secret(EVP_PKEY* ours, EVP_PKEY* theirs, int nid) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, ours, nullptr));
    // The first derive call, without a buffer, only reports the size; the second fills the buffer
    // and sets len to the bytes written.
    std::size_t len = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1)
        return nullptr;
    SshBytes secret(len);
    EcGroupPtr group(EC_GROUP_new_by_curve_name(nid));
    // Rounds the field size up to whole bytes: 256 bits give 32, 521 give (521 + 7) / 8 = 66. If
    // the group cannot be made the size is 0 and the length test below fails.
    std::size_t field = group ? (static_cast<std::size_t>(EC_GROUP_get_degree(group.get())) + 7) / 8 : 0;
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != field) return nullptr;
    return BnPtr(BN_bin2bn(secret.data(), static_cast<int>(len), nullptr));
}

}  // namespace

// The valid identifiers are positive, so -1 cannot be mistaken for a curve.
int kx_ecdh_curve_of(std::string_view method_name) {
    if (method_name == "ecdh-sha2-nistp256") return NID_X9_62_prime256v1;
    if (method_name == "ecdh-sha2-nistp384") return NID_secp384r1;
    if (method_name == "ecdh-sha2-nistp521") return NID_secp521r1;
    return -1;
}

int kxecdh_client_send(SshConnection& c, SshKex& kex) {
    kex.ecdh_nid = kx_ecdh_curve_of(kex.method_name);
    if (kex.ecdh_nid < 0) {
        c.error.set(SshErrc::crypto, "unknown ECDH curve of " + kex.method_name);
        return 1;
    }
    // Each exchange gets a new key; the reset drops one left from before. The curve stays in
    // ecdh_nid because the reply no longer looks at the method name.
    kex.ecdh_key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", OBJ_nid2sn(kex.ecdh_nid)));
    SshBuffer q;
    wire_init(q);
    if (!kex.ecdh_key || !public_point(kex.ecdh_key.get(), kex.ecdh_nid, q)) {
        ERR_clear_error();
        c.error.set(SshErrc::crypto, "cannot make an ECDH key pair");
        return 1;
    }
    pkt_start(c, SSH_MSG_KEX_ECDH_INIT);
    pkt_put_raw(c, wire_ptr(q), wire_len(q));  // already a string
    return pkt_send(c) == 0 ? 0 : 1;
}

int kxecdh_client_reply(SshConnection& c, SshKex& kex) {
    SshBuffer& in = c.packet.incoming;
    std::size_t blob_len = 0, q_len = 0, sig_len = 0;
    const uint8_t* blob = wire_get_string_ptr(in, &blob_len);
    SshKeyPtr key = kx_read_host_key(c, kex, blob, blob_len);
    if (!key) return 1;
    const uint8_t* q = wire_get_string_ptr(in, &q_len);
    const uint8_t* sig = wire_get_string_ptr(in, &sig_len);
    // The key is missing when nothing was sent for this exchange or its reply has already been
    // hashed.
    if (q == nullptr || sig == nullptr || !kex.ecdh_key) {
        c.error.set(SshErrc::bad_packet, "the server's key-exchange reply is incomplete");
        return 1;
    }
    PkeyPtr theirs = peer_key(kex.ecdh_nid, q, q_len);
    // A refused point gives a null key and so a null k, which lets one error branch serve both
    // steps.
    BnPtr k = theirs ? shared_secret(kex.ecdh_key.get(), theirs.get(), kex.ecdh_nid) : nullptr;
    if (!k) {
        ERR_clear_error();
        c.error.set(SshErrc::bad_key, "the server's ECDH public point is invalid");
        return 1;
    }
    SshBuffer h;
    wire_init(h);
    kx_hash_prefix(h, kex, blob, blob_len);
    if (!public_point(kex.ecdh_key.get(), kex.ecdh_nid, h)) {
        c.error.set(SshErrc::crypto, "cannot encode our ECDH public point");
        return 1;
    }
    // The hash takes our point, then the server's, then K. The server's octets go in as they were
    // received, since its signature is made over those bytes.
    wire_put_string(h, q, q_len);
    (void)wire_put_bignum2(h, k.get());  // positive: cannot fail
    std::size_t hash_len = wire_ok(h) ? kx_hash(kex.digest, h, c.lib.ecdh_hash) : 0;
    // Our private key has no further use once K is known, so it goes before the host key is
    // checked.
    kex.ecdh_key.reset();
    if (hash_len == 0) {
        c.error.set(SshErrc::crypto, "cannot compute the exchange hash");
        return 1;
    }
    return kx_accept_reply(c, kex, *key, blob, blob_len, sig, sig_len, c.lib.ecdh_hash, hash_len, k.get());
}

}  // namespace ssh
