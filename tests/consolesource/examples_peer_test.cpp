// The example scripts of examples/ against a real FTP server, run as a new user would run them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "peers/ftp_servers.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::run_tarvoftp;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

std::string example(const std::string& name) {
    const char* source = std::getenv("TARVO_SOURCE_DIR");
    return std::string(source ? source : ".") + "/examples/" + name;
}

std::vector<std::string> connection(const peers::FtpServer& server) {
    return {"-set", "FTP_HOST=127.0.0.1",        "-set", "FTP_PORT=" + std::to_string(server.port()),
            "-set", "FTP_USER=" + server.user(), "-set", "FTP_PASSWORD=" + server.password()};
}

}  // namespace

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
    for (const char* f : {"a.csv", "b.csv", "notes.txt"})
        EXPECT_EQ(read_file(server->root() + "/reports/" + f), read_file(dir / "outbox" + std::string("/") + f)) << f;
    EXPECT_EQ(read_file(dir / "inbox/a.csv"), "1,2\n");
    EXPECT_EQ(read_file(dir / "inbox/b.csv"), std::string(300000, 'b'));
    EXPECT_FALSE(file_exists(dir / "inbox/notes.txt"));
    EXPECT_NE(r.out.find("The server holds 3 files in /reports:"), std::string::npos) << r.out;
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
    std::vector<std::string> args{
        "-script", example("folder_event.fscr"), "-set", "FMEVENT_TYPE=add",
        "-set",    "FMEVENT_FILE=new file.txt",  "-set", "FMEVENT_ABSFILE=" + dir / "new file.txt"};
    for (auto& a : connection(*server)) args.push_back(a);
    auto r = run_tarvoftp(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(server->root() + "/incoming/new file.txt"), "arrived\n") << r.out;
    // a later event finds /incoming there already
    write_file(dir / "new file.txt", "changed\n");
    args[3] = "FMEVENT_TYPE=mod";
    r = run_tarvoftp(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(server->root() + "/incoming/new file.txt"), "changed\n") << r.out;

    args[3] = "FMEVENT_TYPE=del";
    args[5] = "FMEVENT_FILE=gone.txt";
    r = run_tarvoftp(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Event del for gone.txt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ftpconnect"), std::string::npos) << "nothing is sent for a deleted file\n" << r.out;
}
