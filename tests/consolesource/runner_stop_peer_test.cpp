// SIGTERM and SIGINT to tarvoftp while a command that needs no transfer server runs: a wait, a program, a local copy
// of a big tree and a mail send (to aiosmtpd behind a relay that holds the mail back) each end promptly, and the run
// ends as a stop during a transfer does: exit code 1, "Interrupted by ...", a log that ends with the run's end. The
// program is ended and reaped, the copy leaves only whole files, the stalled mail is never accepted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "peers/relay.h"
#include "ftp_server_params.h"
#include "peers/smtp_server.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::contains;
using consoletest::start_tarvoftp;
using consoletest::wait_ended;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The log as far as it has been written (empty before it exists).
std::string log_of(const TempDir& dir) { return file_exists(dir / "stop.log") ? read_file(dir / "stop.log") : ""; }

// Waits (at most a minute) until `ready` holds or the process has ended; false when it never held.
bool wait_until(const std::function<bool()>& ready, pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ready()) {
        siginfo_t info{};
        if (std::chrono::steady_clock::now() > end ||
            waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string last_line(const std::string& log) {
    const std::size_t end = log.find_last_not_of("\r\n");
    if (end == std::string::npos) return "";
    const std::size_t start = log.rfind('\n', end);
    return log.substr(start == std::string::npos ? 0 : start + 1,
                      end + 1 - (start == std::string::npos ? 0 : start + 1));
}

struct StopCase {
    const char* name;
    int signal;
    // Prepares the folder and returns the script's commands.
    std::function<std::string(const TempDir&)> prepare;
    // True once the command to stop is running.
    std::function<bool(const TempDir&)> running;
    // What must hold once the run has ended.
    std::function<void(const TempDir&)> check;
};

void run_case(const StopCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "stop.fscr", c.prepare(dir));
    const pid_t pid = start_tarvoftp({"-script", "stop.fscr", "-log", "stop.log"}, dir.path(),
                                     {"TARVO_DATA_DIR=" + dir / "data"});
    ASSERT_GT(pid, 0);
    const bool running = wait_until([&] { return c.running(dir); }, pid);
    kill(pid, c.signal);
    const int status = wait_ended(pid);
    const std::string log = log_of(dir);
    ASSERT_TRUE(running) << "the command never ran\n" << log;
    ASSERT_NE(status, -1) << "still running a minute after the signal\n" << log;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << log;
    EXPECT_TRUE(contains(log, c.signal == SIGINT ? "Interrupted by SIGINT" : "Interrupted by SIGTERM")) << log;
    EXPECT_TRUE(contains(last_line(log), "Script execution interrupted")) << log;
    c.check(dir);
}

const StopCase kWait = {
    "wait",
    SIGINT,
    [](const TempDir&) { return std::string("waitsecs 3600;\nftpcopylocal \"stop.fscr\", \"after.txt\";\n"); },
    [](const TempDir& dir) { return contains(log_of(dir), "Executing waitsecs"); },
    [](const TempDir& dir) {
        EXPECT_TRUE(contains(read_file(dir / "stop.log"), "ERROR: The wait was interrupted"));
        EXPECT_FALSE(file_exists(dir / "after.txt")) << "the run went on after the stop";
    },
};

// A stop that arrives after other commands ran ends the run just the same: at a wait, at a retry's delay, at a
// program with a time limit. The error handler does not take the stopped command up; nothing after it runs.
StopCase later(const char* name, int signal, const char* command, const char* running_text) {
    return {
        name,
        signal,
        [command](const TempDir&) {
            return std::string("onerror begin ftpcopylocal \"stop.fscr\", \"handled.txt\"; end\n"
                               "ftpcopylocal \"stop.fscr\", \"before.txt\";\n") +
                   command + "\nftpcopylocal \"stop.fscr\", \"after.txt\";\nwaitsecs 3600;\n";
        },
        [running_text](const TempDir& dir) { return contains(log_of(dir), running_text); },
        [](const TempDir& dir) {
            const std::string log = read_file(dir / "stop.log");
            EXPECT_TRUE(file_exists(dir / "before.txt"));
            // Not even started: a command started after the stop would fail at once, but it would run.
            EXPECT_FALSE(contains(log, "\"after.txt\"")) << "the run went on after the stop\n" << log;
            EXPECT_FALSE(contains(log, "Error handler triggered")) << "the error handler took the stop up\n" << log;
            EXPECT_FALSE(contains(log, "Retry attempt 2")) << log;
        },
    };
}

const StopCase kLater[] = {
    later("a later wait", SIGTERM, "waitsecs 3600;", "Executing waitsecs"),
    later("a later wait", SIGINT, "waitsecs 3600;", "Executing waitsecs"),
    later("a retry's delay", SIGINT, "retry 3, 3600 ftpcopylocal \"missing.txt\", \"x.txt\";", "Retry attempt 1"),
    later("a program's time limit", SIGTERM,
          "ftprunprogram \"/bin/sh\", \"-c \\\"sleep 3600\\\"\", \"\", \"\", 7200;", "Executing ftprunprogram"),
};

// The program writes its process id once it runs, then sleeps an hour.
const StopCase kProgram = {
    "program",
    SIGTERM,
    [](const TempDir&) {
        return std::string(
            "ftprunprogram \"/bin/sh\", "
            "\"-c \\\"echo $$ > prog.tmp && mv prog.tmp prog.pid && exec sleep 3600\\\"\";\n");
    },
    [](const TempDir& dir) { return file_exists(dir / "prog.pid"); },
    [](const TempDir& dir) {
        const pid_t program = static_cast<pid_t>(std::stol(read_file(dir / "prog.pid")));
        ASSERT_GT(program, 1);
        // Ended and reaped before tarvoftp ended: no process, not even a zombie, is left.
        EXPECT_TRUE(kill(program, 0) != 0 && errno == ESRCH) << "the program " << program << " is still there";
        EXPECT_TRUE(contains(read_file(dir / "stop.log"), "Program /bin/sh has been stopped"));
    },
};

constexpr int kTreeFiles = 64;
constexpr std::size_t kTreeFileSize = 1 << 20;

// 64 MB that do not compress, so that packing them takes a while.
void make_tree(const TempDir& dir) {
    std::filesystem::create_directory(dir / "src");
    std::uint32_t x = 2463534242u;
    std::string data(kTreeFileSize, '\0');
    for (int i = 0; i < kTreeFiles; ++i) {
        for (char& c : data) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        write_file(dir / ("src/f" + std::to_string(i)), data);
    }
}

// The tree copied; the stop comes once the copy has begun. Whatever it reached, every file in the copy is whole,
// and no temporary file is left.
const StopCase kCopy = {
    "local copy",
    SIGTERM,
    [](const TempDir& dir) {
        make_tree(dir);
        return std::string("ftpcopylocal \"src\", \"dst\";\nwaitsecs 3600;\n");
    },
    [](const TempDir& dir) { return std::filesystem::exists(dir / "dst"); },
    [](const TempDir& dir) {
        int whole = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir / "dst")) {
            const std::string name = e.path().filename().string();
            ASSERT_TRUE(file_exists(dir / ("src/" + name))) << "left behind: " << name;
            EXPECT_EQ(read_file(e.path().string()), read_file(dir / ("src/" + name))) << name;
            ++whole;
        }
        EXPECT_LE(whole, kTreeFiles);
    },
};

// The same tree into a zip archive: no archive, and no part of one, is left.
const StopCase kCompress = {
    "compress",
    SIGINT,
    [](const TempDir& dir) {
        make_tree(dir);
        return std::string("ftpcompress \"src\", ~archive;\nwaitsecs 3600;\n");
    },
    [](const TempDir& dir) { return contains(log_of(dir), "Compressing"); },
    [](const TempDir& dir) {
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "src" || name == "stop.fscr" || name == "stop.log" || name == "data")
                << "left behind: " << name;
        }
    },
};

}  // namespace

TEST(RunnerStop, ASignalEndsAWaitAProgramALocalCopyAndAnArchivePromptly) {
    for (const StopCase* c : {&kWait, &kProgram, &kCopy, &kCompress}) run_case(*c);
}

TEST(RunnerStop, AStopAfterOtherCommandsEndsTheRunThere) {
    for (const StopCase& c : kLater) run_case(c);
}

// The mail goes to aiosmtpd through a relay that stalls it (for longer than the test waits) once the attachment is
// on its way.
TEST(RunnerStop, ASignalEndsAStalledMailSend) {
    auto server = peers::start_aiosmtpd();
    ASSERT_TRUE(server->ok()) << server->error();
    peers::RelayOptions options;
    options.routes = {{0, "127.0.0.1", server->port()}};
    options.stall = std::chrono::minutes(10);
    peers::Relay relay(options);
    ASSERT_TRUE(relay.ok()) << relay.error();
    relay.arm(0, peers::RelayFault::Stall, 256 * 1024);
    const StopCase mail = {
        "mail",
        SIGTERM,
        [&](const TempDir& dir) {
            write_file(dir / "big.bin", std::string(8u << 20, 'm'));
            return "mailcreate \"Job Runner\", \"jobs@example.org\", \"Report\", \"Body\";\n"
                   "mailaddfile \"big.bin\";\n"
                   "mailsend \"127.0.0.1\", " +
                   std::to_string(relay.port()) + ", \"Ops\", \"ops@example.org\";\n";
        },
        [&](const TempDir&) { return relay.stats().fired[static_cast<int>(peers::RelayFault::Stall)] > 0; },
        [&](const TempDir&) { EXPECT_TRUE(server->mails().empty()) << "a stopped send was accepted"; },
    };
    run_case(mail);
    relay.disarm();
}
