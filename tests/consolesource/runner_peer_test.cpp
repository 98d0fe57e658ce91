// tarvoftp against real FTP servers (vsftpd and proftpd on loopback): command files answered line by line, and
// scripts whose log files show the commands and replies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "ftp_server_params.h"
#include "log_lines.h"
#include "peers/ftp_servers.h"
#include "peers/ssh_servers.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::run_tarvoftp;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

using consoletest::contains;
using consoletest::StartFn;

// Each test below runs once per start function in the parameter list, with its own server and its
// own empty temporary folder, so file names such as cmds.txt and folders such as made can recur
// without clashing.
class RunnerPeer : public ::testing::TestWithParam<StartFn> {
protected:
    void SetUp() override {
        // The options must be filled in before the server starts. The parameter is a plain
        // function pointer, so comparing it with start_proftpd tells which server this run is for.
        peers::FtpOptions options;
        // proftpd refuses REST before STOR (a resumed upload) unless told otherwise; vsftpd allows it.
        options.allow_store_restart = GetParam() == &peers::start_proftpd;
        server = GetParam()(options);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // server without checking it again.
        ASSERT_TRUE(server->ok()) << server->error();
    }
    std::string port() const { return std::to_string(server->port()); }
    std::unique_ptr<peers::FtpServer> server;
    TempDir dir;
};

}  // namespace

TEST_P(RunnerPeer, ACommandFileLogsInFromItsOwnLinesAndRunsEachCommand) {
    // The password line ends in CR LF while the others end in LF. The folders checked below exist
    // only after a good login, so the CR must not be taken as part of the password. After "cd sub"
    // the names are relative, which is why "mkdir made" is looked for at /sub/made.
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
    // The program runs inside the temporary folder, so the bare name cmds.txt is found there.
    auto r = run_tarvoftp({"-s:cmds.txt"}, dir.path());
    EXPECT_TRUE(contains(r.out, "User: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Password: ")) << r.out;
    EXPECT_FALSE(contains(r.out, server->password())) << "the password is never shown";
    EXPECT_TRUE(contains(r.out, "nosuch is an invalid command\n\n")) << r.out;
    EXPECT_TRUE(file_exists(server->root() + "/sub/made"));
    EXPECT_TRUE(file_exists(server->root() + "/sub/moved.txt"));
    EXPECT_FALSE(file_exists(server->root() + "/sub/never")) << "nothing runs after bye";
    // The commands after the invalid one still run and succeed, yet they do not reset the result:
    // one failure is enough for exit code 1.
    EXPECT_EQ(r.status, 1) << "the invalid command counts as a failure\n" << r.out;
    // The server's own command log is consulted for vsftpd alone. The quote marks are part of the
    // searched text, so the whole command word has to match. QUIT shows that bye takes leave of
    // the server, unlike reaching the end of the file.
    if (server->name() == "vsftpd") {
        std::string commands = server->command_log();
        EXPECT_TRUE(contains(commands, "\"NOOP\"")) << commands;
        EXPECT_TRUE(contains(commands, "\"QUIT\"")) << commands;
    }
}

TEST_P(RunnerPeer, TheHostOfTheCommandLineIsOpenedFirstAndTheEndOfTheFileEndsTheRun) {
    // There is no open line, so the first two lines answer the login of the host given as an
    // argument. The folder is made before "cd /sub" and so lands in the root as /fromcli. The last
    // line has no newline, and the run must still end with success.
    write_file(dir / "cmds.txt", server->user() + "\n" + server->password() + "\nmkdir fromcli\ncd /sub\npwd");
    // The / binds tighter than the +, so the path is joined first and "-s:" is then put in front
    // of it. The port follows the host after a colon here, whereas an open line separates them
    // with a space.
    auto r = run_tarvoftp({"-s:" + dir / "cmds.txt", "127.0.0.1:" + port(), "-log", "shell.log"}, dir.path());
    EXPECT_EQ(r.status, 0) << read_file(dir / "shell.log");
    // With -log the messages are expected in the log file, and the captured output stays empty.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(file_exists(server->root() + "/fromcli"));
    std::string log = read_file(dir / "shell.log");
    EXPECT_TRUE(contains(log, "[CMD] MKD /fromcli\r\n")) << log;
    // Only the reply code is compared, because the text after 257 is each server's own wording.
    EXPECT_TRUE(contains(log, "[RSP] 257 ")) << log;
    EXPECT_FALSE(contains(log, server->password())) << log;
    if (server->name() == "vsftpd") {
        EXPECT_FALSE(contains(server->command_log(), "\"QUIT\"")) << "no close is sent at the end of the file";
    }
}

TEST_P(RunnerPeer, CommandsThatNeedAConnectionSaySoAndAFailedLoginFails) {
    // The first pwd comes before any open, to provoke the "Not Connected" message. The open then
    // takes the next two lines as its login, and the server refuses the password. The lcd needs no
    // connection, so it is still carried out, but its folder does not exist.
    write_file(dir / "cmds.txt", "pwd\nopen 127.0.0.1 " + port() + "\n" + server->user() +
                                     "\nwrong-password\nlcd /no/such/folder\nquit\n");
    auto r = run_tarvoftp({"-s:cmds.txt", "-nocolor"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "Not Connected\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Connection failed. Could not establish connection to server.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Local directory is " + dir.path() + "\n")) << "the local folder stays\n" << r.out;
}

TEST_P(RunnerPeer, AScriptConnectsWorksRemotelyAndLogsCommandsAndReplies) {
    // Exit code 3 is set only if ftpresult is success after the last command, so it can be
    // confused neither with a plain success (0) nor with a failed run (1).
    write_file(dir / "job.fscr", "ftpconnect \"127.0.0.1\", " + port() + ", \"" + server->user() + "\", \"" +
                                     server->password() +
                                     "\";\n"
                                     "ftpsetpath remote, \"/sub\";\n"
                                     "ftpmakefolder remote, ~FMEVENT_FILE;\n"
                                     "ftpdisconnect;\n"
                                     "if ftpresult == success begin\n"
                                     "  setexitcode 3;\n"
                                     "end\n");
    // The value passed to -set carries its own double quotes, as a string in a script does. They
    // are not part of the name: the folder made is /sub/new folder, space included.
    auto r =
        run_tarvoftp({"-script", "job.fscr", "-set", "FMEVENT_FILE=\"new folder\"", "-log", "job.log"}, dir.path());
    std::string log = read_file(dir / "job.log");
    EXPECT_EQ(r.status, 3) << log;
    EXPECT_TRUE(file_exists(server->root() + "/sub/new folder")) << log;
    std::vector<std::string> lines;
    // This has to be an ASSERT, since the loop below relies on the lines it fills in. The loop
    // then requires a stamp at the start of every line, not just the first.
    ASSERT_TRUE(consoletest::crlf_lines(log, lines)) << log;
    for (const std::string& line : lines) EXPECT_GT(consoletest::stamp_length(line), 0u) << line;
    EXPECT_TRUE(contains(log, "[CMD] USER " + server->user() + "\r\n")) << log;
    EXPECT_TRUE(contains(log, "[RSP] 230")) << log;
    EXPECT_TRUE(contains(log, "[CMD] MKD /sub/new folder\r\n")) << log;
    EXPECT_FALSE(contains(log, server->password())) << log;
    EXPECT_TRUE(contains(log, "[   ] Script Engine: Script execution complete\r\n")) << log;
}

TEST_P(RunnerPeer, AScriptWhoseConnectFailsExitsWithOneAndRunsItsHandler) {
    // The handler stands before the ftpconnect, so it is in place when the login is refused.
    // Having run it does not turn the failure into a success: the exit code is still 1 and the
    // script is reported as not completed.
    write_file(dir / "job.fscr",
               "onerror begin\n"
               "  print \"handled: \", ~ERRORMESSAGE;\n"
               "end\n"
               "ftpconnect \"127.0.0.1\", " +
                   port() + ", \"" + server->user() + "\", \"not the password\";\n");
    auto r = run_tarvoftp({"-script", "job.fscr", "-nocolor"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "handled: Command ftpconnect failed with error code 1\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Script Engine: Script did not complete correctly.\n")) << r.out;
}

TEST_P(RunnerPeer, ACommandFileTransfersListsAndDeletes) {
    // Traced through: put sends these 3 bytes as up.txt, then append compares with the local
    // up.txt of 11 bytes and sends the remaining 8, giving "first\nmore\n". Adding the whole file
    // at the end would give "firfirst\nmore\n" instead.
    write_file(dir / "part.txt", "fir");
    write_file(dir / "up.txt", "first\nmore\n");
    write_file(dir / "more.txt", "more\n");
    std::filesystem::create_directories(dir / "down");
    // This copy has 28 bytes and the server's file.txt has 12, so a download that resumed, or did
    // not cut the old file off, would leave a wrong tail.
    write_file(dir / "down/file.txt", "an older, longer local copy\n");
    // The order matters. The bare put reads its two names from the next lines, and the empty one
    // keeps the name more.txt. The listing is written before lcd, so it lies outside down.
    // inner.txt is fetched before rmdir removes its folder.
    write_file(dir / "cmds.txt", "open 127.0.0.1 " + port() + "\n" + server->user() + "\n" + server->password() +
                                     "\n"
                                     "put part.txt up.txt\n"
                                     "append up.txt\n"
                                     "put\nmore.txt\n\n"
                                     "dir listing.txt\n"
                                     "lcd down\n"
                                     "get file.txt\n"
                                     "GET /sub/inner.txt renamed.txt\n"
                                     "mget *.txt\n"
                                     "delete more.txt\n"
                                     "rmdir sub\n"
                                     "rename no-such-file.txt x.txt\n"
                                     "quit\n");
    // With -i the mget question is answered by the program itself: the log shows "y" although the
    // command file holds no such line.
    auto r = run_tarvoftp({"-s:cmds.txt", "-i", "-log", "t.log"}, dir.path());
    // The log replaces the captured output, so the checks below look for its "[   ]" prefix and CR
    // LF line ends.
    r.out = read_file(dir / "t.log");
    EXPECT_EQ(r.status, 1) << "the failed rename fails the run\n" << r.out;
    EXPECT_EQ(read_file(server->root() + "/up.txt"), "first\nmore\n") << "append resumes the remote file";
    EXPECT_EQ(read_file(dir / "down/file.txt"), "hello world\n") << "a download overwrites whatever the sizes";
    EXPECT_EQ(read_file(dir / "down/renamed.txt"), "inner\n");
    EXPECT_EQ(read_file(dir / "down/up.txt"), "first\nmore\n") << "mget took every .txt file";
    EXPECT_TRUE(contains(r.out, "[   ] Download up.txt (y/n)? [n]: y\n")) << r.out;
    EXPECT_FALSE(file_exists(server->root() + "/more.txt"));
    EXPECT_FALSE(file_exists(server->root() + "/sub"));
    std::string listing = read_file(dir / "listing.txt");
    EXPECT_TRUE(contains(listing, "file.txt\r\n")) << listing;
    EXPECT_TRUE(contains(listing, "more.txt\r\n")) << listing;
    EXPECT_TRUE(contains(r.out, "[   ] more.txt\r\n")) << "dir to a file still shows the names\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Servers, RunnerPeer, consoletest::kFtpServers, consoletest::ftp_server_name);

TEST(RunnerTls, ACommandFileSwitchesToFtpsExplicitAndImplicitAndTransfersOverBoth) {
    auto server = peers::start_vsftpd({.explicit_tls = true, .implicit_tls = true});
    ASSERT_TRUE(server->ok()) << server->error();
    TempDir dir;
    write_file(dir / "up.txt", "sent over TLS\n");
    const std::string login = server->user() + "\n" + server->password() + "\n";
    // The mode is chosen before each open. Explicit FTPS uses the normal port and upgrades with
    // AUTH TLS; implicit FTPS needs the second port, where TLS starts at once. The same login
    // lines serve both.
    write_file(dir / "cmds.txt", "ftps\nopen 127.0.0.1 " + std::to_string(server->port()) + "\n" + login +
                                     "get file.txt\n"
                                     "ftpsi\n"
                                     "open 127.0.0.1 " +
                                     std::to_string(server->implicit_port()) + "\n" + login +
                                     "cd sub\nput up.txt\ndir\nbye\n");
    auto r = run_tarvoftp({"-s:cmds.txt", "-nocolor"}, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Current Mode: FTPS Explicit (SSL)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "AUTH TLS")) << r.out;
    EXPECT_EQ(read_file(dir / "file.txt"), "hello world\n") << r.out;
    EXPECT_EQ(read_file(server->root() + "/sub/up.txt"), "sent over TLS\n") << r.out;
    // The newlines on both sides demand a line of its own in the listing, so a mention of up.txt
    // inside another message does not count.
    EXPECT_TRUE(contains(r.out, "\nup.txt\n")) << r.out;
    EXPECT_FALSE(contains(r.out, server->password())) << r.out;
}

TEST(RunnerLogin, AnOpenThatAsksNoLoginQuestionsStillTakesTheirLinesSoNoPasswordRunsAsACommand) {
    auto server = peers::start_vsftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    TempDir dir;
    const std::string open_closed = "open 127.0.0.1 " + std::to_string(peers::free_port()) + "\n";
    const std::string open_server = "open 127.0.0.1 " + std::to_string(server->port()) + "\n";
    // If a failed open left its two lines unread, "me" and then the password would run as
    // commands, and the password would be printed in an "is an invalid command" message.
    write_file(dir / "cmds.txt", open_closed + "me\nFirstSecret\n" +  // no server there
                                     open_server + server->user() + "\n" + server->password() + "\n" +  // logs in
                                     open_server + "me\nSecondSecret\n" +  // already connected
                                     "mkdir made\nbye\n");
    // the same with the host of the command line: the file's first two lines answer its login
    write_file(dir / "cli.txt", "me\nThirdSecret\nlpwd\n");
    for (const auto& args :
         {std::vector<std::string>{"-s:cmds.txt", "-nocolor"},
          std::vector<std::string>{"-s:cli.txt", "127.0.0.1:" + std::to_string(peers::free_port())}}) {
        auto r = run_tarvoftp(args, dir.path());
        EXPECT_EQ(r.status, 1) << r.out;
        for (const char* secret : {"FirstSecret", "SecondSecret", "ThirdSecret"})
            EXPECT_FALSE(contains(r.out, secret)) << r.out;
        EXPECT_FALSE(contains(r.out, "invalid command")) << r.out;
    }
    // The wrong login of the third open cannot have made this folder, so the connection from the
    // second open was still in use.
    EXPECT_TRUE(file_exists(server->root() + "/made"));
}

TEST(RunnerSftp, ACommandFileSwitchesToSftpAndTransfersListsAndDeletes) {
    const peers::TestUser& u = peers::test_user();
    ASSERT_TRUE(u.ok()) << u.error;
    auto server = peers::start_sshd();
    ASSERT_TRUE(server->ok()) << server->error();
    TempDir dir;
    // The server side works as the test user, who must be able to pass through this folder to
    // reach remote; mode 0711 allows that without letting others list it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string remote = dir / "remote";
    std::filesystem::create_directories(remote);
    write_file(remote + "/file.txt", "over sftp\n");
    // Ownership is handed over after file.txt is written, and the user needs it to create, rename
    // and delete entries there.
    ASSERT_TRUE(peers::give_to_test_user(remote));
    write_file(dir / "up.txt", "uploaded\n");
    write_file(dir / "cmds.txt", "sftp\nopen 127.0.0.1 " + std::to_string(server->port()) + "\n" + u.name + "\n" +
                                     u.password + "\ncd " + remote +
                                     "\n"
                                     "get file.txt\n"
                                     "put up.txt\n"
                                     "mkdir made\n"
                                     "rename up.txt made/up2.txt\n"
                                     "dir\n"
                                     "delete file.txt\n"
                                     "bye\n");
    auto r = run_tarvoftp({"-s:cmds.txt", "-nocolor"}, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Current Mode: SFTP (SSH)\n")) << r.out;
    EXPECT_EQ(read_file(dir / "file.txt"), "over sftp\n") << r.out;
    EXPECT_EQ(read_file(remote + "/made/up2.txt"), "uploaded\n") << r.out;
    EXPECT_FALSE(file_exists(remote + "/file.txt")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nmade\n")) << r.out;
    EXPECT_FALSE(contains(r.out, u.password)) << r.out;
}
