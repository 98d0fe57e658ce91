// The interactive shell as a person uses it: tarvoftp on a terminal (a tmux pane) against real FTP servers
// (vsftpd, proftpd) and sshd, typed at and read from the screen; and the same commands from a pipe.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "ftp_server_params.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"
#include "tmux_screen.h"

using consoletest::run_tarvoftp;
using consoletest::run_tarvoftp_with_input;
using consoletest::TmuxScreen;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Answers the login questions of an open on the screen.
void answer_login(TmuxScreen& screen, const std::string& user, const std::string& password) {
    ASSERT_TRUE(screen.wait_for("User: ")) << screen.screen();
    screen.type(user);
    ASSERT_TRUE(screen.wait_for("Password: ")) << screen.screen();
    screen.type(password);
}

using consoletest::contains;
using consoletest::StartFn;

class ShellPeer : public ::testing::TestWithParam<StartFn> {
protected:
    void SetUp() override {
        server = GetParam()({});
        ASSERT_TRUE(server->ok()) << server->error();
        write_file(dir / "up.txt", "uploaded\n");
        write_file(dir / "local1.txt", "one\n");
        write_file(dir / "local2.txt", "two\n");
    }
    std::string port() const { return std::to_string(server->port()); }
    std::string program() const { return TARVOFTP_PROGRAM; }
    // Opens the server at the prompt and answers the login questions.
    void log_in(TmuxScreen& screen) {
        screen.type("open 127.0.0.1 " + port());
        ASSERT_NO_FATAL_FAILURE(answer_login(screen, server->user(), server->password()));
        ASSERT_TRUE(screen.wait_for("tarvoftp> ", 2)) << screen.screen();
    }
    std::unique_ptr<peers::FtpServer> server;
    TempDir dir;
};

}  // namespace

TEST_P(ShellPeer, APersonAtTheTerminalLogsInTransfersAndLeaves) {
    TmuxScreen screen(dir.path());
    ASSERT_TRUE(screen.ok()) << "tmux could not be started";
    screen.type(program());
    ASSERT_TRUE(screen.wait_for("tarvoftp> ")) << screen.screen();
    std::string banner = screen.screen();
    EXPECT_TRUE(contains(banner, "Tarvo Mervask Command Line Utility (version 7.02)\n")) << banner;
    EXPECT_TRUE(contains(banner, "To enable SFTP,           type in sftp  or start program with -sftp")) << banner;
    EXPECT_TRUE(contains(banner, "Current Mode: FTP (no security)\n \ntarvoftp> ")) << banner;

    ASSERT_NO_FATAL_FAILURE(log_in(screen));
    EXPECT_FALSE(contains(screen.screen(), server->password())) << "the password is not echoed\n" << screen.screen();

    screen.type("ls");
    ASSERT_TRUE(screen.wait_for("tarvoftp> ", 3)) << screen.screen();
    EXPECT_TRUE(contains(screen.screen(), "old.txt")) << screen.screen();

    screen.type("GET file.txt copy.txt");
    screen.type("put up.txt");
    screen.type("mget file.txt old.txt");
    ASSERT_TRUE(screen.wait_for("Download file.txt (y/n)? [n]: ")) << screen.screen();
    screen.type("y");
    ASSERT_TRUE(screen.wait_for("Download old.txt (y/n)? [n]: ")) << screen.screen();
    screen.type("");  // an empty answer skips the file
    screen.type("mput");
    ASSERT_TRUE(screen.wait_for("Files to upload: ")) << screen.screen();
    screen.type("local*.txt");
    ASSERT_TRUE(screen.wait_for("Upload local1.txt (y/n)? [n]: ")) << screen.screen();
    screen.type("n");
    ASSERT_TRUE(screen.wait_for("Upload local2.txt (y/n)? [n]: ")) << screen.screen();
    screen.type("yes");
    screen.type("!echo from-the-shell-$((6*7))");
    ASSERT_TRUE(screen.wait_for("from-the-shell-42")) << screen.screen();
    screen.type("frobnicate now");
    ASSERT_TRUE(screen.wait_for("frobnicate is an invalid command")) << screen.screen();
    screen.type("lcd /no/such/folder");
    ASSERT_TRUE(screen.wait_for("Local directory is " + dir.path())) << screen.screen();
    screen.type("bye");
    ASSERT_TRUE(screen.wait_for("\n$ ")) << "bye ends the program\n" << screen.screen();
    screen.type("echo exit=$?");
    ASSERT_TRUE(screen.wait_for("exit=0")) << screen.screen();

    EXPECT_EQ(read_file(dir / "copy.txt"), "hello world\n");
    EXPECT_EQ(read_file(dir / "file.txt"), "hello world\n") << "mget took the file it was told yes for";
    EXPECT_FALSE(file_exists(dir / "old.txt")) << "nor the one it was not";
    EXPECT_EQ(read_file(server->root() + "/up.txt"), "uploaded\n");
    EXPECT_FALSE(file_exists(server->root() + "/local1.txt"));
    EXPECT_EQ(read_file(server->root() + "/local2.txt"), "two\n");
}

TEST_P(ShellPeer, WithoutPromptsAHostOfTheCommandLineIsOpenedMgetAsksNothingAndCtrlDEnds) {
    TmuxScreen screen(dir.path());
    ASSERT_TRUE(screen.ok());
    screen.type(program() + " -i 127.0.0.1:" + port());
    ASSERT_NO_FATAL_FAILURE(answer_login(screen, server->user(), server->password()));
    ASSERT_TRUE(screen.wait_for("tarvoftp> ")) << screen.screen();
    screen.type("mget *.txt");
    ASSERT_TRUE(screen.wait_for("Download old.txt (y/n)? [n]: y\n")) << screen.screen();
    screen.key("C-d");  // the end of the input ends the shell
    ASSERT_TRUE(screen.wait_for("\n$ ")) << screen.screen();
    screen.type("echo exit=$?");
    ASSERT_TRUE(screen.wait_for("exit=0")) << screen.screen();
    EXPECT_EQ(read_file(dir / "old.txt"), "old\n");
    EXPECT_EQ(read_file(dir / "name with spaces.txt"), "spaces\n");
}

TEST_P(ShellPeer, CtrlCAtThePasswordQuestionEndsTheOpenAndLeavesTheTerminalEchoingAgain) {
    TmuxScreen screen(dir.path());
    ASSERT_TRUE(screen.ok());
    screen.type(program() + " 127.0.0.1 " + port());
    ASSERT_TRUE(screen.wait_for("User: ")) << screen.screen();
    screen.type(server->user());
    ASSERT_TRUE(screen.wait_for("Password: ")) << screen.screen();
    screen.type("half-typed", false);
    screen.key("C-c");
    ASSERT_TRUE(screen.wait_for("tarvoftp> ")) << "the shell goes on\n" << screen.screen();
    screen.type("bye");
    ASSERT_TRUE(screen.wait_for("\n$ ")) << screen.screen();
    // The marker is written so that the typed line itself does not show it: only the finished command does.
    screen.type("stty -a > stty.txt; echo sa\"\"ved");
    ASSERT_TRUE(screen.wait_for("saved")) << screen.screen();
    std::string settings = read_file(dir / "stty.txt");
    EXPECT_TRUE(contains(settings, " echo ")) << settings;
    EXPECT_FALSE(contains(settings, "-echo ")) << settings;
    EXPECT_FALSE(contains(screen.screen(), "half-typed")) << screen.screen();
}

TEST_P(ShellPeer, TheSameCommandsFromAPipeBehaveTheSame) {
    const std::string input = "ftps\nnosecure\nopen 127.0.0.1 " + port() + "\n" + server->user() + "\n" +
                              server->password() + "\nget file.txt\nmget old.txt\ny\n!echo piped-$((1+1))\nhelp\n";
    auto r = run_tarvoftp_with_input({"-nocolor"}, input, dir.path());
    EXPECT_EQ(r.status, 0) << "the end of the input ends the shell\n" << r.out;
    EXPECT_TRUE(contains(r.out, "Current Mode: FTP (no security)\n \ntarvoftp> ")) << r.out;
    EXPECT_TRUE(contains(r.out, "tarvoftp> Current Mode: FTPS Explicit (SSL)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "User: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Password: \n")) << r.out;
    EXPECT_FALSE(contains(r.out, server->password())) << r.out;
    EXPECT_TRUE(contains(r.out, "Download old.txt (y/n)? [n]: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "piped-2\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "help is an invalid command\n")) << r.out;
    EXPECT_EQ(read_file(dir / "file.txt"), "hello world\n");
    EXPECT_EQ(read_file(dir / "old.txt"), "old\n");
}

// As with command-line FTP and SFTP clients, a file given by a path is stored under its last name in the current
// folder of the other side: get /sub/inner.txt writes inner.txt here, never /sub/inner.txt on this machine, and put
// of a local path writes its name into the server's current folder. A name that ends in no name fails.
TEST_P(ShellPeer, AFileGivenByAPathKeepsItsLastNameInTheCurrentFolder) {
    const std::string input = "open 127.0.0.1 " + port() + "\n" + server->user() + "\n" + server->password() +
                              "\nget /sub/inner.txt\nput " + dir / "up.txt" + "\nget /sub/..\nbye\n";
    auto r = run_tarvoftp_with_input({"-nocolor"}, input, dir.path());
    EXPECT_EQ(read_file(dir / "inner.txt"), "inner\n") << r.out;
    EXPECT_EQ(read_file(server->root() + "/up.txt"), "uploaded\n") << r.out;
    EXPECT_TRUE(contains(r.out, "No local name can be taken from /sub/..\nFailed to download file\n")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Servers, ShellPeer, consoletest::kFtpServers, consoletest::ftp_server_name);

// Ctrl-C as in a shell: it drops the line being typed and ends the command in hand (here an open whose server never
// answers), and the shell goes on; SIGTERM ends the shell with exit code 1.
TEST(ShellSignals, CtrlCEndsTheLineOrTheCommandInHandAndSigtermEndsTheShell) {
    TempDir dir;
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // takes connections, never says a word
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);

    TmuxScreen screen(dir.path());
    ASSERT_TRUE(screen.ok());
    screen.type(std::string(TARVOFTP_PROGRAM) + " -nocolor");
    ASSERT_TRUE(screen.wait_for("tarvoftp> ")) << screen.screen();
    screen.type("frobnicate", false);
    screen.key("C-c");
    ASSERT_TRUE(screen.wait_for("tarvoftp> ", 2)) << screen.screen();
    screen.type("lpwd");
    ASSERT_TRUE(screen.wait_for("Local directory is " + dir.path())) << screen.screen();
    EXPECT_FALSE(contains(screen.screen(), "frobnicate is an invalid command")) << "the dropped line ran";

    screen.type("open 127.0.0.1 " + std::to_string(ntohs(address.sin_port)));
    pollfd waiting{silent, POLLIN, 0};  // the connection has come: the open waits for the server's greeting
    ASSERT_EQ(poll(&waiting, 1, 10000), 1) << screen.screen();
    screen.key("C-c");
    ASSERT_TRUE(screen.wait_for("Connection failed. Could not establish connection to server.")) << screen.screen();
    ASSERT_TRUE(screen.wait_for("tarvoftp> ", 4)) << screen.screen();
    EXPECT_TRUE(contains(screen.screen(), "Interrupted by SIGINT")) << screen.screen();

    screen.type("!kill -TERM $PPID");
    ASSERT_TRUE(screen.wait_for("\n$ ")) << screen.screen();
    screen.type("echo exit=$?");
    ASSERT_TRUE(screen.wait_for("exit=1")) << screen.screen();
    close(silent);
}

// SFTP: the protocol switch, the greeting line and the same session against OpenSSH.
TEST(ShellSftp, TheSftpSwitchConnectsToSshdAndTransfers) {
    auto server = peers::start_sshd();
    ASSERT_TRUE(server->ok()) << server->error();
    const peers::TestUser& user = peers::test_user();
    ASSERT_TRUE(user.ok()) << user.error;
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));  // the test account passes through
    const std::string remote = dir / "remote";
    std::filesystem::create_directories(remote);
    write_file(remote + "/r.txt", "remote\n");
    ASSERT_TRUE(peers::give_to_test_user(remote));
    write_file(dir / "up.txt", "up\n");
    // Host keys are recorded in a data folder of this test's own: each sshd has a fresh key, and a port that an
    // earlier server had would otherwise be refused as a changed key.
    const std::string data = "TARVO_DATA_DIR=" + dir / "data";
    const std::string input = "sftp\nopen 127.0.0.1 " + std::to_string(server->port()) + "\n" + user.name + "\n" +
                              user.password + "\ncd " + remote + "\nget r.txt\nput up.txt\nbye\n";
    auto r = run_tarvoftp_with_input({"-nocolor"}, input, dir.path(), {data});
    EXPECT_TRUE(contains(r.out, "tarvoftp> Current Mode: SFTP (SSH)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Connected to remote SSH server ...\n")) << r.out;
    EXPECT_FALSE(contains(r.out, user.password)) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(file_exists(dir / "r.txt") && file_exists(remote + "/up.txt")) << r.out << r.err;
    EXPECT_EQ(read_file(dir / "r.txt"), "remote\n") << r.out;
    EXPECT_EQ(read_file(remote + "/up.txt"), "up\n") << r.out;
    // Verbose off: the session runs the same without the greeting line.
    r = run_tarvoftp_with_input({"-nocolor", "-v"}, input, dir.path(), {data});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "Connected to remote SSH server")) << r.out;

    // A person at the terminal: -sftp on the command line gives the SFTP mode line and port 22 is not used
    // when a port is named.
    TmuxScreen screen(dir.path());
    ASSERT_TRUE(screen.ok());
    screen.type(data + " " + TARVOFTP_PROGRAM + " -sftp 127.0.0.1 " + std::to_string(server->port()));
    ASSERT_TRUE(screen.wait_for("User: ")) << screen.screen();
    EXPECT_TRUE(contains(screen.screen(), "Current Mode: SFTP (SSH)")) << screen.screen();
    ASSERT_NO_FATAL_FAILURE(answer_login(screen, user.name, user.password));
    ASSERT_TRUE(screen.wait_for("tarvoftp> ")) << screen.screen();
    screen.type("bye");
    ASSERT_TRUE(screen.wait_for("\n$ ")) << screen.screen();
    EXPECT_FALSE(contains(screen.screen(), user.password)) << screen.screen();
}

// A session left idle at the prompt answers its server meanwhile: asyncssh asks every second whether its client is
// alive and ends the connection after three unanswered questions, yet the next command after a longer pause runs.
TEST(ShellSftp, ASessionIdleAtThePromptAnswersItsServersKeepAlives) {
    peers::AsyncsshOptions keepalive;
    keepalive.keepalive_seconds = 1;
    auto server = peers::start_asyncssh(keepalive);
    ASSERT_TRUE(server->ok()) << server->error();
    const peers::TestUser& user = peers::test_user();
    ASSERT_TRUE(user.ok()) << user.error;
    TempDir dir;
    std::filesystem::create_directories(dir / "remote");
    write_file(dir / "remote/marker.txt", "here\n");
    TmuxScreen screen(dir.path());
    ASSERT_TRUE(screen.ok());
    screen.type("TARVO_DATA_DIR=" + dir / "data" + " " + TARVOFTP_PROGRAM + " -sftp 127.0.0.1 " +
                std::to_string(server->port()));
    ASSERT_NO_FATAL_FAILURE(answer_login(screen, user.name, user.password));
    ASSERT_TRUE(screen.wait_for("tarvoftp> ")) << screen.screen();
    // The pause itself is the case: longer than the server waits for three answers.
    ::sleep(6);
    screen.type("cd " + dir / "remote");
    ASSERT_TRUE(screen.wait_for("tarvoftp> ", 2)) << screen.screen() << server->log();
    screen.type("dir");
    EXPECT_TRUE(screen.wait_for("marker.txt")) << screen.screen() << server->log();
    EXPECT_FALSE(contains(screen.screen(), "dropped")) << screen.screen();
    screen.type("bye");
    EXPECT_TRUE(screen.wait_for("\n$ ")) << screen.screen();
}
