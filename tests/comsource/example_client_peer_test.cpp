// The example client, built as a user builds it, runs against vsftpd: it creates the object by its
// ProgID, lists the remote folder and downloads a file by name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "peers/ftp_servers.h"
#include "support/temp_dir.h"

TEST(ExampleClient, ListsAndDownloadsFromVsftpd) {
    auto server = peers::start_vsftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dir;
    std::string library = TARVO_AUTOMATION_LIBRARY;
    ::setenv("TARVO_COM_LIBRARY_DIR", library.substr(0, library.rfind('/')).c_str(), 1);
    int status = -1;
    std::string out = testsupport::run_output({TARVO_EXAMPLE_CLIENT, server->host(), std::to_string(server->port()),
                                               server->user(), server->password(), "file.txt", dir.path()},
                                              &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("file.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("name with spaces.txt\n"), std::string::npos) << out;
    EXPECT_EQ(testsupport::read_file(dir / "file.txt"), "hello world\n");
}
