// The host lets go of an object on one thread while a call on it is in flight on another, as a finalizer or a host
// that exits does: the call is stopped, returns soon, and frees the object; the part of the file that arrived stays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "automation_client.h"
#include "peers/ssh_servers.h"
#include "support/temp_dir.h"

using namespace com;
using namespace comtest;

namespace {

// The partial file a download leaves in `folder` (empty when none).
std::string partial_file(const std::string& folder) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename();
        if (name.ends_with(".part")) return e.path();
    }
    return "";
}

}  // namespace

TEST(ReleaseDuringCall, TheLastReleaseStopsADownloadFromAStalledServer) {
    peers::AsyncsshOptions o;
    o.stall_after = 4 * 1024 * 1024;
    auto server = peers::start_asyncssh(o);
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dir;
    const std::string remote = dir / "big.bin";
    testsupport::write_file(remote, std::string(16 * 1024 * 1024, 'x'));
    std::filesystem::create_directory(dir / "local");

    Dispatch a = create_automation();
    ASSERT_TRUE(a);
    a.put("ConsoleLog", Var::b(false));
    a.put("Host", server->host());
    a.put("User", peers::test_user().name);
    a.put("Pass", peers::test_user().password);
    a.call("FTPConnectSSH", {Var::u(static_cast<std::uint32_t>(server->port()))});
    ASSERT_TRUE(a.ok("IsFTPSuccess")) << server->log();
    a.call("FTPSetPath", {"local", dir / "local"});

    // The call runs on its own thread without a reference of its own: the host's is the last.
    com::IDispatch* raw = a.get();
    auto call = std::async(std::launch::async, [raw, remote] {
        Dispatch borrowed(raw);
        borrowed.call("FTPDownload", {"file", remote, "big.bin"});
        borrowed.detach();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server->log().find("stalled") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(server->log().find("stalled"), std::string::npos) << server->log();

    a.reset();  // the host's last reference, while the download waits for the stalled server
    if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the call went on after the last release";
        server->stop();  // the connection drops: the call ends
    }
    call.get();
    EXPECT_EQ(can_unload_now(), S_OK);  // the call freed the object
    const std::string part = partial_file(dir / "local");
    ASSERT_FALSE(part.empty()) << "no partial file";
    EXPECT_GT(std::filesystem::file_size(part), 0u);
}
