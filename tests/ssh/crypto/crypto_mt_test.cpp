// Sessions on different threads share nothing but OpenSSL: the first use of a legacy cipher
// loads the providers exactly once, whichever thread gets there first.
#include "ssh/transport/ssh_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ssh;

// One-way transfer from a to b without a key exchange: both sides get the same key, IV and MAC key
// built from seed, as pending send keys in a and pending receive keys in b. It returns false at
// the first failure instead of asserting, so a worker thread only reports a result.
bool loopback(const char* cipher, const char* mac, int seed) {
    SshConnection a, b;
    for (SshConnection* p : {&a, &b}) {
        auto k = std::make_unique<SshNewKeys>();
        if (newkeys_set_cipher(k->enc, cipher) != 0 || smac_setup(k->mac, mac) != 0) return false;
        k->enc.key.assign(k->enc.key_len, static_cast<uint8_t>(seed));
        k->enc.iv.assign(ciph_iv_len(k->enc.cipher), static_cast<uint8_t>(seed + 1));
        k->mac.key.assign(k->mac.key_len, static_cast<uint8_t>(seed + 2));
        p->pending.dir[p == &a ? SSH_DIR_SEND : SSH_DIR_RECEIVE] = std::move(k);
    }
    pkt_start(a, SSH_MSG_NEWKEYS);
    if (pkt_send(a) != 0) return false;
    std::string body = "thread " + std::to_string(seed);
    for (int i = 0; i < 50; ++i) {
        pkt_start(a, SSH_MSG_CHANNEL_DATA);
        pkt_put_cstring(a, body);
        if (pkt_send(a) != 0) return false;
    }
    // All 51 packets move to b in one piece, so b must read them in the order sent, NEWKEYS first.
    wire_append(b.packet.input, wire_ptr(a.packet.output), wire_len(a.packet.output));
    if (pkt_read(b) != SSH_MSG_NEWKEYS) return false;
    for (int i = 0; i < 50; ++i) {
        std::string got;
        if (pkt_read(b) != SSH_MSG_CHANNEL_DATA || wire_get_cstring(b.packet.incoming, got) != 0 || got != body)
            return false;
    }
    return true;
}

TEST(SshCryptoThreads, SessionsOnManyThreadsAtOnce) {
    const char* ciphers[] = {"blowfish-cbc", "cast128-cbc", "arcfour256", "aes128-ctr"};
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // With t from 0 to 7 each cipher runs on two threads: t = 1 and t = 5 both take
            // cast128-cbc with hmac-sha1, under different keys.
            if (loopback(ciphers[t % 4], t % 2 ? "hmac-sha1" : "hmac-ripemd160", t)) ++good;
        });
    // The threads hold references to good and ciphers, so they must end before the count is read
    // and the locals go away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 8);
}

}  // namespace
