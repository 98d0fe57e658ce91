#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

using namespace engine;

namespace {

TEST(Base64, KnownAnswers) {
    // RFC 4648 test vectors
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(b64_encode(std::string(plain)), coded);
        std::string text = coded;
        EXPECT_EQ(b64_decode(text), std::string(plain).size());
        EXPECT_EQ(text, plain);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{254}, size_t{256}}) {
        std::string text = b64_encode(bytes.data(), n);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(b64_decode(text), n);
        EXPECT_EQ(text, bytes.substr(0, n));
    }
    EXPECT_EQ(b64_encode("\xff", 1), "/w==");  // a single final byte leaves zero bits in its second character
}

TEST(Base64, DecodeDropsAShortFinalGroup) {
    std::string text = "Zm9vYmE";  // "fooba" without its padding
    EXPECT_EQ(b64_decode(text), 3u);
    EXPECT_EQ(text, "foo");
}

TEST(Base64, PercentEscapesDecodeLikeTheirCharacters) {
    std::string plain = "\xfb\xff\xfe?>";
    std::string coded = b64_encode(plain);  // "+//+Pz4="
    ASSERT_EQ(coded, "+//+Pz4=");
    for (std::string escaped : {"%2B%2F%2F%2BPz4%3D", "%2b//+Pz4=", "+/%2F+P%7a4="}) {
        EXPECT_EQ(b64_decode(escaped), plain.size()) << escaped;
        EXPECT_EQ(escaped, plain);
    }
}

TEST(Base64, TrailingOrBrokenPercentIsAnOrdinaryCharacter) {
    // A "%" near the end must not read past the text; one without hex digits is kept as a character.
    for (std::string text : {"Zm9v%", "Zm9v%4", "Zm9v%zz"}) {
        EXPECT_EQ(b64_decode(text), 3u);
        EXPECT_EQ(text, "foo");
    }
    std::string text = "Zm9v%zzz";  // "%zzz" is a full (corrupt) group: three bytes, no crash
    EXPECT_EQ(b64_decode(text), 6u);
    EXPECT_EQ(text.substr(0, 3), "foo");
}

}  // namespace
