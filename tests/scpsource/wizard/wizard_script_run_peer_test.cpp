// Scripts made from the wizard's pages, as Finish makes them (the values read into a model, the
// name completed, the checks passed, the file written by the generator), run by tarvoftp against
// real servers on loopback (vsftpd for FTP and FTPS, OpenSSH's sshd for SFTP) and on temporary
// trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "kit/fscr_check.h"
#include "peers/ftp_servers.h"
#include "peers/peer_process.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "scpsource/generator/script_generator.h"
#include "scpsource/wizard/wizard_state.h"
#include "support/temp_dir.h"

using namespace scriptwiz;
using scriptgen_test::FscrRun;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Finish: the model of the pages, checked and written as `name` into `folder`; the run of the file.
FscrRun finish_and_run(WizardState s, const std::string& folder, const std::string& name,
                       const std::vector<std::string>& env = {}) {
    // The state is a copy, so the caller can go on using its own; the local test runs three jobs
    // in turn from one state.
    s.file_name = name;
    s.folder = folder;
    scriptgen::ScriptModel m = read_pages(s);
    // The name is completed before the checks and the writing, so that both work with the final
    // file name. For "download" in the script language that is "download.fscr".
    m.scriptName = complete_name(m.scriptName, m.language);
    // The message after << is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(finish_problems(m).empty()) << finish_problems(m).front().text;
    scriptgen::GenResult written = scriptgen::gen_write_script(m);
    EXPECT_TRUE(written.ok) << written.error;
    const std::string path = scriptgen::gen_output_path(m);
    // Expects the script language's extension, so this helper does not suit a state whose output
    // is another language.
    EXPECT_EQ(path, folder + "/" + name + ".fscr");
    // Without a file there is nothing to run. The caller gets a default FscrRun, and its own
    // expectations about the run follow from that.
    if (!file_exists(path)) return {};
    // Hands over the text of the file and not its path, so what runs is what the generator really
    // wrote to disk.
    return scriptgen_test::fscr_run(read_file(path), folder, env);
}

// Fills only the connection fields. The encryption is set directly, without the page's rule that
// moves default ports, so the port has to be passed along with it.
void use_server(WizardState& s, const peers::FtpServer& server, int encryption, int port) {
    s.connect.address = server.host();
    s.connect.port = port;
    s.connect.login = server.user();
    s.connect.password = server.password();
    s.connect.encryption = encryption;
}

class FtpWizardRun : public ::testing::Test {
protected:
    // Runs before each test, so every test has a server of its own. With explicit TLS switched on,
    // the same port serves both the plain FTP tests and the FTPS one. A failed ASSERT here makes
    // googletest skip the test body, which is why the bodies use server without checking it.
    void SetUp() override {
        peers::FtpOptions options;
        options.explicit_tls = true;
        server = peers::start_vsftpd(options);
        ASSERT_TRUE(server->ok()) << server->error();
    }
    std::unique_ptr<peers::FtpServer> server;
    TempDir local;
};

}  // namespace

TEST_F(FtpWizardRun, ADownloadWithACopyAfterwards) {
    WizardState s;
    s.task = Task::Download;
    s.download.item_name = "file.txt";
    s.download.local_folder = local / "in";
    s.post_download.copy = true;
    s.post_download.copy_folder = local / "copy";
    // The state only stores the two paths; the folders themselves are made here, before the script
    // runs.
    std::filesystem::create_directories(local / "in");
    std::filesystem::create_directories(local / "copy");
    use_server(s, *server, CHOICE_FTP, server->port());
    s.connect.protect_password = true;
    FscrRun r = finish_and_run(s, local.path(), "download", {"TARVO_DATA_DIR=" + local.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    // The test does not create file.txt itself: it belongs to the tree that the server starts
    // with.
    EXPECT_EQ(read_file(local / "in/file.txt"), "hello world\n");
    EXPECT_EQ(read_file(local / "copy/file.txt"), "hello world\n");
    // The password was set to be protected, so it must not turn up in the output of the run
    // either.
    EXPECT_FALSE(contains(r.out, server->password())) << r.out;
}

TEST_F(FtpWizardRun, AnUploadOverExplicitFtpsIntoAFolderTypedWithoutItsSlash) {
    WizardState s;
    s.task = Task::Upload;
    s.upload.item_name = "daily.csv";
    s.upload.local_folder = local.path();
    // No '/' at the end: the file has to arrive as /sub/daily.csv and not as /subdaily.csv.
    s.upload.remote_folder = "/sub";
    write_file(local / "daily.csv", "1,2,3\n");
    use_server(s, *server, CHOICE_FTPS_EXPLICIT, server->port());
    FscrRun r = finish_and_run(s, local.path(), "upload", {"TARVO_DATA_DIR=" + local.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    // Reads the file from the server's tree on disk, so the result does not rest on what the
    // client reports about itself.
    EXPECT_EQ(read_file(server->root() + "/sub/daily.csv"), "1,2,3\n");
    EXPECT_TRUE(contains(r.out, "Successfully uploaded file daily.csv")) << r.out;
}

TEST_F(FtpWizardRun, ANotificationOnSuccessIsMailedAfterTheDownload) {
    // aiosmtpd keeps each message it receives as a file in a Maildir.
    const int port = peers::free_port();
    peers::PeerProcess smtp;
    ASSERT_TRUE(
        smtp.start_listening({"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port),
                              "-c", "aiosmtpd.handlers.Mailbox", local / "maildir"},
                             local.path(), local / "smtp.log", port))
        << smtp.error();
    WizardState s;
    s.task = Task::Download;
    s.download.item_name = "file.txt";
    s.download.local_folder = local.path();
    use_server(s, *server, CHOICE_FTP, server->port());
    s.mail.notify = 2;  // "Notify on success"
    s.mail.server = "127.0.0.1";
    s.mail.port = port;
    s.mail.sender_email = "robot@example.com";
    s.mail.recipient_email = "operator@example.com";
    s.mail.subject = "nightly fetch";
    s.mail.message = "Report:";
    FscrRun r = finish_and_run(s, local.path(), "notify");
    EXPECT_EQ(r.status, 0) << r.out;
    // Collects the text of all messages received. If none arrived the folder may not exist, and
    // directory_iterator would throw; with the test for it, mail stays empty and the expectations
    // below fail with a clear message.
    std::string mail;
    if (std::filesystem::exists(local / "maildir/new"))
        for (const auto& e : std::filesystem::directory_iterator(local / "maildir/new")) mail += read_file(e.path());
    EXPECT_TRUE(contains(mail, "Subject: nightly fetch")) << mail;
    EXPECT_TRUE(contains(mail, "file.txt")) << mail;
}

TEST(WizardRun, AnSftpDownload) {
    const peers::TestUser& u = peers::test_user();
    ASSERT_TRUE(u.ok()) << u.error;
    TempDir dir;
    // The login on the server is the test user, who has to get through this folder to reach
    // "remote". Mode 0711 lets other accounts pass through without listing it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    auto server = peers::start_sshd({});
    ASSERT_TRUE(server->ok()) << server->error();
    const std::string remote = dir / "remote";
    std::filesystem::create_directories(remote);
    write_file(remote + "/over.txt", "over sftp\n");
    // Comes after over.txt is written, so that nothing more has to be added to the folder once it
    // has changed hands.
    ASSERT_TRUE(peers::give_to_test_user(remote));
    std::filesystem::create_directories(dir / "in");

    WizardState s;
    s.task = Task::Download;
    s.download.item_name = "over.txt";
    // An absolute path of this machine, because the SSH server shows the real file system.
    s.download.remote_folder = remote;
    s.download.local_folder = dir / "in";
    s.connect.address = server->host();
    s.connect.login = u.name;
    s.connect.password = u.password;
    // Choosing SFTP moves the port from 21 to 22; the test's server listens elsewhere.
    s.connect.encryption = CHOICE_SFTP;
    s.connect.port = server->port();
    // The / binds more tightly than the +, so the path is joined first and then put behind the
    // variable's name.
    FscrRun r = finish_and_run(s, dir.path(), "sftp", {"TARVO_DATA_DIR=" + dir / "data"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "in/over.txt"), "over sftp\n");
}

TEST(WizardRun, LocalSynchronisationBackupAndComparisonWithTheirRules) {
    TempDir dir;
    // The source has one file at the top, one in a subfolder and one that the rule must leave out.
    // The destination starts with a file the source lacks, to show whether the backup removes it.
    std::filesystem::create_directories(dir / "a/sub");
    write_file(dir / "a/keep.txt", "keep\n");
    write_file(dir / "a/sub/inner.txt", "inner\n");
    write_file(dir / "a/skip.tmp", "tmp\n");
    std::filesystem::create_directories(dir / "b");
    write_file(dir / "b/only-in-b.txt", "b\n");

    WizardState s;
    s.task = Task::Backup;
    s.backup.direction = Direction::LocalToLocal;
    s.backup.source = dir / "a";
    s.backup.dest = dir / "b";
    s.backup.source_rule = 2;  // exclude only
    // This list belongs to the backup page alone; the synchronisation further down has its own,
    // which stays empty.
    s.backup.exclude.add("*.tmp", scriptgen::RULE_FILES);
    s.backup.dest_rule = 2;  // preserve all
    FscrRun r = finish_and_run(s, dir.path(), "backup");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "b/sub/inner.txt"), "inner\n");
    EXPECT_FALSE(file_exists(dir / "b/skip.tmp")) << "excluded";
    EXPECT_TRUE(file_exists(dir / "b/only-in-b.txt")) << "preserved";

    // The same state goes on with another task. The backup fields are still filled in but do not
    // matter now, and as each job is local no server address is ever set.
    s.task = Task::Sync;
    s.sync.direction = Direction::LocalToLocal;
    s.sync.source = dir / "a";
    s.sync.dest = dir / "c";
    std::filesystem::create_directories(dir / "c");
    r = finish_and_run(s, dir.path(), "sync");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "c/keep.txt"), "keep\n");

    // Depends on the synchronisation before it: "c" was created empty and holds only what that run
    // put there.
    s.task = Task::Compare;
    s.compare.direction = Direction::LocalToLocal;
    s.compare.source = dir / "a";
    s.compare.dest = dir / "c";
    r = finish_and_run(s, dir.path(), "compare");  // the synchronised copy is identical
    EXPECT_EQ(r.status, 0) << r.out;
    // compare_by was left alone, so the text also shows that size is the default way to compare.
    EXPECT_TRUE(contains(r.out, "Successfully completed compare operation (compare by size)")) << r.out;
}
