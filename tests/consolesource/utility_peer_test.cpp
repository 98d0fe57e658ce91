// -protectstring against a real server: the protected text it prints logs a script in.
#include <gtest/gtest.h>

#include "peers/ftp_servers.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::run_tarvoftp;
using testsupport::TempDir;
using testsupport::write_file;

// The first run turns the server's password into a stored string and the second hands that string
// to a script, so the login works only if the program can turn it back.
TEST(UtilityProtect, TheProtectedStringLogsAScriptInAndThePlainTextIsNotShown) {
    auto server = peers::start_vsftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    TempDir dir;
    auto r = run_tarvoftp({"-protectstring", server->password(), "-nocolor"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    // Position 0 makes rfind match only at the very start, so the heading must come first and the
    // substr below can cut it off by its length.
    ASSERT_EQ(r.out.rfind("Protected String:\n\n", 0), 0u) << r.out;
    std::string stored = r.out.substr(std::string("Protected String:\n\n").size());
    ASSERT_FALSE(stored.empty());
    ASSERT_EQ(stored.back(), '\n');
    // The line end has to go because the string is placed between quotes inside a script
    // statement.
    stored.pop_back();
    EXPECT_EQ(stored.find(server->password()), std::string::npos) << stored;

    write_file(dir / "job.fscr", "setprotectedvar ~pw, \"" + stored + "\";\nftpconnect \"127.0.0.1\", " +
                                     std::to_string(server->port()) + ", \"" + server->user() +
                                     "\", ~pw;\nftpdisconnect;\n");
    r = run_tarvoftp({"-script", "job.fscr", "-nocolor"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // 230 is the FTP reply for a completed login, so the server itself confirms the password.
    EXPECT_NE(r.out.find("230"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(server->password()), std::string::npos) << r.out;
}
