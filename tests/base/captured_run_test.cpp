/*
 * Runs real programs through sys_run_captured and checks the text they write, the call's own
 * result and the exit state kept in CapturedRun. The tests mostly go through run(), which fills a
 * fresh CapturedRun, copies its output buffer into a string and frees the chunks. The exit code
 * and time limit test needs the struct's fields, so it keeps the struct and frees the chunks
 * itself. The programs used, such as sh, cat, seq and wc, must be on the machine.
 */
#include "base/sys_helpers.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <string>
#include <vector>

using namespace engine;

namespace {

std::string output_of(CapturedRun& run) {
    // Peeking leaves the bytes in the buffer; the resize then cuts the string to the count really
    // copied.
    std::string text(run.output.total, '\0');
    text.resize(cbuf_peek(run.output, text.data(), text.size()));
    return text;
}

std::string run(const std::vector<std::string>& argv, std::string_view input = {}, int* result = nullptr) {
    CapturedRun r;
    int rc = sys_run_captured(argv, input, r);
    if (result != nullptr) *result = rc;
    std::string text = output_of(r);
    cbuf_free_all_chunks(r.output);
    return text;
}

TEST(CapturedRun, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    int rc = -1;
    EXPECT_EQ(run({"printf", "%s|", "a b", "$(id)", ";rm -rf x", "*", "\"q\""}, {}, &rc),
              "a b|$(id)|;rm -rf x|*|\"q\"|");
    EXPECT_EQ(rc, 0);
}

TEST(CapturedRun, StandardOutputAndErrorAreBothCaptured) {
    EXPECT_EQ(run({"sh", "-c", "echo out; echo err >&2; echo out2"}), "out\nerr\nout2\n");
}

TEST(CapturedRun, OutputLargerThanAPipeIsCapturedWhole) {
    std::string expected;
    for (int i = 1; i <= 100000; ++i) expected += std::to_string(i) + "\n";
    ASSERT_GT(expected.size(), 65536u);
    EXPECT_EQ(run({"seq", "1", "100000"}), expected);
}

TEST(CapturedRun, InputIsSentWithALineFeedAndThenClosed) {
    // cat ends only when its input is closed.
    EXPECT_EQ(run({"cat"}, "secret"), "secret\n");
    // wc counts line feeds, so 2 shows that one was added after the unfinished last line.
    EXPECT_EQ(run({"wc", "-l"}, "one\ntwo"), "2\n");
    EXPECT_EQ(run({"cat"}), "");  // no input: the child's input is closed at once
}

TEST(CapturedRun, LargeInputAndOutputTogetherDoNotDeadlock) {
    // 1 MiB each way: cat stops reading while its own output is full, so the caller has to drain
    // output while it still sends input.
    std::string input(1 << 20, 'x');
    for (size_t i = 0; i < input.size(); i += 100) input[i] = '\n';
    EXPECT_EQ(run({"cat"}, input), input + "\n");
}

TEST(CapturedRun, ChildThatClosesItsOutputStillGetsAllItsInput) {
    // The child shuts its output at once and only then reads: the input (more than the socket
    // holds) must keep flowing until the child has read it all and ended.
    testsupport::TempDir dir;
    const std::string count_file = dir / "count";
    std::string input(4 << 20, 'z');
    int rc = -1;
    // (timeout only bounds the test should the input stop flowing.)
    EXPECT_EQ(run({"sh", "-c", "exec 1>&- 2>&-; exec timeout 20 wc -c > \"$0\"", count_file}, input, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testsupport::read_file(count_file), std::to_string(input.size() + 1) + "\n");
}

TEST(CapturedRun, ChildThatIgnoresItsInputDoesNotHurtTheCaller) {
    std::string input(1 << 20, 'y');  // more than the socket holds: writing meets a closed reader
    int rc = -1;
    EXPECT_EQ(run({"sh", "-c", "echo gone"}, input, &rc), "gone\n");
    EXPECT_EQ(rc, 0);
}

TEST(CapturedRun, ReturnsWhenTheChildEndsEvenIfAGrandchildKeepsTheOutputOpen) {
    // The background sleep inherits the output and holds it open for up to three seconds after the
    // shell has ended.
    EXPECT_EQ(run({"sh", "-c", "sleep 3 & echo done"}), "done\n");
}

TEST(CapturedRun, ExitCodeAndTimeLimit) {
    CapturedRun exits;
    EXPECT_EQ(sys_run_captured({"sh", "-c", "exit 5"}, {}, exits), 0);
    EXPECT_EQ(exits.exit_code, 5);
    EXPECT_EQ(exits.timed_out, 0);
    CapturedRun limited;
    limited.time_limit_seconds = 1;
    // A run cut off by its limit still returns 0, as the program did start; timed_out tells the
    // difference, and the text written before the cut is kept.
    EXPECT_EQ(sys_run_captured({"sh", "-c", "echo begun; sleep 30"}, {}, limited), 0);
    EXPECT_EQ(limited.timed_out, 1);
    EXPECT_EQ(output_of(limited), "begun\n");
    cbuf_free_all_chunks(exits.output);
    cbuf_free_all_chunks(limited.output);
}

TEST(CapturedRun, ProgramThatCannotStartIsReported) {
    struct Case {
        std::vector<std::string> argv;
        const char* output;
    } cases[] = {
        {{"/nonexistent/program", "arg"}, "Unable to start /nonexistent/program arg\n"},
        {{"no-such-program-anywhere"}, "Unable to start no-such-program-anywhere\n"},
        {{}, "Unable to start \n"},
    };
    for (const Case& c : cases) {
        int rc = -1;
        // The message joins the argv with spaces, so an empty argv leaves just the space after
        // "start". The input does not show up in it.
        EXPECT_EQ(run(c.argv, "input", &rc), c.output);
        EXPECT_EQ(rc, 1);
    }
}

}  // namespace
