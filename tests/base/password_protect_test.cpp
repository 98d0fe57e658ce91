/*
 * Pins down the stored form of protected passwords and the primitives beneath it. A stored text is
 * an 8-character prefix, 80 hex digits of salt, 32 hex digits of plaintext length and a base64
 * body, so the body starts at offset 120. Fixed vectors guard compatibility with texts already
 * stored, round trips cover the length limits, and damaged texts must fail with a reason and leave
 * no output. The protect and unprotect calls work in place under a process-wide key, while
 * pw_encrypt_text and pw_decrypt_text take the key as an argument.
 */
#include "base/password_protect.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

using namespace engine;

namespace {

// Stored forms made under PW_DEFAULT_KEY by an independent implementation
// (tests/base/password_vectors.py: Python hashlib PBKDF2 and a hand-written RC4).
struct Golden {
    const char* plain;
    const char* stored;
};
// The plaintexts are 6, 20, 21 and 48 bytes long, which puts both sides of the 20-byte padding
// limit in the table. The length field counts bytes, not characters: the last entry stores 0x30 =
// 48, with each umlaut taking two.
const Golden GOLDEN[] = {
    {"secret",
     ":#!FEC010708090a0b0c0d0e0f101112131415161718191a46486319bad2196505d3abb75de8273a3ad13da8000000000000000000000000"
     "00000006miDX10/y0RYC8yqIH+y67vTobzE2muroU7ii7gjYH4rarL5z7FIcpxUHRrUaOJws6sIFXxY4TC4l6iFIIk8R1OrEakee/"
     "FMozeIfsXw8izGw5i7Ci+I="},
    {"exactly-twenty-chars",
     ":#!FEC010e0f101112131415161718191a1b1c1d1e1f2021d3cee27f356225b7e2db0ea21e0aaffaffaafa84000000000000000000000000"
     "00000014f5vrqQa2tQ3r6wMHxURPacWjGmZFzeLXX6Rxva3g9IqmV5g39XhHuyBo82vnLA5fIxl1rrTRKy1mWwnh1Mp+"
     "sNonhi6FiiyVL4D7Ib/Ha2fPAafocMmOCSdHQXjyj5/7ruohxw=="},
    {"twenty-one characters",
     ":#!FEC0115161718191a1b1c1d1e1f20212223242526272831a37c5633c3ad6c0fabbd4a5be8d2018d8d5940000000000000000000000000"
     "00000015zISLqMGDCmDeM2S9KFziFtV4rr04"},
    {"p\xc3\xa4ssw\xc3\xb6rd with UTF-8 and more than twenty bytes",
     ":#!FEC011c1d1e1f202122232425262728292a2b2c2d2e2f2cb04ecbe1f0210df5544aed5b9adf1623f0e98d000000000000000000000000"
     "00000030bCBemruyLR/Cr+yAdTBNBUzIMQyyJDXN2D7/y+NBOWZehFuss5B2W1NmVmODDTPq"},
};

// Only these two characters of the base64 alphabet are escaped; "=" stays as it is.
std::string escape_plus_and_slash(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '+' ? "%2B" : c == '/' ? "%2F" : std::string(1, c);
    return out;
}

TEST(PasswordProtect, ReadsTextsMadeByAnIndependentImplementation) {
    for (const Golden& g : GOLDEN) {
        std::string text = g.stored;
        std::string error;
        EXPECT_TRUE(pw_unprotect_string(text, &error)) << error;
        EXPECT_EQ(text, g.plain);
        // A web form may have escaped "+" and "/": the text still reads.
        text = escape_plus_and_slash(g.stored);
        // A body with neither character, such as that of GOLDEN[2], comes back unchanged and would
        // only repeat the check above.
        if (text == g.stored) continue;
        EXPECT_TRUE(pw_unprotect_string(text, &error)) << error;
        EXPECT_EQ(text, g.plain);
    }
}

// 20 and 21 lie on either side of the padding limit, and 201 is the longest plaintext accepted;
// 202 is refused in a later test.
TEST(PasswordProtect, RoundTripAtTheLengthBoundaries) {
    for (size_t n : {1, 5, 20, 21, 100, 201}) {
        std::string plain;
        // Keeps every character printable, from '!' up to 'z' (33 + 89 = 122).
        for (size_t i = 0; i < n; ++i) plain += static_cast<char>('!' + (i * 7) % 90);
        std::string text = plain;
        ASSERT_TRUE(pw_protect_string(text)) << n;
        EXPECT_LE(text.size(), PW_TEXT_FIELD);
        EXPECT_EQ(text.rfind(":#!FEC01", 0), 0u);
        EXPECT_EQ(text.substr(8, 112).find_first_not_of("0123456789abcdef"), std::string::npos)
            << "salt and length are lowercase hex";
        // Up to 20 bytes, the 80 salt digits are added to the plaintext before encryption, which
        // hides how short it is in the body's size, though not in the length field.
        const size_t message = n <= 20 ? n + 80 : n;
        // Base64 turns each started group of 3 bytes into 4 characters. For n = 20 the message is
        // 100 bytes, so 34 groups give 136 characters and the whole text has 256.
        EXPECT_EQ(text.size(), 120 + (message + 2) / 3 * 4) << n;
        EXPECT_TRUE(pw_unprotect_string(text)) << n;
        EXPECT_EQ(text, plain);
    }
}

TEST(PasswordProtect, LayoutOfShortAndLongPlaintexts) {
    std::string twenty(20, 'x'), twenty_one(21, 'x'), five = "abcde";
    ASSERT_TRUE(pw_protect_string(twenty));
    ASSERT_TRUE(pw_protect_string(twenty_one));
    ASSERT_TRUE(pw_protect_string(five));
    EXPECT_EQ(twenty.size() - 120, 136u);     // 100-byte message: padded with the salt
    EXPECT_EQ(twenty_one.size() - 120, 28u);  // 21-byte message: not padded
    // The length is a zero-filled hexadecimal number of 32 digits at offset 88, right after the
    // prefix and the salt.
    EXPECT_EQ(five.substr(88, 32), std::string(31, '0') + "5");
}

// The salt has to change from call to call, or equal passwords could be recognised by comparing
// their stored texts.
TEST(PasswordProtect, SamePlaintextTwiceGivesDifferentTexts) {
    std::string a = "hunter2", b = "hunter2";
    ASSERT_TRUE(pw_protect_string(a));
    ASSERT_TRUE(pw_protect_string(b));
    EXPECT_NE(a, b);
    EXPECT_TRUE(pw_unprotect_string(a));
    EXPECT_TRUE(pw_unprotect_string(b));
    EXPECT_EQ(a, "hunter2");
    EXPECT_EQ(b, "hunter2");
}

// An empty string gets no prefix or salt, and reading it back succeeds, unlike any other text
// without the prefix tried here.
TEST(PasswordProtect, EmptyStaysEmpty) {
    std::string text;
    EXPECT_TRUE(pw_protect_string(text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(pw_unprotect_string(text));
    EXPECT_EQ(text, "");
}

// 202 is one byte over the limit. The in-place argument is emptied on failure, so a caller that
// ignores the result cannot store the password unprotected.
TEST(PasswordProtect, TooLongPlaintextIsRefusedAndNotLeftInClear) {
    std::string text(202, 'p');
    std::string error;
    EXPECT_FALSE(pw_protect_string(text, &error));
    EXPECT_EQ(text, "");
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

TEST(PasswordProtect, DamagedTextsAreRefusedWithAReason) {
    const std::string good = GOLDEN[0].stored;
    std::string wrong_length = good;
    wrong_length[119] = '7';  // length 7: the 86-byte body no longer matches
    std::string huge_length = good;
    // Sets the length to 2^128 - 1, more than a 64-bit integer holds, so this must be refused as
    // too long and not wrap to a small value that might pass.
    huge_length.replace(88, 32, std::string(32, 'f'));
    std::string bad_digit = good;
    // Index 100 falls inside the length field, which spans 88 to 119.
    bad_digit[100] = 'g';
    std::string bad_prefix = good;
    bad_prefix[0] = 'x';
    struct Case {
        std::string text;
        // Matched as a part of the error message. Cutting the last 4 characters removes one base64
        // group, leaving 84 bytes where length 6 needs 86.
        const char* reason;
    } cases[] = {
        {"plain password", "Not a protected password text"},
        {good.substr(0, 120), "Not a protected password text"},  // exactly 120 characters: no body
        {bad_prefix, "Not a protected password text"},
        {wrong_length, "does not match its length"},
        {huge_length, "too long"},
        {bad_digit, "not hexadecimal"},
        {good.substr(0, good.size() - 4), "does not match its length"},
    };
    // Taken by non-const reference because the call works in place and must empty the text on
    // failure.
    for (Case& c : cases) {
        std::string error;
        EXPECT_FALSE(pw_unprotect_string(c.text, &error)) << c.reason;
        EXPECT_EQ(c.text, "");
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(PasswordProtect, ChangedLengthThatStillFitsTheBodyIsNotDetected) {
    // Lengths 1 to 20 all give an 80 + n byte message: only n = 6 fits this body, but a
    // 21-byte plaintext's body also fits the length 21 alone. The format has no integrity check.
    std::string text = GOLDEN[2].stored;
    std::string plain;
    EXPECT_TRUE(pw_decrypt_text(PW_DEFAULT_KEY, text, plain));
    // The input text survives decryption, so one digit can be changed and the same text tried
    // again. The body still holds 21 bytes.
    text[119] = '4';  // length 0x14 = 20 needs a 100-byte message
    EXPECT_FALSE(pw_decrypt_text(PW_DEFAULT_KEY, text, plain));
    // The successful call above had filled this; a failure must clear it and not leave the earlier
    // plaintext behind.
    EXPECT_EQ(plain, "");
}

TEST(PasswordProtect, KeyIsASettingWithTheBuiltInDefault) {
    EXPECT_EQ(pw_fixed_key(), PW_DEFAULT_KEY);
    EXPECT_EQ(std::string(PW_DEFAULT_KEY).size(), 12u);
    EXPECT_FALSE(pw_set_fixed_key(""));

    std::string text = "topsecret";
    ASSERT_TRUE(pw_set_fixed_key("another key!"));
    ASSERT_TRUE(pw_protect_string(text));
    std::string under_new = text;
    // The key is shared by the whole process, so the default is put back before other tests run.
    // It also shows that the next call uses its own key argument and not the setting.
    ASSERT_TRUE(pw_set_fixed_key(PW_DEFAULT_KEY));
    std::string plain;
    EXPECT_TRUE(pw_decrypt_text("another key!", under_new, plain));
    EXPECT_EQ(plain, "topsecret");
    // Read under the default key, the text gives a same-length plaintext of other bytes.
    EXPECT_TRUE(pw_unprotect_string(under_new));
    // The length is readable without the key, and 9 + 80 = 89 bytes fit it, so a wrong key passes
    // the format checks. Success therefore does not prove that the key was right.
    EXPECT_EQ(under_new.size(), 9u);
    EXPECT_NE(under_new, "topsecret");

    std::string error;
    EXPECT_EQ(pw_encrypt_text("", "x", &error), "");
    EXPECT_FALSE(error.empty());
}

TEST(PasswordProtect, PrimitivesMatchPublishedVectors) {
    // RC4, RFC 6229: 40-bit key 0x0102030405, keystream bytes 0..15.
    const unsigned char key[] = {1, 2, 3, 4, 5};
    // XOR with zeros leaves the bare keystream, which can be compared directly with the published
    // bytes.
    unsigned char data[16] = {};
    pw_rc4_xor(key, sizeof key, data, sizeof data);
    const unsigned char expected_rc4[] = {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27,
                                          0xcc, 0xc3, 0x52, 0x4a, 0x0a, 0x11, 0x18, 0xa8};
    EXPECT_EQ(0, memcmp(data, expected_rc4, 16));

    // PBKDF2-HMAC-SHA1, RFC 6070: c iterations is iteration parameter c - 1.
    struct Case {
        int c;
        const char* hex;
    } cases[] = {{1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
                 {2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
                 {4096, "4b007901b765489abead49d926f721d065a429c1"}};
    for (const auto& c : cases) {
        unsigned char out[20];
        ASSERT_TRUE(pw_pbkdf2(20, "password", "salt", c.c - 1, out));
        // 40 digits and the terminator. Each snprintf writes two digits and a terminator that the
        // next round overwrites.
        char hex[41];
        for (int i = 0; i < 20; ++i) snprintf(hex + 2 * i, 3, "%02x", out[i]);
        EXPECT_STREQ(hex, c.hex) << "c=" << c.c;
    }
    // Output longer than one block: the second block is cut.
    unsigned char out[25];
    // SHA-1 yields 20 bytes a block, so 25 bytes take one full block and the first 5 bytes of a
    // second. The argument 4095 means 4096 iterations.
    ASSERT_TRUE(pw_pbkdf2(25, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4095, out));
    const unsigned char expected[] = {0x3d, 0x2e, 0xec, 0x4f, 0xe4, 0x1c, 0x84, 0x9b, 0x80, 0xc8, 0xd8, 0x36, 0x62,
                                      0xc0, 0xe4, 0x4a, 0x8b, 0x29, 0x1a, 0x96, 0x4c, 0xf2, 0xf0, 0x70, 0x38};
    EXPECT_EQ(0, memcmp(out, expected, 25));
}

TEST(PasswordProtect, RandomTokenCarriesItsDigest) {
    // The token is 40 hex digits of random bytes followed by 40 of a digest that also covers this
    // text.
    const std::string text = "mail.example";
    std::string a = hash_random_hex_token(text), b = hash_random_hex_token(text);
    ASSERT_EQ(a.size(), 80u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.substr(0, 40), b.substr(0, 40));

    // Second half = SHA-1(random, 44 zeros, text, random, 44 zeros).
    unsigned char random[20];
    // Turns the token's first half back into its 20 raw bytes, since the digest is taken over
    // those and not over the hex digits.
    for (int i = 0; i < 20; ++i) random[i] = static_cast<unsigned char>(std::stoi(a.substr(2 * i, 2), nullptr, 16));
    std::string input(reinterpret_cast<char*>(random), 20);
    // The right side is built before the append, so `input` in it is still just the 20 random
    // bytes. The result has 20 + 44 + 12 + 20 + 44 = 140 bytes.
    input += std::string(44, '\0') + text + input + std::string(44, '\0');
    unsigned char digest[20];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha1(), nullptr), 1);
    char hex[41];
    for (int i = 0; i < 20; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(a.substr(40), hex);
}

}  // namespace
