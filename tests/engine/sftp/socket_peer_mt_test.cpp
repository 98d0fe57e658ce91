// The session as the socket layer drives it: an AsyncSocket in SSH mode against sshd, moving SFTP
// data both ways through its steps; and peers that go silent, which the socket's wait limit ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>

#include "engine/net/host_cache.h"
#include "engine/sftp/ssh_socket_transport.h"
#include "peers/scripted_server.h"
#include "peers/ssh_servers.h"
#include "support/program_data_folder.h"
#include "support/temp_dir.h"
#include "tests/engine/net/socket_fixture.h"
#include "tests/ssh/session/session_driver.h"

using namespace sockettest;

namespace {

using namespace engine;
using namespace ssh;
namespace sftp = sshtest::sftp;

// Results of the steps below.
constexpr int DONE = 0, SESSION_FAILED = 1, DROPPED = 2, TIMED_OUT = 3;

// Keeps receiving until the session's channel is open (or it fails, or the socket gives up).
void ssh_open_step(AsyncSocket* s) {
    SshSession* session = ssh_socket_session(s);
    // The socket layer calls the step again for each event, and these flags say what happened
    // since the last call.
    int f = s->step_flags;
    if (f & SOCK_FLAG_NEW_STEP) {
        engine::cbuf_clear(s->rx_buf);
        sock_start_io(s);
        return;
    }
    // The session's own failure is asked first, so a connection that breaks as a consequence is
    // still reported as SESSION_FAILED and not as DROPPED.
    if (ssh_session_failed(*session)) return sock_finish_step(s, step_result(SESSION_FAILED));
    if (ssh_session_ready(*session)) return sock_finish_step(s, step_result(DONE));
    // A timeout also sets the broken flag, so the two are told apart here.
    if (f & SOCK_FLAG_BROKEN) return sock_finish_step(s, step_result((f & SOCK_FLAG_TIMEOUT) ? TIMED_OUT : DROPPED));
    if (f & SOCK_FLAG_IO_DONE) {
        if (s->current.has(SOCK_EV_CLOSE)) return sock_finish_step(s, step_result(DROPPED));
        // The handshake takes several rounds, so a finished read that left the session neither
        // ready nor failed starts the next one.
        sock_start_io(s);
    }
}

// Sends the SFTP requests in `settings` and waits for as many replies.
struct Exchange {
    // Complete packets, one after another, as they go into the channel.
    std::string requests;
    std::size_t replies = 0;
    // Type and body of each reply in order of arrival. The body keeps the request id in its first
    // four bytes, except for VERSION, which has none.
    std::vector<std::pair<uint8_t, std::string>> got;
};

void sftp_step(AsyncSocket* s) {
    auto* x = static_cast<Exchange*>(s->settings);
    int f = s->step_flags;
    if (f & SOCK_FLAG_NEW_STEP) {
        engine::cbuf_clear(s->rx_buf);
        // All requests are queued at once, so they are in flight together and no reply is awaited
        // between them.
        engine::cbuf_append(s->tx_buf, x->requests);
        sock_start_send(s);
        return;
    }
    if (ssh_session_failed(*ssh_socket_session(s))) return sock_finish_step(s, step_result(SESSION_FAILED));
    if (f & SOCK_FLAG_BROKEN) return sock_finish_step(s, step_result((f & SOCK_FLAG_TIMEOUT) ? TIMED_OUT : DROPPED));
    if (f & SOCK_FLAG_IO_DONE) {
        // A copy of the received bytes: take() removes whole packets from it, while rx_buf stays
        // as it was.
        std::string in = buffer_text(s->rx_buf);
        std::size_t used = 0;
        uint8_t type = 0;
        std::string body;
        while (sftp::take(in, type, body)) x->got.emplace_back(type, body);
        // What take() left over is the start of an unfinished packet. With 100 bytes received and
        // 30 left, 70 are used up.
        used = s->rx_buf.total - in.size();
        std::vector<uint8_t> skip(used);
        // Reading into a throwaway buffer removes the handled packets from rx_buf. Without it the
        // next round would count them again; the unfinished rest stays and is completed by later
        // bytes.
        engine::cbuf_read(s->rx_buf, skip.data(), used);
        if (x->got.size() >= x->replies) return sock_finish_step(s, step_result(DONE));
        sock_start_io(s);
    }
}

class SocketPeer : public ::testing::Test {
protected:
    // SSH sockets get their session from this transport, so it is installed before the first
    // socket is added.
    static void SetUpTestSuite() { ssh_install_socket_transport(); }
    void SetUp() override {
        // The host keys go to a fresh folder, so each test meets its server as unknown; TearDown
        // restores the setting.
        setenv("TARVO_DATA_DIR", (dir / "data").c_str(), 1);
        sock_manager_init(&manager, capture_log, nullptr);
    }
    void TearDown() override {
        if (HasFailure()) {
            // Network threads write to the log too, so the lines are read under their lock.
            std::lock_guard<std::mutex> guard(log_lock);
            for (auto& l : log_lines) std::cerr << "log: " << l.substr(0, 300) << "\n";
        }
        // Sockets leave their workers while the manager still runs; the shutdown comes after.
        for (auto& [s, w] : sockets) sock_manager_remove_socket(w, &manager, s);
        sock_manager_shutdown(&manager);
        testsupport::restore_program_data_folder();
    }
    int run(AsyncSocket* s, SockStepFn step) {
        Result r;
        // The result is delivered through the owner's queue, so it arrives while this thread
        // drains that queue below. The record lives on this stack frame until then.
        EXPECT_EQ(sock_post_step(s, step, record_result, 0, Owner::wake, &owner, &r), 0);
        EXPECT_TRUE(owner.drain_until(
            &manager, [&] { return r.count == 1; }, std::chrono::seconds(60)));
        return r.last;
    }
    // A connected socket in SSH mode with the test account's credentials.
    AsyncSocket* connect_ssh(int port, int wait_limit_ms = SOCK_DEFAULT_WAIT_LIMIT_MS) {
        SocketWorker* w = nullptr;
        // The manager chooses the worker and returns it in w; the pair is kept because removing
        // the socket needs both.
        AsyncSocket* s = sock_manager_add_socket(&manager, &w, SOCK_MODE_SSH, 0, buffer_receive, buffer_fill, nullptr);
        EXPECT_NE(s, nullptr);
        sockets.emplace_back(s, w);
        sock_set_host(s, "127.0.0.1");
        s->port = port;
        s->wait_limit_ms = wait_limit_ms;
        EXPECT_NE(ssh_socket_session(s), nullptr);
        const peers::TestUser& u = peers::test_user();
        // The login is stored before connecting, as the handshake uses it without asking again.
        EXPECT_EQ(sock_set_ssh_login(s, u.name, u.password), 0);
        // This finishes with the TCP connection alone: it succeeds even against a peer that never
        // sends a byte. ssh_open_step waits for the rest.
        EXPECT_EQ(run(s, connect_step), 0);
        return s;
    }
    std::vector<std::pair<uint8_t, std::string>> exchange(AsyncSocket* s, const std::string& requests,
                                                          std::size_t replies) {
        Exchange x{requests, replies, {}};
        // The step works on this local object through the pointer, which is cleared before the
        // object goes away.
        s->settings = &x;
        EXPECT_EQ(run(s, sftp_step), DONE) << ssh_session_error(*ssh_socket_session(s)).message;
        s->settings = nullptr;
        return x.got;
    }

    testsupport::TempDir dir;
    SocketManager manager;
    Owner owner;
    std::vector<std::pair<AsyncSocket*, SocketWorker*>> sockets;
};

TEST_F(SocketPeer, SftpDataBothWaysThroughTheSocketLayer) {
    ASSERT_TRUE(peers::test_user().ok()) << peers::test_user().error;
    std::string folder = sshtest::test_user_folder(dir, "files");
    ASSERT_FALSE(folder.empty());
    auto server = peers::start_sshd();
    ASSERT_TRUE(server->ok()) << server->error();
    AsyncSocket* s = connect_ssh(server->port());
    ASSERT_EQ(run(s, ssh_open_step), DONE) << ssh_session_error(*ssh_socket_session(s)).message;
    EXPECT_EQ(count_logged("was not known; accepted on first use"), 1);
    EXPECT_TRUE(testsupport::file_exists(dir / "data/known_hosts"));

    auto got = exchange(s, sftp::packet(sftp::INIT, sftp::u32(3)), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, sftp::VERSION);
    // 16 writes of 32 KB in one go, then 16 reads of them.
    std::string path = folder + "/through-socket";
    got = exchange(s,
                   sftp::packet(sftp::OPEN, sftp::u32(1) + sftp::str(path) +
                                                sftp::u32(sftp::WRITE_FLAG | sftp::CREAT | sftp::TRUNC) + sftp::u32(0)),
                   1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].first, sftp::HANDLE);
    // After the id comes the handle as a length and its bytes: the length at offset 4, the handle
    // from offset 8. It may hold any bytes, so it is passed back unread.
    std::string handle = got[0].second.substr(8, sftp::get_u32(got[0].second, 4));
    std::string data;
    for (uint32_t i = 0; i < 16 * 32768; ++i) data += static_cast<char>((i * 7919u) >> 3);
    std::string writes;
    for (uint32_t i = 0; i < 16; ++i)
        writes += sftp::packet(sftp::WRITE, sftp::u32(10 + i) + sftp::str(handle) + sftp::u64(i * 32768ull) +
                                                sftp::str(data.substr(i * 32768, 32768)));
    // The CLOSE goes out behind the writes without waiting for them; ids 10 to 25 and 30 give the
    // 17 replies expected below.
    writes += sftp::packet(sftp::CLOSE, sftp::u32(30) + sftp::str(handle));
    got = exchange(s, writes, 17);
    for (const auto& g : got) EXPECT_EQ(g.first, sftp::STATUS);
    got = exchange(
        s, sftp::packet(sftp::OPEN, sftp::u32(2) + sftp::str(path) + sftp::u32(sftp::READ_FLAG) + sftp::u32(0)), 1);
    ASSERT_EQ(got[0].first, sftp::HANDLE);
    handle = got[0].second.substr(8, sftp::get_u32(got[0].second, 4));
    std::string reads;
    for (uint32_t i = 0; i < 16; ++i)
        reads += sftp::packet(sftp::READ,
                              sftp::u32(40 + i) + sftp::str(handle) + sftp::u64(i * 32768ull) + sftp::u32(32768));
    got = exchange(s, reads, 16);
    std::string back;
    for (const auto& g : got) {
        // Checked before the cut, because a STATUS reply has an error code where DATA has its
        // length.
        ASSERT_EQ(g.first, sftp::DATA);
        // Blocks are joined in order of arrival, so the comparison relies on the server answering
        // the reads in the order sent.
        back += g.second.substr(8, sftp::get_u32(g.second, 4));
    }
    EXPECT_TRUE(back == data);
    EXPECT_EQ(testsupport::read_file(path).size(), data.size());
}

TEST_F(SocketPeer, SilentPeersEndAtTheWaitLimit) {
    // The first two peers leave the session waiting, and the state shows for what: the
    // identification, then the KEXINIT. The SSH-1 line is a complete answer that the session
    // rejects itself, so that row fails without needing the limit.
    struct Case {
        const char* name;
        peers::Script script;
        int result;
        int state;  // where the session stood
    } cases[] = {
        {"no identification", peers::Script().stall(), TIMED_OUT, SSH_ST_IDENT},
        {"stops after its identification", peers::Script().send("SSH-2.0-OpenSSH_9.2\r\n").stall(), TIMED_OUT,
         SSH_ST_KEXINIT},
        {"an SSH-1 server", peers::Script().send("SSH-1.5-Old\r\n").stall(), SESSION_FAILED, SSH_ST_ENDED},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers::ScriptedServer server(c.script, std::chrono::seconds(20));
        AsyncSocket* s = connect_ssh(server.port(), 1500);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(s, ssh_open_step), c.result);
        // Below the 20 seconds of the scripted server, so the end must come from this side.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        SshSession* session = ssh_socket_session(s);
        EXPECT_EQ(session->state, c.state);
        if (c.result == SESSION_FAILED) {
            EXPECT_EQ(ssh_session_error(*session).code, SSH_ERR_VERSION_TOO_OLD);
        }
        // Closed while its server still exists. The socket stays in the list, and TearDown removes
        // it.
        sock_close(s);
    }
}

}  // namespace
