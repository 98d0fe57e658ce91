// A hostile SSH server floods a session that waits in a script (waitsecs), sending without end as fast as the
// connection takes it: channel data with no regard for the client's window, or global requests that want a reply.
// The data ends the session at the window; the requests are answered. Either way SIGTERM ends
// the run at once, as it does a wait with no connection: the process ends, and it spends little CPU time on it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::contains;
using consoletest::start_tarvoftp;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace runner_ssh_flood {

using Clock = std::chrono::steady_clock;

// The user and system CPU time the process has used so far, in clock ticks (from /proc).
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos) return -1;
    long utime = 0, stime = 0;
    // Fields 14 and 15; the name (field 2) may hold spaces, the rest does not.
    if (std::sscanf(stat.c_str() + after_name + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                    &stime) != 2)
        return -1;
    return utime + stime;
}

// Waits (at most a minute) until `ready` holds or the process has ended; false when it never held.
bool wait_until(const std::function<bool()>& ready, pid_t pid) {
    const auto end = Clock::now() + std::chrono::minutes(1);
    while (!ready()) {
        siginfo_t info{};
        if (Clock::now() > end || waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Ended {
    int status = -1;  // -1: killed after a minute
    double seconds = 0;
    double cpu_seconds = 0;  // for its whole life
};

// Waits (at most a minute, then kills it) for the process to end.
Ended wait_end(pid_t pid) {
    const auto start = Clock::now();
    Ended e;
    rusage usage{};
    int status = 0;
    for (;;) {
        const pid_t got = wait4(pid, &status, WNOHANG, &usage);
        if (got == pid) {
            e.status = status;
            break;
        }
        if (Clock::now() - start > std::chrono::minutes(1)) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    e.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    e.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return e;
}

struct FloodCase {
    const char* kind;
    // What the server logs once the flood reached the waiting session and was dealt with.
    const char* server_log_text;
};

// The server's log from the start of its flood on.
std::string flood_log(const peers::SshServer& server) {
    const std::string log = server.log();
    const std::size_t at = log.find("flooding");
    return at == std::string::npos ? std::string() : log.substr(at);
}

class RunnerSshFlood : public testing::TestWithParam<FloodCase> {};

TEST_P(RunnerSshFlood, ASignalEndsAWaitWhileTheServerFloodsTheSession) {
    const FloodCase& c = GetParam();
    const peers::TestUser& u = peers::test_user();
    ASSERT_TRUE(u.ok()) << u.error;
    peers::AsyncsshOptions hostile;
    hostile.flood_after_list = c.kind;
    auto server = peers::start_asyncssh(hostile);
    ASSERT_TRUE(server->ok()) << server->error();
    TempDir dir;
    write_file(dir / "flood.fscr", "ftpconnectssh \"127.0.0.1\", " + std::to_string(server->port()) + ", \"" + u.name +
                                       "\", \"" + u.password +
                                       "\";\nftpgetlist remote, @names;\nwaitsecs 3600;\n"
                                       "ftpcopylocal \"flood.fscr\", \"after.txt\";\n");
    const pid_t pid =
        start_tarvoftp({"-script", "flood.fscr", "-log", "flood.log"}, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    ASSERT_GT(pid, 0);
    auto log = [&] { return file_exists(dir / "flood.log") ? read_file(dir / "flood.log") : std::string(); };
    const bool flooded = wait_until(
        [&] { return contains(log(), "Executing waitsecs") && contains(flood_log(*server), c.server_log_text); }, pid);
    const long ticks = cpu_ticks(pid);
    kill(pid, SIGTERM);
    const Ended e = wait_end(pid);
    ASSERT_TRUE(flooded) << "the flood was not dealt with while the script waited\n" << log() << server->log();
    ASSERT_NE(e.status, -1) << "still running a minute after SIGTERM\n" << log();
    EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 1) << e.status << "\n" << log();
    EXPECT_TRUE(contains(log(), "Interrupted by SIGTERM")) << log();
    EXPECT_FALSE(file_exists(dir / "after.txt")) << "the run went on after the stop";
    // A stop takes well under a second; the bounds leave room for a busy machine and the sanitizers' exit.
    EXPECT_LT(e.seconds, 15.0) << log();
    ASSERT_GE(ticks, 0);
    EXPECT_LT(e.cpu_seconds - static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)), 5.0)
        << "CPU time spent after SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(Floods, RunnerSshFlood,
                         testing::Values(FloodCase{"data", "connection ended"}, FloodCase{"requests", "answered"}),
                         [](const testing::TestParamInfo<FloodCase>& p) { return std::string(p.param.kind); });

}  // namespace runner_ssh_flood
