// The example scripts of examples/ against a real FTP server, run as a new user would run them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "peers/ftp_servers.h"
#include "peers/smtp_server.h"
#include "support/gnupg_home.h"
#include "support/temp_dir.h"
#include "tests/engine/mail/mail_fixture.h"
#include "tarvoftp_process.h"

using consoletest::run_tarvoftp;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Without TARVO_SOURCE_DIR the path is relative to the current folder. The null test is needed
// because a std::string must not be built from a null pointer.
std::string example(const std::string& name) {
    const char* source = std::getenv("TARVO_SOURCE_DIR");
    return std::string(source ? source : ".") + "/examples/" + name;
}

// The scripts get their server through variables, each a -set followed by NAME=value, so the port
// that differs from run to run never has to be written into an example.
std::vector<std::string> connection(const peers::FtpServer& server) {
    return {"-set", "FTP_HOST=127.0.0.1",        "-set", "FTP_PORT=" + std::to_string(server.port()),
            "-set", "FTP_USER=" + server.user(), "-set", "FTP_PASSWORD=" + server.password()};
}

}  // namespace

// The script runs in a temporary folder with a ready outbox. The test then compares the server's
// /reports and the local inbox with what was put in, and runs the same command a second time.
TEST(Examples, TransferJobUploadsListsAndDownloadsTheCsvFiles) {
    auto server = peers::start_proftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    TempDir dir;
    std::filesystem::create_directories(dir / "outbox");
    write_file(dir / "outbox/a.csv", "1,2\n");
    write_file(dir / "outbox/b.csv", std::string(300000, 'b'));
    write_file(dir / "outbox/notes.txt", "notes\n");
    std::vector<std::string> args{"-script", example("transfer_job.fscr"), "-nocolor"};
    for (auto& a : connection(*server)) args.push_back(a);
    auto r = run_tarvoftp(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // All three files go up, the text file included; the checks after this expect only the two CSV
    // files to come back down.
    for (const char* f : {"a.csv", "b.csv", "notes.txt"})
        EXPECT_EQ(read_file(server->root() + "/reports/" + f), read_file(dir / "outbox" + std::string("/") + f)) << f;
    EXPECT_EQ(read_file(dir / "inbox/a.csv"), "1,2\n");
    EXPECT_EQ(read_file(dir / "inbox/b.csv"), std::string(300000, 'b'));
    EXPECT_FALSE(file_exists(dir / "inbox/notes.txt"));
    EXPECT_NE(r.out.find("The server holds 3 files in /reports:"), std::string::npos) << r.out;
    // The password is passed on the command line through -set, so this also shows that the
    // script's output does not repeat it.
    EXPECT_EQ(r.out.find(server->password()), std::string::npos) << "the password never shows";
    // the job runs again as it did the first time: /reports and inbox are there already
    r = run_tarvoftp(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Job done."), std::string::npos) << r.out;
}

TEST(Examples, FolderEventUploadsAnAddedFileAndIgnoresADeletedOne) {
    auto server = peers::start_vsftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    TempDir dir;
    write_file(dir / "new file.txt", "arrived\n");
    // The later steps rewrite args[3], the event type, and args[5], the file name, in place. The
    // connection values are appended behind them so that these positions hold; anything inserted
    // further forward would shift them.
    std::vector<std::string> args{
        "-script", example("folder_event.fscr"), "-set", "FMEVENT_TYPE=add",
        "-set",    "FMEVENT_FILE=new file.txt",  "-set", "FMEVENT_ABSFILE=" + dir / "new file.txt"};
    for (auto& a : connection(*server)) args.push_back(a);
    auto r = run_tarvoftp(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(server->root() + "/incoming/new file.txt"), "arrived\n") << r.out;
    // a later event finds /incoming there already
    write_file(dir / "new file.txt", "changed\n");
    // The changed text must replace the copy that the first event left on the server.
    args[3] = "FMEVENT_TYPE=mod";
    r = run_tarvoftp(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(server->root() + "/incoming/new file.txt"), "changed\n") << r.out;

    args[3] = "FMEVENT_TYPE=del";
    args[5] = "FMEVENT_FILE=gone.txt";
    r = run_tarvoftp(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // This line shows that the script did run and saw the event; without it, the missing
    // connection checked next could also mean that nothing happened.
    EXPECT_NE(r.out.find("Event del for gone.txt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ftpconnect"), std::string::npos) << "nothing is sent for a deleted file\n" << r.out;

    // When /incoming cannot be entered (a file has its name), the task fails and sends nothing elsewhere.
    std::filesystem::remove_all(server->root() + "/incoming");
    // A plain file now has the folder's name, so the folder can be neither created nor entered.
    write_file(server->root() + "/incoming", "a file\n");
    args[3] = "FMEVENT_TYPE=add";
    // The event names the existing local file again, so the only thing left to fail is the remote
    // folder.
    args[5] = "FMEVENT_FILE=new file.txt";
    r = run_tarvoftp(args, dir.path());
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("Task failed: "), std::string::npos) << r.out;
    // A script that carried on after the failed folder change would leave the file in the start
    // folder, the root.
    EXPECT_FALSE(file_exists(server->root() + "/new file.txt")) << r.out;
}

namespace {

// The mail report example's run: the recipient's key (made by gpg) is imported into the data folder's
// keyring by a script of one line, then the job runs against a STARTTLS mail server that wants a login.
class MailReport : public ::testing::Test {
protected:
    // The order matters: the key must exist before it is exported, and the export, the data folder
    // and the import script before the import runs. A failed ASSERT here also keeps the test body
    // from running.
    void SetUp() override {
        peers::SmtpOptions options;
        options.tls = peers::SmtpTls::StartTls;
        options.auth = "login-plain";
        server = peers::start_aiosmtpd(options);
        ASSERT_TRUE(server->ok()) << server->error();
        // The private key stays in gpg's own home folder, guarded by this pass phrase, which the
        // first test needs to open the mailed file.
        ASSERT_EQ(gpg.make_key("Ops <ops@example.org>", "ops pass phrase"), 0);
        ASSERT_EQ(gpg.export_key("ops@example.org", dir / "ops-key.asc", false, true), 0);
        std::filesystem::create_directories(dir / "data");
        ::chmod((dir / "data").c_str(), 0700);
        std::filesystem::create_directories(dir / "report");
        write_file(dir / "report/figures.csv", "month;total\n1;42\n");
        write_file(dir / "import.fscr", "pgpimportpubkey \"" + dir / "ops-key.asc" + "\";\n");
        // The import and the later job are separate processes. They share the keyring because both
        // get the same TARVO_DATA_DIR.
        auto r = run_tarvoftp({"-script", "import.fscr"}, dir.path(), {data_env()});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::string data_env() const { return "TARVO_DATA_DIR=" + dir / "data"; }
    // The job takes its settings through -set but the password through the process environment,
    // which keeps it off the command line. With -log the messages go to report.log, which is why
    // the tests print that file when a check fails.
    consoletest::RunResult run_job(const std::string& password) {
        return run_tarvoftp({"-script", example("mail_report.fscr"), "-nocolor", "-set", "REPORT_FOLDER=report", "-set",
                             "MAIL_FROM=jobs@example.org", "-set", "MAIL_TO=ops@example.org", "-set",
                             "SMTP_HOST=127.0.0.1", "-set", "SMTP_PORT=" + std::to_string(server->port()), "-set",
                             "SMTP_USER=" + server->user(), "-log", "report.log"},
                            dir.path(), {data_env(), "SMTP_PASSWORD=" + password});
    }
    // Members are destroyed in reverse order, so the folder, declared first, outlives the key
    // store and the server.
    TempDir dir;
    testsupport::GnupgHome gpg;
    std::unique_ptr<peers::SmtpServer> server;
};

}  // namespace

// The report is followed from end to end: the job's log, the login and TLS state the server
// recorded, the attachment's name and bytes, and at last the recipient's decryption and unpacking
// with gpg and unzip.
TEST_F(MailReport, ZipsEncryptsAndMailsTheReport) {
    auto r = run_job(server->password());
    const std::string log = read_file(dir / "report.log");
    EXPECT_EQ(r.status, 0) << log;
    EXPECT_NE(log.find("Sent report.zip.pgp to ops@example.org."), std::string::npos) << log;
    // Both places where the job writes are searched for the password, the console output here and
    // the log file next.
    EXPECT_EQ(r.out.find(server->password()), std::string::npos) << r.out;
    EXPECT_EQ(log.find(server->password()), std::string::npos) << log;
    auto mails = server->mails();
    // The count is asserted before mails[0] is read, and a second mail would fail it too.
    ASSERT_EQ(mails.size(), 1u) << log << server->logs();
    EXPECT_TRUE(mails[0].tls);
    EXPECT_EQ(mails[0].auth_user, server->user());
    auto found = mailtest::inspect_mail(mails[0].file);
    EXPECT_EQ(found["part.1.name"], "report.zip.pgp");
    // The hash of the received attachment is compared with that of the local file, so a change
    // made by the mail encoding on the way would show.
    EXPECT_EQ(found["part.1.sha256"], mailtest::sha256_hex(read_file(dir / "report.zip.pgp")));
    // The recipient opens it: gpg decrypts it, Info-ZIP finds the report inside.
    int status = -1;
    // gpg decrypts with the private key from its own home folder, so the test does not depend on
    // the program reading back its own output.
    gpg.gpg({"--passphrase", "ops pass phrase", "--output", dir / "opened.zip", "--decrypt", dir / "report.zip.pgp"},
            &status);
    ASSERT_EQ(status, 0);
    // With -p unzip writes the member to standard output, where it is compared with the text from
    // SetUp. The name inside the archive includes the report folder.
    EXPECT_EQ(testsupport::run_output({"unzip", "-p", dir / "opened.zip", "report/figures.csv"}, &status),
              "month;total\n1;42\n");
}

// Only the password differs from the run above, so the failure comes from the login. The script
// reports it and ends with status 2, the wrong password appears in neither output, and the server
// has received no mail.
TEST_F(MailReport, ARefusedLoginEndsTheJobWithItsExitCode) {
    auto r = run_job("not-the-password");
    const std::string log = read_file(dir / "report.log");
    EXPECT_EQ(r.status, 2) << log;
    EXPECT_NE(log.find("Report failed: Command mailsendtls failed with error code 1"), std::string::npos) << log;
    EXPECT_EQ(r.out.find("not-the-password"), std::string::npos) << r.out;
    EXPECT_EQ(log.find("not-the-password"), std::string::npos) << log;
    EXPECT_TRUE(server->mails().empty());
}
