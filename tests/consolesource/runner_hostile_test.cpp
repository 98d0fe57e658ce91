// tarvoftp run as a process against scripted hostile servers: what a server says never reaches the terminal or
// the log raw, and what the script shows of it neither.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "peers/scripted_server.h"
#include "support/stuck_fifo.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::run_tarvoftp;
using peers::Script;
using peers::ScriptedServer;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The control characters of a text other than the CR LF or LF that end its lines.
std::string stray_controls(const std::string& text) {
    std::string found;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') || c == '\t') continue;
        if (c < 0x20 || c == 0x7f) found += "\\x" + std::to_string(c) + " ";
    }
    return found;
}

// Writes a job that connects to the server as bob, runs `body` and disconnects, and runs it with `extra` arguments.
consoletest::RunResult run_job(const TempDir& dir, const ScriptedServer& server, const std::string& body,
                               const std::vector<std::string>& extra = {}) {
    write_file(dir / "job.fscr", "ftpconnect \"127.0.0.1\", " + std::to_string(server.port()) +
                                     ", \"bob\", \"secret\";\n" + body + "ftpdisconnect;\n");
    std::vector<std::string> args = {"-script", dir / "job.fscr"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tarvoftp(args, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
}

// Bob's login after the greeting, with the connect's folder query.
Script& login(Script& s) {
    return s.expect("USER bob")
        .send("331 Password\r\n")
        .expect("PASS secret")
        .send("230 In\r\n")
        .expect("PWD")
        .send("257 \"/\"\r\n");
}

// The server's side of a download of `name` in binary, its time asked first, serving `payload`.
Script& download(Script& s, const std::string& name, const std::string& payload) {
    return s.expect("MDTM " + name)
        .send("213 20240101000000\r\n")
        .expect("TYPE I")
        .send("200 ok\r\n")
        .expect("PASV")
        .data_listen()
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("RETR " + name)
        .send("150 ok\r\n")
        .data_serve(payload)
        .send("226 done\r\n");
}

// The server of the test below: a greeting with a terminal title sequence and the bell, a reply with a CR that
// would start a forged "[CMD]" line of its own in the log, and a listed name with a screen-clearing sequence.
Script control_character_server() {
    Script s;
    s.send("220-Hello\x1b]0;owned\x07\r\n220 ready\r[CMD] PASS hunter2\r\n");
    login(s)
        .passive_listing("-rw-r--r--   1 bob  bob  5 Jan  1  2024 evil\x1b[2Jname\r\n")
        .expect("QUIT")
        .send("221 Bye\r\n")
        .close();
    return s;
}

// Neither the console nor the log file gets a control character of the server's: the lines and the name of the
// warning that skips it come written out.
TEST(RunnerHostile, ServerTextReachesNeitherTerminalNorLogRaw) {
    TempDir dir;
    for (bool to_file : {false, true}) {
        ScriptedServer server(control_character_server());
        auto r = run_job(dir, server,
                         "ftpgetlist remote, @names;\n"
                         "foreach $n in @names begin\n  print \"listed \", $n.name;\nend\n",
                         to_file ? std::vector<std::string>{"-log", dir / "job.log"} : std::vector<std::string>{});
        const std::string shown = to_file ? read_file(dir / "job.log") : r.out;
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(stray_controls(shown), "") << shown;
        EXPECT_NE(shown.find("220 ready\\x0D[CMD] PASS hunter2"), std::string::npos) << shown;
        // The name with the escape sequence is no name to use: skipped, and the warning shows it written out.
        EXPECT_NE(shown.find("WARNING: Skipping the listed name \"evil\\x1B[2Jname\": it is not a plain file or "
                             "folder name"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("listed evil"), std::string::npos) << shown;
        EXPECT_EQ(server.error(), "");
    }
}

// A script that is a FIFO nobody writes to is refused at once, as a script that cannot be read, instead of a run
// that waits for ever.
TEST(RunnerHostile, ScriptThatIsAFifoIsRefused) {
    TempDir dir;
    testsupport::StuckFifo fifo(dir / "job.fscr");
    auto r = run_tarvoftp({"-script", fifo.path()}, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_FALSE(fifo.released()) << "the run waited for a writer";
}

// After a failed download the client changes back into the script's remote folder: the listing that follows is of
// the folder the script names, not of the one the failed file lay in.
TEST(RunnerHostile, FailedDownloadChangesBackIntoTheRemoteFolder) {
    TempDir dir;
    Script s;
    s.send("220 ready\r\n");
    login(s)
        .expect("CWD /sub")
        .send("250 ok\r\n")
        .expect("PWD")
        .send("257 \"/sub\"\r\n")
        .expect("MDTM a.txt")
        .send("550 No such file\r\n")
        .expect("TYPE I")
        .send("200 ok\r\n")
        .expect("PASV")
        .data_listen()
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("CWD /")
        .send("250 ok\r\n")
        .expect("PWD")
        .send("257 \"/\"\r\n")
        .passive_listing("-rw-r--r--   1 bob  bob  5 Jan  1  2024 top.txt\r\n")
        .expect("QUIT")
        .send("221 Bye\r\n")
        .close();
    ScriptedServer server(s);
    auto r = run_job(dir, server,
                     "ftpdownload file, \"sub/a.txt\";\n"
                     "ftpgetlist remote, @names;\n"
                     "foreach $n in @names begin\n  print \"listed \", $n.name;\nend\n");
    EXPECT_EQ(r.status, 1) << r.out;  // the download failed: no local folder "sub"
    EXPECT_NE(r.out.find("listed top.txt"), std::string::npos) << r.out;
    EXPECT_EQ(server.error(), "") << r.out;
}

// A download of a file of the script's remote folder leaves the connection in that folder: no change back follows.
// A custom command may have moved the connection (the server answers no folder to it), so the download after it
// changes back.
TEST(RunnerHostile, ChangesBackOnlyWhenTheFolderMayHaveMoved) {
    TempDir dir;
    Script s;
    s.send("220 ready\r\n");
    download(login(s), "a.txt", "aaa").expect("CWD elsewhere").send("250 ok\r\n");
    download(s, "b.txt", "bbb")
        .expect("CWD /")
        .send("250 ok\r\n")
        .expect("PWD")
        .send("257 \"/\"\r\n")
        .expect("QUIT")
        .send("221 Bye\r\n")
        .close();
    ScriptedServer server(s);
    auto r = run_job(dir, server,
                     "ftpsetpath local, \"" + dir.path() +
                         "\";\n"
                         "ftpdownload file, \"a.txt\";\n"
                         "ftpcustomcmd \"CWD elsewhere\";\n"
                         "ftpdownload file, \"b.txt\";\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "a.txt"), "aaa");
    EXPECT_EQ(read_file(dir / "b.txt"), "bbb");
    EXPECT_EQ(server.error(), "") << r.out;
}

// A listed name whose local path would be longer than a path may be fails the download with a message; the file
// never lands in the folder the program was started from.
TEST(RunnerHostile, ListedNameTooLongForTheLocalPathFails) {
    TempDir dir;
    std::string deep = dir.path();
    while (deep.size() < 3900) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    const std::string name(250, 'n');
    Script s;
    s.send("220 ready\r\n");
    login(s)
        .passive_listing("-rw-r--r--   1 bob  bob  5 Jan  1  2024 " + name + "\r\n")
        .expect("QUIT")
        .send("221 Bye\r\n")
        .close();
    ScriptedServer server(s);
    auto r = run_job(dir, server, "ftpsetpath local, \"" + deep + "\";\nftpdownload file, \"n*\";\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Specified local path is invalid"), std::string::npos) << r.out;
    EXPECT_FALSE(testsupport::file_exists(dir / name));
    EXPECT_EQ(server.error(), "") << r.out;
}

}  // namespace
