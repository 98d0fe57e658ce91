// The demo's FTP server, started as the README gives it from a folder outside the checkout and with none
// of the test harness's settings: it finds the vsftpd unpacked into the checkout, serves, and stops when its
// input ends.
#include <gtest/gtest.h>

#include "support/temp_dir.h"

TEST(DemoServer, StartsFromAFolderOutsideTheCheckout) {
    testsupport::TempDir elsewhere;
    int status = -1;
    const std::string out = testsupport::run_output(
        {"env", "-u", "TARVO_PEER_ROOT", "-u", "TARVO_SOURCE_DIR", "sh", "-c", "cd \"$1\" && exec \"$2\" </dev/null",
         "sh", elsewhere.path(), DEMO_FTP_SERVER},
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\nready\n"), std::string::npos) << out;
}
