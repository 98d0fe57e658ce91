// Verification of SSH signature blobs (RSA in its three forms, DSA, ECDSA).
#include <cstring>

#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include "ssh/transport/ssh_connection.h"
#include "ssh/crypto/ssh_key.h"

namespace ssh {

namespace {

// Digest of the data with the named digest; false when the digest is not available.
bool digest_of(const char* md_name, const uint8_t* data, std::size_t len, uint8_t* out, unsigned* out_len) {
    MdPtr md(EVP_MD_fetch(nullptr, md_name, nullptr));
    bool ok = md && EVP_Digest(data, len, out, out_len, md.get(), nullptr) == 1;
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
    value = sig + (b.offset - value_len);  // the same bytes inside the caller's blob
    if (trailing != nullptr) *trailing = wire_len(b) != 0;
    return wire_len(b) == 0 || trailing != nullptr;
}

// Verifies a DER signature over a digest with the key.
int verify_digest(EVP_PKEY* pkey, const EVP_MD* md, const uint8_t* der, std::size_t der_len, const uint8_t* digest,
                  std::size_t digest_len) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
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
    MdPtr md(EVP_MD_fetch(nullptr, md_name, nullptr));
    if (der_len > 0 && md && digest_of(md_name, data, data_len, digest, &digest_len))
        result = verify_digest(pkey, md.get(), der, static_cast<std::size_t>(der_len), digest, digest_len);
    OPENSSL_free(der);
    std::memset(digest, 0x64, sizeof digest);
    return result;
}

const uint8_t PREFIX_MD5[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                              0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const uint8_t PREFIX_SHA1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                               0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
const uint8_t PREFIX_SHA256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const uint8_t PREFIX_SHA512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

}  // namespace

int key_verify(SshConnection& c, const SshKey& key, const uint8_t* sig, std::size_t sig_len, const uint8_t* data,
               std::size_t data_len) {
    if (sig_len == 0) return -1;
    switch (key.type) {
        case SKEY_RSA:
        case SKEY_RSA_CERT:
        case SKEY_RSA_CERT_V00: return sig_rsa_verify(c, key, sig, sig_len, data, data_len);
        case SKEY_ECDSA:
        case SKEY_ECDSA_CERT: return sig_ecdsa_verify(c, key, sig, sig_len, data, data_len);
        case SKEY_DSA:
        case SKEY_DSA_CERT:
        case SKEY_DSA_CERT_V00: return sig_dss_verify(c, key, sig, sig_len, data, data_len);
        default: c.error.set(SshErrc::bad_key, ssh_format("key_verify: invalid key type %d", key.type)); return -1;
    }
}

int sig_rsa_verify_digestinfo(EVP_PKEY* pkey, int digest_nid, const uint8_t* digest, std::size_t digest_len,
                              const uint8_t* sig, std::size_t sig_len) {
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
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    SshBytes out(k);
    std::size_t out_len = k;
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_verify_recover(ctx.get(), out.data(), &out_len, sig, sig_len) != 1) {
        ERR_clear_error();
        return 0;
    }
    if (out_len != prefix_len + digest_len) return 0;
    int bad =
        ssh_ct_compare(out.data(), prefix, prefix_len) | ssh_ct_compare(out.data() + prefix_len, digest, digest_len);
    return bad == 0 ? 1 : 0;
}

int sig_rsa_verify(SshConnection& c, const SshKey& key, const uint8_t* sig, std::size_t sig_len, const uint8_t* data,
                   std::size_t data_len) {
    if (skey_plain_type(key.type) != SKEY_RSA || !key.pkey) return -1;
    if (EVP_PKEY_get_bits(key.pkey.get()) < SKEY_RSA_MIN_BITS) return -1;
    const SshCompatState& compat = c.compat;
    static const char* const NAMES[] = {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"};
    int variant = compat.rsa_variant >= SSH_RSA_SHA1 && compat.rsa_variant <= SSH_RSA_SHA512 ? compat.rsa_variant : 0;
    std::string name;
    const uint8_t* value = nullptr;
    std::size_t value_len = 0;
    if (!split_blob(sig, sig_len, name, value, value_len) || name != NAMES[variant]) return -1;
    std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(key.pkey.get()));
    if (value_len > k) return -1;
    // A signature value shorter than the modulus lost leading zero bytes: put them back.
    SshBytes block(k, 0);
    if (value_len != 0) std::memcpy(block.data() + (k - value_len), value, value_len);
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
    int r = sig_rsa_verify_digestinfo(key.pkey.get(), nid, digest, digest_len, block.data(), k);
    ssh_cleanse(digest, sizeof digest);
    return r;
}

int sig_dss_verify(SshConnection& c, const SshKey& key, const uint8_t* sig, std::size_t sig_len, const uint8_t* data,
                   std::size_t data_len) {
    if (skey_plain_type(key.type) != SKEY_DSA || !key.pkey) return -1;
    const uint8_t* value = sig;
    std::size_t value_len = sig_len;
    if ((c.compat.flags & SSH_COMPAT_DSA_BARE_SIG) == 0) {
        std::string name;
        if (!split_blob(sig, sig_len, name, value, value_len) || name != "ssh-dss") return -1;
    }
    if (value_len != 40) return -1;
    DsaSigPtr ds(DSA_SIG_new());
    BnPtr r(BN_bin2bn(value, 20, nullptr));
    BnPtr s(BN_bin2bn(value + 20, 20, nullptr));
    if (!ds || !r || !s || DSA_SIG_set0(ds.get(), r.get(), s.get()) != 1) return -1;
    (void)r.release();  // owned by the signature now
    (void)s.release();
    unsigned char* der = nullptr;
    int der_len = i2d_DSA_SIG(ds.get(), &der);
    return verify_der(key.pkey.get(), "SHA1", der, der_len, data, data_len);
}

int sig_ecdsa_verify(SshConnection& c, const SshKey& key, const uint8_t* sig, std::size_t sig_len, const uint8_t* data,
                     std::size_t data_len) {
    if (skey_plain_type(key.type) != SKEY_ECDSA || !key.pkey) {
        c.error.set(SshErrc::bad_key, "Verify: No ECDSA key");
        return -1;
    }
    const char* md_name = key.curve == NID_secp384r1 ? "SHA384" : key.curve == NID_secp521r1 ? "SHA512" : "SHA256";
    std::string name;
    const uint8_t* value = nullptr;
    std::size_t value_len = 0;
    bool trailing = false;
    bool name_read = false;
    bool read = split_blob(sig, sig_len, name, value, value_len, &trailing, &name_read);
    // The algorithm name is judged as soon as it could be read, before the signature string.
    if (name_read && name != skey_ssh_name_plain(key)) {
        c.error.set(SshErrc::bad_key, "Verify ECDSA: Cannot handle type");
        return -1;
    }
    if (!read) return -1;
    if (trailing) {
        c.error.set(SshErrc::bad_key, "Verify ECDSA: remaining bytes in signature");
        return -1;
    }
    EcdsaSigPtr es(ECDSA_SIG_new());
    if (!es) {
        c.error.set(SshErrc::bad_key, "Verify ECDSA fatal: ECDSA SIG new creation failed");
        return -1;
    }
    BnPtr r(BN_new());
    BnPtr s(BN_new());
    if (!r || !s) {
        c.error.set(SshErrc::bad_key, "Verify ECDSA fatal: BN new creation failed");
        return -1;
    }
    SshBuffer b;
    wire_init(b);
    wire_append(b, value, value_len);
    bool read_ok = wire_get_bignum2(b, r.get()) == 0 && wire_get_bignum2(b, s.get()) == 0;
    bool rest = wire_len(b) != 0;
    if (!read_ok || rest) {
        if (read_ok) c.error.set(SshErrc::bad_key, "Verify ECDSA: there are remaining bytes in sig blob");
        return -1;
    }
    if (ECDSA_SIG_set0(es.get(), r.get(), s.get()) != 1) return -1;
    (void)r.release();  // owned by the signature now
    (void)s.release();
    unsigned char* der = nullptr;
    int der_len = i2d_ECDSA_SIG(es.get(), &der);
    return verify_der(key.pkey.get(), md_name, der, der_len, data, data_len);
}

}  // namespace ssh
