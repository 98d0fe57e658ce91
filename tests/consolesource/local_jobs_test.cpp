// tarvoftp running local jobs as a user starts them: a program that outlives its time limit, a wrong
// OpenPGP passphrase and an archive that is not there each fail their command, run the error handler
// and end the run with exit code 1; no passphrase or password shows on the console.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::contains;
using consoletest::run_tarvoftp;
using testsupport::TempDir;
using testsupport::write_file;

TEST(LocalJobs, FailuresRunTheHandlerAndKeepSecretsOffTheConsole) {
    TempDir dir;
    write_file(dir / "data.txt", "data\n");
    write_file(dir / "job.fscr",
               "onerror begin\n"
               "  print \"handled: \", ~ERRORMESSAGE;\n"
               "end\n"
               "ftprunprogram \"/bin/sleep\", \"30\", \"\", \"\", 1;\n"
               "pgpdecrypt \"data.txt\", \"console-passphrase\", \"out.txt\";\n"
               "ftpuncompress \"missing.zip\";\n"
               "rungpg \"--batch --version\", \"gpg-input-passphrase\";\n"
               "ftprunprogram \"/bin/echo\", \"done\", \"\", \"\", 0, 0;\n");
    auto r = run_tarvoftp({"-script", "job.fscr", "-nocolor"}, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    EXPECT_EQ(r.status, 1) << r.out;
    for (const char* command : {"ftprunprogram", "pgpdecrypt", "ftpuncompress"})
        EXPECT_TRUE(contains(r.out, std::string("handled: Command ") + command + " failed with error code 1"))
            << command << "\n"
            << r.out;
    EXPECT_TRUE(contains(r.out, "Program /bin/sleep has been terminated after 1 seconds. Exit code 1")) << r.out;
    EXPECT_TRUE(contains(r.out, "Program /bin/echo has completed execution with exit code 0")) << r.out;
    EXPECT_TRUE(contains(r.out, "Script Engine: Script did not complete correctly.")) << r.out;
    for (const char* secret : {"console-passphrase", "gpg-input-passphrase"}) {
        EXPECT_FALSE(contains(r.out, secret)) << r.out;
        EXPECT_FALSE(contains(r.err, secret)) << r.err;
    }
}
