/*
 * Checks text_parse_u64 and text_u64_to_radix against fixed tables, then against each other. In
 * the cases here the parser acts like C's strtoull: it gives a value, tells through the end
 * pointer how far it read, and reports overflow through errno. The last test feeds the formatter's
 * output back to the parser.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

using namespace engine;

namespace {

// Radix 0 takes the base from the prefix, so "017" is 1 * 8 + 7 = 15 while "17" stays seventeen.
// Skipped blanks count as used, and a minus sign wraps modulo 2^64.
TEST(NumberText, ParseTable) {
    struct Case {
        const char* text;
        int radix;
        uint64_t value;
        size_t used;  // characters up to the end pointer
    } cases[] = {
        {"  0x1F", 0, 0x1F, 6},
        {"0X1f", 0, 0x1F, 4},
        {"017", 0, 15, 3},
        {"17", 0, 17, 2},
        {"0x1f", 16, 0x1F, 4},
        {"1f", 16, 0x1F, 2},
        {"zZ", 36, 35 * 36 + 35, 2},
        {"+42abc", 10, 42, 3},
        {"-1", 10, UINT64_MAX, 2},
        {"12345678901234567890", 10, 12345678901234567890ull, 20},
        {"\t\n 7 8", 10, 7, 4},
        {"abc", 10, 0, 0},  // no digits: end at the start
        {"", 10, 0, 0},
        {"123", 1, 0, 0},  // bad radix: end at the start
        {"123", 37, 0, 0},
        {"123", -2, 0, 0},
        {"4294967296", 10, 4294967296ull, 10},  // above 32 bits
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(text_parse_u64(c.text, &end, c.radix), c.value) << c.text << " radix " << c.radix;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text << " radix " << c.radix;
    }
    EXPECT_EQ(text_parse_u64("99", nullptr, 10), 99u);  // end is optional
}

// UINT64_MAX is also a valid result, so errno alone tells overflow from the true maximum; it is
// cleared before each call so that an older error cannot be mistaken for a new one.
TEST(NumberText, OverflowGivesAllOnesAndErange) {
    errno = 0;
    const char* text = "18446744073709551616";  // 2^64
    const char* end = nullptr;
    EXPECT_EQ(text_parse_u64(text, &end, 10), UINT64_MAX);
    EXPECT_EQ(errno, ERANGE);
    // The end still passes all 20 digits, although the value stopped fitting.
    EXPECT_EQ(end, text + 20);
    errno = 0;
    EXPECT_EQ(text_parse_u64("18446744073709551615", nullptr, 10), UINT64_MAX);
    EXPECT_EQ(errno, 0);
}

TEST(NumberText, ToRadix) {
    EXPECT_EQ(text_u64_to_radix(0, 10), "0");
    EXPECT_EQ(text_u64_to_radix(255, 16), "ff");
    EXPECT_EQ(text_u64_to_radix(5, 2), "101");
    EXPECT_EQ(text_u64_to_radix(UINT64_MAX, 10), "18446744073709551615");
    EXPECT_EQ(text_u64_to_radix(UINT64_MAX, 2), std::string(64, '1'));
    EXPECT_EQ(text_u64_to_radix(35, 36), "z");
    EXPECT_EQ(text_u64_to_radix(7, 1), "");
    for (int radix : {2, 8, 10, 16, 36}) {
        const uint64_t value = 0x123456789abcdef0ull;
        std::string text = text_u64_to_radix(value, radix);
        EXPECT_EQ(text_parse_u64(text.c_str(), nullptr, radix), value) << radix;
    }
}

}  // namespace
