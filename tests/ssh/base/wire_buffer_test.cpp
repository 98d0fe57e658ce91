#include "ssh/base/ssh_buffer.h"
#include "ssh/base/ssh_openssl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../hex.h"

namespace {

using namespace ssh;

SshBuffer from_hex(const std::string& h) {
    SshBuffer b;
    wire_init(b);
    auto bytes = unhex(h);
    wire_append(b, bytes.data(), bytes.size());
    return b;
}

std::string unread_hex(const SshBuffer& b) { return tohex(wire_ptr(b), wire_len(b)); }

TEST(WireBuffer, MpintEncodings) {
    struct Case {
        const char* value;  // hex for BN_hex2bn, "-" prefix for negative
        int result;
        const char* wire;
    } cases[] = {
        {"0", 0, "00000000"},        {"7F", 0, "000000017f"},        {"80", 0, "000000020080"},
        {"0123", 0, "000000020123"}, {"FF00", 0, "00000003 00ff00"}, {"-5", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        BIGNUM* raw = nullptr;
        ASSERT_GT(BN_hex2bn(&raw, c.value), 0);
        BnPtr bn(raw);
        SshBuffer b;
        wire_init(b);
        EXPECT_EQ(wire_put_bignum2(b, bn.get()), c.result);
        EXPECT_EQ(unread_hex(b), tohex(unhex(c.wire)));
        if (c.result == 0) {  // and back
            BnPtr back(BN_new());
            ASSERT_EQ(wire_get_bignum2(b, back.get()), 0);
            EXPECT_EQ(BN_cmp(back.get(), bn.get()), 0);
            EXPECT_EQ(wire_len(b), 0u);
        }
    }
}

TEST(WireBuffer, MpintReadsRefuseNegativeAndOversized) {
    struct Case {
        std::string wire;
        int result;
        const char* value;
    } cases[] = {
        {"000000020080", 0, "80"},   {"00000000", 0, "0"}, {"00000003000001", 0, "1"},  // leading zeros are accepted
        {"0000000180", -1, nullptr},                                                    // negative
        {"00000002ff", -1, nullptr},                                                    // shorter than declared
        {"000000", -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        SshBuffer b = from_hex(c.wire);
        BnPtr bn(BN_new());
        EXPECT_EQ(wire_get_bignum2(b, bn.get()), c.result);
        EXPECT_EQ(wire_ok(b), c.result == 0);
        if (c.value != nullptr) {
            BIGNUM* raw = nullptr;
            BN_hex2bn(&raw, c.value);
            BnPtr want(raw);
            EXPECT_EQ(BN_cmp(bn.get(), want.get()), 0);
        }
    }
    // 8192 magnitude bytes are the most an mpint may have; 8193 are refused and nothing is consumed.
    for (std::size_t n : {std::size_t{8192}, std::size_t{8193}}) {
        SshBuffer b;
        wire_init(b);
        std::vector<uint8_t> mag(n, 0x11);
        wire_put_string(b, mag.data(), mag.size());
        BnPtr bn(BN_new());
        EXPECT_EQ(wire_get_bignum2(b, bn.get()), n == 8192 ? 0 : -1) << n;
        EXPECT_EQ(wire_len(b), n == 8192 ? 0 : n + 4) << n;
    }
}

TEST(WireBuffer, StringLimitAndShortData) {
    // Exactly 262144 bytes are read; 262145 are refused with the length field consumed.
    for (std::size_t n : {std::size_t{262144}, std::size_t{262145}}) {
        SshBuffer b;
        wire_init(b);
        std::vector<uint8_t> body(n, 'x');
        wire_put_string(b, body.data(), body.size());
        std::size_t got = 0;
        const uint8_t* p = wire_get_string_ptr(b, &got);
        if (n == 262144) {
            EXPECT_NE(p, nullptr);
            EXPECT_EQ(got, n);
            EXPECT_EQ(wire_len(b), 0u);
        } else {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(b.offset, 4u);
            EXPECT_FALSE(wire_ok(b));
        }
    }
    // A length that lies about the data never reads past the end, and the buffer stays usable.
    SshBuffer b = from_hex("00000010 616263");
    std::size_t len = 99;
    EXPECT_EQ(wire_get_string_ptr(b, &len), nullptr);
    EXPECT_EQ(len, 99u);
    EXPECT_EQ(wire_len(b), 3u);
    EXPECT_EQ(wire_get_u8(b), 'a');
    SshBuffer tiny = from_hex("0000");
    EXPECT_EQ(wire_get_string_ptr(tiny, &len), nullptr);
    EXPECT_EQ(wire_len(tiny), 2u);  // nothing consumed
}

TEST(WireBuffer, CstringRefusesInnerNul) {
    struct Case {
        std::string wire;
        int result;
        std::string text;
    } cases[] = {
        {"00000004 61626300", 0, "abc"}, {"00000003 616263", 0, "abc"}, {"00000000", 0, ""},
        {"00000004 61006300", -1, ""},   {"00000001 00", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        SshBuffer b = from_hex(c.wire);
        std::string text = "unchanged";
        EXPECT_EQ(wire_get_cstring(b, text), c.result);
        if (c.result == 0)
            EXPECT_EQ(text, c.text);
        else
            EXPECT_EQ(b.offset, 0u);
    }
}

TEST(WireBuffer, IntegersAndStickyFailure) {
    SshBuffer b;
    wire_init(b);
    wire_put_u8(b, 0xAB);
    wire_put_u32(b, 0x01020304);
    wire_put_u64(b, (uint64_t{1} << 32) + 2);
    wire_put_cstring(b, "hi");
    EXPECT_EQ(unread_hex(b),
              "ab01020304000000010000000200000002"
              "6869");
    EXPECT_EQ(wire_get_u8(b), 0xAB);
    EXPECT_EQ(wire_get_u32(b), 0x01020304u);
    uint64_t v = 0;
    EXPECT_EQ(wire_get_u64_checked(b, &v), 0);
    EXPECT_EQ(v, (uint64_t{1} << 32) + 2);
    EXPECT_TRUE(wire_ok(b));
    // A truncated message reads as zeros, but the failure is remembered until the buffer is cleared.
    SshBuffer t = from_hex("000000");
    EXPECT_EQ(wire_get_u32(t), 0u);
    EXPECT_EQ(wire_len(t), 3u);
    EXPECT_FALSE(wire_ok(t));
    EXPECT_EQ(wire_get_u8(t), 0);
    EXPECT_FALSE(wire_ok(t));
    EXPECT_EQ(wire_get_u64_checked(t, nullptr), -1);
    wire_clear(t);
    EXPECT_TRUE(wire_ok(t));
    EXPECT_EQ(wire_get_u8(t), 0);
    EXPECT_FALSE(wire_ok(t));
}

TEST(WireBuffer, GrowthCompactionAndFree) {
    SshBuffer b;
    wire_init(b);
    EXPECT_EQ(b.alloc, 4096u);
    // Reserving exactly the free space grows the storage (one spare byte always stays).
    wire_append_space(b, 4000);
    wire_append_space(b, 96);
    EXPECT_EQ(b.alloc, 32768u);
    // Once all data are read, the next reservation starts at position 0 again.
    ASSERT_EQ(wire_consume(b, 4096), 0);
    for (int i = 0; i < 100; ++i) {
        uint8_t* p = wire_append_space(b, 1000);
        EXPECT_EQ(p, b.data.get());
        ASSERT_EQ(wire_consume(b, 1000), 0);
    }
    EXPECT_EQ(b.alloc, 32768u);
    // A streaming buffer with more than 1 MB consumed moves its data to the front instead of growing.
    SshBuffer s;
    wire_init(s);
    std::vector<uint8_t> chunk(65536, 7);
    for (int i = 0; i < 40; ++i) {
        wire_append(s, chunk.data(), chunk.size());
        ASSERT_EQ(wire_consume(s, chunk.size() - 1), 0);
    }
    EXPECT_LE(s.alloc, 2u * 1024 * 1024);
    EXPECT_EQ(wire_len(s), 40u);
    // Consume and consume_end refuse to go past the data.
    EXPECT_EQ(wire_consume(s, 41), -1);
    EXPECT_EQ(wire_consume_end(s, 41), -1);
    EXPECT_EQ(wire_consume_end(s, 40), 0);
    EXPECT_EQ(wire_len(s), 0u);
    // A reservation that could wrap or exhaust memory fails the caller instead.
    EXPECT_EQ(wire_append_space(s, SIZE_MAX - 2), nullptr);
    EXPECT_EQ(wire_append_space(s, WIRE_MAX_ALLOC), nullptr);
    EXPECT_FALSE(wire_ok(s));
    EXPECT_EQ(wire_len(s), 0u);
    // Trimming gives back what a buffer grew to, only once it is empty.
    std::vector<uint8_t> big(300000, 1);
    wire_append(b, big.data(), big.size());
    const std::size_t grown = b.alloc;
    wire_trim(b, 65536);
    EXPECT_EQ(b.alloc, grown) << "a buffer in use keeps its storage";
    ASSERT_EQ(wire_consume(b, big.size()), 0);
    wire_trim(b, 65536);
    EXPECT_EQ(b.alloc, 4096u);
    EXPECT_TRUE(wire_ok(b));
    wire_append(b, big.data(), 10);
    EXPECT_EQ(wire_len(b), 10u);
    ASSERT_EQ(wire_consume(b, 10), 0);
    // Freeing twice frees once.
    wire_free(b);
    EXPECT_EQ(b.alloc, 0u);
    EXPECT_EQ(b.data, nullptr);
    wire_free(b);
    EXPECT_EQ(b.alloc, 0u);
}

// Appends cost in proportion to the bytes appended: storage grows by doubling, and a queue read from its front moves
// its unread bytes only once as many have been read. (Growing by a fixed step copied the whole buffer every 32 KB.)
TEST(WireBuffer, AppendsAreAmortised) {
    SshBuffer b;
    wire_init(b);
    const std::vector<uint8_t> packet(1500, 5);
    int moves = 0;
    while (wire_len(b) < 16u * 1024 * 1024) {
        const uint8_t* before = b.data.get();
        wire_append(b, packet.data(), packet.size());
        moves += b.data.get() != before ? 1 : 0;
    }
    EXPECT_TRUE(wire_ok(b));
    EXPECT_LE(moves, 16) << "a growing buffer was copied again and again";

    // A queue 8 MB behind its writer: what moves to the front stays within what was appended.
    SshBuffer q;
    wire_init(q);
    const std::vector<uint8_t> chunk(65536, 7);
    std::size_t appended = 0, moved = 0;
    while (appended < 64u * 1024 * 1024) {
        const std::size_t offset = q.offset, unread = wire_len(q);
        wire_append(q, chunk.data(), chunk.size());
        appended += chunk.size();
        if (q.offset == 0 && offset != 0) moved += unread;
        if (wire_len(q) > 8u * 1024 * 1024) {
            ASSERT_EQ(wire_consume(q, chunk.size()), 0);
        }
    }
    EXPECT_TRUE(wire_ok(q));
    EXPECT_LE(moved, appended) << "the unread bytes were moved more often than the reads paid for";
    EXPECT_LE(q.alloc, 32u * 1024 * 1024);
}

// A view reads another buffer's bytes in place; freeing, clearing or writing it never touches them.
TEST(WireBuffer, ViewsReadInPlaceAndNeverWriteThrough) {
    SshBuffer owner;
    wire_init(owner);
    const uint8_t bytes[] = {0, 0, 0, 2, 'h', 'i', 9};
    wire_append(owner, bytes, sizeof bytes);
    {
        SshBuffer v;
        wire_init(v);
        wire_view(v, wire_mutable_ptr(owner), 6);
        EXPECT_EQ(wire_ptr(v), wire_ptr(owner));
        std::string text;
        ASSERT_EQ(wire_get_cstring(v, text), 0);
        EXPECT_EQ(text, "hi");
        EXPECT_EQ(wire_len(v), 0u);
        // Writing copies the viewed bytes into storage of the view's own.
        wire_put_u8(v, 7);
        EXPECT_NE(wire_ptr(v), wire_ptr(owner) + 6);
        ASSERT_EQ(wire_len(v), 1u);
        EXPECT_EQ(*wire_ptr(v), 7);
        wire_view(v, wire_mutable_ptr(owner) + 4, 2);
        SshBuffer moved(std::move(v));
        EXPECT_EQ(wire_get_u8(moved), 'h');
        wire_clear(moved);
        EXPECT_EQ(wire_len(moved), 0u);
        wire_view(moved, wire_mutable_ptr(owner), 0);
    }  // the views end here: the owner's bytes stay as they were
    ASSERT_EQ(wire_len(owner), sizeof bytes);
    EXPECT_EQ(std::memcmp(wire_ptr(owner), bytes, sizeof bytes), 0);
}

TEST(WireBuffer, EcPoints) {
    for (int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
        EcGroupPtr g(EC_GROUP_new_by_curve_name(nid));
        EcPointPtr p(EC_POINT_dup(EC_GROUP_get0_generator(g.get()), g.get()));
        SshBuffer b;
        wire_init(b);
        ASSERT_EQ(wire_put_ecpoint(b, g.get(), p.get()), 0);
        std::size_t field = (EC_GROUP_get_degree(g.get()) + 7) / 8;
        EXPECT_EQ(wire_len(b), 4 + 1 + 2 * field);
        EcPointPtr q(EC_POINT_new(g.get()));
        ASSERT_EQ(wire_get_ecpoint(b, g.get(), q.get()), 0);
        EXPECT_EQ(EC_POINT_cmp(g.get(), p.get(), q.get(), nullptr), 0);
    }
    EcGroupPtr g(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    EcPointPtr q(EC_POINT_new(g.get()));
    std::vector<uint8_t> bad(65, 0x01);
    bad[0] = 0x04;  // uncompressed form, but not on the curve
    for (auto wire : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x02, 1, 2}, bad, std::vector<uint8_t>(134, 4)}) {
        SshBuffer b;
        wire_init(b);
        wire_put_string(b, wire.data(), wire.size());
        EXPECT_EQ(wire_get_ecpoint(b, g.get(), q.get()), -1);
        EXPECT_EQ(b.offset, 0u);
    }
}

TEST(SshUtil, CompareAndFormat) {
    EXPECT_EQ(ssh_ct_compare("abcd", "abcd", 4), 0);
    EXPECT_EQ(ssh_ct_compare("abcd", "abce", 4), 1);
    EXPECT_EQ(ssh_ct_compare("xbcd", "abcd", 4), 1);

    char small[4];
    auto call = [&](const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        int n = ssh_bounded_vsnprintf(small, sizeof small, fmt, ap);
        va_end(ap);
        return n;
    };
    EXPECT_EQ(call("%s", "sixlet"), 6);
    EXPECT_STREQ(small, "six");
    EXPECT_EQ(ssh_format("Bad packet length %u.", 4u), "Bad packet length 4.");
    EXPECT_EQ(ssh_format("%s", std::string(600, 'z').c_str()).size(), 600u);
}

}  // namespace
