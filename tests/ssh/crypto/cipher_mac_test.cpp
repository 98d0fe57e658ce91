/*
 * Checks the SSH cipher table, the packet MACs and the random source against answers obtained
 * elsewhere: the openssl command line, published vectors and a small RC4 written here. A cipher is
 * looked up by name, and its row supplies the key length for a context that encrypts and then
 * decrypts the same data. A MAC is set up by name first, which fills in its lengths, and only then
 * given key bytes and asked to compute. Inputs come from a fixed formula, so a failure repeats
 * exactly, and temporary files carry them to openssl.
 */
#include "ssh/base/ssh_buffer.h"
#include "ssh/crypto/ssh_cipher.h"
#include "ssh/crypto/ssh_context.h"
#include "ssh/crypto/ssh_mac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../hex.h"
#include "support/temp_dir.h"

namespace {

using namespace ssh;
using testsupport::TempDir;

// Byte i is i * mul + add modulo 256, so pattern(96, 13, 5) starts 5, 18, 31. An odd mul keeps the
// first 256 bytes distinct, which makes swapped or repeated blocks show up in a comparison.
std::vector<uint8_t> pattern(std::size_t n, uint8_t mul, uint8_t add) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * mul + add);
    return v;
}

// An independent RC4, so the 32-byte key and the keystream discard are checked against
// something other than the code under test.
std::vector<uint8_t> rc4_reference(const std::vector<uint8_t>& key, std::size_t skip, const std::vector<uint8_t>& in) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        // The key repeats cyclically over the 256 steps, so any length from 1 to 256 bytes works;
        // an empty key would divide by zero.
        j = (j + s[i] + key[static_cast<std::size_t>(i) % key.size()]) & 255;
        std::swap(s[i], s[j]);
    }
    int i = 0, j = 0;
    std::vector<uint8_t> out;
    // The generator also steps through the skipped bytes, because each step changes the state.
    // With skip 1536, input byte 0 is combined with keystream byte 1536.
    for (std::size_t n = 0; n < skip + in.size(); ++n) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        uint8_t k = s[(s[i] + s[j]) & 255];
        if (n >= skip) out.push_back(in[n - skip] ^ k);
    }
    return out;
}

// Uses EXPECT because the ASSERT macros need a function returning void. The input must hold at
// least 32 bytes, or the length of the second call would wrap around.
std::vector<uint8_t> run_cipher(const SshCipher* row, int encrypt, const std::vector<uint8_t>& key,
                                const std::vector<uint8_t>& iv, const std::vector<uint8_t>& in) {
    SshCipherContext cc;
    EXPECT_EQ(ciph_init(cc, row, key.data(), key.size(), iv.data(), iv.size(), encrypt), 0);
    std::vector<uint8_t> out(in.size());
    // Two calls: chaining and counter state must carry from one packet to the next.
    std::size_t first = 32;
    // 32 is a multiple of both the 8 and 16 byte block sizes, so a CBC cipher gets whole blocks in
    // both calls: 32 and then 64 bytes of the 96-byte plaintext.
    EXPECT_EQ(ciph_crypt(cc, out.data(), in.data(), first), 0);
    EXPECT_EQ(ciph_crypt(cc, out.data() + first, in.data() + first, in.size() - first), 0);
    return out;
}

TEST(SshCipher, EveryRowMatchesOpensslEnc) {
    struct Row {
        const char* name;
        const char* enc;  // openssl enc option, or null when checked against the RC4 reference
        // Zero for the RC4 rows, which take no IV; also the value ciph_iv_len must report.
        std::size_t iv_len;
    } rows[] = {
        {"3des-cbc", "-des-ede3-cbc", 8},   {"blowfish-cbc", "-bf-cbc", 8},
        {"cast128-cbc", "-cast5-cbc", 8},   {"arcfour", "-rc4", 0},
        {"arcfour128", nullptr, 0},         {"arcfour256", nullptr, 0},
        {"aes128-cbc", "-aes-128-cbc", 16}, {"aes192-cbc", "-aes-192-cbc", 16},
        {"aes256-cbc", "-aes-256-cbc", 16}, {"rijndael-cbc@lysator.liu.se", "-aes-256-cbc", 16},
        {"aes128-ctr", "-aes-128-ctr", 16}, {"aes192-ctr", "-aes-192-ctr", 16},
        {"aes256-ctr", "-aes-256-ctr", 16},
    };
    ASSERT_EQ(ssh_crypto_init(), 0);
    TempDir dir;
    auto plain = pattern(96, 13, 5);
    testsupport::write_file(dir / "plain", std::string(plain.begin(), plain.end()));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const SshCipher* row = ciph_by_name(r.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(ciph_iv_len(row), r.iv_len);
        auto key = pattern(row->key_len, 7, 1);
        auto iv = pattern(r.iv_len, 3, 9);
        auto ours = run_cipher(row, 1, key, iv, plain);
        std::vector<uint8_t> want;
        if (r.enc != nullptr) {
            int status = -1;
            // Without -nopad a CBC cipher would append a padding block and return more than 96
            // bytes. Old ciphers such as Blowfish, CAST5 and RC4 live in the legacy provider, and
            // naming one provider stops the default from loading by itself, so both are listed.
            std::string out =
                testsupport::run_output("openssl",
                                        {"enc", r.enc, "-K", tohex(key), "-iv", r.iv_len ? tohex(iv) : "00", "-nopad",
                                         "-in", dir / "plain", "-provider", "legacy", "-provider", "default"},
                                        &status);
            ASSERT_EQ(status, 0);
            want.assign(out.begin(), out.end());
            if (std::strcmp(r.name, "arcfour") == 0) {  // the reference agrees with OpenSSL
                // Ties the local RC4 to OpenSSL with no bytes skipped, so it can be relied on for
                // the two rows that have no enc option.
                EXPECT_EQ(tohex(rc4_reference(key, 0, plain)), tohex(want));
            }
        } else {
            // Both of these rows drop the first 1536 keystream bytes before encrypting, which the
            // enc command has no option for.
            want = rc4_reference(key, 1536, plain);
        }
        EXPECT_EQ(tohex(ours), tohex(want));
        // Decryption starts from a fresh context with the same key and IV, so no state is left
        // over from encrypting.
        EXPECT_EQ(tohex(run_cipher(row, 0, key, iv, ours)), tohex(plain));
    }
    // The table's block sizes and key lengths are what the packet layer and key derivation use.
    EXPECT_EQ(ciph_by_name("none")->block_size, 8u);
    EXPECT_EQ(ciph_by_name("arcfour256")->key_len, 32u);
    EXPECT_EQ(ciph_by_name("aes128-ctr")->block_size, 16u);
    // Names match by exact case, and an unknown name gives null, not a default row.
    EXPECT_EQ(ciph_by_name("aes128-CTR"), nullptr);
    EXPECT_EQ(ciph_by_name("chacha20-poly1305@openssh.com"), nullptr);
}

TEST(SshCipher, NoneCopiesAndShortKeysAreRefused) {
    SshCipherContext cc;
    ASSERT_EQ(ciph_init(cc, ciph_by_name("none"), nullptr, 0, nullptr, 0, 1), 0);
    EXPECT_TRUE(cc.plaintext);
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
    EXPECT_EQ(ciph_crypt(cc, out, in, 8), 0);
    EXPECT_EQ(std::memcmp(in, out, 8), 0);
    auto key = pattern(15, 1, 1);
    auto iv = pattern(16, 1, 1);
    // One byte short of the 16 that AES-128 needs. The same context is reused on purpose: it was
    // set up for plaintext just before.
    EXPECT_EQ(ciph_init(cc, ciph_by_name("aes128-ctr"), key.data(), key.size(), iv.data(), iv.size(), 1), -1);
    // A failed init must not leave the earlier plaintext mode active, or data would be copied out
    // unencrypted.
    EXPECT_EQ(ciph_crypt(cc, out, in, 8), -1);
}

TEST(SshMac, PublishedVectorsAndLengths) {
    // The sequence number is the first four bytes of the data, so published HMAC vectors apply:
    // RFC 2202 (MD5, SHA-1), RFC 4231 (SHA-2).
    struct Case {
        const char* name;
        std::string key_hex;
        std::string data;
        // For the -96 names this is the full digest cut to its first 12 bytes.
        std::string mac_hex;
        std::size_t mac_len;
    };
    std::string k0b;
    for (int i = 0; i < 20; ++i) k0b += "0b";
    const Case cases[] = {
        {"hmac-md5", tohex(std::string("Jefe")), "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738",
         16},
        {"hmac-md5-96", tohex(std::string("Jefe")), "what do ya want for nothing?", "750c783e6ab0b503eaa86e31", 12},
        {"hmac-sha1", tohex(std::string("Jefe")), "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", 20},
        {"hmac-sha1-96", k0b, "Hi There", "b617318655057264e28bc0b6", 12},
        {"hmac-sha2-256", k0b, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", 32},
        {"hmac-sha2-512", tohex(std::string("Jefe")), "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6"
         "b4b636e070a38bce737",
         64},
        {"hmac-ripemd160", k0b, "Hi There", "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668", 20},
        {"hmac-ripemd160@openssh.com", k0b, "Hi There", "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SshMacKeys mac;
        ASSERT_EQ(smac_setup(mac, c.name), 0);
        EXPECT_EQ(mac.mac_len, c.mac_len);
        auto key = unhex(c.key_hex);
        mac.key.assign(key.begin(), key.end());
        // Setup declares a digest-sized key, but "Jefe" has 4 bytes; left alone, the key would be
        // refused as too short.
        mac.key_len = key.size();  // as the key derivation would set it
        auto data = std::vector<uint8_t>(c.data.begin(), c.data.end());
        // For "what do ya..." the sequence number is 0x77686174, the bytes of "what"; smac_compute
        // puts them back in front of the remaining data.
        uint32_t seq = ssh_peek_u32(data.data());
        for (int round = 0; round < 2; ++round) {  // the keyed context is reused for the next packet
            uint8_t out[SSH_MAC_MAX_DIGEST];
            ASSERT_EQ(smac_compute(mac, seq, data.data() + 4, data.size() - 4, out), 0);
            EXPECT_EQ(tohex(out, mac.mac_len), c.mac_hex);
        }
    }
    SshMacKeys unknown;
    EXPECT_EQ(smac_setup(unknown, "hmac-sha2-256-etm@openssh.com"), -1);
}

TEST(SshMac, RipemdAgreesWithOpensslMacAndKeyLengthFollowsDigest) {
    // A long key and a sequence number that is not part of any published vector, checked
    // against the openssl command line.
    TempDir dir;
    auto key = pattern(20, 11, 3);
    std::string payload = "payload of a packet";
    // The explicit length 4 is needed because the literal starts with a NUL and would otherwise
    // become an empty string. These bytes are 0x102 in big-endian order, the sequence number
    // passed below.
    std::string data = std::string("\x00\x00\x01\x02", 4) + payload;
    testsupport::write_file(dir / "data", data);
    for (const char* name : {"hmac-ripemd160", "hmac-sha2-512", "hmac-md5"}) {
        SCOPED_TRACE(name);
        SshMacKeys mac;
        ASSERT_EQ(smac_setup(mac, name), 0);
        EXPECT_EQ(mac.key_len, mac.mac_len);  // the HMAC key is as long as the digest
        auto k = pattern(mac.key_len, 11, 3);
        mac.key.assign(k.begin(), k.end());
        uint8_t out[SSH_MAC_MAX_DIGEST];
        ASSERT_EQ(smac_compute(mac, 0x102, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), out), 0);
        int status = -1;
        std::string want = testsupport::run_output(
            "openssl", {"mac", "-digest", mac.digest, "-macopt", "hexkey:" + tohex(k), "-in", dir / "data", "HMAC"},
            &status);
        ASSERT_EQ(status, 0);
        while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
        // openssl prints upper-case hex, while tohex gives lower case.
        for (auto& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(tohex(out, mac.mac_len), want);
    }
    // A 16-byte key (the old-peer compatibility form) is used as it is given.
    SshMacKeys mac;
    ASSERT_EQ(smac_setup(mac, "hmac-sha2-256"), 0);
    mac.key_len = 16;
    mac.key.assign(16, 0x0b);
    uint8_t out[SSH_MAC_MAX_DIGEST];
    // With no payload the MAC covers just the four sequence number bytes, and a null pointer is
    // accepted for length 0.
    ASSERT_EQ(smac_compute(mac, 0, nullptr, 0, out), 0);
    SshMacKeys mac2;
    ASSERT_EQ(smac_setup(mac2, "hmac-sha2-256"), 0);
    // key_len stays at 32 from setup. HMAC fills a short key with zeros, so the two keys differ
    // from byte 16 onwards.
    mac2.key.assign(32, 0x0b);  // a longer key is a different key
    std::string first = tohex(out, 32);
    uint8_t out2[SSH_MAC_MAX_DIGEST];
    ASSERT_EQ(smac_compute(mac2, 0, nullptr, 0, out2), 0);
    EXPECT_NE(tohex(out2, 32), first);
    // A key shorter than its declared length is refused rather than read past.
    SshMacKeys shortkey;
    ASSERT_EQ(smac_setup(shortkey, "hmac-sha1"), 0);
    // Setup declared 20 bytes for SHA-1, and only 4 are present.
    shortkey.key.assign(4, 1);
    EXPECT_EQ(smac_compute(shortkey, 0, nullptr, 0, out2), -1);
}

TEST(SshRandom, FillsAndDiffers) {
    SshLibContext lib;
    uint8_t x[32] = {}, y[32] = {};
    ASSERT_EQ(ssh_random_fill(lib, x, sizeof x), 0);
    ASSERT_EQ(ssh_random_fill(lib, y, sizeof y), 0);
    EXPECT_NE(std::memcmp(x, y, sizeof x), 0);
    // Padding-sized draws come from the session's pool across several refills: never a repeat.
    std::set<std::string> seen;
    // Draws 400 * 13 = 5200 bytes. A chance repeat among 13-byte values is negligible, so a
    // duplicate means pool bytes were handed out twice.
    for (int i = 0; i < 400; ++i) {
        uint8_t pad[13];
        ASSERT_EQ(ssh_random_fill(lib, pad, sizeof pad), 0);
        EXPECT_TRUE(seen.insert(std::string(reinterpret_cast<char*>(pad), sizeof pad)).second) << i;
    }
}

}  // namespace
