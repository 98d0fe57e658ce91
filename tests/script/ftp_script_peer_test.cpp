// Scripts run end to end against real FTP servers on loopback (vsftpd and proftpd): connects with
// plain FTP and FTPS, retries, folder changes, folder creation, renames, remote queries, the error
// handler, and the log lines and files on both sides.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/password_protect.h"
#include "engine_run.h"
#include "peers/ftp_servers.h"
#include "peers/peer_process.h"
#include "script/keywords.h"
#include "tests/support/temp_dir.h"

using scripttest::EngineRun;
using testsupport::file_exists;
using testsupport::TempDir;
using namespace script;

namespace {

using Starter = std::function<std::unique_ptr<peers::FtpServer>(const peers::FtpOptions&)>;

// Ties a server's name to the function that starts it. The name goes into SCOPED_TRACE, so a
// failure inside a shared test body tells which server it came from.
struct Peer {
    const char* name;
    // Returns ownership of the server. on_each_peer holds it for one round of its loop, so one
    // server object is destroyed before the next one is started.
    Starter start;
};

// An entry added here is run by each test that goes through on_each_peer. The lambdas bring both
// start functions to the one Starter signature.
const Peer PEERS[] = {
    {"vsftpd", [](const peers::FtpOptions& o) { return peers::start_vsftpd(o); }},
    {"proftpd", [](const peers::FtpOptions& o) { return peers::start_proftpd(o); }},
};

// Escapes nothing, so the text must not hold a double quote, and two backslashes in a row would
// come out of the lexer as one.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The password as the stored-password text that setprotectedvar takes.
std::string stored(const std::string& password) {
    // The protect call changes its argument in place. Working on a copy leaves the caller's clear
    // password as it was, which the log search in the first test needs.
    std::string text = password;
    // ASSERT_TRUE works only in functions that return void, so a failure is recorded here and the
    // text is returned all the same.
    EXPECT_TRUE(engine::pw_protect_string(text));
    return text;
}

// "ftpconnect" to the server's plain port, with the password as the given script value.
std::string connect_line(const peers::FtpServer& server, const std::string& password) {
    // The password goes in as it stands: the caller passes a variable name such as ~pw, or a
    // literal that already went through quoted(). With port 2121 and ~pw the line ends in: 2121,
    // "user", ~pw;
    return "ftpconnect \"127.0.0.1\", " + std::to_string(server.port()) + ", " + quoted(server.user()) + ", " +
           password + ";\n";
}

// Runs the body once against each server, with a fresh local folder and engine run.
void on_each_peer(const std::function<void(const peers::FtpServer&, EngineRun&, const TempDir&)>& body) {
    // An ASSERT that fails inside the body returns from the body alone, and the loop goes on with
    // the next server. A server that doesn't start returns from this function, so the servers
    // after it are not tried.
    for (const Peer& peer : PEERS) {
        SCOPED_TRACE(peer.name);
        auto server = peer.start({});
        ASSERT_TRUE(server->ok()) << server->error();
        // Declared after the server and before the engine run. Destruction goes the other way
        // round, so the folder and the server are still there while the run is torn down.
        TempDir local;
        EngineRun r(local.path());
        body(*server, r, local);
    }
}

}  // namespace

// One long script on a single session, in which later steps lean on earlier ones. Three of its
// steps fail on purpose, and the checks at the end tell these failures from the steps that must
// work.
TEST(FtpScript, ConnectFoldersRenamesQueriesAndTheErrorHandler) {
    on_each_peer([](const peers::FtpServer& server, EngineRun& r, const TempDir& local) {
        // The retry needs a connect that fails, so the test relies on nothing listening on this
        // port while the script runs.
        int closed = peers::free_port();
        // Both connects read the password from ~pw, so setprotectedvar comes first. Going to "sub"
        // and back by ".." leaves the session in "/", which the relative names after it count on.
        // The second "made" meets an existing folder and fails, but the rename still needs the
        // first one. onerror is set just before the bad ftpsetpath, so the earlier failures don't
        // reach the handler and ~failed can only come from the last one.
        std::string script = "setprotectedvar ~pw, " + quoted(stored(server.password())) + ";\n" +
                             "retry 2, 0 ftpconnect \"127.0.0.1\", " + std::to_string(closed) + ", " +
                             quoted(server.user()) + ", ~pw;\n" + connect_line(server, "~pw") +
                             "ftpsetpath remote, \"sub\";\n"
                             "ftpsetpath remote, \"..\";\n"
                             "ftpmakefolder remote, \"made\";\n"
                             "ftpmakefolder remote, \"made\";\n"
                             "ftprename remote, \"old.txt\", \"made/renamed.txt\";\n"
                             "ftpmodtime ~mt, \"made/renamed.txt\";\n"
                             "ftpcustomcmd \"TYPE I\";\n"  // some servers answer SIZE in binary mode only
                             "ftpsize ~sz, \"file.txt\";\n"
                             "onerror begin strprint ~failed, ~ERRORCOMMAND; end\n"
                             "ftpsetpath remote, \"missing\";\n"
                             "ftpdisconnect;\n";
        // The run returns true although three steps fail: a failed command raises error_count and
        // the script goes on with its next statement.
        ASSERT_TRUE(r.run(script)) << r.all();
        std::string log = r.all();
        EXPECT_TRUE(r.logged("Script Engine: Retry attempt 1 of 2 (waiting 0 seconds)")) << log;
        EXPECT_TRUE(r.logged("Script Engine: All 2 retry attempts exhausted")) << log;
        EXPECT_TRUE(r.logged("Remote path: /")) << log;
        EXPECT_TRUE(r.logged("Local  path: " + local.path())) << log;
        EXPECT_TRUE(r.logged("Remote path: /sub")) << log;
        // The script text carries only the stored form, so the clear password could get into the
        // log only by way of the engine, after it has turned the stored form back.
        EXPECT_EQ(log.find(server.password()), std::string::npos) << "the password reached the log";
        struct stat st {};
        // The folder must outlive the refused second creation.
        EXPECT_EQ(stat((server.root() + "/made").c_str(), &st), 0);
        EXPECT_TRUE(file_exists(server.root() + "/made/renamed.txt"));
        EXPECT_FALSE(file_exists(server.root() + "/old.txt"));
        // The time is read through the new name, so it also shows that the rename kept the file's
        // time: 2019-12-13 10:00:00 as fourteen digits.
        EXPECT_EQ(r.var("~mt"), "20191213100000");
        EXPECT_EQ(r.var("~sz"), "12");
        EXPECT_EQ(r.var("~failed"), "ftpsetpath");
        // The refused change to "missing" must leave the tracked folder where ".." had put it.
        EXPECT_EQ(r.ctx.current_remote_folder, "/");
        // The failed connects (counted once), the refused second MKD and the refused CWD.
        EXPECT_EQ(r.rt.error_count, 3) << log;
        // An earlier failure doesn't stick in ftpresult: it reads 0 at the end of the script while
        // error_count still holds 3.
        EXPECT_EQ(r.result(KW_FTPRESULT), 0);
        // The closing line depends on the error count. The tests below that end with a count of 0
        // look for "Script execution complete" instead.
        EXPECT_TRUE(r.logged("Script Engine: Script did not complete correctly."));
    });
}

TEST(FtpScript, FtpsExplicitAndImplicit) {
    // Explicit TLS begins in the clear on the ordinary port and is then upgraded. Implicit TLS
    // starts with the handshake, so it needs a port of its own, and one server can offer both.
    auto server = peers::start_vsftpd({.explicit_tls = true, .implicit_tls = true});
    ASSERT_TRUE(server->ok()) << server->error();
    TempDir local;
    EngineRun r(local.path());
    std::string login = quoted(server->user()) + ", " + quoted(server->password()) + ";\n";
    // There is no ftpdisconnect between the two logins, so the second connect also has to take
    // over from a session that is still open.
    std::string script = "ftpconnectssl \"127.0.0.1\", " + std::to_string(server->port()) + ", " + login +
                         "ftpsize ~a, \"file.txt\";\n"
                         "ftpconnectssli \"127.0.0.1\", " +
                         std::to_string(server->implicit_port()) + ", " + login +
                         "ftpsize ~b, \"sub/inner.txt\";\n"
                         "ftpdisconnect;\n";
    ASSERT_TRUE(r.run(script)) << r.all();
    // The two files have different sizes, 12 bytes and 6 ("inner" and a newline), so an answer
    // left over from the first session could not pass for the second.
    EXPECT_EQ(r.var("~a"), "12") << r.all();
    EXPECT_EQ(r.var("~b"), "6") << r.all();
    EXPECT_EQ(r.rt.error_count, 0) << r.all();
    EXPECT_TRUE(r.logged("Script Engine: Script execution complete"));
}

// The downloads fill the local folder that the uploads then read, so the order of the script's
// lines decides what the pattern *.txt finds.
TEST(FtpScript, DownloadsUploadsWithPatternsAndRemoteDeletes) {
    on_each_peer([](const peers::FtpServer& server, EngineRun& r, const TempDir& local) {
        // A link the pattern meets is never sent, also one to a file: another local user could point it anywhere.
        TempDir outside;
        testsupport::write_file(outside / "private", "private\n");
        // The link's name fits *.txt, so the upload pattern does meet it and has to pass it over
        // by its type.
        ASSERT_EQ(symlink((outside / "private").c_str(), (local / "linked.txt").c_str()), 0);
        // When the pattern runs, the local folder holds file.txt, copy.txt and the link;
        // subcopy/inner.txt lies one level down and isn't matched. That leaves 2 files to send.
        // The remote delete comes after the change to "up", so it removes the uploaded file.txt
        // and not the one in the root.
        std::string script = connect_line(server, quoted(server.password())) +
                             "ftpdownload file, \"file.txt\";\n"
                             "ftpdownload file, \"sub/inner.txt\", \"copy.txt\";\n"
                             "ftpdownload folder, \"sub\", \"subcopy\";\n"
                             "ftpmakefolder remote, \"up\";\n"
                             "ftpsetpath remote, \"up\";\n"
                             "ftpupload file, \"*.txt\";\n"
                             "ftpupload file, \"*.none\";\n"
                             "ftpupload file, \"copy.txt\", \"renamed.txt\";\n"
                             "ftpdelete remote, file, \"file.txt\";\n"
                             "ftpdisconnect;\n";
        ASSERT_TRUE(r.run(script)) << r.all();
        std::string log = r.all();
        EXPECT_EQ(testsupport::read_file(local / "file.txt"), "hello world\n") << log;
        EXPECT_EQ(testsupport::read_file(local / "copy.txt"), "inner\n");
        EXPECT_EQ(testsupport::read_file(local / "subcopy/inner.txt"), "inner\n");
        EXPECT_EQ(testsupport::read_file(server.root() + "/up/copy.txt"), "inner\n");
        EXPECT_EQ(testsupport::read_file(server.root() + "/up/renamed.txt"), "inner\n");
        EXPECT_FALSE(file_exists(server.root() + "/up/file.txt"));  // uploaded, then deleted
        EXPECT_FALSE(file_exists(server.root() + "/up/linked.txt"));
        // The slash binds tighter than the plus signs, so the folder and the name are joined into
        // a path before the texts are put together.
        EXPECT_TRUE(r.logged("WARNING: Skipping " + local / "linked.txt" +
                             ": links to folders and special files are not followed"))
            << log;
        EXPECT_TRUE(r.logged("2 matching files found to upload for pattern *.txt. Initiating upload...")) << log;
        EXPECT_TRUE(r.logged("No matching files found to upload for pattern *.none")) << log;
        EXPECT_EQ(r.ctx.current_remote_folder, "/up");
        // Neither the skipped link nor the pattern without a match counts as an error.
        EXPECT_EQ(r.rt.error_count, 0) << log;
        EXPECT_TRUE(r.logged("Script Engine: Script execution complete"));
    });
}

TEST(FtpScript, RemoteListsPatternDownloadsAndPatternDeletes) {
    on_each_peer([](const peers::FtpServer& server, EngineRun& r, const TempDir& local) {
        // The list is fetched first and then read by foreach and ftpsavelist. The delete of old*
        // has to follow the pattern download, or only three .txt files would be left to match.
        std::string script =
            connect_line(server, quoted(server.password())) +
            "ftpgetlist remote, @files;\n"
            "foreach $f in @files begin if $f.name eq \"file.txt\" begin strprint ~size, $f.size; end end\n"
            "ftpsavelist @files, \"list.txt\";\n"
            "ftpdownload file, \"*.txt\", \"first.txt\";\n"
            "ftpdownload folder, \"*.none\";\n"
            "ftpdelete remote, file, \"old*\";\n"
            "ftpdisconnect;\n";
        ASSERT_TRUE(r.run(script)) << r.all();
        std::string log = r.all();
        EXPECT_EQ(r.var("~size"), "12") << log;
        // Four .txt files, sub, "empty dir" and the links (a server may hide some of them).
        EXPECT_GE(r.list("@files").count, 6) << log;
        // Only the start of the line is compared, so what the engine adds after the count is left
        // open.
        EXPECT_TRUE(r.logged_prefix("4 matching files found to download for pattern *.txt.")) << log;
        EXPECT_TRUE(file_exists(local / "first.txt"));
        // The given target name goes to one of the matches and the others keep their own. Which
        // one it is depends on the server's listing order, so old.txt or file.txt may be missing
        // here, but not both.
        EXPECT_TRUE(file_exists(local / "old.txt") || file_exists(local / "file.txt"));
        EXPECT_TRUE(r.logged("No matching folders found to download for pattern *.none")) << log;
        EXPECT_TRUE(r.logged("1 matching files found to delete for pattern old*. Initiating deletion...")) << log;
        EXPECT_FALSE(file_exists(server.root() + "/old.txt"));
        // Guards against a delete pattern that takes more than it matches.
        EXPECT_TRUE(file_exists(server.root() + "/file.txt"));
        EXPECT_TRUE(file_exists(local / "list.txt"));
        EXPECT_EQ(r.rt.error_count, 0) << log;
    });
}

TEST(FtpScript, VerifiedTransfersActiveModeDupeRulesAndClearDataChannel) {
    // The checked transfers ask the server for hashes, so its hash commands are switched on, and
    // ftpconnectsslc needs explicit TLS.
    auto server = peers::start_proftpd({.explicit_tls = true, .hash_commands = true});
    ASSERT_TRUE(server->ok()) << server->error();
    TempDir local;
    // Newer than the server's old.txt (2019): skipped while a newer target is skipped, replaced after.
    testsupport::write_file(local / "old.txt", "local\n");
    testsupport::write_file(local / "up.txt", "upload me\n");
    EngineRun r(local.path());
    // The local old.txt is newer in both downloads, so only the last action of setduperules
    // applies: skip in the first set, overwrite in the second. The other two actions are the
    // opposite each time, so a rule picked from the wrong place would show. The first line is read
    // into ~kept between the downloads because the second one replaces the file.
    std::string script = "ftpconnectsslc \"127.0.0.1\", " + std::to_string(server->port()) + ", " +
                         quoted(server->user()) + ", " + quoted(server->password()) +
                         ";\n"
                         "disablepasv;\n"
                         "settransfertype binary;\n"
                         "ftpdownloadv bymd5, file, \"file.txt\";\n"
                         "ftpdownloadv bycrc, file, \"sub/inner.txt\", \"inner-copy.txt\";\n"
                         "setduperules bydate, overwrite, overwrite, skip;\n"
                         "ftpdownload file, \"old.txt\";\n"
                         "fileopen read, " +
                         quoted(local / "old.txt") +
                         "; filereadline ~kept; fileclose;\n"
                         "setduperules bydate, skip, skip, overwrite;\n"
                         "ftpdownload file, \"old.txt\";\n"
                         "ftpuploadv bysha1, file, \"up.txt\", \"sub/up-copy.txt\";\n"
                         "ftpcustomcmd \"NOOP\";\n"
                         "ftpdisconnect;\n";
    ASSERT_TRUE(r.run(script)) << r.all();
    std::string log = r.all();
    EXPECT_EQ(testsupport::read_file(local / "file.txt"), "hello world\n") << log;
    EXPECT_EQ(testsupport::read_file(local / "inner-copy.txt"), "inner\n") << log;
    EXPECT_EQ(r.var("~kept"), "local") << log;                             // a newer target is skipped
    EXPECT_EQ(testsupport::read_file(local / "old.txt"), "old\n") << log;  // the second rule set replaced it
    EXPECT_EQ(testsupport::read_file(server->root() + "/sub/up-copy.txt"), "upload me\n") << log;
    std::string commands = server->command_log();
    // The files would arrive just the same over a protected or a passive data connection. Only the
    // server's command log shows that PROT C and PORT were really used.
    EXPECT_NE(commands.find("PROT C"), std::string::npos) << commands;
    EXPECT_NE(commands.find("PORT"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("PASV"), std::string::npos) << commands;
    // One hash command for each of bymd5, bycrc and bysha1, which shows that the server was asked
    // and the check not skipped.
    EXPECT_NE(commands.find("XMD5"), std::string::npos) << commands;
    EXPECT_NE(commands.find("XCRC"), std::string::npos) << commands;
    EXPECT_NE(commands.find("XSHA1"), std::string::npos) << commands;
    EXPECT_EQ(r.rt.error_count, 0) << log;
    EXPECT_EQ(r.result(KW_FTPRESULT), 0);
}

// ASCII mode over FTP and FTPS against vsftpd, which stores what it receives and sends what it stores: an upload
// puts CR LF line ends on the wire, a download of CR LF text leaves LF here. Lines of every length put CR LF pairs
// across the pieces the data connection delivers. proftpd keeps text with LF itself: a hash check of an ASCII
// upload against it still matches.
TEST(FtpScript, AsciiModeMovesTextWithCrLfOnTheWireAndLfHere) {
    std::string local_text = "a\rb\n";  // a CR alone stays as it is
    // Line lengths run from 0 to 8 and start again. Nine lines take 45 bytes here and 54 on the
    // wire, so line ends fall at ever-changing offsets in some 300,000 bytes.
    for (int i = 0; i < 60000; ++i) local_text += std::string(static_cast<std::size_t>(i % 9), 'x') + "\n";
    // Neither direction may add a line end to a last line that has none.
    local_text += "no line end";
    std::string wire_text;
    // The expected server copy, worked out apart from the engine: each LF becomes CR LF and a lone
    // CR is copied, so "a\rb\n" turns into "a\rb\r\n".
    for (char ch : local_text) wire_text += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    // Each round starts its own server, so the up.txt of the plain round can't be mistaken for the
    // upload of the TLS round.
    for (const char* connect : {"ftpconnect", "ftpconnectssl"}) {
        SCOPED_TRACE(connect);
        auto server = peers::start_vsftpd({.explicit_tls = true});
        ASSERT_TRUE(server->ok()) << server->error();
        TempDir local;
        testsupport::write_file(local / "up.txt", local_text);
        EngineRun r(local.path());
        std::string script = std::string(connect) + " \"127.0.0.1\", " + std::to_string(server->port()) + ", " +
                             quoted(server->user()) + ", " + quoted(server->password()) +
                             ";\n"
                             "settransfertype ascii;\n"
                             "ftpupload file, \"up.txt\", \"up.txt\";\n"
                             "ftpdownload file, \"up.txt\", \"back.txt\";\n"
                             "ftpdisconnect;\n";
        ASSERT_TRUE(r.run(script)) << r.all();
        EXPECT_EQ(r.rt.error_count, 0) << r.all();
        // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both long texts on a
        // mismatch.
        EXPECT_TRUE(testsupport::read_file(server->root() + "/up.txt") == wire_text);
        // This comparison alone would also hold for two binary transfers; the server's copy and
        // TYPE A are what show the conversion.
        EXPECT_TRUE(testsupport::read_file(local / "back.txt") == local_text);
        EXPECT_NE(server->command_log().find("TYPE A"), std::string::npos);
    }
    auto proftpd = peers::start_proftpd({.hash_commands = true});
    ASSERT_TRUE(proftpd->ok()) << proftpd->error();
    TempDir local;
    testsupport::write_file(local / "up.txt", local_text);
    EngineRun r(local.path());
    ASSERT_TRUE(r.run(connect_line(*proftpd, quoted(proftpd->password())) +
                      "settransfertype ascii;\n"
                      "ftpuploadv bycrc, file, \"up.txt\", \"up.txt\";\n"
                      "ftpdownloadv bymd5, file, \"up.txt\", \"back.txt\";\n"
                      "ftpdisconnect;\n"))
        << r.all();
    EXPECT_EQ(r.rt.error_count, 0) << r.all();
    // Only the upload's CRC line is looked for in the log; the MD5 download is judged by the
    // returned text below.
    EXPECT_TRUE(r.logged("CRC32 hash matching was successful")) << r.all();
    EXPECT_TRUE(testsupport::read_file(local / "back.txt") == local_text);
}
