// Verification of SSH signature blobs (RSA in its three forms, DSA, ECDSA).
#include <cstring>

#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include "ssh/ssh_key.h"

namespace {

// Lets the early returns in the functions below release the OpenSSL context without a call of
// their own.
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Digest of the data with the named digest; false when the digest is not available.
bool digest_of(const char* md_name, const uint8_t* data, std::size_t len, uint8_t* out, unsigned* out_len) {
    EVP_MD* md = EVP_MD_fetch(nullptr, md_name, nullptr);
    // EVP_Digest can write up to EVP_MAX_MD_SIZE bytes, so callers must pass a buffer of that
    // size.
    bool ok = md != nullptr && EVP_Digest(data, len, out, out_len, md, nullptr) == 1;
    EVP_MD_free(md);
    if (!ok) ERR_clear_error();
    return ok;
}

// Reads the algorithm name and the signature string of a signature blob, refusing trailing bytes
// unless the caller asks about them. *name_read tells whether at least the name could be read.
bool split_blob(const uint8_t* sig, std::size_t sig_len, std::string& name, const uint8_t*& value,
                std::size_t& value_len, bool* trailing = nullptr, bool* name_read = nullptr) {
    SshBuffer b;
    wire_init(b);
    wire_append(b, sig, sig_len);
    if (wire_get_cstring(b, name) != 0) return false;
    if (name_read != nullptr) *name_read = true;
    const uint8_t* p = wire_get_string_ptr(b, &value_len);
    if (p == nullptr) return false;
    // The buffer b ends with this function, so the result has to point into sig instead. After the
    // read, b.offset is just past the value: for "ssh-dss" with 40 bytes it is 4 + 7 + 4 + 40 =
    // 55, and the value starts at 55 - 40 = 15. The caller's blob must outlive the pointer.
    value = sig + (b.offset - value_len);  // the same bytes inside the caller's blob
    if (trailing != nullptr) *trailing = wire_len(b) != 0;
    return wire_len(b) == 0 || trailing != nullptr;
}

// Verifies a DER signature over a digest with the key.
int verify_digest(EVP_PKEY* pkey, const EVP_MD* md, const uint8_t* der, std::size_t der_len, const uint8_t* digest,
                  std::size_t digest_len) {
    // Returns 1 for a match, 0 for a signature that does not match and -1 when the check could not
    // be carried out. The OpenSSL error queue is emptied on each path, so a refused signature
    // leaves no stale entries for later calls.
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
        ERR_clear_error();
        return -1;
    }
    int r = EVP_PKEY_verify(ctx.get(), der, der_len, digest, digest_len);
    ERR_clear_error();
    return r == 1 ? 1 : (r == 0 ? 0 : -1);
}

// Digests the data and verifies a DER signature (DSA or ECDSA) over it; frees der.
int verify_der(EVP_PKEY* pkey, const char* md_name, unsigned char* der, int der_len, const uint8_t* data,
               std::size_t data_len) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digest_len = 0;
    int result = -1;
    // verify_digest needs the digest as an object, to tell OpenSSL which one was used, while
    // digest_of fetches its own by name.
    EVP_MD* md = EVP_MD_fetch(nullptr, md_name, nullptr);
    // A der_len of 0 or less means that the encoding step in the caller failed; the result then
    // stays -1, and der is still freed below.
    if (der_len > 0 && md != nullptr && digest_of(md_name, data, data_len, digest, &digest_len))
        result = verify_digest(pkey, md, der, static_cast<std::size_t>(der_len), digest, digest_len);
    EVP_MD_free(md);
    OPENSSL_free(der);
    std::memset(digest, 0x64, sizeof digest);
    return result;
}

// The four prefixes are the bytes expected in front of the digest once the RSA padding is removed.
// sig_rsa_verify_digestinfo compares them byte for byte and also uses their sizes in its length
// check.
const uint8_t PREFIX_MD5[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                              0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const uint8_t PREFIX_SHA1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                               0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
const uint8_t PREFIX_SHA256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const uint8_t PREFIX_SHA512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

}  // namespace

// Chooses the check by key type; certificate types share the function of their plain type. Only a
// result of 1 means that the signature matches: 0 and -1 are both refusals, so a caller must not
// test for nonzero.
int key_verify(SshCompatState& compat, const SshKey& key, const uint8_t* sig, std::size_t sig_len, const uint8_t* data,
               std::size_t data_len) {
    if (sig_len == 0) return -1;
    switch (key.type) {
        case SKEY_RSA:
        case SKEY_RSA_CERT:
        case SKEY_RSA_CERT_V00: return sig_rsa_verify(compat, key, sig, sig_len, data, data_len);
        case SKEY_ECDSA:
        case SKEY_ECDSA_CERT: return sig_ecdsa_verify(compat, key, sig, sig_len, data, data_len);
        case SKEY_DSA:
        case SKEY_DSA_CERT:
        case SKEY_DSA_CERT_V00: return sig_dss_verify(compat, key, sig, sig_len, data, data_len);
        default: compat.error = ssh_format("key_verify: invalid key type %d", key.type); return -1;
    }
}

// Recovers the padded content of the signature with the public key and compares it with the
// expected prefix and digest. Returns 1 for a match and 0 for everything else, including an
// unknown digest or an OpenSSL failure.
int sig_rsa_verify_digestinfo(int digest_nid, const uint8_t* digest, std::size_t digest_len, const uint8_t* sig,
                              std::size_t sig_len, EVP_PKEY* pkey) {
    const uint8_t* prefix = nullptr;
    std::size_t prefix_len = 0, want_len = 0;
    switch (digest_nid) {
        case NID_md5: prefix = PREFIX_MD5, prefix_len = sizeof PREFIX_MD5, want_len = 16; break;
        case NID_sha1: prefix = PREFIX_SHA1, prefix_len = sizeof PREFIX_SHA1, want_len = 20; break;
        case NID_sha256: prefix = PREFIX_SHA256, prefix_len = sizeof PREFIX_SHA256, want_len = 32; break;
        case NID_sha512: prefix = PREFIX_SHA512, prefix_len = sizeof PREFIX_SHA512, want_len = 64; break;
        default: return 0;
    }
    std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(pkey));
    if (digest_len != want_len || sig_len == 0 || sig_len > k) return 0;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    SshBytes out(k);
    std::size_t out_len = k;
    // No signature digest is set on the context, so OpenSSL removes only the PKCS#1 padding and
    // hands back prefix and digest together for the comparison below.
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_verify_recover(ctx.get(), out.data(), &out_len, sig, sig_len) != 1) {
        ERR_clear_error();
        return 0;
    }
    // The length must match exactly, for SHA-1 15 + 20 = 35 bytes. This rules out extra bytes
    // after the digest and keeps both comparisons within the recovered data.
    if (out_len != prefix_len + digest_len) return 0;
    // Joined with | rather than ||, so the digest is compared even when the prefix already
    // differs.
    int bad =
        ssh_ct_compare(out.data(), prefix, prefix_len) | ssh_ct_compare(out.data() + prefix_len, digest, digest_len);
    return bad == 0 ? 1 : 0;
}

int sig_rsa_verify(SshCompatState& compat, const SshKey& key, const uint8_t* sig, std::size_t sig_len,
                   const uint8_t* data, std::size_t data_len) {
    if (skey_plain_type(key.type) != SKEY_RSA || key.pkey == nullptr) return -1;
    if (EVP_PKEY_get_bits(key.pkey) < SKEY_RSA_MIN_BITS) return -1;
    static const char* const NAMES[] = {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"};
    // An rsa_variant outside the known range falls back to 0, which is "ssh-rsa". The variant is
    // also the index into NAMES, so that order has to follow the SSH_RSA_* constants.
    int variant = compat.rsa_variant >= SSH_RSA_SHA1 && compat.rsa_variant <= SSH_RSA_SHA512 ? compat.rsa_variant : 0;
    std::string name;
    const uint8_t* value = nullptr;
    std::size_t value_len = 0;
    // The name in the blob must be the one for the variant in compat. With SSH_RSA_SHA256 set, a
    // blob named "rsa-sha2-512" is refused even if its signature would match.
    if (!split_blob(sig, sig_len, name, value, value_len) || name != NAMES[variant]) return -1;
    std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(key.pkey));
    // Must come before the copy below, where k - value_len would otherwise wrap around. For a
    // 2048-bit key k is 256, and a value of 255 bytes is copied to offset 1 behind one zero byte.
    if (value_len > k) return -1;
    // A signature value shorter than the modulus lost leading zero bytes: put them back.
    SshBytes block(k, 0);
    if (value_len != 0) std::memcpy(block.data() + (k - value_len), value, value_len);
    // md and nid are chosen by the same conditions and must stay in step: one selects the digest
    // that is computed, the other the prefix and length it is checked against. MD5 applies only to
    // the "ssh-rsa" variant, when the compat flag is set.
    const char* md = variant == SSH_RSA_SHA512             ? "SHA512"
                     : variant == SSH_RSA_SHA256           ? "SHA256"
                     : (compat.flags & SSH_COMPAT_RSA_MD5) ? "MD5"
                                                           : "SHA1";
    int nid = variant == SSH_RSA_SHA512             ? NID_sha512
              : variant == SSH_RSA_SHA256           ? NID_sha256
              : (compat.flags & SSH_COMPAT_RSA_MD5) ? NID_md5
                                                    : NID_sha1;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digest_len = 0;
    if (!digest_of(md, data, data_len, digest, &digest_len)) return -1;
    int r = sig_rsa_verify_digestinfo(nid, digest, digest_len, block.data(), k, key.pkey);
    ssh_cleanse(digest, sizeof digest);
    return r;
}

int sig_dss_verify(SshCompatState& compat, const SshKey& key, const uint8_t* sig, std::size_t sig_len,
                   const uint8_t* data, std::size_t data_len) {
    if (skey_plain_type(key.type) != SKEY_DSA || key.pkey == nullptr) return -1;
    const uint8_t* value = sig;
    std::size_t value_len = sig_len;
    // With the compat flag set, the blob is just the 40 signature bytes, without algorithm name or
    // length fields, so value keeps pointing at the start of sig.
    if ((compat.flags & SSH_COMPAT_DSA_BARE_SIG) == 0) {
        std::string name;
        if (!split_blob(sig, sig_len, name, value, value_len) || name != "ssh-dss") return -1;
    }
    // The value is r and s as two unsigned big-endian numbers of 20 bytes each, with no lengths of
    // their own.
    if (value_len != 40) return -1;
    DSA_SIG* ds = DSA_SIG_new();
    BIGNUM* r = BN_bin2bn(value, 20, nullptr);
    BIGNUM* s = BN_bin2bn(value + 20, 20, nullptr);
    // DSA_SIG_set0 takes ownership of r and s only when it succeeds. On this failure path they are
    // still ours and are freed one by one; the free functions accept null.
    if (ds == nullptr || r == nullptr || s == nullptr || DSA_SIG_set0(ds, r, s) != 1) {
        DSA_SIG_free(ds);
        BN_free(r);
        BN_free(s);
        return -1;
    }
    unsigned char* der = nullptr;
    // OpenSSL verifies DSA signatures in DER form, so r and s are encoded again. verify_der frees
    // the encoding.
    int der_len = i2d_DSA_SIG(ds, &der);
    DSA_SIG_free(ds);
    return verify_der(key.pkey, "SHA1", der, der_len, data, data_len);
}

int sig_ecdsa_verify(SshCompatState& compat, const SshKey& key, const uint8_t* sig, std::size_t sig_len,
                     const uint8_t* data, std::size_t data_len) {
    if (skey_plain_type(key.type) != SKEY_ECDSA || key.pkey == nullptr) {
        compat.error = "Verify: No ECDSA key";
        return -1;
    }
    // The digest follows the curve, as RFC 5656 lays down: SHA-384 for the 384-bit curve, SHA-512
    // for the 521-bit curve and SHA-256 otherwise.
    const char* md_name = key.curve == NID_secp384r1 ? "SHA384" : key.curve == NID_secp521r1 ? "SHA512" : "SHA256";
    std::string name;
    const uint8_t* value = nullptr;
    std::size_t value_len = 0;
    bool trailing = false;
    bool name_read = false;
    // Asking for the trailing flag makes split_blob accept extra bytes, so they can be refused
    // below with an error text of their own.
    bool read = split_blob(sig, sig_len, name, value, value_len, &trailing, &name_read);
    // The algorithm name is judged as soon as it could be read, before the signature string.
    if (name_read && name != skey_ssh_name_plain(key)) {
        compat.error = "Verify ECDSA: Cannot handle type";
        return -1;
    }
    if (!read) return -1;
    if (trailing) {
        compat.error = "Verify ECDSA: remaining bytes in signature";
        return -1;
    }
    ECDSA_SIG* es = ECDSA_SIG_new();
    if (es == nullptr) {
        compat.error = "Verify ECDSA fatal: ECDSA SIG new creation failed";
        return -1;
    }
    BIGNUM* r = BN_new();
    BIGNUM* s = BN_new();
    if (r == nullptr || s == nullptr) {
        compat.error = "Verify ECDSA fatal: BN new creation failed";
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(es);
        return -1;
    }
    SshBuffer b;
    wire_init(b);
    // The signature string holds r and s as two SSH integers, each with its own length, unlike the
    // fixed halves of DSA.
    wire_append(b, value, value_len);
    bool read_ok = wire_get_bignum2(b, r) == 0 && wire_get_bignum2(b, s) == 0;
    bool rest = wire_len(b) != 0;
    // Done before the read results are judged: es owns r and s from here on, so freeing es is
    // enough on both paths that follow.
    ECDSA_SIG_set0(es, r, s);
    if (!read_ok || rest) {
        if (read_ok) compat.error = "Verify ECDSA: there are remaining bytes in sig blob";
        ECDSA_SIG_free(es);
        return -1;
    }
    unsigned char* der = nullptr;
    int der_len = i2d_ECDSA_SIG(es, &der);
    ECDSA_SIG_free(es);
    return verify_der(key.pkey, md_name, der, der_len, data, data_len);
}
