// The connected state's channel handling: messages from the server against the channel's state,
// the session's sending within the server's window, and channel traffic while a re-key runs.
#include "ssh/session/ssh_channel.h"

#include <gtest/gtest.h>

#include "plain_peer.h"
#include "ssh/session/ssh_session.h"
#include "ssh/transport/ssh_kex.h"

namespace {

using namespace ssh;
using sshtest::be32;
using sshtest::sstr;

struct Logged {
    std::vector<std::string> lines;
    static void capture(const char* text, int category, int, void* user) {
        static_cast<Logged*>(user)->lines.push_back(std::to_string(category) + " " + text);
    }
};

struct Connected {
    Logged log;
    SshSession s;
    sshtest::PlainPeer peer;
    explicit Connected(uint32_t remote_window = 2097152) {
        ssh_session_init(s, &Logged::capture, &log);
        sshtest::connect_plain(s, peer, remote_window);
    }
    ~Connected() { ssh_session_free(s); }
    std::string channel_data() {
        std::string out(reinterpret_cast<const char*>(wire_ptr(s.chan_in)), wire_len(s.chan_in));
        return out;
    }
};

TEST(SshChannel, ServerMessagesAgainstTheChannel) {
    struct Case {
        const char* name;
        uint8_t type;
        std::string body;
        bool fails;        // the session ends with code 5
        const char* text;  // part of the error (fails) or of a log line (else)
        int reply;         // the message type the session answers with, 0 for none
    } cases[] = {
        {"data", SSH_MSG_CHANNEL_DATA, be32(0) + sstr("sftp bytes"), false, nullptr, 0},
        {"data for another channel", SSH_MSG_CHANNEL_DATA, be32(3) + sstr("x"), true, "another channel", 0},
        {"data beyond the window", SSH_MSG_CHANNEL_DATA, be32(0) + sstr(std::string(20, 'w')), true,
         "beyond the window of 10 bytes", 0},
        {"truncated data", SSH_MSG_CHANNEL_DATA, be32(0) + be32(100) + "short", true, "truncated", 0},
        {"window adjust that overflows", SSH_MSG_CHANNEL_WINDOW_ADJUST, be32(0) + be32(0xfffff000), true,
         "beyond 2^32 - 1", 0},
        {"window adjust", SSH_MSG_CHANNEL_WINDOW_ADJUST, be32(0) + be32(100), false, nullptr, 0},
        {"exit-status with reply", SSH_MSG_CHANNEL_REQUEST, be32(0) + sstr("exit-status") + '\1' + be32(0), false,
         nullptr, SSH_MSG_CHANNEL_SUCCESS},
        {"other request with reply", SSH_MSG_CHANNEL_REQUEST, be32(0) + sstr("keepalive@openssh.com") + '\1', false,
         nullptr, SSH_MSG_CHANNEL_FAILURE},
        {"request for another channel", SSH_MSG_CHANNEL_REQUEST, be32(9) + sstr("exit-status") + '\0' + be32(0), true,
         "another channel", 0},
        {"global request with reply", SSH_MSG_GLOBAL_REQUEST, sstr("keepalive@openssh.com") + '\1', false, nullptr,
         SSH_MSG_REQUEST_FAILURE},
        {"global request without reply", SSH_MSG_GLOBAL_REQUEST, sstr("hostkeys-00@openssh.com") + '\0', false, nullptr,
         0},
        {"extended data", SSH_MSG_CHANNEL_EXTENDED_DATA, be32(0) + be32(1) + sstr("warn\x1b[2J\r\nfake line"), false,
         "103 SSH server (stream 1): warn?[2J??fake line", 0},
        {"EOF", SSH_MSG_CHANNEL_EOF, be32(0), true, "EOF", 0},
        {"close", SSH_MSG_CHANNEL_CLOSE, be32(0), true, "closed the channel", 0},
        {"subsystem refused", SSH_MSG_CHANNEL_FAILURE, be32(0), true, "refused the sftp subsystem", 0},
        {"open refused", SSH_MSG_CHANNEL_OPEN_FAILURE, be32(0) + be32(1) + sstr("no\x07 way") + sstr(""), true,
         "reason 1: no? way", 0},
        {"unexpected message", 120, "", true, "unexpected message type 120", 0},
        {"disconnect", SSH_MSG_DISCONNECT, be32(2) + sstr("going \x1b[5maway") + sstr(""), true,
         "Received disconnect - reason 2: going ?[5maway", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connected x;
        if (std::string(c.name) == "data beyond the window") x.s.channel.local_window = 10;
        if (std::string(c.name) == "window adjust that overflows") x.s.channel.remote_window = 0x1000;
        x.peer.send(x.s, c.type, c.body);
        EXPECT_EQ(ssh_session_failed(x.s), c.fails);
        if (c.fails) {
            EXPECT_EQ(ssh_session_error(x.s).code, SSH_ERR_BAD_CHANNEL_PACKET);
            EXPECT_EQ(ssh_session_error(x.s).message.rfind("An bogus channel packet was received", 0), 0u);
            EXPECT_NE(ssh_session_error(x.s).message.find(c.text), std::string::npos) << ssh_session_error(x.s).message;
            EXPECT_EQ(ssh_session_error(x.s).message.find('\x1b'), std::string::npos);
            auto sent = x.peer.received(x.s);
            if (c.type == SSH_MSG_DISCONNECT) {
                EXPECT_TRUE(sent.empty());  // nothing more goes to a server that has left
            } else {
                ASSERT_FALSE(sent.empty());
                EXPECT_EQ(sent.back().type, SSH_MSG_DISCONNECT);  // the server is told
            }
            continue;
        }
        if (c.text != nullptr) {
            bool found = false;
            for (const auto& l : x.log.lines) found = found || l == c.text;
            EXPECT_TRUE(found) << (x.log.lines.empty() ? "(no log)" : x.log.lines.back());
        }
        auto sent = x.peer.received(x.s);
        if (c.reply != 0) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, c.reply);
            if (c.reply != SSH_MSG_REQUEST_FAILURE) {
                EXPECT_EQ(sent[0].body, be32(7));  // to the server's channel number
            }
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
    // Data reaches the reader, and the window shrinks by it.
    Connected x;
    x.peer.send(x.s, SSH_MSG_CHANNEL_DATA, be32(0) + sstr("abc"));
    x.peer.send(x.s, SSH_MSG_CHANNEL_DATA, be32(0) + sstr("def"));
    EXPECT_EQ(x.channel_data(), "abcdef");
    EXPECT_EQ(x.s.channel.local_window, SSH_CHAN_WINDOW - 6);
    // Extended data counts against the window too (the server sends no more than the window).
    x.peer.send(x.s, SSH_MSG_CHANNEL_EXTENDED_DATA, be32(0) + be32(1) + sstr("err"));
    EXPECT_EQ(x.s.channel.local_window, SSH_CHAN_WINDOW - 9);
}

// The window opens again for what the reader took, once a few packets' worth was taken; data that nobody takes
// holds the server to the window, and a byte past it ends the session.
TEST(SshChannel, WindowAdjustOnceAFewPacketsWereTaken) {
    Connected x;
    std::string chunk(SSH_CHAN_MAX_PACKET, 'r');
    const std::size_t few = 3 * SSH_CHAN_MAX_PACKET;
    for (std::size_t given = 0; given < few; given += chunk.size())
        x.peer.send(x.s, SSH_MSG_CHANNEL_DATA, be32(0) + sstr(chunk));
    x.peer.send(x.s, SSH_MSG_CHANNEL_DATA, be32(0) + sstr("1"));
    EXPECT_TRUE(x.peer.received(x.s).empty()) << "a window adjust for data that nobody took";
    const uint8_t* taken = nullptr;
    ASSERT_EQ(ssh_session_take_received(x.s, &taken), few + 1);
    EXPECT_TRUE(x.peer.received(x.s).empty());  // goes with the next run
    ssh_client_run(x.s);
    auto sent = x.peer.received(x.s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, SSH_MSG_CHANNEL_WINDOW_ADJUST);
    EXPECT_EQ(sent[0].body, be32(7) + be32(static_cast<uint32_t>(few + 1)));
    EXPECT_EQ(x.s.channel.local_window, SSH_CHAN_WINDOW);

    for (std::size_t given = 0; given < SSH_CHAN_WINDOW; given += chunk.size())
        x.peer.send(x.s, SSH_MSG_CHANNEL_DATA, be32(0) + sstr(chunk));
    EXPECT_FALSE(ssh_session_failed(x.s));
    EXPECT_TRUE(x.peer.received(x.s).empty());
    x.peer.send(x.s, SSH_MSG_CHANNEL_DATA, be32(0) + sstr("1"));
    EXPECT_TRUE(ssh_session_failed(x.s));
    EXPECT_EQ(ssh_session_error(x.s).message,
              "An bogus channel packet was received (channel data of 1 bytes beyond the window of 0 bytes)");
    EXPECT_EQ(wire_len(x.s.chan_in), std::size_t{SSH_CHAN_WINDOW});
}

TEST(SshChannel, SendingWithinTheServersWindowAndPacketSize) {
    Connected x(70000);
    std::string data(600000, 'u');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    ssh_session_write(x.s, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    ssh_client_run(x.s);
    auto sent = x.peer.received(x.s);
    // 32768 + 32768 + the 4464 bytes left of the window.
    ASSERT_EQ(sent.size(), 3u);
    std::string got;
    for (const auto& m : sent) {
        EXPECT_EQ(m.type, SSH_MSG_CHANNEL_DATA);
        EXPECT_EQ(m.body.substr(0, 4), be32(7));
        got += m.body.substr(8);
    }
    EXPECT_EQ(sent[0].body.size(), 8u + 32768);
    EXPECT_EQ(sent[2].body.size(), 8u + 70000 - 65536);
    EXPECT_EQ(x.s.channel.remote_window, 0u);
    // The server opens its window: the rest flows, in order, in packets of at most 32768 bytes.
    x.peer.send(x.s, SSH_MSG_CHANNEL_WINDOW_ADJUST, be32(0) + be32(2097152));
    for (int round = 0; round < 10; ++round) {
        ssh_client_run(x.s);
        for (const auto& m : x.peer.received(x.s)) {
            EXPECT_LE(m.body.size(), 8u + 32768);
            got += m.body.substr(8);
        }
    }
    EXPECT_EQ(got, data);
}

TEST(SshChannel, DataWaitsWhileAKeyExchangeHoldsSessionTrafficBack) {
    Connected x;
    x.s.conn.packet.hold_back = true;  // our KEXINIT is out
    ssh_session_write(x.s, reinterpret_cast<const uint8_t*>("queued"), 6);
    ssh_client_run(x.s);
    EXPECT_TRUE(x.peer.received(x.s).empty());
    EXPECT_EQ(wire_len(x.s.app_out), 6u);
    x.s.conn.packet.hold_back = false;  // NEWKEYS sent
    ssh_client_run(x.s);
    auto sent = x.peer.received(x.s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, be32(7) + sstr("queued"));
}

// A server that starts a re-key may go on sending channel traffic until its NEWKEYS: the session takes it as at
// any other time, and what it answers waits behind its own NEWKEYS. A key-exchange message out of turn still fails.
TEST(SshChannel, ServerTrafficWhileAReKeyRuns) {
    Connected x;
    kx_proposal_to_buffer(x.s.kex->my_kexinit, x.s.proposal);
    SshProposal server = kx_client_proposal();
    server.lists[PROPOSAL_KEX] = "ecdh-sha2-nistp256";
    SshBuffer kexinit;
    wire_init(kexinit);
    kx_proposal_to_buffer(kexinit, server);
    const std::string kexinit_body(reinterpret_cast<const char*>(wire_ptr(kexinit)), wire_len(kexinit));
    x.peer.send(x.s, SSH_MSG_KEXINIT, kexinit_body);
    auto sent = x.peer.received(x.s);
    ASSERT_EQ(sent.size(), 2u) << x.s.conn.error.message;
    EXPECT_EQ(sent[0].type, SSH_MSG_KEXINIT);
    EXPECT_EQ(sent[1].type, 30);  // KEX_ECDH_INIT
    ASSERT_EQ(x.s.state, SSH_ST_ECDH_REPLY);

    x.peer.send(x.s, SSH_MSG_CHANNEL_DATA, be32(0) + sstr("during the exchange"));
    x.peer.send(x.s, SSH_MSG_CHANNEL_WINDOW_ADJUST, be32(0) + be32(1000));
    x.peer.send(x.s, SSH_MSG_GLOBAL_REQUEST, sstr("keepalive@openssh.com") + '\x01');
    x.peer.send(x.s, SSH_MSG_IGNORE, sstr("padding"));
    EXPECT_FALSE(ssh_session_failed(x.s)) << x.s.conn.error.message;
    EXPECT_EQ(x.s.state, SSH_ST_ECDH_REPLY);
    EXPECT_EQ(x.channel_data(), "during the exchange");
    EXPECT_EQ(x.s.channel.remote_window, 2097152u + 1000);
    EXPECT_TRUE(x.peer.received(x.s).empty());
    ASSERT_EQ(x.s.conn.packet.held.size(), 1u);
    EXPECT_EQ(x.s.conn.packet.held[0].type, SSH_MSG_REQUEST_FAILURE);

    x.peer.send(x.s, SSH_MSG_KEXINIT, kexinit_body);
    EXPECT_TRUE(ssh_session_failed(x.s));
    EXPECT_EQ(x.s.conn.error.message, "An error occurred during key exchange KDH unknown type (message type 20)");
}

}  // namespace
