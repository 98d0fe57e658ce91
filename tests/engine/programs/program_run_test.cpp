// Running programs for scripts: the log lines and statuses of ftprunprogram, also as another user,
// and of rungpg.
#include "engine/programs/program_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/gnupg_home.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/throwaway_user.h"

using namespace engine;

namespace {

using Log = testsupport::LogCapture;

// The whole lines, and the raw output pieces joined into one entry where they appear.
std::vector<std::string> shape(const Log& log) {
    // Program output may arrive in any number of raw pieces, so a test can't compare the lines as
    // they come. Joined, the pieces "out\n" and "err\n" become the single entry "out\nerr\n".
    std::vector<std::string> out;
    bool in_output = false;
    for (const Log::Line& l : log.lines) {
        if (l.whole) {
            out.push_back(l.text);
            // A whole line ends the run of raw pieces, so output after it starts an entry of its
            // own.
            in_output = false;
        } else {
            // The empty entry keeps the output from being appended to the whole line before it,
            // and gives back() an element when the log starts with raw output.
            if (!in_output) out.push_back("");
            out.back() += l.text;
            in_output = true;
        }
    }
    return out;
}

// Only the program and its arguments are set; a test that needs a user, an exit code or a time
// limit sets it on the result.
ProgramRunRequest request(const std::string& program, const std::string& arguments) {
    ProgramRunRequest rq;
    rq.program = program;
    rq.arguments = arguments;
    return rq;
}

TEST(ProgramRun, OutputIsLoggedBetweenItsMarkersAndTheExitCodeChecked) {
    Log log;
    // No expected exit code is set, so ending with 2 still counts as success. The inner quotes
    // keep the script one argument for -c.
    EXPECT_EQ(prog_run(request("sh", "-c \"echo out; echo err >&2; exit 2\""), Log::cb, &log), 0);
    EXPECT_EQ(shape(log), (std::vector<std::string>{
                              "Running program sh as system user", "Successfully launched program sh",
                              "\n--- Begin program output ---", "out\nerr\n", "\n--- End program output -----\n",
                              "Program sh has completed execution with exit code 2"}));
    for (const Log::Line& l : log.lines) EXPECT_EQ(l.category, LOG_INFO) << l.text;

    ProgramRunRequest rq = request("sh", "-c \"exit 2\"");
    // The same exit code 2 now fails the command, because 0 is expected.
    rq.expected_exit_code = 0;
    Log mismatch;
    EXPECT_EQ(prog_run(rq, Log::cb, &mismatch), 1);
    EXPECT_TRUE(mismatch.has("Program sh has completed execution with exit code 2")) << mismatch.all();
    // The failure shows in the category of the last line, while the exit code is still logged.
    EXPECT_EQ(mismatch.lines.back().category, LOG_ERROR);
    rq.expected_exit_code = 2;
    EXPECT_EQ(prog_run(rq, Log::cb, &mismatch), 0);
}

TEST(ProgramRun, TheTimeLimitEndsTheProgramAndFailsTheCommand) {
    Log log;
    // The sleep is far longer than the limit of 2 seconds, so the program can't end by itself
    // first.
    ProgramRunRequest rq = request("sh", "-c \"echo started; sleep 30\"");
    rq.time_limit_seconds = 2;
    EXPECT_EQ(prog_run(rq, Log::cb, &log), 1);
    EXPECT_TRUE(log.has("Program sh has been terminated after 2 seconds. Exit code 1")) << log.all();
    // What the program wrote before it was ended still reaches the log.
    EXPECT_NE(log.all().find("started\n"), std::string::npos);
}

TEST(ProgramRun, AProgramThatCannotStart) {
    Log log;
    EXPECT_EQ(prog_run(request("/nonexistent/tool", "x"), Log::cb, &log), 1);
    EXPECT_TRUE(log.has("Failed to launch program /nonexistent/tool")) << log.all();
    // The marker belongs to a launched program, so a failed launch must not log it.
    EXPECT_FALSE(log.has("\n--- Begin program output ---"));
}

TEST(ProgramRun, AsAnotherUserWithTheRightPasswordOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    ASSERT_EQ(testsupport::install_runas_pam_service(), "");
    const std::string password = "Pr0gram-run pass";
    testsupport::ThrowawayUser user(password);
    ASSERT_TRUE(user.ok()) << user.error();

    // id -un prints the name of the effective user, so the output itself proves that the switch
    // took place.
    ProgramRunRequest rq = request("id", "-un");
    rq.user = user.name();
    rq.password = password;
    Log log;
    EXPECT_EQ(prog_run(rq, Log::cb, &log), 0);
    EXPECT_EQ(shape(log), (std::vector<std::string>{
                              "Successfully logged in as user " + user.name(), "Successfully launched program id",
                              "\n--- Begin program output ---", user.name() + "\n", "\n--- End program output -----\n",
                              "Program id has completed execution with exit code 0"}));

    rq.password = "not the password";
    Log denied;
    EXPECT_EQ(prog_run(rq, Log::cb, &denied), 1);
    // The next checks index the first two lines, so the test must stop here if there are fewer.
    ASSERT_GE(denied.lines.size(), 2u);
    EXPECT_EQ(denied.lines[0].text, "Could not login as user " + user.name());
    EXPECT_EQ(denied.lines[0].category, LOG_ERROR);
    EXPECT_NE(denied.lines[1].text.find("authentication failed"), std::string::npos) << denied.all();
    // The rejected password must not appear anywhere in the log.
    EXPECT_EQ(denied.all().find("not the password"), std::string::npos);
    EXPECT_FALSE(denied.has("Successfully launched program id"));
}

TEST(ProgramRun, RungpgLogsGpgsLinesAndFailsWhenGpgFails) {
    testsupport::GnupgHome home;
    Log log;
    EXPECT_EQ(prog_run_gpg("--version", "", Log::cb, &log), 0);
    ASSERT_FALSE(log.lines.empty());
    // rfind from position 0 can match only at the start of the line.
    EXPECT_EQ(log.lines[0].text.rfind("gpg (GnuPG) ", 0), 0u) << log.all();
    for (const Log::Line& l : log.lines) EXPECT_TRUE(l.whole && l.category == LOG_INFO);

    // The input text reaches gpg: a symmetric encryption with the passphrase on standard input.
    testsupport::TempDir dir;
    testsupport::write_file(dir / "data.txt", "data");
    Log sym;
    // --passphrase-fd 0 makes gpg read the passphrase from standard input, and loopback mode keeps
    // it from asking through a pinentry. The paths are quoted so that each stays one argument.
    EXPECT_EQ(prog_run_gpg("--batch --pinentry-mode loopback --passphrase-fd 0 -o \"" + (dir / "data.gpg") +
                               "\" --symmetric \"" + (dir / "data.txt") + "\"",
                           "sym pass", Log::cb, &sym),
              0)
        << sym.all();
    int status = -1;
    // Decrypting with the same passphrase gives the data back only if gpg received exactly that
    // text as its input.
    EXPECT_EQ(home.gpg({"--passphrase", "sym pass", "--decrypt", dir / "data.gpg"}, &status), "data");

    Log failed;
    // missing.gpg is never created, so gpg itself starts but fails, and its own message naming the
    // file must be logged.
    EXPECT_EQ(prog_run_gpg("--batch --decrypt \"" + (dir / "missing.gpg") + "\"", "", Log::cb, &failed), 1);
    EXPECT_EQ(failed.lines.back().category, LOG_ERROR);
    EXPECT_NE(failed.all().find("missing.gpg"), std::string::npos) << failed.all();
}

}  // namespace
