#include "ssh/crypto/ssh_private_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include "platform/regular_file.h"
#include "ssh/crypto/ssh_key.h"
#include "ssh/transport/ssh_compat.h"

namespace ssh {

namespace {

struct PassState {
    const SshSecret* passphrase;
    bool asked = false;
};

int pass_cb(char* buf, int size, int, void* user) {
    auto* st = static_cast<PassState*>(user);
    st->asked = true;
    const std::string& p = st->passphrase->str();
    if (p.empty() || p.size() > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buf, p.data(), p.size());
    return static_cast<int>(p.size());
}

bool contains(const SshBytes& bytes, const char* text) {
    std::string_view hay(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return hay.find(text) != std::string_view::npos;
}

// Whether a key file in OpenSSH's own format holds an ed25519 key: its public part, which is never
// encrypted, names the key type.
bool openssh_ed25519(const SshBytes& bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    size_t from = text.find(begin);
    size_t to = text.find("-----END OPENSSH PRIVATE KEY-----");
    if (from == std::string_view::npos || to == std::string_view::npos || to < from) return false;
    std::string body;
    for (char ch : text.substr(from + begin.size(), to - from - begin.size()))
        if (ch != '\n' && ch != '\r' && ch != ' ' && ch != '\t') body += ch;
    if (body.empty() || body.size() % 4 != 0) return false;
    std::string decoded(body.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
    return n > 0 && decoded.find("ssh-ed25519") != std::string::npos;
}

std::string ed25519_refused(const std::string& path) {
    return path + " is an ed25519 key; ed25519 user keys are not supported: use an RSA, DSA or ECDSA (NIST P-256, "
                  "P-384 or P-521) key in PEM form";
}

int read_file(const std::string& path, SshBytes& out, std::string* error) {
    // A key file the user named: by the link rule, and only a regular file.
    int fd = regular_file_open_read(path, error);
    if (fd < 0) return -1;
    // Sized by the file, with one byte more to see its end; grown when it holds more than it said.
    struct stat st {};
    const std::size_t said = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    out.resize(std::min(said, SSH_KEY_FILE_MAX));
    std::size_t have = 0;
    for (;;) {
        ssize_t n = read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = path + ": " + std::strerror(errno);
            close(fd);
            return -1;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
        if (have == out.size() && have < SSH_KEY_FILE_MAX) {
            out.resize(std::min(have * 2, SSH_KEY_FILE_MAX));
        } else if (have == out.size()) {
            *error = path + ": the file is too large for a key";
            close(fd);
            return -1;
        }
    }
    close(fd);
    out.resize(have);
    return 0;
}

BnPtr bn_param(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return nullptr;
    return BnPtr(bn);
}

}  // namespace

int pkey_load_pem(SshPrivateKey& key, const std::string& path, const SshSecret& passphrase, std::string* error) {
    SshBytes bytes;
    if (read_file(path, bytes, error) != 0) return -1;
    if (openssh_ed25519(bytes)) {
        *error = ed25519_refused(path);
        return -1;
    }
    if (contains(bytes, "-----BEGIN OPENSSH PRIVATE KEY-----")) {
        *error = path + " is in OpenSSH's own key format; a PEM private key is needed (ssh-keygen -p -m PEM -f " +
                 path + " rewrites a copy in PEM form)";
        return -1;
    }
    if (contains(bytes, "PuTTY-User-Key-File")) {
        *error = path + " is a PuTTY key file; a PEM private key is needed";
        return -1;
    }
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    PassState st{&passphrase};
    EVP_PKEY* raw = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, pass_cb, &st) : nullptr;
    BIO_free(bio);
    ERR_clear_error();
    if (raw == nullptr) {
        if (st.asked && passphrase.empty())
            *error = path + ": the key is encrypted and no passphrase was given";
        else if (st.asked)
            *error = path + ": wrong passphrase";
        else
            *error = path + ": not a PEM private key";
        return -1;
    }
    key.pkey.reset(raw);
    switch (EVP_PKEY_get_base_id(raw)) {
        case EVP_PKEY_RSA: {
            key.type = SKEY_RSA;
            PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr));
            if (!ctx || EVP_PKEY_check(ctx.get()) != 1) {
                ERR_clear_error();
                *error = path + ": the RSA key fails its consistency check";
                return -1;
            }
            break;
        }
        case EVP_PKEY_DSA: key.type = SKEY_DSA; break;
        case EVP_PKEY_EC: {
            char group[64] = "";
            std::size_t n = 0;
            key.type = SKEY_ECDSA;
            if (EVP_PKEY_get_utf8_string_param(raw, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &n) == 1)
                key.curve = OBJ_sn2nid(group);
            if (key.curve != NID_X9_62_prime256v1 && key.curve != NID_secp384r1 && key.curve != NID_secp521r1) {
                *error = path + ": the EC key is not on NIST P-256, P-384 or P-521";
                return -1;
            }
            break;
        }
        case EVP_PKEY_ED25519: *error = ed25519_refused(path); return -1;
        default: *error = path + ": the key is not an RSA, DSA or ECDSA key"; return -1;
    }
    return 0;
}

const char* pkey_ssh_name(const SshPrivateKey& key) { return skey_ssh_name(key.curve, key.type); }

int pkey_public_blob(const SshPrivateKey& key, SshBuffer& out) {
    EVP_PKEY* k = key.pkey.get();
    if (k == nullptr) return -1;
    wire_put_cstring(out, pkey_ssh_name(key));
    if (key.type == SKEY_RSA) {
        BnPtr e = bn_param(k, OSSL_PKEY_PARAM_RSA_E), n = bn_param(k, OSSL_PKEY_PARAM_RSA_N);
        return e && n && wire_put_bignum2(out, e.get()) == 0 && wire_put_bignum2(out, n.get()) == 0 ? 0 : -1;
    }
    if (key.type == SKEY_DSA) {
        BnPtr p = bn_param(k, OSSL_PKEY_PARAM_FFC_P), q = bn_param(k, OSSL_PKEY_PARAM_FFC_Q),
              g = bn_param(k, OSSL_PKEY_PARAM_FFC_G), y = bn_param(k, OSSL_PKEY_PARAM_PUB_KEY);
        return p && q && g && y && wire_put_bignum2(out, p.get()) == 0 && wire_put_bignum2(out, q.get()) == 0 &&
                       wire_put_bignum2(out, g.get()) == 0 && wire_put_bignum2(out, y.get()) == 0
                   ? 0
                   : -1;
    }
    const char* curve = key.curve == NID_X9_62_prime256v1 ? "nistp256"
                        : key.curve == NID_secp384r1      ? "nistp384"
                                                          : "nistp521";
    wire_put_cstring(out, curve);
    uint8_t octets[WIRE_MAX_ECPOINT];
    std::size_t n = 0;
    EcGroupPtr group(EC_GROUP_new_by_curve_name(key.curve));
    EcPointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
    if (!point || EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, octets, sizeof octets, &n) != 1 ||
        EC_POINT_oct2point(group.get(), point.get(), octets, n, nullptr) != 1) {
        ERR_clear_error();
        return -1;
    }
    return wire_put_ecpoint(out, group.get(), point.get());
}

int pkey_sign(const SshPrivateKey& key, std::string_view algorithm, uint32_t compat_flags, const uint8_t* data,
              std::size_t len, SshBuffer& out) {
    const char* md = nullptr;
    if (key.type == SKEY_RSA) {
        md = algorithm == "rsa-sha2-512"                ? "SHA512"
             : algorithm == "rsa-sha2-256"              ? "SHA256"
             : (compat_flags & SSH_COMPAT_RSA_MD5) != 0 ? "MD5"
                                                        : "SHA1";
        if (algorithm != "rsa-sha2-512" && algorithm != "rsa-sha2-256" && algorithm != "ssh-rsa") return -1;
    } else if (key.type == SKEY_DSA) {
        md = "SHA1";
    } else {
        md = key.curve == NID_secp384r1 ? "SHA384" : key.curve == NID_secp521r1 ? "SHA512" : "SHA256";
    }
    MdPtr digest(EVP_MD_fetch(nullptr, md, nullptr));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::size_t sig_len = 0;
    if (!digest || !ctx ||
        EVP_DigestSignInit_ex(ctx.get(), nullptr, md, nullptr, nullptr, key.pkey.get(), nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &sig_len, data, len) != 1) {
        ERR_clear_error();
        return -1;
    }
    SshBytes sig(sig_len);
    if (EVP_DigestSign(ctx.get(), sig.data(), &sig_len, data, len) != 1) {
        ERR_clear_error();
        return -1;
    }
    sig.resize(sig_len);
    if (key.type == SKEY_RSA) {
        std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(key.pkey.get()));
        if (sig.size() > k) return -1;
        sig.insert(sig.begin(), k - sig.size(), 0);  // left-padded to the modulus length
        wire_put_cstring(out, algorithm);
        wire_put_string(out, sig.data(), sig.size());
        return wire_ok(out) ? 0 : -1;
    }
    const uint8_t* p = sig.data();
    if (key.type == SKEY_DSA) {
        DsaSigPtr ds(d2i_DSA_SIG(nullptr, &p, static_cast<long>(sig.size())));
        const BIGNUM *r = nullptr, *s = nullptr;
        if (ds) DSA_SIG_get0(ds.get(), &r, &s);
        uint8_t rs[40];
        if (!ds || BN_num_bytes(r) > 20 || BN_num_bytes(s) > 20 || BN_bn2binpad(r, rs, 20) != 20 ||
            BN_bn2binpad(s, rs + 20, 20) != 20)
            return -1;
        if (compat_flags & SSH_COMPAT_DSA_BARE_SIG) {
            wire_append(out, rs, sizeof rs);
        } else {
            wire_put_cstring(out, "ssh-dss");
            wire_put_string(out, rs, sizeof rs);
        }
        ssh_cleanse(rs, sizeof rs);
        return wire_ok(out) ? 0 : -1;
    }
    EcdsaSigPtr es(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())));
    if (!es) return -1;
    SshBuffer inner;
    wire_init(inner);
    if (wire_put_bignum2(inner, ECDSA_SIG_get0_r(es.get())) != 0 ||
        wire_put_bignum2(inner, ECDSA_SIG_get0_s(es.get())) != 0)
        return -1;
    wire_put_cstring(out, pkey_ssh_name(key));
    wire_put_string(out, wire_ptr(inner), wire_len(inner));
    return wire_ok(out) ? 0 : -1;
}

}  // namespace ssh
