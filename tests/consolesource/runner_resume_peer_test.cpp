// tarvoftp stopped part-way through a download (SIGTERM, SIGINT, SIGKILL), over FTP and SFTP: what arrived stays in
// the target's partial file, the next run with the resume rule continues it (the bytes before it are not asked for
// again) to the exact file, and no partial file is left once the file is whole.
#include <gtest/gtest.h>
#include <signal.h>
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

// Starts tarvoftp with the arguments in `cwd`, its output dropped; the process id.
pid_t start_tarvoftp(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::string>& env) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        consoletest::exec_program(cwd, args, env);
    }
    return pid;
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
        int status = 0;
        ASSERT_EQ(waitpid(run, &status, 0), run);
        side.relay->disarm();
        std::string names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names += e.path().filename().string() + " " + std::to_string(size_of(e.path())) + "\n";
        ASSERT_TRUE(arrived) << names << read_file(dir / "stopped.log");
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

TEST(RunnerResume, AStoppedFtpDownloadIsResumed) {
    peers::FtpOptions options;
    options.behind_relay = true;
    auto server = peers::start_vsftpd(options);
    ASSERT_TRUE(server->ok()) << server->error();
    peers::RelayOptions relay_options;
    relay_options.stall = std::chrono::milliseconds(120000);  // longer than any wait of the test
    auto relay = peers::start_ftp_relay(*server, relay_options);
    ASSERT_TRUE(relay->ok()) << relay->error();
    TempDir dir;
    Side side;
    side.connect = "ftpconnect \"" + server->host() + "\", " + std::to_string(server->port()) + ", \"" +
                   server->user() + "\", \"" + server->password() + "\";\n";
    side.remote = "/big.bin";
    side.served = server->root() + "/big.bin";
    side.relay = relay.get();
    side.group = peers::RELAY_FTP_DATA;
    stop_and_resume(side, dir, pattern(8 << 20));
}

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
