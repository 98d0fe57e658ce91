// Two automation objects used on two threads at once against one server: each waits for its own
// operations while either thread may run the other's finished steps, and each keeps its own log file.
#include <gtest/gtest.h>

#include <thread>

#include "automation_client.h"
#include "peers/ftp_servers.h"
#include "support/temp_dir.h"

using namespace com;
using namespace comtest;

// Runs the same session on two threads, each with its own object, folder and log, so that the
// vsftpd server is the peer they share. A worker reports through its own element of `listed`,
// which needs no lock because the main thread reads it only after both joins. An early return
// leaves the element false and so fails the test.
TEST(TwoObjects, WorkAtOnceOnTwoThreadsWithTheirOwnLogs) {
    auto server = peers::start_vsftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dirs[2];
    bool listed[2] = {false, false};
    auto work = [&](int k) {
        Dispatch a = create_automation();
        if (!a) return;
        a.put("ConsoleLog", Var::b(false));
        a.call("SetLogFile", {dirs[k] / "own.log"});
        a.put("Host", server->host());
        a.put("User", server->user());
        a.put("Pass", server->password());
        a.call("FTPConnect", {Var::u(static_cast<std::uint32_t>(server->port()))});
        if (!a.ok("IsFTPSuccess")) return;
        a.call("FTPSetPath", {"local", dirs[k].path()});
        bool all = true;
        for (int round = 0; round < 5; ++round) {
            Dispatch list(a.get("FTPGetList", {"remote"}).value.dispatch(), true);
            // The flag is read before the download below sets it anew. One failed round keeps
            // `all` false to the end.
            all = all && a.ok("IsFTPSuccess") && list.get("Count").value.v.lVal > 3;
            a.call("FTPDownload", {"file", "file.txt", "copy" + std::to_string(round) + ".txt"});
            all = all && a.ok("IsFTPSuccess");
        }
        a.call("FTPDisconnect");
        listed[k] = all;
    };
    std::thread one(work, 0), two(work, 1);
    one.join();
    two.join();
    EXPECT_TRUE(listed[0]);
    EXPECT_TRUE(listed[1]);
    for (int k = 0; k < 2; ++k) {
        std::string own = testsupport::read_file(dirs[k] / "own.log");
        EXPECT_NE(own.find("Local  path: " + dirs[k].path()), std::string::npos) << own;
        // 1 - k is the other thread's index (0 gives 1, 1 gives 0): its folder in this log would
        // mean that lines went to the wrong object.
        EXPECT_EQ(own.find("Local  path: " + dirs[1 - k].path()), std::string::npos) << own;
        // Rounds run from 0 to 4, so copy4.txt is the file of the last one.
        EXPECT_EQ(testsupport::read_file(dirs[k] / "copy4.txt"), "hello world\n");
    }
}
