// tarvoftp against real FTP servers (vsftpd and proftpd on loopback): command files answered line by line, and
// scripts whose log files show the commands and replies.
#include <gtest/gtest.h>

#include <memory>

#include "log_lines.h"
#include "peers/ftp_servers.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::run_tarvoftp;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using StartFn = std::unique_ptr<peers::FtpServer> (*)(const peers::FtpOptions&);

class RunnerPeer : public ::testing::TestWithParam<StartFn> {
protected:
    void SetUp() override {
        server = GetParam()(peers::FtpOptions{});
        ASSERT_TRUE(server->ok()) << server->error();
    }
    std::string port() const { return std::to_string(server->port()); }
    std::unique_ptr<peers::FtpServer> server;
    TempDir dir;
};

}  // namespace

TEST_P(RunnerPeer, ACommandFileLogsInFromItsOwnLinesAndRunsEachCommand) {
    write_file(dir / "cmds.txt", "open 127.0.0.1 " + port() + "\n" + server->user() + "\n" + server->password() +
                                     "\r\n"
                                     "cd sub\n"
                                     "pwd\n"
                                     "mkdir made\n"
                                     "rename inner.txt moved.txt\n"
                                     "quote \"NOOP\"\n"
                                     "nosuch word\n"
                                     "bye\n"
                                     "mkdir never\n");
    auto r = run_tarvoftp({"-s:cmds.txt"}, dir.path());
    EXPECT_TRUE(contains(r.out, "User: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Password: ")) << r.out;
    EXPECT_FALSE(contains(r.out, server->password())) << "the password is never shown";
    EXPECT_TRUE(contains(r.out, "nosuch is an invalid command\n\n")) << r.out;
    EXPECT_TRUE(file_exists(server->root() + "/sub/made"));
    EXPECT_TRUE(file_exists(server->root() + "/sub/moved.txt"));
    EXPECT_FALSE(file_exists(server->root() + "/sub/never")) << "nothing runs after bye";
    EXPECT_EQ(r.status, 1) << "the invalid command counts as a failure\n" << r.out;
    if (server->name() == "vsftpd") {
        std::string commands = server->command_log();
        EXPECT_TRUE(contains(commands, "\"NOOP\"")) << commands;
        EXPECT_TRUE(contains(commands, "\"QUIT\"")) << commands;
    }
}

TEST_P(RunnerPeer, TheHostOfTheCommandLineIsOpenedFirstAndTheEndOfTheFileEndsTheRun) {
    write_file(dir / "cmds.txt", server->user() + "\n" + server->password() + "\nmkdir fromcli\ncd /sub\npwd");
    auto r = run_tarvoftp({"-s:" + dir / "cmds.txt", "127.0.0.1:" + port(), "-log", "shell.log"}, dir.path());
    EXPECT_EQ(r.status, 0) << read_file(dir / "shell.log");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(file_exists(server->root() + "/fromcli"));
    std::string log = read_file(dir / "shell.log");
    EXPECT_TRUE(contains(log, "[CMD] MKD /fromcli\r\n")) << log;
    EXPECT_TRUE(contains(log, "[RSP] 257 ")) << log;
    EXPECT_FALSE(contains(log, server->password())) << log;
    if (server->name() == "vsftpd") {
        EXPECT_FALSE(contains(server->command_log(), "\"QUIT\"")) << "no close is sent at the end of the file";
    }
}

TEST_P(RunnerPeer, CommandsThatNeedAConnectionSaySoAndAFailedLoginFails) {
    write_file(dir / "cmds.txt", "pwd\nopen 127.0.0.1 " + port() + "\n" + server->user() +
                                     "\nwrong-password\nlcd /no/such/folder\nquit\n");
    auto r = run_tarvoftp({"-s:cmds.txt", "-nocolor"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "Not Connected\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Connection failed. Could not establish connection to server.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Local directory is " + dir.path() + "\n")) << "the local folder stays\n" << r.out;
}

TEST_P(RunnerPeer, AScriptConnectsWorksRemotelyAndLogsCommandsAndReplies) {
    write_file(dir / "job.fscr",
               "ftpconnect \"127.0.0.1\", " + port() + ", \"" + server->user() + "\", \"" + server->password() +
                   "\";\n"
                   "ftpsetpath remote, \"/sub\";\n"
                   "ftpmakefolder remote, ~FMEVENT_FILE;\n"
                   "ftpdisconnect;\n"
                   "if ftpresult == success begin\n"
                   "  setexitcode 3;\n"
                   "end\n");
    auto r = run_tarvoftp({"-script", "job.fscr", "-set", "FMEVENT_FILE=\"new folder\"", "-log", "job.log"},
                          dir.path());
    std::string log = read_file(dir / "job.log");
    EXPECT_EQ(r.status, 3) << log;
    EXPECT_TRUE(file_exists(server->root() + "/sub/new folder")) << log;
    std::vector<std::string> lines;
    ASSERT_TRUE(consoletest::crlf_lines(log, lines)) << log;
    for (const std::string& line : lines) EXPECT_GT(consoletest::stamp_length(line), 0u) << line;
    EXPECT_TRUE(contains(log, "[CMD] USER " + server->user() + "\r\n")) << log;
    EXPECT_TRUE(contains(log, "[RSP] 230")) << log;
    EXPECT_TRUE(contains(log, "[CMD] MKD /sub/new folder\r\n")) << log;
    EXPECT_FALSE(contains(log, server->password())) << log;
    EXPECT_TRUE(contains(log, "[   ] Script Engine: Script execution complete\r\n")) << log;
}

TEST_P(RunnerPeer, AScriptWhoseConnectFailsExitsWithOneAndRunsItsHandler) {
    write_file(dir / "job.fscr",
               "onerror begin\n"
               "  print \"handled: \", ~ERRORMESSAGE;\n"
               "end\n"
               "ftpconnect \"127.0.0.1\", " + port() + ", \"" + server->user() + "\", \"not the password\";\n");
    auto r = run_tarvoftp({"-script", "job.fscr", "-nocolor"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "handled: Command ftpconnect failed with error code 1\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Script Engine: Script did not complete correctly.\n")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Servers, RunnerPeer, ::testing::Values(&peers::start_vsftpd, &peers::start_proftpd),
                         [](const ::testing::TestParamInfo<StartFn>& param_info) {
                             return param_info.param == &peers::start_vsftpd ? std::string("vsftpd")
                                                                       : std::string("proftpd");
                         });
