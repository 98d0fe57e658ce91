// Listings over SFTP while the server floods the connection without end, as fast as it takes it (asyncssh made
// hostile, from the moment it listed a folder on): global requests that want a reply are answered while a listing
// runs, and the listing gets its reply; channel data sent with no regard for the window ends the session with an
// error, and the next listing fails at once instead of waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/client/transfer_client.h"
#include "engine/net/socket_manager.h"
#include "engine/ops/op_handlers.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "tests/engine/ops/engine_host.h"

namespace {

using namespace engine;

// Waits (at most a minute) until the server's log holds `text`.
bool server_logged(const peers::SshServer& server, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (server.log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Flooded {
    std::unique_ptr<peers::SshServer> server;
    enginetest::EngineHost host;

    explicit Flooded(const char* kind) {
        peers::AsyncsshOptions hostile;
        hostile.flood_after_list = kind;
        hostile.flood_delay_seconds = 0;
        server = peers::start_asyncssh(hostile);
    }
    int connect() {
        const peers::TestUser& user = peers::test_user();
        return host.run([&] {
            return op_connect(host.ctx, PROTO_SFTP, server->host(), server->port(), user.name, user.password, "");
        });
    }
    int list() {
        ItemList items;
        return host.run([&] { return op_get_remote_list(host.ctx, &items, 1); });
    }
};

TEST(SftpFlood, RequestsAreAnsweredWhileAListingGetsItsReply) {
    ASSERT_TRUE(peers::test_user().ok()) << peers::test_user().error;
    Flooded f("requests");
    ASSERT_TRUE(f.server->ok()) << f.server->error();
    ASSERT_EQ(f.connect(), 0) << f.host.log.all();
    EXPECT_EQ(f.list(), 0) << f.host.log.all();
    ASSERT_TRUE(server_logged(*f.server, "answered")) << f.server->log() << f.host.log.all();
    // The flood goes on: these listings run amid it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.list(), 0) << f.host.log.all();
}

TEST(SftpFlood, DataPastTheWindowEndsTheSession) {
    ASSERT_TRUE(peers::test_user().ok()) << peers::test_user().error;
    Flooded f("data");
    ASSERT_TRUE(f.server->ok()) << f.server->error();
    ASSERT_EQ(f.connect(), 0) << f.host.log.all();
    (void)f.list();  // may see its reply before the flood, or the flood
    ASSERT_TRUE(server_logged(*f.server, "flooding")) << f.server->log();
    EXPECT_NE(f.list(), 0) << f.host.log.all();
    const std::string log = f.host.log.all();
    // Taken by a listing, the data is no SFTP reply; waiting for a reader, it runs past the window.
    EXPECT_TRUE(log.find("Received message packet is too big") != std::string::npos ||
                log.find("beyond the window") != std::string::npos)
        << log;
}

}  // namespace
