// tarvoftp stopped part-way through a download (SIGTERM, SIGINT, SIGKILL), over FTP, FTPS and SFTP: SIGTERM and
// SIGINT end the run at once with a failed run's exit code and a log written to its end; what arrived stays in the
// target's partial file, the next run with the resume rule continues it (the bytes before it are not asked for
// again) to the exact file, and no partial file is left once the file is whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "ftp_server_params.h"
#include "peers/ftp_servers.h"
#include "peers/relay.h"
#include "peers/ssh_servers.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::contains;
using consoletest::run_tarvoftp;
using consoletest::start_tarvoftp;
using consoletest::wait_ended;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

std::string pattern(std::size_t size) {
    std::string data(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

std::int64_t size_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// Waits (at most a minute) until the file holds at least `bytes`.
bool wait_for_size(const std::string& path, std::int64_t bytes) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (size_of(path) < bytes) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One protocol's side: the script line that connects through the relay, the remote path of the file, where the
// server keeps it, and the relay's fault group of the data.
struct Side {
    std::string connect;
    std::string remote;
    std::string served;
    peers::Relay* relay = nullptr;
    std::size_t group = 0;
};

// For each signal: a run stopped once about a megabyte arrived (the relay holds the rest back), then a run with the
// resume rule. The server's first bytes change in between: a resumed download never asks for them again.
void stop_and_resume(const Side& side, const TempDir& dir, const std::string& data) {
    const std::string target = dir / "big.bin", partial = dir / ".big.bin.part";
    const std::vector<std::string> env = {"TARVO_DATA_DIR=" + dir / "data"};
    const std::string get = "ftpdownload file, \"" + side.remote + "\", \"big.bin\";\nftpdisconnect;\n";
    write_file(dir / "get.fscr", side.connect + get);
    write_file(dir / "resume.fscr", side.connect + "setduperules bysize, resume, skip, overwrite;\n" + get);
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        write_file(side.served, data);
        side.relay->arm(side.group, peers::RelayFault::Stall, 1 << 20);
        const pid_t run = start_tarvoftp({"-script", "get.fscr", "-log", "stopped.log"}, dir.path(), env);
        ASSERT_GT(run, 0);
        const bool arrived = wait_for_size(partial, 512 * 1024);
        kill(run, sig);
        const int status = wait_ended(run);
        ASSERT_NE(status, -1) << "still running a minute after the signal\n" << read_file(dir / "stopped.log");
        side.relay->disarm();
        std::string names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names += e.path().filename().string() + " " + std::to_string(size_of(e.path())) + "\n";
        const std::string stopped_log = read_file(dir / "stopped.log");
        ASSERT_TRUE(arrived) << names << stopped_log;
        if (sig == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            // Stopped through the run: the transfer failed, the log was written to its end, the run failed.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << stopped_log;
            EXPECT_TRUE(contains(stopped_log, sig == SIGINT ? "Interrupted by SIGINT" : "Interrupted by SIGTERM"))
                << stopped_log;
            EXPECT_TRUE(stopped_log.size() > 1 &&
                        contains(stopped_log.substr(stopped_log.rfind('\n', stopped_log.size() - 2)),
                                 "Script execution interrupted"))
                << "the log does not end with the run's end\n"
                << stopped_log;
        }
        EXPECT_FALSE(file_exists(target)) << "part of the file passes for the whole";
        const std::int64_t kept = size_of(partial);
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, static_cast<std::int64_t>(data.size()));

        write_file(side.served, "CHANGED" + data.substr(7));
        const auto r = run_tarvoftp({"-script", "resume.fscr", "-log", "resumed.log"}, dir.path(), env);
        const std::string log = read_file(dir / "resumed.log");
        EXPECT_EQ(r.status, 0) << log;
        EXPECT_TRUE(read_file(target) == data) << "not resumed from the partial file\n" << log;
        EXPECT_FALSE(file_exists(partial)) << "a partial file is left behind";
        if (side.group == peers::RELAY_FTP_DATA) {
            EXPECT_TRUE(contains(log, "[CMD] REST " + std::to_string(kept) + "\r\n")) << log;
        }
        std::filesystem::remove(target);
    }
}

// FTP and FTPS (explicit, with protected data) through the relay; SFTP below.
struct FtpCase {
    const char* name;
    bool tls;
    const char* connect_command;
};

class RunnerResumeFtp : public ::testing::TestWithParam<FtpCase> {};

TEST_P(RunnerResumeFtp, AStoppedDownloadIsResumed) {
    peers::FtpOptions options;
    options.behind_relay = true;
    options.explicit_tls = GetParam().tls;
    auto server = peers::start_vsftpd(options);
    ASSERT_TRUE(server->ok()) << server->error();
    peers::RelayOptions relay_options;
    relay_options.stall = std::chrono::milliseconds(120000);  // longer than any wait of the test
    auto relay = peers::start_ftp_relay(*server, relay_options);
    ASSERT_TRUE(relay->ok()) << relay->error();
    TempDir dir;
    Side side;
    side.connect = std::string(GetParam().connect_command) + " \"" + server->host() + "\", " +
                   std::to_string(server->port()) + ", \"" + server->user() + "\", \"" + server->password() + "\";\n";
    side.remote = "/big.bin";
    side.served = server->root() + "/big.bin";
    side.relay = relay.get();
    side.group = peers::RELAY_FTP_DATA;
    stop_and_resume(side, dir, pattern(8 << 20));
}

INSTANTIATE_TEST_SUITE_P(Protocols, RunnerResumeFtp,
                         ::testing::Values(FtpCase{"FTP", false, "ftpconnect"}, FtpCase{"FTPS", true, "ftpconnectssl"}),
                         [](const ::testing::TestParamInfo<FtpCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(RunnerResume, AStoppedSftpDownloadIsResumed) {
    const peers::TestUser& u = peers::test_user();
    ASSERT_TRUE(u.ok()) << u.error;
    auto server = peers::start_sshd();
    ASSERT_TRUE(server->ok()) << server->error();
    peers::RelayOptions relay_options;
    relay_options.routes = {{0, "127.0.0.1", server->port()}};
    relay_options.stall = std::chrono::milliseconds(120000);  // longer than any wait of the test
    peers::Relay relay(relay_options);
    ASSERT_TRUE(relay.ok()) << relay.error();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string remote = dir / "remote";
    std::filesystem::create_directories(remote);
    write_file(remote + "/big.bin", "");
    ASSERT_TRUE(peers::give_to_test_user(remote));
    Side side;
    side.connect = "ftpconnectssh \"127.0.0.1\", " + std::to_string(relay.port()) + ", \"" + u.name + "\", \"" +
                   u.password + "\";\n";
    side.remote = remote + "/big.bin";
    side.served = remote + "/big.bin";
    side.relay = &relay;
    side.group = 0;
    stop_and_resume(side, dir, pattern(8 << 20));
}

}  // namespace
