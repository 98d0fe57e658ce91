// Program commands: ftprunprogram runs a program with its arguments (never through a shell), logs what
// it wrote, and fails on an unexpected exit code, a time limit or a program that cannot start;
// rungpg runs gpg. Passwords and gpg's input are hidden in the echo.
#include <stdlib.h>
#include <unistd.h>

#include "support/throwaway_user.h"
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

// Starts real programs from scripts and checks the echo, the logged output, the result value and
// the error count. The table covers plain runs, unexpected exit codes, a time limit, a program
// that does not exist and rungpg. A separate test, which needs root, starts a program as a
// temporary user and then tries again with a wrong password. Where a handler is set, a failed run
// calls it and the script goes on to its next command.
const ScriptCase PROGRAMS_CASES[] = {
    {.name = "ARunLogsItsOutputAndExitCode",
     .script = "ftprunprogram \"/bin/sh\", \"-c \\\"echo out-$0; echo err-line >&2\\\" \\\"a b\\\"\";\n",
     .lines =
         {// The echo shows the text as the lexer read it.
          "Script Engine: Line 1: Executing ftprunprogram. Parameter(s):  \"/bin/sh\"  \"-c \"echo out-$0; echo "
          "err-line >&2\" \"a b\"\"",
          "Running program /bin/sh as system user", "Successfully launched program /bin/sh",
          "Program /bin/sh has completed execution with exit code 0", "Script Engine: Script execution complete"},
     .check =
         [](EngineRun& run, const std::string&) {
             // After -c and its command text, sh takes the next argument as $0. Seeing "out-a b"
             // therefore proves that the quoted "a b" arrived as one argument; split at the blank,
             // it would give "out-a".
             EXPECT_TRUE(contains(run.all(), "out-a b")) << run.all();
             // The script writes this text to standard error, so that stream has to be logged as
             // well as standard output.
             EXPECT_TRUE(contains(run.all(), "err-line")) << run.all();
             EXPECT_EQ(run.result(script::KW_FTPRESULT), 0);
         }},
    {.name = "FailuresRunTheHandler",
     .script = "onerror begin\n  print \"handled: \", ~ERRORMESSAGE;\nend\n"
               "ftprunprogram \"/bin/sh\", \"-c \\\"exit 2\\\"\", \"\", \"\", 0, 0;\n"
               "ftprunprogram \"/bin/sleep\", \"30\", \"\", \"\", 1;\n"
               "ftprunprogram \"{dir}/no-such-program\", \"\";\n"
               "ftprunprogram \"/bin/sh\", \"-c \\\"exit 3\\\"\", \"\", \"\", 0, 3;\n",
     .lines = {"Program /bin/sh has completed execution with exit code 2",
               "handled: Command ftprunprogram failed with error code 1",
               "Program /bin/sleep has been terminated after 1 seconds. Exit code 1",
               "handled: Command ftprunprogram failed with error code 1",
               "Failed to launch program {dir}/no-such-program",
               "handled: Command ftprunprogram failed with error code 1",
               "Program /bin/sh has completed execution with exit code 3",
               "Script Engine: Script did not complete correctly."},
     .errors = 3,
     .check = [](EngineRun& run, const std::string&) { EXPECT_EQ(run.result(script::KW_FTPRESULT), 0); }},
    {.name = "ALimitAndExitCodeMustBeNumbers",
     .script = "ftprunprogram \"/bin/true\", \"\", \"\", \"\", \"soon\";\n",
     .lines = {"Script Engine: Runtime Error on line 1 - Parameter must be a number"},
     .absent = {"Script Engine: Line 1:", "Running program"},
     .errors = 1},
    {.name = "RunGpgHidesItsInput",
     .script = "rungpg \"--batch --version\", \"gpg-input-secret\";\n",
     .lines = {"Script Engine: Line 1: Executing rungpg. Parameter(s):  \"--batch --version\"  (not displayed)",
               "Script Engine: Script execution complete"},
     .check =
         [](EngineRun& run, const std::string&) {
             // This text comes from gpg's own version output, so it shows that gpg really ran and
             // that its output was logged.
             EXPECT_TRUE(contains(run.all(), "gpg (GnuPG)")) << run.all();
             EXPECT_FALSE(contains(run.all(), "gpg-input-secret")) << run.all();
             EXPECT_EQ(run.result(script::KW_FTPRESULT), 0);
         }},
};

// In the failure case the last two arguments are the time limit and the expected exit code. Exit
// code 2 against 0 fails, sleep 30 passes its limit of 1 second, and the missing program cannot
// start: three errors. The fourth run ends with 3 where 3 is expected, so it succeeds and sets the
// result back to 0.
INSTANTIATE_TEST_SUITE_P(Programs, ScriptFamily, testing::ValuesIn(PROGRAMS_CASES), case_name);

// Another user's program runs with that user's identity; a wrong password starts nothing. Neither
// password reaches the log.
TEST(ProgramAsUser, LogsOnThroughPamOrStartsNothing) {
    // Skipped before anything is set up, so a run without root leaves no service or user behind.
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    const std::string password = "Throw-away 7%pass";
    // The service must be in place before the script runs, because the logon goes through PAM.
    ASSERT_EQ(testsupport::install_runas_pam_service(), "");
    testsupport::ThrowawayUser user(password);
    ASSERT_TRUE(user.ok()) << user.error();
    // Passed through the environment so that the script names only ~pw; the wrong password further
    // down is a literal, which covers both ways of giving one.
    setenv("TARVO_TEST_RUNAS_PASSWORD", password.c_str(), 1);
    testsupport::TempDir dir;
    EngineRun run(dir.path());
    const std::string name = user.name();
    ASSERT_TRUE(
        run.run("onerror begin\n  print \"handled: \", ~ERRORMESSAGE;\nend\n"
                "getenvvar ~pw, \"TARVO_TEST_RUNAS_PASSWORD\";\n"
                "ftprunprogram \"/usr/bin/id\", \"-un\", \"" +
                name +
                "\", ~pw, 10, 0;\n"
                "ftprunprogram \"/usr/bin/touch\", \"" +
                dir.path() + "/never\", \"" + name + "\", \"wrong-password-x\";\n"))
        << run.all();
    const std::string log = run.all();
    EXPECT_TRUE(
        run.logged("Script Engine: Line 5: Executing ftprunprogram. Parameter(s):  \"/usr/bin/id\"  \"-un\"  \"" +
                   name + "\"  (not displayed)  10  0"))
        << log;
    EXPECT_TRUE(run.logged("Successfully logged in as user " + name)) << log;
    EXPECT_TRUE(contains(log, name + "\n")) << log;
    EXPECT_TRUE(run.logged("Could not login as user " + name)) << log;
    EXPECT_TRUE(run.logged("handled: Command ftprunprogram failed with error code 1")) << log;
    // touch would have created this file, so its absence shows that the program was not started
    // after the failed logon.
    EXPECT_FALSE(testsupport::file_exists(dir.path() + "/never"));
    // Only the second run counts as an error; the first ends with the exit code 0 it asks for.
    EXPECT_EQ(run.rt.error_count, 1);
    EXPECT_FALSE(contains(log, password)) << log;
    EXPECT_FALSE(contains(log, "wrong-password-x")) << log;
}

}  // namespace
}  // namespace scripttest
