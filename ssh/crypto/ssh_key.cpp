/*
 * Turns a public key blob in SSH wire form into an SshKey holding an OpenSSL key, and checks
 * certificates against the authority key they carry. skey_from_blob finds the type by name in
 * KEY_NAMES, then a decode function reads the numbers and hands them to pkey_from. For a
 * certificate the same buffer goes on to skey_cert_parse, which calls skey_from_blob again for the
 * authority's key and then key_verify. Fields are consumed strictly in wire order, so each step
 * depends on the one before having read exactly its own part.
 */
#include "ssh/crypto/ssh_key.h"

#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include "ssh/transport/ssh_connection.h"

namespace ssh {

namespace {

// curve is an OpenSSL NID, or -1 where the name alone does not fix a curve, as with "ecdsa" and
// the RSA and DSA names.
struct NameRow {
    const char* name;
    int type;
    int curve;
};

// Name to type, in the order the names are compared; the first match wins.
const NameRow KEY_NAMES[] = {
    {"rsa1", SKEY_RSA1, -1},
    {"rsa", SKEY_RSA, -1},
    {"dsa", SKEY_DSA, -1},
    {"ssh-rsa", SKEY_RSA, -1},
    {"ssh-dss", SKEY_DSA, -1},
    {"ecdsa", SKEY_ECDSA, -1},
    {"ecdsa-sha2-nistp256", SKEY_ECDSA, NID_X9_62_prime256v1},
    {"ecdsa-sha2-nistp384", SKEY_ECDSA, NID_secp384r1},
    {"ecdsa-sha2-nistp521", SKEY_ECDSA, NID_secp521r1},
    {"ssh-rsa-cert-v00@openssh.com", SKEY_RSA_CERT_V00, -1},
    {"ssh-dss-cert-v00@openssh.com", SKEY_DSA_CERT_V00, -1},
    {"ssh-rsa-cert-v01@openssh.com", SKEY_RSA_CERT, -1},
    {"ssh-dss-cert-v01@openssh.com", SKEY_DSA_CERT, -1},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", SKEY_ECDSA_CERT, NID_X9_62_prime256v1},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", SKEY_ECDSA_CERT, NID_secp384r1},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", SKEY_ECDSA_CERT, NID_secp521r1},
};

// Builds a public EVP_PKEY of the given algorithm from the parameters in bld.
PkeyPtr pkey_from(const char* algorithm, OSSL_PARAM_BLD* bld) {
    // The builder keeps only pointers to the pushed numbers and bytes, and this call copies them.
    // The caller's values must therefore stay alive until here.
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        // A refused key is reported by the null result alone; the queue is emptied so that a later
        // OpenSSL failure is not mistaken for this one.
        ERR_clear_error();
        return nullptr;
    }
    return PkeyPtr(pkey);
}

// Appends count numbers in wire order. On failure out keeps those read so far, and the decoders
// drop the whole vector.
bool read_bns(SshBuffer& b, std::vector<BnPtr>& out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        BnPtr bn(BN_new());
        if (!bn || wire_get_bignum2(b, bn.get()) != 0) return false;
        out.push_back(std::move(bn));
    }
    return true;
}

bool decode_rsa(SshBuffer& b, SshKey& key) {
    std::vector<BnPtr> v;  // e, n
    if (!read_bns(b, v, 2)) return false;
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    // The wire carries e before n, so the modulus is v[1] and the exponent v[0].
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, v[1].get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, v[0].get()) != 1)
        return false;
    key.pkey = pkey_from("RSA", bld.get());
    return key.pkey != nullptr;
}

bool decode_dsa(SshBuffer& b, SshKey& key) {
    std::vector<BnPtr> v;  // p, q, g, y
    if (!read_bns(b, v, 4)) return false;
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, v[0].get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_Q, v[1].get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, v[2].get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, v[3].get()) != 1)
        return false;
    key.pkey = pkey_from("DSA", bld.get());
    return key.pkey != nullptr;
}

// The curve is named twice, by the key name (already in key.curve) and by a string inside the
// blob, and both must agree: "ecdsa-sha2-nistp256" followed by "nistp384" is refused. The test for
// -1 is needed because an unknown curve name also maps to -1 and would otherwise match a key
// without a curve.
bool decode_ecdsa(SshBuffer& b, SshKey& key) {
    std::string curve_name;
    if (key.curve == -1 || wire_get_cstring(b, curve_name) != 0 || skey_curve_name_to_nid(curve_name) != key.curve)
        return false;
    EcGroupPtr group(EC_GROUP_new_by_curve_name(key.curve));
    if (!group) return false;
    EcPointPtr q(EC_POINT_new(group.get()));
    if (!q || wire_get_ecpoint(b, group.get(), q.get()) != 0 || skey_ec_validate_public(group.get(), q.get()) != 0)
        return false;
    uint8_t octets[WIRE_MAX_ECPOINT];
    // The uncompressed form takes one byte plus two coordinates, for nistp521 1 + 2 * 66 = 133
    // bytes. A buffer too small gives n = 0, which is refused below.
    std::size_t n =
        EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, octets, sizeof octets, nullptr);
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (n == 0 || !bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(key.curve), 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, octets, n) != 1)
        return false;
    key.pkey = pkey_from("EC", bld.get());
    return key.pkey != nullptr;
}

}  // namespace

// The range test relies on the certificate types being numbered together between these two
// constants, as does skey_is_cert_type; a new certificate type must fall inside the range. The
// curve of an ECDSA key is left for the caller to set.
SshKeyPtr skey_new(int type) {
    auto key = std::make_unique<SshKey>();
    key->type = type;
    if (type >= SKEY_RSA_CERT && type <= SKEY_DSA_CERT_V00) key->cert = skey_cert_new();
    return key;
}

std::unique_ptr<SshKeyCert> skey_cert_new() {
    auto cert = std::make_unique<SshKeyCert>();
    wire_init(cert->blob);
    wire_init(cert->critical);
    wire_init(cert->extensions);
    return cert;
}

// Gives the wire name, passing over the short aliases "rsa", "dsa" and "ecdsa" and the rsa1 row.
// The curve counts only for ECDSA types: with SKEY_ECDSA and NID_secp384r1 the nistp256 row is
// skipped and "ecdsa-sha2-nistp384" returned. An ECDSA type with curve -1 ends at "ssh-unknown".
const char* skey_ssh_name(int curve, int type) {
    for (const NameRow& r : KEY_NAMES) {
        if (r.type != type || r.type == SKEY_RSA1 || std::strncmp(r.name, "rsa", 3) == 0 ||
            std::strncmp(r.name, "dsa", 3) == 0 || std::strcmp(r.name, "ecdsa") == 0)
            continue;
        if ((type == SKEY_ECDSA || type == SKEY_ECDSA_CERT) && r.curve != curve) continue;
        return r.name;
    }
    return "ssh-unknown";
}

// Lets a certificate share the decoder and the name of the key inside it. Other types, SKEY_UNSPEC
// included, come back unchanged.
int skey_plain_type(int type) {
    switch (type) {
        case SKEY_RSA_CERT:
        case SKEY_RSA_CERT_V00: return SKEY_RSA;
        case SKEY_DSA_CERT:
        case SKEY_DSA_CERT_V00: return SKEY_DSA;
        case SKEY_ECDSA_CERT: return SKEY_ECDSA;
        default: return type;
    }
}

const char* skey_ssh_name_plain(const SshKey& key) { return skey_ssh_name(key.curve, skey_plain_type(key.type)); }

int skey_type_from_name(std::string_view name) {
    for (const NameRow& r : KEY_NAMES)
        if (name == r.name) return r.type;
    return SKEY_UNSPEC;
}

// -1 means either an unknown name or a known one that fixes no curve.
int skey_curve_from_key_name(std::string_view name) {
    for (const NameRow& r : KEY_NAMES)
        if (name == r.name) return r.curve;
    return -1;
}

int skey_curve_name_to_nid(std::string_view curve_name) {
    if (curve_name == "nistp256") return NID_X9_62_prime256v1;
    if (curve_name == "nistp384") return NID_secp384r1;
    if (curve_name == "nistp521") return NID_secp521r1;
    return -1;
}

bool skey_is_cert_type(int type) { return type >= SKEY_RSA_CERT && type <= SKEY_DSA_CERT_V00; }

bool skey_is_cert(const SshKey* key) { return key != nullptr && skey_is_cert_type(key->type); }

// Returns 0 for an acceptable point and -1 otherwise. Infinity is ruled out first because it has
// no affine coordinates to read further down.
int skey_ec_validate_public(const EC_GROUP* group, const EC_POINT* point) {
    if (EC_GROUP_get_field_type(group) != NID_X9_62_prime_field || EC_POINT_is_at_infinity(group, point) == 1)
        return -1;
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr order(BN_new()), x(BN_new()), y(BN_new()), p(BN_new());
    EcPointPtr nq(EC_POINT_new(group));
    if (!ctx || !order || !x || !y || !p || !nq || EC_GROUP_get_order(group, order.get(), ctx.get()) != 1 ||
        EC_GROUP_get_curve(group, p.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group, point, x.get(), y.get(), ctx.get()) != 1) {
        ERR_clear_error();
        return -1;
    }
    // Both coordinates must be longer than half the bits of the order: for nistp256 half is 128,
    // so x and y need at least 129 bits.
    int half = BN_num_bits(order.get()) / 2;
    if (BN_num_bits(x.get()) <= half || BN_num_bits(y.get()) <= half) return -1;
    // Coordinates are field elements: below the field prime, and the point on the curve.
    if (BN_cmp(x.get(), p.get()) >= 0 || BN_cmp(y.get(), p.get()) >= 0 ||
        EC_POINT_is_on_curve(group, point, ctx.get()) != 1)
        return -1;
    // n * Q must be the point at infinity.
    if (EC_POINT_mul(group, nq.get(), nullptr, point, order.get(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group, nq.get()) != 1) {
        ERR_clear_error();
        return -1;
    }
    return 0;
}

// Returns null for a malformed blob, an rsa1 name or a certificate that fails its check. An
// unknown name still yields a key, of type SKEY_UNSPEC and without a pkey, so callers must look at
// the type and not only for null.
SshKeyPtr skey_from_blob(SshConnection& c, const uint8_t* blob, std::size_t len) {
    SshBuffer b;
    wire_init(b);
    wire_append(b, blob, len);
    std::string name;
    if (!wire_ok(b) || wire_get_cstring(b, name) != 0) return nullptr;
    int type = skey_type_from_name(name);
    if (type == SKEY_RSA1) return nullptr;
    SshKeyPtr key = skey_new(type);
    if (type == SKEY_ECDSA || type == SKEY_ECDSA_CERT) key->curve = skey_curve_from_key_name(name);
    // In these types the nonce stands before the key numbers. The V00 types carry it further on,
    // where skey_cert_parse reads it.
    if (type == SKEY_RSA_CERT || type == SKEY_DSA_CERT || type == SKEY_ECDSA_CERT) {
        if (wire_get_string_ptr(b, nullptr) == nullptr)  // nonce
            return nullptr;
    }
    bool ok = true;
    switch (skey_plain_type(type)) {
        case SKEY_RSA: ok = decode_rsa(b, *key); break;
        case SKEY_DSA: ok = decode_dsa(b, *key); break;
        case SKEY_ECDSA: ok = decode_ecdsa(b, *key); break;
        default:  // a name we do not know: a bare key that no verification accepts
            return key;
    }
    if (!ok) return nullptr;
    // b now stands just past the key numbers, where the certificate fields begin. The raw blob
    // goes along because the signature covers it from its first byte.
    if (skey_is_cert(key.get()) && skey_cert_parse(c, b, *key, blob, len) != 0) return nullptr;
    return key;
}

// Splits a string of strings (principals) or of string pairs (options, extensions).
static bool walk_strings(const uint8_t* p, std::size_t n, bool pairs, std::vector<std::string>* out) {
    // With pairs set, only the structure is checked and out may be null; otherwise out must be
    // given. Empty input is accepted as an empty list.
    SshBuffer b;
    wire_init(b);
    wire_append(b, p, n);
    while (wire_len(b) != 0) {
        std::string s;
        if (wire_get_cstring(b, s) != 0) return false;
        if (pairs) {
            if (wire_get_string_ptr(b, nullptr) == nullptr) return false;
        } else {
            // Tested before adding, so exactly SKEY_CERT_MAX_PRINCIPALS entries pass and one more
            // fails the whole list.
            if (out->size() == SKEY_CERT_MAX_PRINCIPALS) return false;
            out->push_back(std::move(s));
        }
    }
    return wire_ok(b);
}

// Expects b just after the key numbers and blob as the complete blob b was filled from. Returns 0
// only when the authority's signature verifies. Validity times, principals and options are stored,
// not judged here. On -1 the certificate may be partly filled, so the key must be dropped, as
// skey_from_blob does.
int skey_cert_parse(SshConnection& c, SshBuffer& b, SshKey& key, const uint8_t* blob, std::size_t len) {
    if (!key.cert) key.cert = skey_cert_new();
    SshKeyCert& cert = *key.cert;
    // The V00 layout has no serial, puts its nonce after the critical options and has no
    // extensions, so extensions stays null for it.
    bool v00 = key.type == SKEY_RSA_CERT_V00 || key.type == SKEY_DSA_CERT_V00;
    wire_clear(cert.blob);
    wire_append(cert.blob, blob, len);

    std::size_t principals_len = 0, critical_len = 0, extensions_len = 0, sigkey_len = 0, sig_len = 0;
    const uint8_t *principals = nullptr, *critical = nullptr, *extensions = nullptr, *sigkey = nullptr;
    if (!v00 && wire_get_u64_checked(b, &cert.serial) != 0) return -1;
    if (wire_get_u32_checked(b, &cert.cert_type) != 0) return -1;
    std::size_t id_len = 0;
    const uint8_t* id = wire_get_string_ptr(b, &id_len);
    // A zero byte inside the id is refused, since code reading it as a C string would see a
    // shorter id.
    if (id == nullptr || std::memchr(id, 0, id_len) != nullptr) return -1;
    cert.key_id.assign(reinterpret_cast<const char*>(id), id_len);
    if ((principals = wire_get_string_ptr(b, &principals_len)) == nullptr ||
        wire_get_u64_checked(b, &cert.valid_after) != 0 || wire_get_u64_checked(b, &cert.valid_before) != 0 ||
        (critical = wire_get_string_ptr(b, &critical_len)) == nullptr)
        return -1;
    if (v00) {
        if (wire_get_string_ptr(b, nullptr) == nullptr)  // nonce
            return -1;
    } else if ((extensions = wire_get_string_ptr(b, &extensions_len)) == nullptr) {
        return -1;
    }
    if (wire_get_string_ptr(b, nullptr) == nullptr ||  // reserved
        (sigkey = wire_get_string_ptr(b, &sigkey_len)) == nullptr)
        return -1;
    // The signature covers everything ahead of itself, so this must be computed after the
    // authority key is read and before the signature is: with 271 of 1000 bytes unread, the first
    // 729 are signed.
    std::size_t signed_len = len - wire_len(b);
    const uint8_t* sig = wire_get_string_ptr(b, &sig_len);
    if (sig == nullptr || (cert.cert_type != 1 && cert.cert_type != 2)) return -1;
    cert.principals.clear();
    if (!walk_strings(principals, principals_len, false, &cert.principals)) return -1;
    wire_clear(cert.critical);
    // The options are kept as raw bytes; the walk only proves that they split into complete pairs.
    wire_append(cert.critical, critical, critical_len);
    if (!walk_strings(critical, critical_len, true, nullptr)) return -1;
    wire_clear(cert.extensions);
    if (extensions != nullptr) {
        wire_append(cert.extensions, extensions, extensions_len);
        if (!walk_strings(extensions, extensions_len, true, nullptr)) return -1;
    }
    // The authority's key must be a plain key. Its name is checked before it is decoded, so a
    // certificate signed by a certificate signed by a certificate... is refused at the first
    // level instead of being unpacked level by level (each level copying the rest of the blob).
    SshBuffer kb;
    wire_init(kb);
    wire_append(kb, sigkey, sigkey_len);
    std::string ca_name;
    if (wire_get_cstring(kb, ca_name) != 0 || skey_is_cert_type(skey_type_from_name(ca_name))) return -1;
    // This nests one level at most, because the name check above keeps the inner call from
    // reaching skey_cert_parse.
    cert.signature_key = skey_from_blob(c, sigkey, sigkey_len);
    // An authority key with an unknown name comes back non-null, hence the range test on top of
    // the null test.
    if (!cert.signature_key || cert.signature_key->type < SKEY_RSA || cert.signature_key->type > SKEY_ECDSA) return -1;
    // A certificate authority signs with the RSA form its signature names; the connection's
    // own form is restored afterwards.
    int variant = c.compat.rsa_variant;
    SshBuffer sb;
    wire_init(sb);
    wire_append(sb, sig, sig_len);
    std::string alg;
    // "rsa-sha2-256" selects SSH_RSA_SHA256, while any name other than the two listed, such as
    // "ssh-rsa", selects SSH_RSA_SHA1. If no name can be read, the variant stays as it was.
    if (wire_get_cstring(sb, alg) == 0)
        c.compat.rsa_variant = alg == "rsa-sha2-512"   ? SSH_RSA_SHA512
                               : alg == "rsa-sha2-256" ? SSH_RSA_SHA256
                                                       : SSH_RSA_SHA1;
    // No return may be added between changing the variant and restoring it, or the connection
    // would go on with the authority's form.
    int r = key_verify(c, *cert.signature_key, sig, sig_len, blob, signed_len);
    c.compat.rsa_variant = variant;
    // Only a result of 1 counts as verified; anything else becomes -1.
    return r == 1 ? 0 : -1;
}

}  // namespace ssh
