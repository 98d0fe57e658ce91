// Generated scripts in the system's own language, run by tarvoftp against real servers on loopback
// (vsftpd for FTP and FTPS, OpenSSH's sshd for SFTP, keys made by gpg) and on temporary trees: the
// files on both sides, the printed lines and the exit code. The model fixtures are those of the golden
// files, with the server and the folders of the test put in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>

#include "kit/csharp_fake.h"
#include "kit/fscr_check.h"
#include "kit/model_fixtures.h"
#include "kit/vbs_check.h"
#include "peers/ftp_servers.h"
#include "peers/peer_process.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "scpsource/generator/script_generator.h"
#include "support/gnupg_home.h"
#include "support/temp_dir.h"

using namespace scriptgen;
using scriptgen_test::FscrRun;
using scriptgen_test::use_ftp_server;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// A case-sensitive substring search. Expected texts that end in a newline also prove that nothing
// more follows on that line.
bool output_has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns a copy, so a test can change the fields it needs without affecting another test's model.
ScriptModel golden_model(const std::string& name) { return scriptgen_test::model_fixture(name); }

// The script of a model in the script language, with the engine's own password protector.
std::string script_of(ScriptModel m) {
    // The model was passed by value, so the caller's language setting survives. The three-language
    // test relies on this when it renders its model again for C# and VBScript.
    m.language = LANG_SCRIPT;
    GenResult r = gen_render(m);
    // EXPECT is used because the fatal ASSERT forms need a function returning void. A failed
    // rendering is recorded and the test goes on with whatever text came back.
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(scriptgen_test::fscr_parse_errors(r.text).empty()) << r.text;
    return r.text;
}


// Starts one server offering plain FTP, explicit TLS and implicit TLS, and gives the test an own
// local folder. googletest builds a new fixture object per test, so files a run renames or deletes
// locally are not seen by the next test.
class FtpRun : public ::testing::Test {
protected:
    void SetUp() override {
        peers::FtpOptions options;
        options.explicit_tls = true;
        options.implicit_tls = true;
        server = peers::start_vsftpd(options);
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server->ok()) << server->error();
        // A folder of plain files (and one folder) for the pattern jobs.
        std::string cross = server->root() + "/cross";
        // The folder d.txt matches *.txt by name, so a pattern job that looked at names alone
        // would try to download it.
        std::filesystem::create_directories(cross + "/d.txt");
        // The content of a file is its own name and a newline. A test can thus tell which file a
        // copy came from, even after a rename.
        for (const char* name : {"a.txt", "b.TXT", "c.log"}) write_file(cross + "/" + name, std::string(name) + "\n");
        // Comes after the files are written, so that they exist when the folder is handed over.
        ASSERT_TRUE(peers::give_to_test_user(cross));
    }
    std::unique_ptr<peers::FtpServer> server;
    TempDir local;
};

}  // namespace

// The smallest run there is: when this fails too, the cause lies in rendering or starting a script
// and not in a transfer.
TEST(ScriptRun, TheEmptyScriptRunsToItsEnd) {
    TempDir dir;
    FscrRun r = scriptgen_test::fscr_run(script_of(golden_model("empty")), dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(output_has(r.out, "Script execution complete")) << r.out;
}

TEST_F(FtpRun, ADownloadOfOneFileFetchesItAndReportsEachStep) {
    ScriptModel m = golden_model("download_single_ftp");
    // Puts the address, port and account of the running server into the fixture; the folders are
    // then set by the test itself.
    use_ftp_server(m, *server, CONN_FTP, server->port());
    m.dlRemoteFolder = "/";
    m.dlLocalFolder = local.path();
    FscrRun r = scriptgen_test::fscr_run(script_of(m), local.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(local / "file.txt"), "hello world\n");
    EXPECT_TRUE(output_has(r.out, "Successfully connected to remote server at 127.0.0.1 on port " +
                                      std::to_string(server->port()) + " for user " + server->user() + "\n"))
        << r.out;
    EXPECT_TRUE(output_has(r.out, "Successfully downloaded file file.txt\n")) << r.out;
    // The password command appears in the log with its argument masked, even though this model
    // does not ask for a protected password.
    EXPECT_TRUE(output_has(r.out, "PASS (hidden)")) << r.out;

    // A file the server does not have takes the failure branch, and the run fails.
    m.dlItemName = "no such file.txt";
    // The same model is rendered again with one field changed, so the different exit code and
    // message come from the absent file alone.
    r = scriptgen_test::fscr_run(script_of(m), local.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(output_has(r.out, "Failed to download file no such file.txt\n")) << r.out;
}

TEST_F(FtpRun, AClosedPortTakesTheConnectFailureBranch) {
    ScriptModel m = golden_model("download_single_ftp");
    // The fixture's server is running, but the script is pointed at another port where nothing
    // listens. That port is chosen inside this call, so the expected message below reads it back
    // from m.serverPort.
    use_ftp_server(m, *server, CONN_FTP, peers::free_port());
    m.dlLocalFolder = local.path();
    FscrRun r = scriptgen_test::fscr_run(script_of(m), local.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(output_has(r.out, "Could not connect to 127.0.0.1 on port " + std::to_string(m.serverPort) +
                                      " for user " + server->user() + "\n"))
        << r.out;
    // After a failed connection the script must not go on to the download step.
    EXPECT_FALSE(file_exists(local / "file.txt"));
}

TEST_F(FtpRun, APatternDownloadFetchesMatchingFilesAndRunsThePostStepsOnEach) {
    ScriptModel m = golden_model("download_wildcard_sftp");
    use_ftp_server(m, *server, CONN_FTP, server->port());
    m.protectPassword = 1;  // the engine's stored form, read back by setprotectedvar
    m.dlKind = ITEM_FILES;
    m.dlPattern = "*.txt";  // a.txt and b.TXT (case is ignored), not the folder d.txt
    m.dlRemoteFolder = "/cross";
    m.dlLocalFolder = local / "in";
    // Both target folders are made before the run, since the script is given them as existing
    // places to download and copy into.
    std::filesystem::create_directories(local / "in");
    std::filesystem::create_directories(local / "copies");
    // Switches off the steps that need an archive, a key or a program. Copy and rename stay on,
    // and so does the fixture's deletion on the server, which is checked below.
    m.pdUncompress = m.pdDecrypt = m.pdRunProgram = 0;
    m.pdCopyFolder = local / "copies";
    // %BASE% is the name without its extension: a.txt becomes a.done and b.TXT becomes b.done. The
    // copy is made before the rename, so the copies folder keeps the original names.
    m.pdNewName = "%BASE%.done";
    m.mailNotify = NOTIFY_NONE;
    FscrRun r = scriptgen_test::fscr_run(script_of(m), local.path());
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* base : {"a", "b"}) {
        // Rebuilds the server's name with its own letter case: a gives a.txt and b gives b.TXT.
        std::string name = std::string(base) + (base[0] == 'a' ? ".txt" : ".TXT");
        EXPECT_TRUE(file_exists(local / ("in/" + std::string(base) + ".done"))) << name << "\n" << r.out;
        EXPECT_EQ(read_file(local / ("copies/" + name)), name + "\n");
        EXPECT_FALSE(file_exists(server->root() + "/cross/" + name)) << "deleted on the server after the download";
        EXPECT_TRUE(output_has(r.out, "Successfully renamed file " + name + " to " + base + ".done\n")) << r.out;
    }
    // The deletion after download must touch matching files and nothing else in the folder.
    EXPECT_TRUE(file_exists(server->root() + "/cross/c.log"));
    EXPECT_TRUE(file_exists(server->root() + "/cross/d.txt")) << "a folder is not a file";
    EXPECT_FALSE(file_exists(local / "in/c.log"));
}

TEST_F(FtpRun, OneModelRunsTheSameEngineOperationsInAllThreeLanguages) {
    // The pattern download with its post steps: tarvoftp's executed commands, the C# fake's calls
    // and the VBScript walk, each turned into engine operations, are the same sequence.
    ScriptModel m = golden_model("download_wildcard_sftp");
    use_ftp_server(m, *server, CONN_FTP, server->port());
    m.protectPassword = 0;
    m.loadPrivateKey = 0;
    m.dlKind = ITEM_FILES;
    m.dlPattern = "*.txt";
    m.dlRemoteFolder = "/cross";
    m.dlLocalFolder = local.path();
    // The steps switched off here have no entry in the two tables below. Left on, they would run
    // without being compared, because an operation without an entry is dropped from the sequence.
    m.pdUncompress = m.pdDecrypt = m.pdRunProgram = m.pdDeleteRemote = 0;
    m.pdCopyFolder = local / "copies";
    std::filesystem::create_directories(local / "copies");
    m.pdNewName = "%BASE%.done";
    m.mailNotify = NOTIFY_NONE;

    // This is the one run of the three that works on the real server; the C# fake and the VBScript
    // walk get a fixed listing of the same folder.
    FscrRun r = scriptgen_test::fscr_run(script_of(m), local.path());
    ASSERT_EQ(r.status, 0) << r.out;
    // Maps the engine's command words to neutral operation names. Words without an entry, such as
    // those that print, are skipped silently, so a new transfer step has to be added to both
    // tables before this test compares it.
    std::map<std::string, std::string> script_ops = {{"setduperules", "duperules"}, {"ftpconnect", "connect"},
                                                     {"ftpsetpath", "setpath"},     {"ftpgetlist", "list"},
                                                     {"ftpwildcardmatch", "match"}, {"ftpdownload", "download"},
                                                     {"ftpcopylocal", "copy"},      {"formatfilename", "formatname"},
                                                     {"ftprename", "rename"},       {"ftpdisconnect", "disconnect"}};
    std::map<std::string, std::string> member_ops = {{"SetDupeRules", "duperules"}, {"FTPConnect", "connect"},
                                                     {"FTPSetPath", "setpath"},     {"FTPGetList", "list"},
                                                     {"IsWildcardMatch", "match"},  {"FTPDownload", "download"},
                                                     {"FTPCopyLocal", "copy"},      {"FormatTimestamp", "formatname"},
                                                     {"FTPRename", "rename"},       {"FTPDisconnect", "disconnect"}};
    std::vector<std::string> from_script;
    // The words come from the run's output, so the list holds what was executed, in order, and not
    // what the script merely contains.
    for (const std::string& word : scriptgen_test::fscr_executed(r.out))
        if (script_ops.count(word)) from_script.push_back(script_ops[word]);
    auto ops_of = [&](const std::vector<std::string>& calls) {
        std::vector<std::string> ops;
        for (const std::string& c : calls) {
            // Call lines have the form Member(arg|arg); cutting at the parenthesis turns a line
            // such as FTPRename(a|b) into FTPRename. Arguments are therefore not part of the
            // comparison.
            std::string member = c.substr(0, c.find('('));
            if (member_ops.count(member)) ops.push_back(member_ops[member]);
        }
        return ops;
    };
    // The fake lists what the server holds in /cross.
    std::string listing = "a.txt,b.TXT,c.log,d.txt/";
    m.language = LANG_CSHARP;
    auto cs = scriptgen_test::csharp_run_with_fake(gen_render(m).text, {"FAKE_LIST=" + listing});
    ASSERT_EQ(cs.status, 0) << cs.out;
    m.language = LANG_VBSCRIPT;
    auto vbs = scriptgen_test::vbs_walk(gen_render(m).text, listing);
    ASSERT_TRUE(vbs.problems.empty()) << vbs.problems[0];

    // The last match here tries a.txt. Each pass of the loop below ends with the match of the next
    // name, b.TXT and then c.log, so three files are tried and two fetched. With the disconnect
    // that makes 6 + 2 * 5 + 1 = 17 operations.
    std::vector<std::string> expected = {"duperules", "connect", "setpath", "setpath", "list", "match"};
    for (int i = 0; i < 2; ++i)
        for (const char* op : {"download", "copy", "formatname", "rename", "match"}) expected.push_back(op);
    // c.log is tried and does not match; the folder d.txt is not tried.
    expected.push_back("disconnect");
    // The real run is pinned to the written-out sequence first; the other two are then compared
    // with the real run, so a failure shows which language departs.
    EXPECT_EQ(from_script, expected) << r.out;
    EXPECT_EQ(ops_of(scriptgen_test::fake_calls(cs.out)), from_script) << cs.out;
    EXPECT_EQ(ops_of(vbs.calls), from_script);
}

TEST_F(FtpRun, AnUploadOverExplicitFtpsWithAProtectedAccountRenamesTheLocalFileByTime) {
    ScriptModel m = golden_model("upload_single_ftps_explicit");
    use_ftp_server(m, *server, CONN_FTPS_EXPLICIT, server->port());
    // Protection covers the account name as well as the password, so neither may be found in the
    // script text below.
    m.protectPassword = 1;
    m.ulLocalFolder = local.path();
    m.ulRemoteFolder = "/sub";
    m.puRunProgram = 0;
    m.mailNotify = NOTIFY_NONE;
    write_file(local / "daily.csv", "1,2,3\n");
    std::string script = script_of(m);
    EXPECT_FALSE(output_has(script, server->user())) << "the account name is written protected";
    EXPECT_FALSE(output_has(script, server->password()));
    // Places the run's data folder inside the test's temporary folder, so the run does not depend
    // on the data of the account running the tests.
    FscrRun r = scriptgen_test::fscr_run(script, local.path(), {"TARVO_DATA_DIR=" + local.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(server->root() + "/sub/daily.csv"), "1,2,3\n");
    EXPECT_FALSE(file_exists(local / "daily.csv")) << "renamed after the upload";
    bool renamed = false;
    for (const auto& e : std::filesystem::directory_iterator(local.path())) {
        std::string name = e.path().filename().string();
        // The new name holds the date of the run, so its shape is tested instead of its exact
        // text: the prefix daily_20, the ending .csv and 18 characters in all (6 + 8 + 4). This
        // also skips other entries of the folder and cannot fail by crossing midnight.
        if (name.rfind("daily_20", 0) == 0 && name.size() == std::string("daily_YYYYMMDD.csv").size() &&
            name.substr(name.size() - 4) == ".csv")
            renamed = true;
    }
    EXPECT_TRUE(renamed) << r.out;
    EXPECT_TRUE(output_has(r.out, "Successfully uploaded file daily.csv\n")) << r.out;
    EXPECT_FALSE(output_has(r.out, server->password())) << "a protected password is never shown";
}

TEST_F(FtpRun, ADownloadOverImplicitFtps) {
    ScriptModel m = golden_model("download_single_ftp");
    // Implicit FTPS has a port of its own because TLS starts with the connection, before any FTP
    // command; the plain port would not answer such a client.
    use_ftp_server(m, *server, CONN_FTPS_IMPLICIT, server->implicit_port());
    m.dlRemoteFolder = "/sub";
    m.dlItemName = "inner.txt";
    m.dlLocalFolder = local.path();
    FscrRun r = scriptgen_test::fscr_run(script_of(m), local.path(), {"TARVO_DATA_DIR=" + local.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(local / "inner.txt"), "inner\n");
}

TEST_F(FtpRun, AValueWithQuotesAndOtherCharactersReachesTheServerUnchanged) {
    ScriptModel m = golden_model("download_quoting");
    use_ftp_server(m, *server, CONN_FTP, server->port());
    m.loginPassword = server->password();
    // (A backslash is a folder separator in a remote name, so it stays out of this one.)
    const std::string odd = "quote\" #hash; \xe6\x97\xa5\xe6\x9c\xac.txt";
    // The quote, hash and semicolon could end the literal, open a comment or end the statement if
    // the name were not escaped, and the last two characters test UTF-8 on the way to the server.
    write_file(server->root() + "/" + odd, "odd\n");
    // SetUp handed over the cross folder only; this file is created later and needs its own
    // hand-over.
    ASSERT_TRUE(peers::give_to_test_user(server->root() + "/" + odd));
    m.dlRemoteFolder = "/";
    m.dlItemName = odd;
    m.dlLocalFolder = local.path();
    // A move would take the file out of the folder where it is read below.
    m.pdMove = m.pdRunProgram = 0;
    FscrRun r = scriptgen_test::fscr_run(script_of(m), local.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // The local file has the same odd name, so the name survived the script, the server and the
    // local file system.
    EXPECT_EQ(read_file(local / odd), "odd\n");
}

TEST(ScriptRun, LocalSynchronisationBackupAndComparisonWorkOnTemporaryTrees) {
    TempDir dir;
    // Builds a source with a plain file, a file in a subfolder and a .tmp file, the last being
    // there for the backup to exclude.
    auto tree = [&](const std::string& root) {
        std::filesystem::create_directories(root + "/sub");
        write_file(root + "/keep.txt", "keep\n");
        write_file(root + "/sub/inner.txt", "inner\n");
        write_file(root + "/skip.tmp", "tmp\n");
    };
    tree(dir / "a");
    std::filesystem::create_directories(dir / "b");
    // Gives the destination an item the source lacks. The comparison has to report it, and the
    // backup has to leave it in place.
    write_file(dir / "b/only-in-b.txt", "b\n");

    ScriptModel cmp = golden_model("compare_local_to_local_larger");
    cmp.cmpSource = dir / "a";
    cmp.cmpDest = dir / "b";
    cmp.cmpCompareBy = BY_SIZE;
    FscrRun r = scriptgen_test::fscr_run(script_of(cmp), dir.path());
    // Both messages are expected at once: keep.txt exists in the source alone and only-in-b.txt in
    // the destination alone.
    EXPECT_TRUE(output_has(r.out, "folders are not identical - unique items present in source folder")) << r.out;
    EXPECT_TRUE(output_has(r.out, "folders are not identical - unique items present in destination folder")) << r.out;
    EXPECT_TRUE(output_has(r.out, "only-in-b.txt")) << r.out;
    // The backup below writes into this same folder, and its checks mean something only if
    // keep.txt was not there before.
    EXPECT_FALSE(file_exists(dir / "b/keep.txt")) << "a comparison changes nothing";

    // The synchronisation fixture is turned into a backup by changing the task. The backup has
    // source, destination and rule fields of its own, so these are filled in instead of the sync
    // ones.
    ScriptModel backup = golden_model("sync_local_to_local");
    backup.task = TASK_BACKUP;
    backup.backupDirection = COPYDIR_LOCAL_TO_LOCAL;
    backup.backupSource = dir / "a";
    backup.backupDest = dir / "b";
    backup.backupSourceRule = SRC_EXCLUDE;
    backup.backupExcludeList = {{"*.tmp", RULE_FILES}};
    backup.backupDestRule = DST_PRESERVE_ALL;
    r = scriptgen_test::fscr_run(script_of(backup), dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "b/keep.txt"), "keep\n");
    EXPECT_EQ(read_file(dir / "b/sub/inner.txt"), "inner\n");
    EXPECT_FALSE(file_exists(dir / "b/skip.tmp")) << "excluded";
    EXPECT_TRUE(file_exists(dir / "b/only-in-b.txt")) << "preserved";
    EXPECT_TRUE(output_has(r.out, "Successfully completed backup operation (compare by size)")) << r.out;

    // Starts again from the fixture, so none of the backup's rules carry over, and writes to an
    // empty folder so that inner.txt there can come from this run alone.
    ScriptModel sync = golden_model("sync_local_to_local");
    sync.syncSource = dir / "a";
    sync.syncDest = dir / "c";
    std::filesystem::create_directories(dir / "c");
    r = scriptgen_test::fscr_run(script_of(sync), dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "c/sub/inner.txt"), "inner\n");
    EXPECT_TRUE(output_has(r.out, "Successfully completed sync operation (compare by size)")) << r.out;
}

TEST_F(FtpRun, TheNotificationMailIsSentWhenTheModeSaysSo) {
    // aiosmtpd keeps each message it receives as a file in a Maildir.
    int port = peers::free_port();
    peers::PeerProcess smtp;
    // start_listening is given the port, and the assertion stops the test if the mail server does
    // not come up; otherwise the check for no mail would pass for the wrong reason.
    ASSERT_TRUE(
        smtp.start_listening({"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port),
                              "-c", "aiosmtpd.handlers.Mailbox", local / "maildir"},
                             local.path(), local / "smtp.log", port))
        << smtp.error();
    // Joins all messages received so far. A Maildir holds new messages in its folder named new; if
    // that does not exist yet, the result is empty, not an error.
    auto mails = [&] {
        std::string all;
        if (!std::filesystem::exists(local / "maildir/new")) return all;
        for (const auto& e : std::filesystem::directory_iterator(local / "maildir/new")) all += read_file(e.path());
        return all;
    };
    ScriptModel m = golden_model("download_single_ftp");
    use_ftp_server(m, *server, CONN_FTP, server->port());
    m.dlRemoteFolder = "/";
    m.dlLocalFolder = local.path();
    m.mailNotify = NOTIFY_ON_ERROR;
    m.mailServerName = "127.0.0.1";
    m.mailServerPort = port;
    m.mailSenderEmail = "robot@example.com";
    m.mailRecipientEmail = "operator@example.com";
    m.mailSubject = "transfer report";
    m.mailMessage = "Report:";
    FscrRun r = scriptgen_test::fscr_run(script_of(m), local.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // The successful run has to come first: the mailbox is never emptied, so a mail from a failing
    // run would still be found here.
    EXPECT_EQ(mails(), "") << "no error, no mail";
    m.dlItemName = "missing.txt";
    r = scriptgen_test::fscr_run(script_of(m), local.path());
    EXPECT_EQ(r.status, 1) << r.out;
    std::string mail = mails();
    EXPECT_TRUE(output_has(mail, "Subject: transfer report")) << mail;
    // The mail carries the script's own failure line, not just the subject and the fixed message.
    EXPECT_TRUE(output_has(mail, "Failed to download file missing.txt")) << mail;
}

TEST(ScriptRun, AnSftpDownloadWithAKey) {
    const peers::TestUser& u = peers::test_user();
    ASSERT_TRUE(u.ok()) << u.error;
    TempDir dir;
    scriptgen_test::KeyOnlySshd sshd = scriptgen_test::start_key_only_sshd(dir.path());
    ASSERT_EQ(sshd.error, "");
    const peers::SshKeyFiles& key = sshd.key;
    const peers::SshServer* server = sshd.server.get();
    const std::string remote = dir / "remote";
    std::filesystem::create_directories(remote);
    // The length 17 (11 + 1 + 1 + 4) keeps the NUL and what follows it. The line end, the NUL and
    // the byte 0xff would each be damaged by a transfer that treated the file as text.
    const std::string bytes = std::string("over sftp\r\n\0\xff end", 17);
    write_file(remote + "/file.txt", bytes);
    ASSERT_TRUE(peers::give_to_test_user(remote));
    std::filesystem::create_directories(dir / "in");

    ScriptModel m = golden_model("download_single_ftp");
    m.connectionType = CONN_SFTP;
    m.serverAddress = server->host();
    m.serverPort = server->port();
    m.loginName = u.name;
    m.loginPassword = u.password;
    // The password is stored protected in the script, and the check below that it is absent from
    // the output covers it along with the key.
    m.protectPassword = 1;
    m.loadPrivateKey = 1;
    m.privateKeyPath = key.private_file;
    // An absolute path of the real file system, as this server is not asked for a folder below a
    // root of its own like the FTP one.
    m.dlRemoteFolder = remote;
    m.dlLocalFolder = dir / "in";
    FscrRun r = scriptgen_test::fscr_run(script_of(m), dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "in/file.txt"), bytes) << r.out;
    EXPECT_FALSE(output_has(r.out, u.password)) << r.out;
    std::string private_key = read_file(key.private_file);
    // Starts after the first newline to pass the header line, which names the format and is no
    // secret.
    std::string key_body = private_key.substr(private_key.find('\n') + 1, 40);  // a piece of the key itself
    EXPECT_FALSE(output_has(r.out, key_body)) << r.out;
}

TEST_F(FtpRun, CompressAndEncryptBeforeUploadAndUncompressAfterDownload) {
    // The recipient's public key, made by gpg, imported into the keyring of the run's data folder.
    testsupport::GnupgHome gpg;
    ASSERT_EQ(gpg.make_key("Ops <ops@example.org>", "ops pass phrase"), 0);
    ASSERT_EQ(gpg.export_key("ops@example.org", local / "ops-key.asc", false, true), 0);
    std::filesystem::create_directories(local / "data");
    // Access for the owner alone, as this folder will hold the keyring.
    ASSERT_EQ(chmod((local / "data").c_str(), 0700), 0);
    // All three runs below share this setting; without it the upload would not find the key that
    // the first run imports.
    const std::vector<std::string> env = {"TARVO_DATA_DIR=" + local / "data"};
    FscrRun r = scriptgen_test::fscr_run("pgpimportpubkey \"" + local / "ops-key.asc" + "\";\n", local.path(), env);
    ASSERT_EQ(r.status, 0) << r.out;

    ScriptModel up = golden_model("upload_single_ftps_explicit");
    use_ftp_server(up, *server, CONN_FTP, server->port());
    up.ulLocalFolder = local / "out";
    up.ulRemoteFolder = "/sub";
    up.ulItemName = "daily.csv";
    up.ulCompress = up.ulEncrypt = 1;
    up.ulRecipient = "ops@example.org";
    // No step after the upload may touch the local file, which is checked to be unchanged further
    // down.
    up.puCopy = up.puMove = up.puRename = up.puDeleteLocal = up.puRunProgram = 0;
    up.mailNotify = NOTIFY_NONE;
    std::filesystem::create_directories(local / "out");
    write_file(local / "out/daily.csv", "1,2,3\n");
    r = scriptgen_test::fscr_run(script_of(up), local.path(), env);
    EXPECT_EQ(r.status, 0) << r.out;
    // The name shows the order of the two steps: compression turns daily.csv into daily.zip, then
    // encryption adds .pgp.
    const std::string sent = server->root() + "/sub/daily.zip.pgp";
    ASSERT_TRUE(file_exists(sent)) << r.out;
    EXPECT_EQ(read_file(local / "out/daily.csv"), "1,2,3\n");
    // gpg opens what arrived, and finds the archive of the file in it.
    int status = -1;
    // The decrypted archive is written straight into the server's folder, where it serves as the
    // file for the download half of the test.
    gpg.gpg({"--passphrase", "ops pass phrase", "--output", server->root() + "/sub/daily.zip", "--decrypt", sent},
            &status);
    ASSERT_EQ(status, 0);
    // gpg ran as the user of the test, so the new file has to be handed over before the server is
    // asked for it.
    ASSERT_TRUE(peers::give_to_test_user(server->root() + "/sub/daily.zip"));

    // The archive is fetched into an empty folder and unpacked there.
    ScriptModel down = golden_model("download_single_ftp");
    use_ftp_server(down, *server, CONN_FTP, server->port());
    down.dlRemoteFolder = "/sub";
    down.dlItemName = "daily.zip";
    down.dlLocalFolder = local / "in";
    down.pdUncompress = 1;
    // The folder starts empty, so the daily.csv read below can only have come out of the archive.
    std::filesystem::create_directories(local / "in");
    r = scriptgen_test::fscr_run(script_of(down), local.path(), env);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(local / "in/daily.csv"), "1,2,3\n") << r.out;
    EXPECT_TRUE(output_has(r.out, "Successfully uncompressed file daily.zip\n")) << r.out;
}

TEST_F(FtpRun, ARunProgramStepThatFailsTakesTheErrorBranch) {
    ScriptModel m = golden_model("download_single_ftp");
    use_ftp_server(m, *server, CONN_FTP, server->port());
    m.dlRemoteFolder = "/";
    m.dlLocalFolder = local.path();
    m.pdRunProgram = 1;
    // /bin/true exits with 0 and /bin/false with 1, whatever they are given, so the exit code of
    // the program is what selects the branch.
    m.pdProgramPath = "/bin/true";
    FscrRun r = scriptgen_test::fscr_run(script_of(m), local.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // No parameters are set, which leaves the space after the last word directly before the
    // newline.
    EXPECT_TRUE(output_has(r.out, "Successfully ran local program /bin/true with parameters \n")) << r.out;
    m.pdProgramPath = "/bin/false";
    // The download succeeds again as before, so the exit code 1 comes from the program step and
    // not from the transfer.
    r = scriptgen_test::fscr_run(script_of(m), local.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(output_has(r.out, "Failed to run local program /bin/false with parameters \n")) << r.out;
}
