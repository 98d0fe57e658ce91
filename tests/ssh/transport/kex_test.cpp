// Negotiation, the compatibility table and the checks of the key-exchange methods, without a peer.
#include "ssh/transport/ssh_kex.h"

#include <gtest/gtest.h>

#include <openssl/obj_mac.h>

#include <set>

#include "ssh/transport/ssh_compat.h"
#include "ssh/transport/ssh_connection.h"
#include "ssh/transport/ssh_kex_dh.h"
#include "ssh/transport/ssh_kex_ecdh.h"
#include "ssh/transport/ssh_match.h"

namespace {

using namespace ssh;

// Puts a comma in front of a name once something has been written, so {"mac0", "mac1"} becomes
// "mac0,mac1" and an empty vector gives an empty string.
std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

// Turns a comma-separated list into a set, so that two lists compare equal whatever their order.
// The split names are copied into strings, and the set doesn't depend on the argument staying
// alive.
std::set<std::string> set_of(std::string_view list) {
    std::set<std::string> out;
    for (auto n : ssh_split_list(list)) out.emplace(n);
    return out;
}

// The first client name that the server also has wins. In the first row the server puts aes128-cbc
// ahead of aes128-ctr, yet the client's aes128-ctr is taken; in the second the client's first name
// is missing at the server and the next one is used.
TEST(SshKex, ChoosingANameFollowsTheClient) {
    struct Case {
        std::string client, server;
        const char* want;  // null: no common name
    } cases[] = {
        {"aes128-ctr,aes128-cbc", "aes256-ctr,aes128-cbc,aes128-ctr", "aes128-ctr"},
        {"aes128-cbc,aes128-ctr", "aes256-ctr,aes128-ctr", "aes128-ctr"},
        {"a,b", "B,A", nullptr},  // case is kept
        {"a,,b", "b", nullptr},   // the client's list ends at an empty name
        {"a", "", nullptr},
    };
    for (const auto& c : cases) {
        auto got = ssh_match_list(c.client, c.server);
        // A missing result and a null expectation both become "(none)", because a null pointer
        // can't be compared with a string.
        EXPECT_EQ(got ? *got : "(none)", c.want ? c.want : "(none)") << c.client << " / " << c.server;
    }
    // Only the server's first 40 names count.
    std::vector<std::string> forty;
    // mac0 to mac39 fill the 40 places, so an appended hmac-sha1 is the 41st name and is ignored.
    // Written over the last entry it becomes the 40th and counts again, which pins the limit from
    // both sides.
    for (int i = 0; i < 40; ++i) forty.push_back("mac" + std::to_string(i));
    EXPECT_FALSE(ssh_match_list("hmac-sha1", join(forty) + ",hmac-sha1"));
    forty.back() = "hmac-sha1";
    EXPECT_EQ(*ssh_match_list("hmac-sha1", join(forty)), "hmac-sha1");
}

TEST(SshKex, WildcardsAndTheCompatibilityTable) {
    // A pattern has to cover the whole text: "*" takes a run of characters, even an empty one, and
    // "?" takes exactly one, so "a?c" fails on "abcd".
    EXPECT_TRUE(ssh_match_pattern("OpenSSH_9.2p1", "OpenSSH*"));
    EXPECT_TRUE(ssh_match_pattern("abc", "a?c"));
    EXPECT_FALSE(ssh_match_pattern("abcd", "a?c"));
    EXPECT_TRUE(ssh_match_pattern("", "*"));
    // The text ends in "b" and the pattern in "c", so no split among the 40 stars can succeed. A
    // matcher that tried them all would practically never return.
    EXPECT_FALSE(ssh_match_pattern(std::string(5000, 'a') + "b", std::string(40, '*') + "c"));  // no blow-up
    EXPECT_EQ(ssh_match_pattern_list("host.example", "*.org,*.example", false), 1);
    // A list gives 1 for a match, 0 for none and -1 when a negated pattern matches. The negation
    // wins even though "*.example" has matched before it. The third argument asks for case to be
    // ignored.
    EXPECT_EQ(ssh_match_pattern_list("host.example", "*.example,!host.*", false), -1);
    EXPECT_EQ(ssh_match_pattern_list("host.example", "HOST.EXAMPLE", true), 1);
    EXPECT_EQ(ssh_match_pattern_list("host.example", "HOST.EXAMPLE", false), 0);
    // A run of stars would match "x", so the 0 shows that an overlong pattern is passed over and
    // not cut short.
    EXPECT_EQ(ssh_match_pattern_list("x", std::string(1023, '*'), false), 0);

    // Rows of the table are tried in order and the first match supplies the flags. They are
    // compared as a whole, so an extra bit fails just as a missing one does.
    struct Case {
        const char* version;
        uint32_t flags;
    } cases[] = {
        {"OpenSSH_2.5.2p2", 0x120c000},  // row 5, although row 7 matches too
        {"OpenSSH_7.4p1", 0x4000000},
        {"OpenSSH_9.2p1", 0x4000000},  // Debian's sshd: "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u10"
        {"dropbear_2022.83", 0},
        {"2.4", 0x10},
        {"2.4.1", 0x2800040},
        {"3.0.1", 0x40},
        {"3.0 SecureCRT", 0x10},  // "3.0.*" needs the dot
        {"Probe-x", 0x400000},
    };
    for (const auto& c : cases) {
        SshCompatState compat;
        ssh_compat_from_version(compat, c.version);
        EXPECT_EQ(compat.flags, c.flags) << c.version;
    }
    SshCompatState compat;
    compat.flags = SSH_COMPAT_NO_AES;
    EXPECT_EQ(ssh_compat_filter_ciphers(compat, SSH_CIPHER_NAMES),
              "rijndael-cbc@lysator.liu.se,3des-cbc,blowfish-cbc,cast128-cbc,arcfour");
}

// The client's lists hold the names the system has always offered, now strongest first.
TEST(SshKex, ProposalKeepsTheNamesStrongestFirst) {
    // The sets catch a name that was added or lost, whatever the order. The order is checked
    // further down by choosing against servers that list weak names first.
    SshProposal p = kx_client_proposal();
    EXPECT_EQ(set_of(SSH_KEX_NAMES),
              set_of("diffie-hellman-group-exchange-sha1,diffie-hellman-group14-sha1,diffie-hellman-group14-sha256,"
                     "diffie-hellman-group-exchange-sha256,diffie-hellman-group1-sha1,ecdh-sha2-nistp256,"
                     "ecdh-sha2-nistp384,ecdh-sha2-nistp521"));
    EXPECT_EQ(set_of(SSH_HOSTKEY_NAMES), set_of("ssh-rsa,ssh-dss,rsa-sha2-256,rsa-sha2-512,ecdsa-sha2-nistp256,"
                                                "ecdsa-sha2-nistp384,ecdsa-sha2-nistp521"));
    EXPECT_EQ(set_of(SSH_CIPHER_NAMES), set_of("aes128-cbc,3des-cbc,blowfish-cbc,cast128-cbc,arcfour,aes192-cbc,"
                                               "aes256-cbc,rijndael-cbc@lysator.liu.se,aes128-ctr,aes192-ctr,"
                                               "aes256-ctr"));
    EXPECT_EQ(set_of(SSH_MAC_NAMES), set_of("hmac-md5,hmac-sha1,hmac-ripemd160,hmac-ripemd160@openssh.com,"
                                            "hmac-sha1-96,hmac-md5-96,hmac-sha2-256,hmac-sha2-512"));
    // ext-info-c is no key-exchange method but a sign that the client accepts extension info. It
    // is therefore added to the proposal alone and kept out of SSH_KEX_NAMES.
    EXPECT_EQ(p.lists[PROPOSAL_KEX], std::string(SSH_KEX_NAMES) + ",ext-info-c");
    EXPECT_EQ(p.lists[PROPOSAL_ENC_CTOS], p.lists[PROPOSAL_ENC_STOC]);
    // With "none" in front, a connection is compressed only when the server doesn't offer "none".
    EXPECT_EQ(p.lists[PROPOSAL_COMP_CTOS], "none,zlib");
    EXPECT_EQ(p.lists[PROPOSAL_LANG_CTOS], "");
    // A server that still allows everything gets the strong names.
    auto pick = [](const char* mine, const char* theirs) { return *ssh_match_list(mine, theirs); };
    EXPECT_EQ(pick(SSH_KEX_NAMES, "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,ecdh-sha2-nistp256"),
              "ecdh-sha2-nistp256");
    EXPECT_EQ(pick(SSH_HOSTKEY_NAMES, "ssh-dss,ssh-rsa,rsa-sha2-256"), "rsa-sha2-256");
    EXPECT_EQ(pick(SSH_CIPHER_NAMES, "arcfour,3des-cbc,aes128-cbc,aes256-ctr"), "aes256-ctr");
    EXPECT_EQ(pick(SSH_MAC_NAMES, "hmac-md5,hmac-sha1"), "hmac-sha1");
}

// Negotiates our proposal against a server's: the result of kx_negotiate.
struct Negotiation {
    // The constructor runs the negotiation without a network: it sets up the client side, writes
    // the server's proposal as a KEXINIT payload into the place where a received one would be
    // kept, and negotiates. Tests then read the result and the state left in the two members.
    SshConnection c;
    std::unique_ptr<SshKex> kex;
    // Starts at a value that is neither the 0 of success nor the 1 of a failed negotiation.
    int result = -1;
    explicit Negotiation(const SshProposal& server, bool follows = false) {
        SshProposal mine = kx_client_proposal();
        // This also leaves our own KEXINIT packet in the connection's output buffer, which the
        // sender-to-receiver test later hands to its server.
        kex = kx_setup_client(c, mine, false, "SSH-2.0-us", "SSH-2.0-them");
        SshBuffer payload;
        wire_init(payload);
        kx_proposal_to_buffer(payload, server);
        // A KEXINIT payload ends with the "first packet follows" flag and four reserved bytes, so
        // the flag is the fifth byte from the end.
        if (follows) wire_mutable_ptr(payload)[wire_len(payload) - 5] = 1;
        wire_append(kex->peer_kexinit, wire_ptr(payload), wire_len(payload));
        result = kx_negotiate(c, *kex);
    }
};

// The same cipher, MAC and compression lists go into both directions. A name that doesn't match
// therefore fails both ways, and the error names whichever direction is checked first.
SshProposal server_lists(const char* kex, const char* hostkey, const char* cipher, const char* mac,
                         const char* comp = "none") {
    SshProposal p;
    p.lists[PROPOSAL_KEX] = kex;
    p.lists[PROPOSAL_HOSTKEY] = hostkey;
    p.lists[PROPOSAL_ENC_CTOS] = p.lists[PROPOSAL_ENC_STOC] = cipher;
    p.lists[PROPOSAL_MAC_CTOS] = p.lists[PROPOSAL_MAC_STOC] = mac;
    p.lists[PROPOSAL_COMP_CTOS] = p.lists[PROPOSAL_COMP_STOC] = comp;
    return p;
}

// The server lists its weaker names first throughout, so the results show that the client's order
// decides. The second half derives keys from that same negotiation.
TEST(SshKex, NegotiationResultsAndKeyLengths) {
    Negotiation n(server_lists("diffie-hellman-group14-sha1,ecdh-sha2-nistp384", "ssh-rsa,rsa-sha2-256",
                               "aes256-ctr,aes128-cbc", "hmac-md5,hmac-sha2-512", "zlib@openssh.com,zlib,none"));
    ASSERT_EQ(n.result, 0) << n.c.error.message;
    EXPECT_EQ(n.kex->method, KEX_ECDH_SHA2);
    EXPECT_EQ(n.kex->method_name, "ecdh-sha2-nistp384");
    EXPECT_STREQ(n.kex->digest, "SHA384");
    EXPECT_EQ(n.kex->hostkey_alg, "rsa-sha2-256");
    // The name rsa-sha2-256 splits in two: the key itself is plain RSA, and the hash for its
    // signatures goes into the connection's compat state, where key_verify finds it.
    EXPECT_EQ(n.kex->hostkey_type, SKEY_RSA);
    EXPECT_EQ(n.c.compat.rsa_variant, SSH_RSA_SHA256);
    for (int d : {SSH_DIR_SEND, SSH_DIR_RECEIVE}) {
        EXPECT_EQ(n.kex->newkeys[d]->enc.name, "aes256-ctr");
        EXPECT_EQ(n.kex->newkeys[d]->mac.name, "hmac-sha2-512");
        EXPECT_EQ(n.kex->newkeys[d]->comp.type, SSH_COMP_NONE);  // zlib offered, never preferred
    }
    // The longest single value sets the need: aes256-ctr takes a 32-byte key and a 16-byte IV, so
    // the 64 bytes of the MAC key win.
    EXPECT_EQ(n.kex->bytes_needed, 64u);  // the hmac-sha2-512 key
    // The group size grows with the need in bits: 16 bytes are 128 bits and give 1024, 20 bytes
    // are 160 bits and give 2048, and 64 bytes are 512 bits and give 4096.
    EXPECT_EQ(kxgex_preferred_bits(n.kex->bytes_needed), 4096u);
    EXPECT_EQ(kxgex_preferred_bits(16), 1024u);
    EXPECT_EQ(kxgex_preferred_bits(20), 2048u);  // hmac-sha1's key

    // Keys derived for 64 bytes: every value is that long, the hash becomes the session id.
    uint8_t hash[48];
    for (int i = 0; i < 48; ++i) hash[i] = static_cast<uint8_t>(i);
    BnPtr k(BN_new());
    ASSERT_EQ(BN_set_word(k.get(), 0x12345678), 1);
    ASSERT_EQ(kx_derive_keys(n.c, *n.kex, hash, sizeof hash, k.get()), 0);
    EXPECT_EQ(n.kex->session_id.size(), 48u);
    for (int d : {SSH_DIR_SEND, SSH_DIR_RECEIVE}) {
        EXPECT_EQ(n.c.pending.dir[d]->enc.key.size(), 64u);
        EXPECT_EQ(n.c.pending.dir[d]->enc.iv.size(), 64u);
        EXPECT_EQ(n.c.pending.dir[d]->mac.key.size(), 64u);
    }
    // Both directions come from the same secret and hash. Equal keys here would mean that the
    // direction no longer enters the derivation.
    EXPECT_NE(n.c.pending.dir[SSH_DIR_SEND]->enc.key, n.c.pending.dir[SSH_DIR_RECEIVE]->enc.key);
    // A second exchange keeps the first session id.
    hash[0] ^= 0xff;
    // The first derivation handed the two key sets on to the connection's pending slots, so fresh
    // ones are needed before it can run again.
    n.kex->newkeys[0] = std::make_unique<SshNewKeys>();
    n.kex->newkeys[1] = std::make_unique<SshNewKeys>();
    ASSERT_EQ(kx_derive_keys(n.c, *n.kex, hash, sizeof hash, k.get()), 0);
    // hash[0] was 0 in the first exchange and is 0xff in the second. Finding 0 here shows that the
    // session id was not overwritten.
    EXPECT_EQ(n.kex->session_id[0], 0);
}

// Each server matches the client in the lists checked before the named one and fails there. For
// cipher, MAC and compression both directions fail, and the message names server to client.
TEST(SshKex, FailedNegotiationSaysWhichListAndShowsBothSides) {
    struct Case {
        SshProposal server;
        const char* list;
    } cases[] = {
        {server_lists("curve25519-sha256", "rsa-sha2-256", "aes128-ctr", "hmac-sha1"), "key exchange"},
        {server_lists("ecdh-sha2-nistp256", "ssh-ed25519", "aes128-ctr", "hmac-sha1"), "host key"},
        {server_lists("ecdh-sha2-nistp256", "rsa-sha2-256", "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com",
                      "hmac-sha1"),
         "cipher server to client"},
        {server_lists("ecdh-sha2-nistp256", "rsa-sha2-256", "aes128-ctr", "hmac-sha2-256-etm@openssh.com"),
         "MAC server to client"},
        {server_lists("ecdh-sha2-nistp256", "rsa-sha2-256", "aes128-ctr", "hmac-sha1", "zlib@openssh.com"),
         "compression server to client"},
    };
    for (const auto& c : cases) {
        Negotiation n(c.server);
        EXPECT_EQ(n.result, 1);
        EXPECT_TRUE(n.c.compat.negotiation_failed);
        const std::string& m = n.c.error.message;
        // rfind with position 0 can match only at the start, so this is a "begins with" check.
        EXPECT_EQ(m.rfind("the server offers no " + std::string(c.list) + " algorithm that this client supports", 0), 0)
            << m;
        EXPECT_NE(m.find("client offers \""), std::string::npos) << m;
        EXPECT_NE(m.find("server offers \""), std::string::npos) << m;
    }
    // The first name is 159 characters long, about as much text as 40 short names. Since hmac-sha1
    // is still found, the limit counts names and not characters.
    Negotiation mac41(server_lists("ecdh-sha2-nistp256", "rsa-sha2-256", "aes128-ctr",
                                   (std::string(40 * 4 - 1, 'x') + ",hmac-sha1").c_str()));
    EXPECT_EQ(mac41.result, 0);  // one long name: the 2nd server name
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("m" + std::to_string(i));
    // m0 to m39 use up the 40 places, so hmac-sha1 in 41st place isn't seen and the negotiation
    // fails although the server does offer it.
    Negotiation late(
        server_lists("ecdh-sha2-nistp256", "rsa-sha2-256", "aes128-ctr", (join(names) + ",hmac-sha1").c_str()));
    EXPECT_EQ(late.result, 1);
    // Control characters of the server's lists never reach the message.
    Negotiation evil(server_lists("x\x1b[2J", "rsa-sha2-256", "aes128-ctr", "hmac-sha1"));
    EXPECT_EQ(evil.c.error.message.find('\x1b'), std::string::npos);
}

// The server announces a guessed packet for its first method, group14, but the client's order
// settles on ecdh-sha2-nistp256. The guess is wrong, so its next packet has to be dropped; read as
// an ECDH reply it would break the exchange. Without the announcement there is nothing to drop,
// although the lists are the same.
TEST(SshKex, WrongGuessOfTheServerDropsItsNextPacket) {
    SshProposal server =
        server_lists("diffie-hellman-group14-sha1,ecdh-sha2-nistp256", "rsa-sha2-256", "aes128-ctr", "hmac-sha1");
    Negotiation guessed(server, true);
    ASSERT_EQ(guessed.result, 0);
    EXPECT_TRUE(guessed.c.compat.skip_next_kex_packet);
    Negotiation plain(server, false);
    EXPECT_FALSE(plain.c.compat.skip_next_kex_packet);
}

TEST(SshKex, PublicValueAndGroupChecks) {
    SshKex kex;
    ASSERT_EQ(dhg_group14_new(kex), 0);
    // Borrowed from the key-exchange object, so it is valid only until dh_p is replaced further
    // down. Later steps must not use it.
    const BIGNUM* p = kex.dh_p.get();
    // BN_dec2bn allocates the number because the pointer starts as null, and BnPtr takes over the
    // result.
    auto num = [](const char* dec) {
        BIGNUM* b = nullptr;
        BN_dec2bn(&b, dec);
        return BnPtr(b);
    };
    // A public value has to lie strictly between 1 and p - 1, so p - 2 is the largest one
    // accepted. 2^1000 is inside that range but is refused for having a single bit set, while 3,
    // with two bits, passes.
    BnPtr pm1(BN_dup(p)), pm2(BN_dup(p)), single(BN_new()), neg = num("-5");
    BN_sub_word(pm1.get(), 1);
    BN_sub_word(pm2.get(), 2);
    BN_set_bit(single.get(), 1000);
    EXPECT_FALSE(dhg_pub_is_valid(p, num("0").get()));
    EXPECT_FALSE(dhg_pub_is_valid(p, num("1").get()));
    EXPECT_FALSE(dhg_pub_is_valid(p, pm1.get()));
    EXPECT_FALSE(dhg_pub_is_valid(p, single.get()));
    EXPECT_FALSE(dhg_pub_is_valid(p, neg.get()));
    EXPECT_FALSE(dhg_pub_is_valid(p, p));
    EXPECT_TRUE(dhg_pub_is_valid(p, pm2.get()));
    EXPECT_TRUE(dhg_pub_is_valid(p, num("3").get()));
    ASSERT_EQ(dh_gen_key(kex, 256), 0);
    EXPECT_TRUE(dhg_pub_is_valid(p, kex.dh_e.get()));
    // The private exponent may have at most twice the 256 bits asked for.
    EXPECT_LE(BN_num_bits(kex.dh_x.get()), 512);
    // A degenerate group never yields a valid key pair: the draws are bounded.
    kex.dh_p = num("23");
    // With generator 1 the public value is 1 whatever the exponent, and the check above refuses 1.
    // Without a bound on the draws, dh_gen_key would loop forever here.
    kex.dh_g = num("1");
    EXPECT_EQ(dh_gen_key(kex, 4), -1);

    // The group of a group exchange must have the size asked for and a generator inside (1, p - 1).
    struct Case {
        // An empty string stands for group 14's prime. Otherwise the size is four bits for each
        // hex digit, as the leading digit has its top bit set: 255 digits make 1020 bits, and 2049
        // digits make 8196.
        std::string p_hex;
        const char* g;
        bool ok;
    } cases[] = {
        {"", "2", true},                                   // group 14: 2048 bits
        {"", "1", false},                                  // generator 1
        {"", "p-1", false},                                // generator p - 1
        {"F" + std::string(253, '0') + "1", "2", false},   // 1020 bits: below the minimum
        {"E" + std::string(2047, '0') + "7", "2", false},  // 8192 bits... and one more: above the maximum
    };
    for (const auto& c : cases) {
        SshConnection conn;
        SshKex k;
        // These values are set by hand because no group request is sent here. The limits are what
        // the received prime is measured against.
        k.bytes_needed = 16;
        k.gex_min = SSH_GEX_MIN_BITS;
        k.gex_max = SSH_GEX_MAX_BITS;
        ASSERT_EQ(dhg_group14_new(k), 0);
        BnPtr gp(BN_dup(k.dh_p.get()));
        if (!c.p_hex.empty()) {
            BIGNUM* raw = nullptr;
            BN_hex2bn(&raw, c.p_hex.c_str());
            gp.reset(raw);
        }
        // "p-1" is a marker and not a number: it can be worked out only once the prime of this
        // case is known.
        BnPtr g = std::string(c.g) == "p-1" ? BnPtr(BN_dup(gp.get())) : num(c.g);
        if (std::string(c.g) == "p-1") BN_sub_word(g.get(), 1);
        // The group is written where a received packet's payload would be, the prime first and
        // then the generator, because kxgex_client_group reads them from there in that order.
        SshBuffer& in = conn.packet.incoming;
        wire_clear(in);
        ASSERT_EQ(wire_put_bignum2(in, gp.get()), 0);
        ASSERT_EQ(wire_put_bignum2(in, g.get()), 0);
        // The call succeeds with 0, and that must agree with the row's verdict. On a mismatch the
        // connection's own message is printed along with the case.
        EXPECT_EQ(kxgex_client_group(conn, k) == 0, c.ok) << c.p_hex.size() << " " << c.g << conn.error.message;
    }
}

TEST(SshKex, EcdhCurvesOfTheMethods) {
    EXPECT_EQ(kx_ecdh_curve_of("ecdh-sha2-nistp256"), NID_X9_62_prime256v1);
    EXPECT_EQ(kx_ecdh_curve_of("ecdh-sha2-nistp384"), NID_secp384r1);
    EXPECT_EQ(kx_ecdh_curve_of("ecdh-sha2-nistp521"), NID_secp521r1);
    // An unknown curve fails at once instead of leaving the session waiting.
    SshConnection c;
    SshKex kex;
    // Set directly, since negotiation would not choose a name that the client doesn't offer.
    kex.method_name = "ecdh-sha2-1.3.132.0.10";
    EXPECT_EQ(kxecdh_client_send(c, kex), 1);
    EXPECT_NE(c.error.message.find("unknown ECDH curve"), std::string::npos);
}

// The same keys for the other side of the connection (the server derives the same six values).
std::unique_ptr<SshNewKeys> mirror(const SshNewKeys& k) {
    auto m = std::make_unique<SshNewKeys>();
    EXPECT_EQ(newkeys_set_cipher(m->enc, k.enc.name.c_str()), 0);
    m->enc.key = k.enc.key;
    m->enc.iv = k.enc.iv;
    EXPECT_EQ(smac_setup(m->mac, k.mac.name.c_str()), 0);
    m->mac.key = k.mac.key;
    m->mac.key_len = k.mac.key_len;
    m->comp.type = k.comp.type;
    return m;
}

// Names that no Debian server offers, negotiated, keyed by the derivation and carried from our
// sender into our receiver both ways.
TEST(SshKex, NamesNoDebianPeerServesFromOurSenderToOurReceiver) {
    struct Case {
        const char* cipher;
        const char* mac;
        const char* comp;
    } cases[] = {
        {"blowfish-cbc", "hmac-ripemd160", "none"},
        {"cast128-cbc", "hmac-ripemd160@openssh.com", "zlib"},
        {"arcfour", "hmac-sha1", "none"},
        {"rijndael-cbc@lysator.liu.se", "hmac-md5-96", "zlib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cipher) + " " + c.mac + " " + c.comp);
        Negotiation n(server_lists("ecdh-sha2-nistp256", "ecdsa-sha2-nistp256", c.cipher, c.mac, c.comp));
        ASSERT_EQ(n.result, 0) << n.c.error.message;
        // The hash and the secret are arbitrary fixed values. They only have to lead to the same
        // keys on both sides, and mirroring takes care of that.
        uint8_t hash[32] = {1, 2, 3};
        BnPtr k(BN_new());
        ASSERT_EQ(BN_set_word(k.get(), 0xfeedbeef), 1);
        ASSERT_EQ(kx_derive_keys(n.c, *n.kex, hash, sizeof hash, k.get()), 0);
        SshConnection server;
        // The directions are crossed: the server sends with the keys the client receives with, and
        // the other way round.
        server.pending.dir[SSH_DIR_SEND] = mirror(*n.c.pending.dir[SSH_DIR_RECEIVE]);
        server.pending.dir[SSH_DIR_RECEIVE] = mirror(*n.c.pending.dir[SSH_DIR_SEND]);
        // Confirms that the negotiation really chose the names of this row, so that the transfer
        // below can't pass with some other algorithm.
        EXPECT_EQ(n.c.pending.dir[SSH_DIR_SEND]->enc.name, c.cipher);
        EXPECT_EQ(n.c.pending.dir[SSH_DIR_SEND]->mac.name, c.mac);
        EXPECT_EQ(n.c.pending.dir[SSH_DIR_SEND]->comp.type,
                  std::string(c.comp) == "zlib" ? SSH_COMP_ZLIB : SSH_COMP_NONE);
        // The server reads our KEXINIT first: the sequence numbers, which the MACs cover, stay in step.
        wire_append(server.packet.input, wire_ptr(n.c.packet.output), wire_len(n.c.packet.output));
        // Emptied because the bytes have been delivered. Left in place, the KEXINIT would reach
        // the server a second time together with the next packet.
        wire_clear(n.c.packet.output);
        ASSERT_EQ(pkt_read(server), SSH_MSG_KEXINIT);
        // Sends one packet, moves the raw bytes across and reads it on the other side. It returns
        // the payload without the type byte, so the caller can compare it with the body it sent.
        auto carry = [](SshConnection& from, SshConnection& to, uint8_t type, const std::string& body) {
            pkt_start(from, type);
            pkt_put_raw(from, body.data(), body.size());
            EXPECT_EQ(pkt_send(from), 0) << from.error.message;
            wire_append(to.packet.input, wire_ptr(from.packet.output), wire_len(from.packet.output));
            wire_clear(from.packet.output);
            EXPECT_EQ(pkt_read(to), type) << to.error.message;
            return std::string(reinterpret_cast<const char*>(wire_ptr(to.packet.incoming)),
                               wire_len(to.packet.incoming));
        };
        // NEWKEYS still travels under the old state and then puts the pending keys into use for
        // its direction, at the sender and at the receiver. It has to cross both ways before any
        // data, or one side would go on reading plain packets.
        carry(n.c, server, SSH_MSG_NEWKEYS, "");
        carry(server, n.c, SSH_MSG_NEWKEYS, "");
        // 5000 bytes span many cipher blocks, and the repeated letter gives zlib something to
        // shrink. The way back carries a longer text, so a buffer left over from the first
        // transfer can't pass for the answer.
        std::string text(5000, 'q');
        EXPECT_EQ(carry(n.c, server, SSH_MSG_CHANNEL_DATA, text), text);
        EXPECT_EQ(carry(server, n.c, SSH_MSG_CHANNEL_DATA, text + "back"), text + "back");
    }
}

}  // namespace
