// Keys and signatures made by ssh-keygen, dropbearkey and the openssl command line, decoded and
// verified by the key module.
#include "ssh/crypto/ssh_key.h"
#include "ssh/transport/ssh_connection.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>

#include "../hex.h"
#include "support/temp_dir.h"

namespace {

using namespace ssh;
using testsupport::TempDir;
using Bytes = std::vector<uint8_t>;

// Whitespace is dropped first, so text broken over several lines decodes as one block.
// EVP_DecodeBlock counts padding as decoded zero bytes, so one byte per trailing '=' is cut off
// again: "AQ==" decodes to 3 bytes, has 2 pads and yields the single byte 1.
Bytes b64(const std::string& text) {
    std::string t;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) t += c;
    Bytes out(t.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
    EXPECT_GE(n, 0);
    std::size_t pad = 0;
    while (pad < t.size() && t[t.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// The blob of a one-line public key file ("type base64 comment").
Bytes pub_blob(const std::string& line) {
    std::istringstream in(line);
    std::string type, data;
    in >> type >> data;
    return b64(data);
}

// Status starts at -1, so a run that never sets it counts as a failure too. A failed program marks
// the test as failed but does not stop it; the output is returned either way.
std::string run(const std::string& prog, std::initializer_list<std::string> args) {
    int status = -1;
    std::string out = testsupport::run_output(prog, args, &status);
    EXPECT_EQ(status, 0) << prog;
    return out;
}

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Appends an SSH string: a four-byte big-endian length, then the bytes. "xyz" becomes 0 0 0 3 'x'
// 'y' 'z', and an empty value is just four zero bytes.
void put_string(Bytes& out, const Bytes& s) {
    uint8_t len[4];
    ssh_poke_u32(len, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), s.begin(), s.end());
}

// A signature on the wire is two strings, the algorithm name and the value. For "ssh-dss" with a
// 40-byte value that makes 4 + 7 + 4 + 40 = 55 bytes.
Bytes sig_blob(const std::string& name, const Bytes& value) {
    Bytes out;
    put_string(out, str(name));
    put_string(out, value);
    return out;
}

// The buffer starts at the largest digest size OpenSSL has and is cut to what the digest really
// wrote, such as 32 bytes for SHA256.
Bytes digest(const char* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_get_digestbyname(md), nullptr);
    out.resize(n);
    return out;
}

// What an "ssh-keygen -Y sign" signature file holds, and the bytes its signature covers.
struct SshSig {
    Bytes public_key;
    // Still in the name-and-value form of sig_blob, which is what key_verify takes.
    Bytes signature;
    // Not stored in the signature file: parse_sshsig rebuilds it from the other fields and the
    // message.
    Bytes signed_data;
};

// Takes the armor lines off, decodes the rest and splits it into fields. Nothing is verified here.
// The message only enters through its digest in signed_data, so a caller can pass a different
// message to get well-formed data that the signature does not cover.
SshSig parse_sshsig(const std::string& armored, const Bytes& message) {
    std::string body;
    std::istringstream in(armored);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("-----", 0) != 0) body += line;
    Bytes raw = b64(body);
    SshBuffer b;
    wire_init(b);
    wire_append(b, raw.data(), raw.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire_ptr(b)), 6), "SSHSIG");
    EXPECT_EQ(wire_consume(b, 6), 0);
    // The format version is read only to get past it; its value is not checked.
    wire_get_u32(b);
    // A string that cannot be read is recorded as a failure and replaced by an empty one, so the
    // remaining fields can still be read without touching a null pointer.
    auto get_string = [&b] {
        std::size_t n = 0;
        const uint8_t* p = wire_get_string_ptr(b, &n);
        EXPECT_NE(p, nullptr);
        return p != nullptr ? Bytes(p, p + n) : Bytes();
    };
    // Declarators in one declaration are initialized from left to right, so these calls read the
    // fields in wire order. Reordering the names would mix up the fields.
    const Bytes pk = get_string(), ns = get_string(), reserved = get_string(), hash = get_string(),
                sig = get_string();
    EXPECT_TRUE(wire_ok(b));
    // The signed bytes start with the bare six-letter magic, without a length in front. The
    // version and the public key are not part of them, and the message appears only as its digest.
    SshSig out{pk, sig, str("SSHSIG")};
    put_string(out.signed_data, ns);
    put_string(out.signed_data, reserved);
    put_string(out.signed_data, hash);
    put_string(out.signed_data,
               digest(std::string(hash.begin(), hash.end()) == "sha256" ? "SHA256" : "SHA512", message));
    return out;
}

using Pkey = PkeyPtr;

// Returns null when the file cannot be opened or holds no readable private key; BIO_free accepts
// the null BIO of the first case. The suite's keys are made in PEM form without a passphrase, so
// no prompt can come up here.
Pkey load_pem(const std::string& path) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    EVP_PKEY* k = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return Pkey(k);
}

// A raw signature of data with a private key (DER for DSA/ECDSA, the RSA value for RSA).
Bytes sign_raw(EVP_PKEY* key, const char* md, const Bytes& data) {
    // The first EVP_DigestSign call, with no buffer, only asks for the largest possible size. The
    // second one signs and sets n to the real length, which for a DER signature can be smaller,
    // hence the final resize.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t n = 0;
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_get_digestbyname(md), nullptr, key), 1);
    EVP_DigestSign(ctx, nullptr, &n, data.data(), data.size());
    Bytes out(n);
    EXPECT_EQ(EVP_DigestSign(ctx, out.data(), &n, data.data(), data.size()), 1);
    out.resize(n);
    EVP_MD_CTX_free(ctx);
    return out;
}

// Pads with leading zeros to a fixed width. DSA signatures need this, because r and s are simply
// joined and a shorter r would shift s.
Bytes bn_bytes(const BIGNUM* bn, int width) {
    Bytes out(static_cast<std::size_t>(width));
    BN_bn2binpad(bn, out.data(), width);
    return out;
}

// The result includes the length prefix of the SSH mpint, so callers append it to a blob as it is
// and must not pass it through put_string.
Bytes mpint(const BIGNUM* bn) {
    SshBuffer b;
    wire_init(b);
    EXPECT_EQ(wire_put_bignum2(b, bn), 0);
    return Bytes(wire_ptr(b), wire_ptr(b) + wire_len(b));
}

// The "ecdsa-sha2-*" signature blob for a DER ECDSA signature.
Bytes ecdsa_blob(const std::string& name, const Bytes& der) {
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy. The r and s it hands out
    // belong to the ECDSA_SIG, so both are encoded before that is freed. Their two mpints together
    // form the value string of the signature.
    const unsigned char* p = der.data();
    ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes inner = mpint(ECDSA_SIG_get0_r(s));
    Bytes ms = mpint(ECDSA_SIG_get0_s(s));
    inner.insert(inner.end(), ms.begin(), ms.end());
    ECDSA_SIG_free(s);
    return sig_blob(name, inner);
}

// Key files made once for the whole suite.
class SshKeys : public ::testing::Test {
protected:
    // Key generation is slow, so it happens once and the tests share the directory. They also
    // write their own files into it, so new file names must not collide with the key names. The
    // two ca_ keys serve only to sign certificates.
    static void SetUpTestSuite() {
        dir = new TempDir;
        testsupport::write_file(*dir / "data", message);
        struct Gen {
            const char* name;
            const char* type;
            const char* bits;
        } gens[] = {
            {"rsa1024", "rsa", "1024"},   {"rsa2048", "rsa", "2048"},   {"rsa4096", "rsa", "4096"},
            {"dsa", "dsa", "1024"},       {"ecdsa256", "ecdsa", "256"}, {"ecdsa384", "ecdsa", "384"},
            {"ecdsa521", "ecdsa", "521"}, {"ca_ecdsa", "ecdsa", "256"}, {"ca_rsa", "rsa", "2048"},
        };
        for (const auto& g : gens)
            run("ssh-keygen",
                {"-q", "-t", g.type, "-b", g.bits, "-m", "PEM", "-N", "", "-C", "test", "-f", *dir / g.name});
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string pub(const std::string& name) { return testsupport::read_file(*dir / (name + ".pub")); }

    static TempDir* dir;
    // The command line tools sign the data file whole, so the newline at the end is part of the
    // signed bytes and must stay the same in the file and in str(message).
    static inline const std::string message = "the data that was signed\n";
};
TempDir* SshKeys::dir = nullptr;

// Checks each key type from public key file to verified signature. The results of key_verify used
// throughout are 1 for a good signature, 0 for a well-formed one that does not match the data, and
// -1 for one that is refused.
TEST_F(SshKeys, DecodesAndVerifiesSshKeygenSignatures) {
    struct Row {
        const char* name;
        int type;
        // -1 for key types that have no curve.
        int curve;
        int bits;
        const char* wire_name;
    } rows[] = {
        {"rsa1024", SKEY_RSA, -1, 1024, "ssh-rsa"},
        {"rsa2048", SKEY_RSA, -1, 2048, "ssh-rsa"},
        {"rsa4096", SKEY_RSA, -1, 4096, "ssh-rsa"},
        {"dsa", SKEY_DSA, -1, 1024, "ssh-dss"},
        {"ecdsa256", SKEY_ECDSA, NID_X9_62_prime256v1, 256, "ecdsa-sha2-nistp256"},
        {"ecdsa384", SKEY_ECDSA, NID_secp384r1, 384, "ecdsa-sha2-nistp384"},
        {"ecdsa521", SKEY_ECDSA, NID_secp521r1, 521, "ecdsa-sha2-nistp521"},
    };
    Bytes msg = str(message);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes blob = pub_blob(pub(r.name));
        SshConnection conn;
        SshKeyPtr key = skey_from_blob(conn, blob.data(), blob.size());
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->type, r.type);
        EXPECT_EQ(key->curve, r.curve);
        EXPECT_EQ(EVP_PKEY_get_bits(key->pkey.get()), r.bits);
        EXPECT_STREQ(skey_ssh_name_plain(*key), r.wire_name);
        EXPECT_FALSE(skey_is_cert(key.get()));

        // ssh-keygen puts the signature beside the data file with ".sig" added, so each key gets a
        // data file of its own.
        std::string data_file = *dir / (std::string("msg_") + r.name);
        testsupport::write_file(data_file, message);
        run("ssh-keygen", {"-q", "-Y", "sign", "-f", *dir / r.name, "-n", "file", data_file});
        SshSig sig = parse_sshsig(testsupport::read_file(data_file + ".sig"), msg);
        EXPECT_EQ(sig.public_key, blob);
        conn.compat.rsa_variant = SSH_RSA_SHA512;  // what ssh-keygen signs RSA with
        EXPECT_EQ(key_verify(conn, *key, sig.signature.data(), sig.signature.size(), sig.signed_data.data(),
                             sig.signed_data.size()),
                  1);
        // Only the message digest inside the signed data differs, so the signature still parses
        // and has the right name. The answer must therefore be 0 and not -1.
        Bytes other = parse_sshsig(testsupport::read_file(data_file + ".sig"), str("other data")).signed_data;
        EXPECT_EQ(key_verify(conn, *key, sig.signature.data(), sig.signature.size(), other.data(), other.size()), 0);
        if (r.type == SKEY_RSA) {  // the negotiated form must match the signature's
            conn.compat.rsa_variant = SSH_RSA_SHA256;
            EXPECT_EQ(key_verify(conn, *key, sig.signature.data(), sig.signature.size(), sig.signed_data.data(),
                                 sig.signed_data.size()),
                      -1);
        }
    }
}

// Each signature is tried under the range of negotiated RSA variants, and only its own may accept
// it. The rows also cover the old "ssh-rsa" name with an MD5 digest, which counts only under its
// compatibility flag.
TEST_F(SshKeys, RsaSignatureForms) {
    // Signatures made by the openssl command line over the data file.
    Bytes blob = pub_blob(pub("rsa2048"));
    SshConnection conn;
    SshKeyPtr key = skey_from_blob(conn, blob.data(), blob.size());
    ASSERT_NE(key, nullptr);
    Bytes data = str(message);
    struct Form {
        const char* dgst;
        const char* name;
        int variant;
        // The compatibility flags under which this form is expected to verify.
        uint32_t flags;
    } forms[] = {
        {"-sha1", "ssh-rsa", SSH_RSA_SHA1, 0},
        {"-sha256", "rsa-sha2-256", SSH_RSA_SHA256, 0},
        {"-sha512", "rsa-sha2-512", SSH_RSA_SHA512, 0},
        {"-md5", "ssh-rsa", SSH_RSA_SHA1, SSH_COMPAT_RSA_MD5},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(std::string(f.name) + f.dgst);
        std::string out = *dir / "rsa.sig";
        run("openssl", {"dgst", f.dgst, "-sign", *dir / "rsa2048", "-out", out, *dir / "data"});
        std::string raw = testsupport::read_file(out);
        Bytes sig = sig_blob(f.name, str(raw));
        // This counts from one constant to the other, so it relies on their numeric order. The
        // "-sha256" row expects 1 under SSH_RSA_SHA256 and -1 under both SSH_RSA_SHA1 and
        // SSH_RSA_SHA512.
        for (int variant = SSH_RSA_SHA1; variant <= SSH_RSA_SHA512; ++variant) {
            conn.compat.rsa_variant = variant;
            conn.compat.flags = f.flags;
            int want = variant == f.variant ? 1 : -1;
            EXPECT_EQ(key_verify(conn, *key, sig.data(), sig.size(), data.data(), data.size()), want) << variant;
        }
        // The same signature under the other digest of "ssh-rsa" is a bad signature, not an error.
        if (f.variant == SSH_RSA_SHA1) {
            conn.compat.rsa_variant = SSH_RSA_SHA1;
            // The exclusive or flips the digest choice in both directions: the SHA-1 row is now
            // checked as MD5, and the MD5 row as SHA-1. The name still fits, so the check runs to
            // its end and gives 0.
            conn.compat.flags = f.flags ^ SSH_COMPAT_RSA_MD5;
            EXPECT_EQ(key_verify(conn, *key, sig.data(), sig.size(), data.data(), data.size()), 0);
        }
        // Bytes after the signature string are refused.
        Bytes tail = sig;
        tail.push_back(0);
        // The loop left the variant at SSH_RSA_SHA512 and the step above may have flipped the
        // flag. Both are set back so that the extra byte is the only thing left to cause the
        // refusal.
        conn.compat.rsa_variant = f.variant;
        conn.compat.flags = f.flags;
        EXPECT_EQ(key_verify(conn, *key, tail.data(), tail.size(), data.data(), data.size()), -1);
    }
}

// RSA values must be accepted at the modulus length or shorter, but not longer, and keys under
// 1024 bits must be refused whatever they signed.
TEST_F(SshKeys, RsaSignatureLengthAndModulusSize) {
    Bytes blob = pub_blob(pub("rsa1024"));
    SshConnection conn;
    conn.compat.rsa_variant = SSH_RSA_SHA256;
    SshKeyPtr key = skey_from_blob(conn, blob.data(), blob.size());
    ASSERT_NE(key, nullptr);
    Pkey priv = load_pem(*dir / "rsa1024");
    ASSERT_NE(priv, nullptr);
    // Find data whose signature starts with a zero byte; SSH peers send such a value one byte short.
    Bytes data, value;
    // This kind of RSA signature is the same every time for the same data, so the data has to
    // vary. A leading zero byte turns up at least about once in 256 tries, so 5000 tries
    // practically always find one.
    for (int i = 0; i < 5000; ++i) {
        data = str("message " + std::to_string(i));
        value = sign_raw(priv.get(), "SHA256", data);
        if (value[0] == 0) break;
    }
    ASSERT_EQ(value[0], 0);
    // For this 1024-bit key the full value is 128 bytes, so this one is 127 and stands for the
    // same number.
    Bytes shorter(value.begin() + 1, value.end());
    Bytes sig = sig_blob("rsa-sha2-256", shorter);
    EXPECT_EQ(key_verify(conn, *key, sig.data(), sig.size(), data.data(), data.size()), 1);
    sig = sig_blob("rsa-sha2-256", value);
    EXPECT_EQ(key_verify(conn, *key, sig.data(), sig.size(), data.data(), data.size()), 1);
    Bytes longer = value;
    // 129 bytes. The number is unchanged, so the length alone is what gets it refused.
    longer.insert(longer.begin(), 0);
    sig = sig_blob("rsa-sha2-256", longer);
    EXPECT_EQ(key_verify(conn, *key, sig.data(), sig.size(), data.data(), data.size()), -1);

    // Keys below 1024 bits never verify, even with a correct signature (made by openssl genrsa).
    for (const char* bits : {"512", "768"}) {
        SCOPED_TRACE(bits);
        std::string pem = *dir / (std::string("small") + bits);
        run("openssl", {"genrsa", "-out", pem, bits});
        Pkey small = load_pem(pem);
        ASSERT_NE(small, nullptr);
        BIGNUM *n = nullptr, *e = nullptr;
        // With a null pointer passed in, OpenSSL allocates the number and the caller owns it, so
        // both are freed once their mpints are made.
        EVP_PKEY_get_bn_param(small.get(), OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(small.get(), OSSL_PKEY_PARAM_RSA_E, &e);
        Bytes small_blob;
        put_string(small_blob, str("ssh-rsa"));
        // An "ssh-rsa" blob carries e before n, so the two must be appended in that order.
        Bytes me = mpint(e), mn = mpint(n);
        small_blob.insert(small_blob.end(), me.begin(), me.end());
        small_blob.insert(small_blob.end(), mn.begin(), mn.end());
        BN_free(n);
        BN_free(e);
        SshKeyPtr weak = skey_from_blob(conn, small_blob.data(), small_blob.size());
        // A small key still decodes; the refusal is expected from key_verify and not from
        // skey_from_blob.
        ASSERT_NE(weak, nullptr);
        // The connection still has SSH_RSA_SHA256 set, so name and variant agree and only the key
        // size is left to object to. SHA-256 also fits the smallest key: 51 bytes of encoded
        // digest plus 11 of padding make 62 of the 64 bytes. SHA-512 would need 94.
        Bytes s = sig_blob("rsa-sha2-256", sign_raw(small.get(), "SHA256", data));
        EXPECT_EQ(key_verify(conn, *weak, s.data(), s.size(), data.data(), data.size()), -1);
    }
}

// OpenSSL writes DSA signatures as DER, while SSH wants r and s as two 20-byte numbers joined
// together, so the signature is taken apart and rebuilt before the variations are made.
TEST_F(SshKeys, DsaSignatureForms) {
    Bytes blob = pub_blob(pub("dsa"));
    SshConnection conn;
    SshKeyPtr key = skey_from_blob(conn, blob.data(), blob.size());
    ASSERT_NE(key, nullptr);
    std::string out = *dir / "dsa.sig";
    run("openssl", {"dgst", "-sha1", "-sign", *dir / "dsa", "-out", out, *dir / "data"});
    std::string der = testsupport::read_file(out);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    DSA_SIG* ds = d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(ds, nullptr);
    const BIGNUM *r = nullptr, *sv = nullptr;
    // r and sv point into ds, so their bytes are copied out before ds is freed.
    DSA_SIG_get0(ds, &r, &sv);
    Bytes rs = bn_bytes(r, 20);
    Bytes s = bn_bytes(sv, 20);
    rs.insert(rs.end(), s.begin(), s.end());
    DSA_SIG_free(ds);
    Bytes data = str(message);
    Bytes full = sig_blob("ssh-dss", rs);
    // The compatibility flag replaces the accepted form and does not add one: with it only the
    // bare 40 bytes pass, without it only the blob does. A wrong length or name is refused with
    // -1.
    struct Case {
        const char* name;
        Bytes sig;
        uint32_t flags;
        int want;
    } cases[] = {
        {"blob", full, 0, 1},
        {"bare 40 bytes with the compat flag", rs, SSH_COMPAT_DSA_BARE_SIG, 1},
        {"bare 40 bytes without it", rs, 0, -1},
        {"blob under the compat flag", full, SSH_COMPAT_DSA_BARE_SIG, -1},
        {"39 bytes", sig_blob("ssh-dss", Bytes(rs.begin(), rs.end() - 1)), 0, -1},
        {"41 bytes",
         sig_blob("ssh-dss",
                  [&] {
                      Bytes x = rs;
                      x.push_back(0);
                      return x;
                  }()),
         0, -1},
        {"wrong name", sig_blob("ssh-rsa", rs), 0, -1},
        {"changed s",
         sig_blob("ssh-dss",
                  [&] {
                      Bytes x = rs;
                      // Byte 39 is the last one of s. The length stays 40, so the signature parses
                      // and fails only in the arithmetic, which gives 0.
                      x[39] ^= 1;
                      return x;
                  }()),
         0, 0},
    };
    for (const auto& c : cases) {
        conn.compat.flags = c.flags;
        EXPECT_EQ(key_verify(conn, *key, c.sig.data(), c.sig.size(), data.data(), data.size()), c.want) << c.name;
    }
}

TEST_F(SshKeys, EcdsaSignatureRefusalsAndMessages) {
    Bytes blob = pub_blob(pub("ecdsa256"));
    SshConnection conn;
    SshKeyPtr key = skey_from_blob(conn, blob.data(), blob.size());
    ASSERT_NE(key, nullptr);
    Pkey priv = load_pem(*dir / "ecdsa256");
    Bytes data = str(message);
    Bytes good = ecdsa_blob("ecdsa-sha2-nistp256", sign_raw(priv.get(), "SHA256", data));
    EXPECT_EQ(key_verify(conn, *key, good.data(), good.size(), data.data(), data.size()), 1);

    Bytes trailing = good;
    trailing.push_back(1);
    // Skips the name's length, its 19 letters and the length of the value, 27 bytes in all.
    // sig_blob then wraps the longer value again with a matching length, so the outer form is
    // intact and the extra byte shows up only after r and s.
    Bytes inner(good.begin() + 4 + 19 + 4, good.end());  // mpint r, mpint s
    inner.push_back(7);
    Bytes extra = sig_blob("ecdsa-sha2-nistp256", inner);
    // The signature itself is good for this key and data; only the name is wrong.
    Bytes other_curve = ecdsa_blob("ecdsa-sha2-nistp384", sign_raw(priv.get(), "SHA256", data));
    Bytes rsa_name_only, name_only;  // a name and no signature string
    // The missing value string must not hide the wrong name: this case expects the type message,
    // so the name has to be looked at before the value is read.
    put_string(rsa_name_only, str("ssh-rsa"));
    put_string(name_only, str("ecdsa-sha2-nistp256"));
    struct Case {
        const char* name;
        Bytes sig;
        int want;
        // The exact message left on the connection; an empty one means the refusal sets none.
        const char* error;
    } cases[] = {
        {"other curve's name", other_curve, -1, "Verify ECDSA: Cannot handle type"},
        {"other algorithm, no signature", rsa_name_only, -1, "Verify ECDSA: Cannot handle type"},
        {"right name, no signature", name_only, -1, ""},
        {"bytes behind the signature", trailing, -1, "Verify ECDSA: remaining bytes in signature"},
        {"bytes behind r and s", extra, -1, "Verify ECDSA: there are remaining bytes in sig blob"},
        {"empty", Bytes{}, -1, ""},
    };
    for (const auto& c : cases) {
        // Without this, a message left by the case before would make the cases that expect an
        // empty one fail.
        conn.error.clear();
        EXPECT_EQ(key_verify(conn, *key, c.sig.data(), c.sig.size(), data.data(), data.size()), c.want) << c.name;
        EXPECT_EQ(conn.error.message, c.error) << c.name;
    }
    // A key of another kind never verifies an ECDSA signature.
    Bytes rsa_blob = pub_blob(pub("rsa2048"));
    SshKeyPtr rsa = skey_from_blob(conn, rsa_blob.data(), rsa_blob.size());
    // Called directly so that the RSA key reaches the ECDSA code itself. The signature is the good
    // one from above, so only the kind of key can cause the refusal.
    EXPECT_EQ(sig_ecdsa_verify(conn, *rsa, good.data(), good.size(), data.data(), data.size()), -1);
    EXPECT_EQ(conn.error.message, "Verify: No ECDSA key");
}

TEST_F(SshKeys, HostileAndUnusualBlobs) {
    Bytes rsa = pub_blob(pub("rsa2048"));
    Bytes ec = pub_blob(pub("ecdsa256"));
    // The fields of the P-256 blob: name (4+19), curve (4+8), point (4+65).
    Bytes point(ec.begin() + 4 + 19 + 4 + 8 + 4, ec.end());
    // Name, curve and point are passed separately so that a blob can be correct in form while its
    // parts contradict each other.
    auto ec_blob = [&](const std::string& name, const std::string& curve, const Bytes& q) {
        Bytes b;
        put_string(b, str(name));
        put_string(b, str(curve));
        put_string(b, q);
        return b;
    };
    Bytes off_curve = point;
    // An uncompressed P-256 point is a 4, then 32 bytes of X and 32 of Y. Index 64 is the lowest
    // byte of Y, so X stays and Y no longer fits it.
    off_curve[64] ^= 1;
    Bytes with_tail = rsa;
    // A complete extra string of three letters. Key blobs may carry such a tail, unlike
    // signatures, where a single additional byte is refused.
    with_tail.insert(with_tail.end(), {0, 0, 0, 3, 'x', 'y', 'z'});
    // An unknown name is not an error in decoding: the result is a key of type SKEY_UNSPEC, not
    // null. The checks after the loop show that such a key verifies nothing.
    Bytes unknown;
    put_string(unknown, str("ssh-ed25519"));
    put_string(unknown, Bytes(32, 9));
    Bytes rsa1;
    put_string(rsa1, str("rsa1"));
    Bytes nul_name;
    // Compared as a C string this name would end after "ssh", so the decoder has to notice the
    // zero byte in the counted string.
    put_string(nul_name, Bytes{'s', 's', 'h', 0, 'r', 's', 'a'});
    struct Case {
        const char* name;
        Bytes blob;
        int type;  // -1: refused
    } cases[] = {
        {"trailing bytes are ignored", with_tail, SKEY_RSA},
        {"truncated RSA", Bytes(rsa.begin(), rsa.end() - 1), -1},
        {"name only", Bytes(rsa.begin(), rsa.begin() + 11), -1},
        {"empty", Bytes{}, -1},
        {"unknown name", unknown, SKEY_UNSPEC},
        {"rsa1", rsa1, -1},
        {"NUL inside the name", nul_name, -1},
        {"P-256 key naming curve nistp384", ec_blob("ecdsa-sha2-nistp256", "nistp384", point), -1},
        {"curve without a name", ec_blob("ecdsa", "nistp256", point), -1},
        {"point off the curve", ec_blob("ecdsa-sha2-nistp256", "nistp256", off_curve), -1},
        {"point at infinity", ec_blob("ecdsa-sha2-nistp256", "nistp256", Bytes{0}), -1},
        {"compressed point",
         ec_blob("ecdsa-sha2-nistp256", "nistp256",
                 [&] {
                     // The tag and X alone, 33 bytes. The tag 2 stands for the even one of the two
                     // Y values that fit this X, so the point is a real one and is refused only
                     // for its compressed form.
                     Bytes c(point.begin(), point.begin() + 33);
                     c[0] = 2;
                     return c;
                 }()),
         -1},
        {"the original", ec, SKEY_ECDSA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SshConnection conn;
        SshKeyPtr key = skey_from_blob(conn, c.blob.data(), c.blob.size());
        if (c.type < 0) {
            EXPECT_EQ(key, nullptr);
            continue;
        }
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->type, c.type);
    }
    SshConnection conn;
    SshKeyPtr bare = skey_from_blob(conn, unknown.data(), unknown.size());
    uint8_t sig[8] = {1};
    EXPECT_EQ(key_verify(conn, *bare, sig, sizeof sig, sig, sizeof sig), -1);
    // The 9 is the type number of the decoded key and has nothing to do with the nines that fill
    // its body.
    EXPECT_EQ(conn.error.message, "key_verify: invalid key type 9");
    EXPECT_STREQ(skey_ssh_name_plain(*bare), "ssh-unknown");
}

TEST(SshKeyNames, TypesCurvesAndNames) {
    struct Case {
        const char* name;
        int type;
        int curve;
    } cases[] = {
        {"rsa1", SKEY_RSA1, -1},
        {"ssh-rsa", SKEY_RSA, -1},
        {"ssh-dss", SKEY_DSA, -1},
        {"ecdsa-sha2-nistp384", SKEY_ECDSA, NID_secp384r1},
        {"ssh-rsa-cert-v01@openssh.com", SKEY_RSA_CERT, -1},
        {"ssh-dss-cert-v00@openssh.com", SKEY_DSA_CERT_V00, -1},
        {"ecdsa-sha2-nistp521-cert-v01@openssh.com", SKEY_ECDSA_CERT, NID_secp521r1},
        {"SSH-RSA", SKEY_UNSPEC, -1},
        {"ssh-rsa ", SKEY_UNSPEC, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(skey_type_from_name(c.name), c.type) << c.name;
        EXPECT_EQ(skey_curve_from_key_name(c.name), c.curve) << c.name;
        // These two types have no SSH name to map back to, so the round trip is skipped for them;
        // skey_ssh_name answers "ssh-unknown" for SKEY_RSA1 below.
        if (c.type != SKEY_UNSPEC && c.type != SKEY_RSA1) {
            EXPECT_STREQ(skey_ssh_name(c.curve, c.type), c.name);
        }
    }
    // An ECDSA name contains its curve, so without one there is no name to give.
    EXPECT_STREQ(skey_ssh_name(-1, SKEY_ECDSA), "ssh-unknown");
    EXPECT_STREQ(skey_ssh_name(-1, SKEY_RSA1), "ssh-unknown");
    EXPECT_EQ(skey_curve_name_to_nid("nistp256"), NID_X9_62_prime256v1);
    // Only the SSH spelling of a curve is known here; secp256r1 is another name for the same curve
    // and is still turned down.
    EXPECT_EQ(skey_curve_name_to_nid("secp256r1"), -1);
    EXPECT_FALSE(skey_is_cert(nullptr));
}

TEST_F(SshKeys, CertificatesFromSshKeygen) {
    struct Row {
        const char* key;
        const char* ca;
        int type;
    } rows[] = {
        {"rsa2048", "ca_ecdsa", SKEY_RSA_CERT},
        {"dsa", "ca_rsa", SKEY_DSA_CERT},
        {"ecdsa384", "ca_rsa", SKEY_ECDSA_CERT},
    };
    Bytes msg = str(message);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        // The options reappear in the checks below: -h makes a host certificate, which is type 2,
        // -I sets the key id, -n the principals in order, -z the serial, and -V a validity of one
        // day from now.
        run("ssh-keygen", {"-q", "-s", *dir / r.ca, "-I", "host id", "-h", "-n", "one.example,two.example", "-z", "42",
                           "-V", "+1d", *dir / (std::string(r.key) + ".pub")});
        // ssh-keygen writes the certificate beside the public key, as in rsa2048-cert.pub, so
        // pub() finds it with "-cert" added to the name.
        Bytes blob = pub_blob(pub(std::string(r.key) + "-cert"));
        SshConnection conn;
        SshKeyPtr key = skey_from_blob(conn, blob.data(), blob.size());
        ASSERT_NE(key, nullptr) << conn.error.message;
        EXPECT_EQ(key->type, r.type);
        ASSERT_TRUE(skey_is_cert(key.get()));
        EXPECT_EQ(key->cert->serial, 42u);
        EXPECT_EQ(key->cert->cert_type, 2u);
        EXPECT_EQ(key->cert->key_id, "host id");
        EXPECT_EQ(key->cert->principals, (std::vector<std::string>{"one.example", "two.example"}));
        EXPECT_LT(key->cert->valid_after, key->cert->valid_before);
        EXPECT_EQ(wire_len(key->cert->blob), blob.size());
        // The certified key verifies what its plain key signed.
        std::string data_file = *dir / (std::string("cert_msg_") + r.key);
        testsupport::write_file(data_file, message);
        run("ssh-keygen", {"-q", "-Y", "sign", "-f", *dir / r.key, "-n", "file", data_file});
        SshSig sig = parse_sshsig(testsupport::read_file(data_file + ".sig"), msg);
        conn.compat.rsa_variant = SSH_RSA_SHA512;
        EXPECT_EQ(key_verify(conn, *key, sig.signature.data(), sig.signature.size(), sig.signed_data.data(),
                             sig.signed_data.size()),
                  1);
        // Any change to the signed part breaks the certificate authority's signature.
        Bytes forged = blob;
        auto at = std::search(forged.begin(), forged.end(), std::begin("host id"), std::end("host id") - 1);
        ASSERT_NE(at, forged.end());
        *at = 'H';
        // Changing one letter leaves each length as it was, so the fields still parse and it is
        // left to the signature check to refuse the certificate.
        EXPECT_EQ(skey_from_blob(conn, forged.data(), forged.size()), nullptr);
    }
}

TEST_F(SshKeys, CertificatePrincipalLimit) {
    // ssh-keygen refuses to make more than 256 principals, so these certificates are built here
    // and signed with the certificate authority's key.
    Pkey ca = load_pem(*dir / "ca_ecdsa");
    Bytes ca_blob = pub_blob(pub("ca_ecdsa"));
    Bytes ec = pub_blob(pub("ecdsa256"));
    // Cuts off the name, 4 + 19 bytes. The certificate has its own name and a nonce in front, then
    // the same curve and point fields as the plain key.
    Bytes plain_fields(ec.begin() + 4 + 19, ec.end());  // curve name and point
    for (int count : {256, 257}) {
        SCOPED_TRACE(count);
        Bytes cert;
        put_string(cert, str("ecdsa-sha2-nistp256-cert-v01@openssh.com"));
        put_string(cert, Bytes(32, 5));  // nonce
        cert.insert(cert.end(), plain_fields.begin(), plain_fields.end());
        cert.insert(cert.end(), {0, 0, 0, 0, 0, 0, 0, 1});  // serial
        cert.insert(cert.end(), {0, 0, 0, 2});              // host certificate
        put_string(cert, str("id"));
        Bytes principals;
        // Principals are strings packed inside one outer string, so the limit concerns their
        // number and not a field of the certificate. A count of 256 gives "p0" to "p255".
        for (int i = 0; i < count; ++i) put_string(principals, str("p" + std::to_string(i)));
        put_string(cert, principals);
        cert.insert(cert.end(), 8, 0);     // valid after
        // Eight bytes of 0xff are the largest 64-bit time, so with a start of zero the certificate
        // is valid at any time the test runs.
        cert.insert(cert.end(), 8, 0xff);  // valid before
        put_string(cert, {});              // critical options
        put_string(cert, {});              // extensions
        put_string(cert, {});              // reserved
        put_string(cert, ca_blob);
        // The signature covers everything up to and including the authority's key. The argument is
        // computed before put_string appends it, so this must stay the last field added.
        put_string(cert, ecdsa_blob("ecdsa-sha2-nistp256", sign_raw(ca.get(), "SHA256", cert)));
        SshConnection conn;
        SshKeyPtr key = skey_from_blob(conn, cert.data(), cert.size());
        // Accepting 256 shows that the hand-built layout and signature are right, so the refusal
        // of 257 comes from the count alone.
        if (count == 256) {
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(key->cert->principals.size(), 256u);
        } else {
            EXPECT_EQ(key, nullptr);
        }
    }
}

TEST(SshKeyCertificates, AuthorityKeyThatIsACertificateIsRefusedAtOnce) {
    // A host key blob of nested certificates, each signed by the next, as deep as one string
    // may be long. Only a plain key may sign a certificate, so the first level refuses it.
    Bytes inner;
    put_string(inner, str("ssh-rsa"));
    put_string(inner, Bytes{3});     // e
    put_string(inner, Bytes{0x65});  // n
    for (;;) {
        Bytes cert;
        // This older certificate form has the key numbers directly after the name and the nonce
        // near the end, unlike the certificates built in the test above.
        put_string(cert, str("ssh-rsa-cert-v00@openssh.com"));
        put_string(cert, Bytes{3});
        put_string(cert, Bytes{0x65});
        cert.insert(cert.end(), {0, 0, 0, 2});  // host certificate
        put_string(cert, {});                   // key id
        put_string(cert, {});                   // principals
        // Two 64-bit times, start and end, both zero.
        cert.insert(cert.end(), 16, 0);         // validity
        put_string(cert, {});                   // critical options
        put_string(cert, {});                   // nonce
        put_string(cert, {});                   // reserved
        put_string(cert, inner);                // signature key
        // A one-byte dummy value is enough, because the refusal has to come before any signature
        // matters.
        put_string(cert, sig_blob("ssh-rsa", Bytes{1}));
        // Each round adds 106 bytes around the previous blob, which starts at 21, so the nesting
        // gets about WIRE_MAX_STRING / 106 levels deep. The certificate that is too long is
        // dropped, and inner keeps the largest one that still fits.
        if (cert.size() > WIRE_MAX_STRING) break;
        inner = std::move(cert);
    }
    SshConnection conn;
    // A decoder that first followed the signature keys inward would nest one level per
    // certificate, so the refusal has to come at the outermost one.
    EXPECT_EQ(skey_from_blob(conn, inner.data(), inner.size()), nullptr);
}

TEST_F(SshKeys, DropbearPublicKeys) {
    struct Row {
        const char* type;
        const char* bits;
        int key_type;
    } rows[] = {{"rsa", "2048", SKEY_RSA}, {"ecdsa", "521", SKEY_ECDSA}, {"ecdsa", "384", SKEY_ECDSA}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.type) + r.bits);
        std::string file = *dir / (std::string("dropbear_") + r.type + r.bits);
        run("dropbearkey", {"-t", r.type, "-s", r.bits, "-f", file});
        std::istringstream out(run("dropbearkey", {"-y", "-f", file}));
        std::string line;
        // dropbearkey prints other lines around the key, so lines are skipped until one starts
        // with a key type name. That line has the same layout as a ".pub" file and goes through
        // pub_blob unchanged.
        while (std::getline(out, line) && line.rfind("ssh-", 0) != 0 && line.rfind("ecdsa-", 0) != 0) {}
        Bytes blob = pub_blob(line);
        SshConnection conn;
        SshKeyPtr key = skey_from_blob(conn, blob.data(), blob.size());
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->type, r.key_type);
        EXPECT_EQ(EVP_PKEY_get_bits(key->pkey.get()), std::stoi(r.bits));
    }
}

}  // namespace
