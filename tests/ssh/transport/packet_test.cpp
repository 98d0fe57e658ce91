/*
 * Passes SSH packets between two connection objects held in memory, with no socket in between, and
 * checks what the packet layer makes of them. A test frames a packet on one Peer with send(),
 * moves the bytes with take_output() and feed(), and takes them out again with read() and
 * body_of(). Keys wait in a Peer's pending slots and come into use when NEWKEYS passes, so a test
 * must send NEWKEYS before it can rely on them. Some tests feed hand-made frames or set counters
 * directly, to reach states that ordinary sending would not.
 */
#include "ssh/transport/ssh_connection.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../hex.h"

namespace {

using namespace ssh;

// One side of a connection: everything the packet layer is handed.
using Peer = SshConnection;

// The key set depends on the arguments alone, so two calls with the same seed give both ends
// matching keys. Seed 1 gives cipher key bytes 1, 4, 7..., IV bytes 5, 6, 7... and MAC key bytes
// 1, 6, 15... Cipher and MAC must be set up before the loops, which take their lengths from them.
// The checks are EXPECT because ASSERT cannot stand in a function that returns a value.
std::unique_ptr<SshNewKeys> make_keys(const char* cipher, const char* mac, bool zlib, uint8_t seed) {
    auto k = std::make_unique<SshNewKeys>();
    EXPECT_EQ(newkeys_set_cipher(k->enc, cipher), 0) << cipher;
    for (uint32_t i = 0; i < k->enc.key_len; ++i) k->enc.key.push_back(static_cast<uint8_t>(seed + 3 * i));
    for (std::size_t i = 0; i < ciph_iv_len(k->enc.cipher); ++i)
        k->enc.iv.push_back(static_cast<uint8_t>(seed * 5 + i));
    if (mac != nullptr) {
        EXPECT_EQ(smac_setup(k->mac, mac), 0) << mac;
        for (std::size_t i = 0; i < k->mac.key_len; ++i) k->mac.key.push_back(static_cast<uint8_t>(seed ^ (7 * i)));
    }
    k->comp.type = zlib ? SSH_COMP_ZLIB : SSH_COMP_NONE;
    return k;
}

// Both directions of a's sending side and b's receiving side get the same keys.
void give_keys(Peer& sender, Peer& receiver, const char* cipher, const char* mac, bool zlib, uint8_t seed = 1) {
    // Each side owns a separate but equal key set. Only this one direction is keyed; traffic back
    // would need a second call with the peers swapped.
    sender.pending.dir[SSH_DIR_SEND] = make_keys(cipher, mac, zlib, seed);
    receiver.pending.dir[SSH_DIR_RECEIVE] = make_keys(cipher, mac, zlib, seed);
}

int send(Peer& p, uint8_t type, const std::string& body = "") {
    pkt_start(p, type);
    pkt_put_raw(p, body.data(), body.size());
    return pkt_send(p);
}

// Clearing the buffer after the copy means that each call returns just the bytes framed since the
// last one.
std::string take_output(Peer& p) {
    std::string out(reinterpret_cast<const char*>(wire_ptr(p.packet.output)), wire_len(p.packet.output));
    wire_clear(p.packet.output);
    return out;
}

void feed(Peer& p, const std::string& bytes) { wire_append(p.packet.input, bytes.data(), bytes.size()); }

// Gives the type of the next packet, 0 when the input holds no further whole packet, or SSH_FATAL.
// Loops below read until 0.
int read(Peer& p, uint32_t* seq = nullptr) { return pkt_read(p, seq); }

// The body without its type byte. A read that returns 0 leaves it in place, so tests may drain the
// input and then look at the last body.
std::string body_of(Peer& p) {
    return std::string(reinterpret_cast<const char*>(wire_ptr(p.packet.incoming)), wire_len(p.packet.incoming));
}

// A packet as an unencrypted peer would frame it, with free choice of every field.
std::string raw_packet(uint32_t length, uint8_t padlen, const std::string& payload, std::size_t pad_bytes) {
    // The header is a four-byte length and one byte of padding length. The length is not computed
    // from the other arguments, so it can lie; a true one counts the padding-length byte, payload
    // and padding, as in 12 = 1 + 1 + 10.
    std::string s(5, '\0');
    ssh_poke_u32(reinterpret_cast<uint8_t*>(s.data()), length);
    s[4] = static_cast<char>(padlen);
    return s + payload + std::string(pad_bytes, '\0');
}

// Repetitive text that compresses well and is the same for the same arguments, so a test can build
// it again to compare. With salt 1 it begins "file-1;file-8;file-15;", each number following from
// the length so far.
std::string payload_text(std::size_t n, unsigned salt) {
    std::string s;
    while (s.size() < n) s += "file-" + std::to_string(s.size() % 977 + salt) + ";";
    s.resize(n);
    return s;
}

TEST(SshPacket, LoopbackOverEveryCipherMacAndCompression) {
    struct Row {
        const char* cipher;
        const char* mac;
        bool zlib;
    } rows[] = {
        {"none", nullptr, false},
        {"aes128-ctr", "hmac-sha2-256", false},
        {"aes192-ctr", "hmac-sha1", true},
        {"aes256-ctr", "hmac-sha2-512", false},
        {"aes128-cbc", "hmac-md5", false},
        {"aes192-cbc", "hmac-md5-96", true},
        {"aes256-cbc", "hmac-sha1-96", false},
        {"rijndael-cbc@lysator.liu.se", "hmac-ripemd160", false},
        {"3des-cbc", "hmac-ripemd160@openssh.com", false},
        {"blowfish-cbc", "hmac-sha1", true},
        {"cast128-cbc", "hmac-sha2-256", false},
        {"arcfour", "hmac-sha1", false},
        {"arcfour128", "hmac-sha2-256", false},
        {"arcfour256", "hmac-sha2-512", true},
    };
    // The fixed seed makes a failure repeatable. All rows draw from this one generator, so adding
    // or removing a row changes the sizes used in the rows after it.
    std::mt19937 rng(42);
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.cipher) + " " + (r.mac ? r.mac : "-") + (r.zlib ? " zlib" : ""));
        Peer a, b;
        give_keys(a, b, r.cipher, r.mac, r.zlib);
        ASSERT_EQ(send(a, SSH_MSG_NEWKEYS), 0);
        std::vector<std::string> sent;
        std::size_t plain_bytes = 0;
        for (int i = 0; i < 12; ++i) {
            // The first body is empty and the second is 32768 bytes, so both extremes occur in
            // every row; the rest are random lengths below 5000.
            std::size_t n = i == 0 ? 0 : (i == 1 ? 32768 : rng() % 5000);
            sent.push_back(payload_text(n, static_cast<unsigned>(i)));
            plain_bytes += n;
            ASSERT_EQ(send(a, SSH_MSG_CHANNEL_DATA, sent.back()), 0) << a.error.message;
        }
        std::string wire = take_output(a);
        if (r.zlib) {  // the stream runs on across packets, so repeated text shrinks a lot
            EXPECT_LT(wire.size(), plain_bytes / 3);
        }
        // Deliver in random pieces, first one byte at a time for a while.
        std::vector<std::string> got;
        std::vector<uint32_t> seqs;
        std::size_t pos = 0;
        while (pos < wire.size()) {
            // Single bytes make the reader stop at every point inside the first packets, header
            // included; later pieces of up to 3000 bytes may end inside a packet or hold several.
            std::size_t n = pos < 200 ? 1 : 1 + rng() % 3000;
            n = std::min(n, wire.size() - pos);
            feed(b, wire.substr(pos, n));
            pos += n;
            // One piece can complete more than one packet, so reading goes on until 0 before more
            // is fed.
            for (;;) {
                uint32_t seq = 0;
                int t = read(b, &seq);
                ASSERT_NE(t, SSH_FATAL) << b.error.message;
                if (t == 0) break;
                if (t == SSH_MSG_NEWKEYS) continue;
                EXPECT_EQ(t, SSH_MSG_CHANNEL_DATA);
                got.push_back(body_of(b));
                seqs.push_back(seq);
            }
        }
        EXPECT_EQ(got, sent);
        ASSERT_EQ(seqs.size(), 12u);
        EXPECT_EQ(seqs.front(), 1u);  // NEWKEYS was packet 0
        EXPECT_EQ(seqs.back(), 12u);
        EXPECT_EQ(b.packet.receive_packets, 12u);  // counted since the key change
        EXPECT_EQ(wire_len(b.packet.input), 0u);
    }
}

TEST(SshPacket, FramingBeforeKeysAndExtraPadding) {
    Peer a;
    // Header and type take 6 bytes. Two more would fill a block of 8, but padding must be at least
    // 4, so a further block is added and the padding is 10.
    ASSERT_EQ(send(a, 50), 0);
    // Type alone: length 12, padding 10 zeros, 16 bytes in all.
    EXPECT_EQ(tohex(take_output(a)), "0000000c0a32" + std::string(20, '0'));

    Peer s, r;
    give_keys(s, r, "aes128-ctr", "hmac-sha2-256", false);
    ASSERT_EQ(send(s, SSH_MSG_NEWKEYS), 0);
    take_output(s);
    for (std::size_t body : {0u, 9u, 50u, 200u}) {
        s.packet.extra_pad = 64;
        ASSERT_EQ(send(s, 50, std::string(body, 'p')), 0);
        // The 32 bytes taken off are the hmac-sha2-256 tag, which follows the padded packet and is
        // not part of the block arithmetic.
        std::size_t total = wire_len(s.packet.output) - 32;
        EXPECT_EQ(total % 64, 0u) << body;
        EXPECT_EQ(s.packet.extra_pad, 0);
        take_output(s);
        ASSERT_EQ(send(s, 50, std::string(body, 'p')), 0);
        std::size_t plain = wire_len(s.packet.output) - 32;
        EXPECT_EQ(plain % 16, 0u);
        // Ordinary padding here runs from 4 to 19 bytes. A body of 9 makes 15 bytes, gets 17 of
        // padding and ends at 32, under the limit of 35; padding to 64 again would exceed it.
        EXPECT_LT(plain, 5 + 1 + body + 4 + 16) << "extra padding stuck for the next packet";
        take_output(s);
    }
}

TEST(SshPacket, FatalFramesAndTheirTexts) {
    // The padding errors show length + 4 - 8, what remains after the first block: length 13 leaves
    // 9, which is 1 over a multiple of 8. The first three rows supply only that block, as the
    // refusal needs no more. In the disconnect row the literal is split before "bye" because b and
    // e are hex digits and would be taken into the escape.
    struct Case {
        std::string name;
        std::string bytes;
        SshErrc code;
        std::string error;
    } cases[] = {
        {"length 4", raw_packet(4, 4, "", 3), SshErrc::bad_packet, "Bad packet length 4."},
        {"length 262145", raw_packet(262145, 4, "", 3), SshErrc::bad_packet, "Bad packet length 262145."},
        {"length 262144 passes the length check", raw_packet(262144, 4, "", 3), SshErrc::bad_packet,
         "padding error: need 262140 block 8 mod 4"},
        {"length not a block multiple", raw_packet(13, 4, "\x32", 8), SshErrc::bad_packet,
         "padding error: need 9 block 8 mod 1"},
        {"padding below 4", raw_packet(12, 3, std::string(11, '\x32'), 0), SshErrc::bad_packet,
         "Corrupted padlen 3 on input."},
        {"padding eats the type", raw_packet(12, 11, "", 11), SshErrc::bad_packet, "Corrupted padlen 11 on input."},
        {"type 0", raw_packet(12, 10, std::string(1, '\0'), 10), SshErrc::bad_packet, "Invalid ssh2 packet type: 0"},
        {"type 200", raw_packet(12, 10, "\xc8", 10), SshErrc::bad_packet, "Invalid ssh2 packet type: 200"},
        {"NEWKEYS with no keys negotiated", raw_packet(12, 10, "\x15", 10), SshErrc::keys,
         "NEWKEYS without negotiated keys"},
        {"disconnect",
         raw_packet(28, 11,
                    std::string("\x01\0\0\0\x02\0\0\0\x03"
                                "bye\0\0\0\0",
                                16),
                    11),
         SshErrc::disconnected, "Received disconnect - reason 2: bye"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed connection stays failed, so each case needs a fresh peer.
        Peer b;
        feed(b, c.bytes);
        EXPECT_EQ(read(b), SSH_FATAL);
        EXPECT_EQ(b.error.code, c.code);
        EXPECT_EQ(b.error.message, c.error);
        // The state is finished: nothing more is read or sent.
        EXPECT_EQ(read(b), SSH_FATAL);
        EXPECT_EQ(send(b, 50), SSH_FATAL);
    }
}

TEST(SshPacket, DisconnectTextIsCutAndMadePrintable) {
    Peer a, b;
    pkt_start(a, SSH_MSG_DISCONNECT);
    pkt_put_u32(a, 2);
    pkt_put_cstring(a, "\x1b[31mred\r\n" + std::string(600, 'x') + "\xc3\xa9");
    pkt_put_cstring(a, "");
    ASSERT_EQ(pkt_send(a), 0);
    feed(b, take_output(a));
    EXPECT_EQ(read(b), SSH_FATAL);
    // The text is cut at 400 characters: the escape sequence, "red" and the line end make 10,
    // which leaves 390 of the 600 x. Escape, carriage return and line feed each become a question
    // mark.
    EXPECT_EQ(b.error.message, "Received disconnect - reason 2: ?[31mred??" + std::string(390, 'x'));

    // Our own DISCONNECT as a peer reads it.
    Peer c, d;
    ASSERT_EQ(pkt_disconnect(c), 0);
    feed(d, take_output(c));
    EXPECT_EQ(read(d), SSH_FATAL);
    EXPECT_EQ(d.error.message, "Received disconnect - reason 11: disconnecting");
}

TEST(SshPacket, MacAndCorruptionChecks) {
    Peer a, b;
    give_keys(a, b, "aes128-ctr", "hmac-sha2-256", false);
    ASSERT_EQ(send(a, SSH_MSG_NEWKEYS), 0);
    ASSERT_EQ(send(a, 50, "hello"), 0);
    std::string wire = take_output(a);
    // The last 32 bytes are the MAC, so this is byte 8 of the 16-byte packet, the first l of
    // "hello". In counter mode the flip changes that one plaintext bit only; length and padding
    // still decode properly and it is left to the MAC to notice.
    wire[wire.size() - 40] ^= 1;  // one bit inside the encrypted packet
    feed(b, wire);
    EXPECT_EQ(read(b), SSH_MSG_NEWKEYS);
    EXPECT_EQ(read(b), SSH_FATAL);
    EXPECT_EQ(b.error.code, SshErrc::bad_mac);
    EXPECT_EQ(b.error.message, "Corrupted MAC on input. maclen = 32");

    // Keys that differ (a wrong derivation) end in the same refusal, never in garbage payloads.
    Peer c, d;
    c.pending.dir[SSH_DIR_SEND] = make_keys("aes256-cbc", "hmac-sha1-96", false, 1);
    d.pending.dir[SSH_DIR_RECEIVE] = make_keys("aes256-cbc", "hmac-sha1-96", false, 2);
    ASSERT_EQ(send(c, SSH_MSG_NEWKEYS), 0);
    ASSERT_EQ(send(c, 50, "hello"), 0);
    feed(d, take_output(c));
    EXPECT_EQ(read(d), SSH_MSG_NEWKEYS);
    EXPECT_EQ(read(d), SSH_FATAL);
    // With the wrong key the length field decrypts to an unrelated number, and which check fires
    // first depends on it: the range, the block multiple or the 12-byte MAC.
    EXPECT_TRUE(d.error.message == "Corrupted MAC on input. maclen = 12" ||
                d.error.message.rfind("Bad packet length", 0) == 0 || d.error.message.rfind("padding error", 0) == 0)
        << d.error.message;
}

TEST(SshPacket, PacketCounterWrapUnderOneKey) {
    for (uint32_t flags : {0u, SSH_COMPAT_SEQ_WRAP}) {
        Peer a, b;
        b.compat.flags = flags;
        ASSERT_EQ(send(a, 50), 0);
        ASSERT_EQ(send(a, 50), 0);
        feed(b, take_output(a));
        // The first read takes the packet count to 0xffffffff and the sequence number round to 0.
        // The second takes the count to 0, which is fatal unless the compatibility flag allows it.
        b.packet.receive_packets = 0xfffffffe;
        b.packet.receive_seq = 0xffffffff;
        uint32_t seq = 0;
        EXPECT_EQ(read(b, &seq), 50);
        EXPECT_EQ(seq, 0xffffffffu);  // the sequence number itself wraps silently
        EXPECT_EQ(read(b, &seq), flags ? 50 : SSH_FATAL);
        if (!flags) {
            EXPECT_EQ(b.error.message, "XXX too many packets with same key seqnr = 1");
        }
    }
}

TEST(SshPacket, TransportMessagesAreInvisible) {
    Peer a, b;
    ASSERT_EQ(send(a, 50, "first"), 0);
    // The lengths are given explicitly because the bodies contain zero bytes, at which a plain C
    // string would end.
    ASSERT_EQ(send(a, SSH_MSG_IGNORE, std::string("\0\0\0\3abc", 7)), 0);
    ASSERT_EQ(send(a, SSH_MSG_DEBUG, std::string("\1\0\0\0\2hi\0\0\0\0", 11)), 0);
    ASSERT_EQ(send(a, SSH_MSG_UNIMPLEMENTED, std::string("\0\0\0\7", 4)), 0);
    ASSERT_EQ(send(a, SSH_MSG_IGNORE), 0);  // even a malformed one
    ASSERT_EQ(send(a, 51, "second"), 0);
    feed(b, take_output(a));
    EXPECT_EQ(read(b), 50);
    EXPECT_EQ(body_of(b), "first");
    // This one call passes over four transport messages before it returns the next packet.
    EXPECT_EQ(read(b), 51);
    EXPECT_EQ(body_of(b), "second");
    EXPECT_EQ(read(b), 0);
}

TEST(SshPacket, HoldBackDuringKeyExchange) {
    Peer a, b;
    give_keys(a, b, "aes128-cbc", "hmac-sha1", false);
    // Sending KEXINIT starts the hold-back. The keys are already pending but not in use, so this
    // packet and the service request still go out unencrypted.
    ASSERT_EQ(send(a, SSH_MSG_KEXINIT, "proposal"), 0);
    std::size_t before = wire_len(a.packet.output);
    ASSERT_EQ(send(a, SSH_MSG_CHANNEL_DATA, "queued"), 0);
    EXPECT_EQ(wire_len(a.packet.output), before);  // held back
    EXPECT_EQ(a.packet.held.size(), 1u);
    ASSERT_EQ(send(a, SSH_MSG_SERVICE_REQUEST, "now"), 0);
    EXPECT_GT(wire_len(a.packet.output), before);  // transport messages pass
    // Sending NEWKEYS switches the keys and then releases the held packets within the same call.
    ASSERT_EQ(send(a, SSH_MSG_NEWKEYS), 0);
    EXPECT_TRUE(a.packet.held.empty());
    EXPECT_FALSE(a.packet.hold_back);
    feed(b, take_output(a));
    std::vector<int> order;
    for (int t; (t = read(b)) != 0;) {
        ASSERT_NE(t, SSH_FATAL) << b.error.message;
        order.push_back(t);
    }
    EXPECT_EQ(order,
              (std::vector<int>{SSH_MSG_KEXINIT, SSH_MSG_SERVICE_REQUEST, SSH_MSG_NEWKEYS, SSH_MSG_CHANNEL_DATA}));
    EXPECT_EQ(body_of(b), "queued");  // and it went out under the new keys, which b could read
}

TEST(SshPacket, RekeyReplacesKeysAndKeepsTheCompressionStream) {
    Peer a, b;
    give_keys(a, b, "aes128-ctr", "hmac-sha1", true, 1);
    ASSERT_EQ(send(a, SSH_MSG_NEWKEYS), 0);
    ASSERT_EQ(send(a, 50, payload_text(3000, 1)), 0);
    feed(b, take_output(a));
    EXPECT_EQ(read(b), SSH_MSG_NEWKEYS);
    EXPECT_EQ(read(b), 50);
    // The new keys only wait here: the KEXINIT and NEWKEYS that follow still travel under the
    // first set.
    give_keys(a, b, "aes256-cbc", "hmac-sha2-512", true, 9);
    ASSERT_EQ(send(a, SSH_MSG_KEXINIT), 0);
    ASSERT_EQ(send(a, SSH_MSG_NEWKEYS), 0);
    ASSERT_EQ(send(a, 50, payload_text(3000, 1)), 0);
    feed(b, take_output(a));
    std::vector<int> order;
    for (int t; (t = read(b)) != 0;) {
        ASSERT_NE(t, SSH_FATAL) << b.error.message;
        order.push_back(t);
    }
    EXPECT_EQ(order, (std::vector<int>{20, 21, 50}));
    EXPECT_EQ(body_of(b), payload_text(3000, 1));
    EXPECT_EQ(b.packet.keys[SSH_DIR_RECEIVE]->enc.name, "aes256-cbc");
    EXPECT_EQ(b.packet.receive_packets, 1u);
    // Five packets have passed, numbered 0 to 4: NEWKEYS and a body, then KEXINIT, NEWKEYS and a
    // body. Only the last counts towards the new key.
    EXPECT_EQ(b.packet.receive_seq, 5u);  // sequence numbers run on across key changes
}

// A compressed payload made outside the packet layer, sent by a peer that does not compress
// into one that does.
std::string deflated(const std::string& data, bool corrupt) {
    // Zero initialisation also selects zlib's default allocators, which deflateInit2 requires to
    // be set.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    std::string out(data.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A partial flush brings out all the input without ending the stream, as SSH compression does
    // for each packet.
    deflate(&z, Z_PARTIAL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (corrupt) out[0] = static_cast<char>(0xff);  // not a zlib header
    return out;
}

TEST(SshPacket, HostileCompressedPayloads) {
    struct Case {
        const char* name;
        std::string payload;
        bool ok;
    } cases[] = {
        {"normal", deflated("\x32" + std::string(100000, 'a'), false), true},
        {"bomb", deflated("\x32" + std::string(8 * 1024 * 1024, 'a'), false), false},
        {"corrupt stream", deflated("\x32hello", true), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer a, b;
        // The ends differ in compression on purpose, so give_keys() does not serve: a sends the
        // prepared bytes untouched and b inflates them.
        a.pending.dir[SSH_DIR_SEND] = make_keys("none", nullptr, false, 1);
        b.pending.dir[SSH_DIR_RECEIVE] = make_keys("none", nullptr, true, 1);
        ASSERT_EQ(send(a, SSH_MSG_NEWKEYS), 0);
        pkt_start(a, 0);
        wire_clear(a.packet.outgoing);
        // Five bytes are kept free for the length and padding length. The payload follows
        // directly, as the message type 0x32 is inside the compressed data.
        wire_append(a.packet.outgoing, "\0\0\0\0\0", 5);
        wire_append(a.packet.outgoing, c.payload.data(), c.payload.size());
        ASSERT_EQ(pkt_send_ssh2_now(a), 0);
        feed(b, take_output(a));
        EXPECT_EQ(read(b), SSH_MSG_NEWKEYS);
        int t = read(b);
        if (c.ok) {
            EXPECT_EQ(t, 0x32);
            // One byte less than was compressed, since the type has been taken off.
            EXPECT_EQ(wire_len(b.packet.incoming), 100000u);
        } else {
            EXPECT_EQ(t, SSH_FATAL);
            EXPECT_EQ(b.error.message, "decompression failed: corrupt or oversized compressed data");
        }
    }
}

}  // namespace
