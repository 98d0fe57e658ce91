// Generated C# scripts compiled with Mono's mcs and run with mono against the built automation library
// (through its C# binding) and real servers on loopback: vsftpd for FTP and FTPS, OpenSSH's sshd for
// SFTP. One run for each C# model of the golden files, with the server and the folders of the test
// put in; each states the files on both sides and the lines the script printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "kit/csharp_fake.h"
#include "kit/model_fixtures.h"
#include "peers/ftp_servers.h"
#include "peers/peer_process.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "scpsource/generator/script_generator.h"
#include "support/temp_dir.h"

using namespace scriptgen;
using scriptgen_test::ToolRun;
using scriptgen_test::use_ftp_server;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A model of the golden files in C#, without notification mail (the mail model below sets its own).
ScriptModel fixture(const std::string& name) {
    // Everything switched off here has to be switched on again by the test that needs it, as the
    // explicit FTPS upload does with the three protect flags and the SFTP download with
    // loadPrivateKey.
    ScriptModel m = scriptgen_test::model_fixture(name);
    m.language = LANG_CSHARP;
    m.mailNotify = NOTIFY_NONE;
    m.protectAddress = m.protectLogin = m.protectPassword = 0;
    m.loadClientCert = m.loadPrivateKey = 0;
    return m;
}

// Renders the model, then has the script compiled and run. A failed rendering is recorded with its
// error but does not end the test here; callers check the status themselves. They use env to point
// TARVO_DATA_DIR below their own temporary folder, so that runs share no data with each other or
// with the user.
ToolRun run(const ScriptModel& m, const std::string& dir, const std::vector<std::string>& env = {}) {
    GenResult r = gen_render(m);
    EXPECT_TRUE(r.ok) << r.error;
    return scriptgen_test::csharp_run_with_library(r.text, dir, env);
}


// Source folder for the synchronisations: a file at the top, one in a subfolder to show that the
// run goes down into it, and a .tmp file for the exclude rule of the upload to meet.
void tree(const std::string& root) {
    std::filesystem::create_directories(root + "/sub");
    write_file(root + "/keep.txt", "keep\n");
    write_file(root + "/sub/inner.txt", "inner\n");
    write_file(root + "/skip.tmp", "tmp\n");
}

// GoogleTest makes a new fixture object for each test, so every test has its own server and its
// own local folder, and nothing one test leaves behind is seen by the next.
class CSharpFtpRun : public ::testing::Test {
protected:
    void SetUp() override {
        peers::FtpOptions options;
        // Both TLS modes are switched on so that one set-up serves plain FTP, explicit FTPS and
        // implicit FTPS; a test picks the kind through use_ftp_server and the matching port.
        options.explicit_tls = true;
        options.implicit_tls = true;
        server = peers::start_vsftpd(options);
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use the
        // server without checking it again.
        ASSERT_TRUE(server->ok()) << server->error();
        // "/" binds tighter than "+", so the path is joined first and the variable's name is put
        // in front of it.
        data = {"TARVO_DATA_DIR=" + local / "data"};
    }
    // Hands a folder made under the server's root to the account the server writes as.
    void give(const std::string& path) { ASSERT_TRUE(peers::give_to_test_user(path)) << path; }

    std::unique_ptr<peers::FtpServer> server;
    TempDir local;
    std::vector<std::string> data;
};

}  // namespace

// Runs one model three times and changes a single value each time: first all is right, then the
// file does not exist, then no server answers at the port. The two failures are judged by the
// printed line alone, not by the exit status.
TEST_F(CSharpFtpRun, ADownloadOfOneFileConnectsFetchesItAndTakesTheFailureBranches) {
    ScriptModel m = fixture("download_single_ftp");
    use_ftp_server(m, *server, CONN_FTP, server->port());
    m.dlRemoteFolder = "/";
    m.dlLocalFolder = local.path();
    ToolRun r = run(m, local.path(), data);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(local / "file.txt"), "hello world\n");
    EXPECT_TRUE(contains(r.out, "Successfully connected to remote server at 127.0.0.1 on port " +
                                    std::to_string(server->port()) + " for user " + server->user() + "\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully downloaded file file.txt\n")) << r.out;
    // The line about the connection names the user, but the password must not turn up anywhere in
    // the output.
    EXPECT_FALSE(contains(r.out, server->password())) << r.out;

    m.dlItemName = "no such file.txt";
    r = run(m, local.path(), data);
    EXPECT_TRUE(contains(r.out, "Failed to download file no such file.txt\n")) << r.out;

    // A port other than the server's, so that the connection itself fails and the script never
    // gets as far as the download.
    m.serverPort = peers::free_port();
    r = run(m, local.path(), data);
    EXPECT_TRUE(contains(r.out, "Could not connect to 127.0.0.1 on port " + std::to_string(m.serverPort))) << r.out;
}

TEST_F(CSharpFtpRun, AValueWithQuotesAndOtherCharactersReachesTheServerUnchanged) {
    ScriptModel m = fixture("download_quoting");
    use_ftp_server(m, *server, CONN_FTP, server->port());
    // The quote would end a C# string literal if it were written unescaped. The bytes before
    // ".txt" are two characters of three UTF-8 bytes each, which have to survive the generator,
    // the compiler and the FTP transfer alike.
    const std::string odd = "quote\" #hash; \xe6\x97\xa5\xe6\x9c\xac.txt";
    write_file(server->root() + "/" + odd, "odd\n");
    // The test process wrote the file, so it is handed to the server's account before the script
    // asks for it.
    give(server->root() + "/" + odd);
    m.dlRemoteFolder = "/";
    m.dlItemName = odd;
    m.dlLocalFolder = local.path();
    // These two post steps are left out because the check looks for the file in the download
    // folder under its original name.
    m.pdMove = m.pdRunProgram = 0;
    ToolRun r = run(m, local.path(), data);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(local / odd), "odd\n") << r.out;
}

// Two uploads go one after the other through the same local and remote folders, so the files of
// the second are written only after the first has been checked.
TEST_F(CSharpFtpRun, UploadsOverExplicitAndImplicitFtpsRunTheirPostSteps) {
    std::filesystem::create_directories(server->root() + "/in");
    // The server writes uploads as its own account, which needs to own the folder to create files
    // in it.
    give(server->root() + "/in");
    std::filesystem::create_directories(local / "out");
    std::filesystem::create_directories(local / "sent");

    // One file by name over explicit FTPS, with the address, account and password written protected
    // (handed to HostEnc, UserEnc and PassEnc), renamed by date afterwards.
    ScriptModel one = fixture("upload_single_ftps_explicit");
    use_ftp_server(one, *server, CONN_FTPS_EXPLICIT, server->port());
    one.protectAddress = one.protectLogin = one.protectPassword = 1;
    one.ulLocalFolder = local / "out";
    // The script sees paths from the server's root: "/in" here is server->root() + "/in" on disk,
    // where the checks look.
    one.ulRemoteFolder = "/in";
    one.puRunProgram = 0;
    write_file(local / "out/daily.csv", "1,2,3\n");
    // Rendered once more apart from run(), which returns only the outcome: the text itself must
    // contain neither the account nor the password in clear.
    GenResult script = gen_render(one);
    ASSERT_TRUE(script.ok) << script.error;
    EXPECT_FALSE(contains(script.text, server->user()));
    EXPECT_FALSE(contains(script.text, server->password()));
    ToolRun r = run(one, local.path(), data);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(server->root() + "/in/daily.csv"), "1,2,3\n") << r.out;
    EXPECT_FALSE(file_exists(local / "out/daily.csv")) << "renamed after the upload\n" << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully uploaded file daily.csv\n")) << r.out;
    EXPECT_FALSE(contains(r.out, server->password())) << r.out;

    // The files a regular expression picks over implicit FTPS, copied and then deleted locally.
    ScriptModel many = fixture("upload_regex_ftps_implicit");
    // Implicit FTPS starts TLS with the first byte, without a command in clear before it, and so
    // has a port of its own.
    use_ftp_server(many, *server, CONN_FTPS_IMPLICIT, server->implicit_port());
    many.ulLocalFolder = local / "out";
    many.ulRemoteFolder = "/in";
    // Without compression and encryption the files arrive under their own names and with their own
    // content, as compared below.
    many.ulCompress = many.ulEncrypt = 0;
    many.puCopyFolder = local / "sent";
    // One digit, two digits and a letter: the expression has to take the first two names and leave
    // invoice_x.csv, which must stay in the local folder and never reach the server. Each file
    // holds its own name, so a mix-up would show.
    for (const char* name : {"invoice_1.csv", "invoice_22.csv", "invoice_x.csv"})
        write_file(local / ("out/" + std::string(name)), std::string(name) + "\n");
    r = run(many, local.path(), data);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* name : {"invoice_1.csv", "invoice_22.csv"}) {
        EXPECT_EQ(read_file(server->root() + "/in/" + name), std::string(name) + "\n") << r.out;
        // The copy has to be made before the local file is deleted; with the steps the other way
        // round there would be nothing left to copy.
        EXPECT_EQ(read_file(local / ("sent/" + std::string(name))), std::string(name) + "\n") << r.out;
        EXPECT_FALSE(file_exists(local / ("out/" + std::string(name)))) << r.out;
    }
    EXPECT_FALSE(file_exists(server->root() + "/in/invoice_x.csv")) << r.out;
    EXPECT_TRUE(file_exists(local / "out/invoice_x.csv"));
}

TEST_F(CSharpFtpRun, ASyncToTheServerABackupFromItAndAComparisonWithIt) {
    tree(local / "site");
    std::filesystem::create_directories(server->root() + "/www");
    // Exists only on the server, so a sync that mirrors its source would remove it unless a rule
    // keeps it. Later it also shows that the backup takes nothing but *.txt.
    write_file(server->root() + "/www/.htaccess", "deny\n");
    give(server->root() + "/www");

    ScriptModel sync = fixture("sync_local_to_remote_rules");
    use_ftp_server(sync, *server, CONN_FTP, server->port());
    sync.syncSource = local / "site";
    sync.syncDest = "/www";
    ToolRun r = run(sync, local.path(), data);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(server->root() + "/www/keep.txt"), "keep\n") << r.out;
    EXPECT_EQ(read_file(server->root() + "/www/sub/inner.txt"), "inner\n") << r.out;
    EXPECT_FALSE(file_exists(server->root() + "/www/skip.tmp")) << "excluded\n" << r.out;
    EXPECT_EQ(read_file(server->root() + "/www/.htaccess"), "deny\n") << "preserved\n" << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully completed sync operation")) << r.out;

    ScriptModel backup = fixture("backup_remote_to_local_larger");
    use_ftp_server(backup, *server, CONN_FTP, server->port());
    backup.backupSource = "/www";
    backup.backupDest = local / "copy";
    backup.backupIncludeList = {{"*.txt", RULE_FILES}};
    std::filesystem::create_directories(local / "copy");
    r = run(backup, local.path(), data);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(file_exists(local / "copy/keep.txt")) << r.out;
    EXPECT_EQ(read_file(local / "copy/keep.txt"), "keep\n");
    EXPECT_FALSE(file_exists(local / "copy/.htaccess")) << "not included\n" << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully completed backup operation")) << r.out;

    // By MD5, which vsftpd does not offer: every file is taken as different.
    ScriptModel cmp = fixture("compare_remote_to_local_notify");
    use_ftp_server(cmp, *server, CONN_FTP, server->port());
    cmp.cmpSource = "/www";
    cmp.cmpDest = local / "copy";
    // Makes the local side, the destination of this comparison, hold a file the server does not
    // have.
    write_file(local / "copy/local-only.txt", "x\n");
    r = run(cmp, local.path(), data);
    // Folders that differ are a result, not an error: the script still ends with status 0.
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Folders are not identical - unique items present in destination folder")) << r.out;
    // keep.txt is the same on both sides, so this line comes from the missing checksum and not
    // from a real difference.
    EXPECT_TRUE(contains(r.out, "Folders are not identical - some file content is different")) << r.out;
}

// Needs no server. The comparison goes first because the synchronisation after it changes folder
// b.
TEST(CSharpRun, LocalSynchronisationAndComparison) {
    TempDir dir;
    tree(dir / "a");
    std::filesystem::create_directories(dir / "b");
    // The two folders have no name in common, so the comparison must report unique items on both
    // sides and no differing content.
    write_file(dir / "b/only-in-b.txt", "b\n");

    ScriptModel cmp = fixture("compare_local_to_local_larger");
    cmp.cmpSource = dir / "a";
    cmp.cmpDest = dir / "b";
    ToolRun r = run(cmp, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Folders are not identical - unique items present in source folder")) << r.out;
    EXPECT_TRUE(contains(r.out, "Folders are not identical - unique items present in destination folder")) << r.out;
    EXPECT_FALSE(contains(r.out, "some file content is different")) << r.out;
    EXPECT_FALSE(file_exists(dir / "b/keep.txt")) << "a comparison changes nothing";

    // Works on the same two folders, so only-in-b.txt is still there to be removed.
    ScriptModel sync = fixture("sync_local_to_local");
    sync.syncSource = dir / "a";
    sync.syncDest = dir / "b";
    r = run(sync, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "b/sub/inner.txt"), "inner\n") << r.out;
    EXPECT_FALSE(file_exists(dir / "b/only-in-b.txt")) << "removed: the destination mirrors the source\n" << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully completed sync operation (compare by size)")) << r.out;
}

// The login has to succeed by the key alone. After the download each file is copied to the
// archive, renamed locally and deleted on the server.
TEST(CSharpRun, AnSftpPatternDownloadWithAKeyRunsItsPostSteps) {
    const peers::TestUser& u = peers::test_user();
    ASSERT_TRUE(u.ok()) << u.error;
    TempDir dir;
    scriptgen_test::KeyOnlySshd sshd = scriptgen_test::start_key_only_sshd(dir.path());
    ASSERT_EQ(sshd.error, "");
    const std::string remote = dir / "remote";
    // A folder whose name begins like the wanted files; ITEM_FILES below limits the download to
    // files.
    std::filesystem::create_directories(remote + "/report-folder");
    for (const char* name : {"report-1.txt", "report-2.txt", "other.txt"})
        write_file(remote + "/" + name, std::string(name) + "\n");
    // Handed over once all is in place: to delete a file the account needs write access to the
    // folder that holds it.
    ASSERT_TRUE(peers::give_to_test_user(remote));
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "archive");

    ScriptModel m = fixture("download_wildcard_sftp");
    m.serverAddress = sshd.server->host();
    m.serverPort = sshd.server->port();
    m.loginName = u.name;
    // Wrong on purpose, so that a run that fell back to the password could not pass.
    m.loginPassword = "not the password";
    m.loadPrivateKey = 1;
    m.privateKeyPath = sshd.key.private_file;
    m.dlKind = ITEM_FILES;
    m.dlRemoteFolder = remote;
    m.dlLocalFolder = dir / "in";
    // Left on, these steps could change the content or the names that are compared below.
    m.pdUncompress = m.pdDecrypt = m.pdRunProgram = 0;
    m.pdCopyFolder = dir / "archive";
    // %BASE% is the name without its extension: report-1.txt becomes report-1.done in the download
    // folder, while the archive copy keeps the name report-1.txt.
    m.pdNewName = "%BASE%.done";
    ToolRun r = run(m, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* base : {"report-1", "report-2"}) {
        std::string name = std::string(base) + ".txt";
        // The content is still the original name, which ties each renamed file to the one it came
        // from.
        EXPECT_EQ(read_file(dir / ("in/" + std::string(base) + ".done")), name + "\n") << r.out;
        EXPECT_EQ(read_file(dir / ("archive/" + name)), name + "\n") << r.out;
        EXPECT_FALSE(file_exists(remote + "/" + name)) << "deleted on the server after the download";
    }
    // Does not match the pattern, so it is neither fetched nor deleted.
    EXPECT_TRUE(file_exists(remote + "/other.txt"));
    EXPECT_FALSE(file_exists(dir / "in/other.txt"));
}
