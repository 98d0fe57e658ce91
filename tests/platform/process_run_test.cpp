// Running programs with their output read while they run, time limits that end a whole process
// group, and exit codes.
#include "platform/process_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace {

// Starts real programs such as sh, cat and printf through proc_run and checks their exit codes,
// output, timing and what is left of their process groups. The run helper collects everything a
// simple case needs in an Outcome; tests that must act from a callback, cancel or use a null input
// build the request themselves. Scripts get a file path as $0, either to wait for that file or to
// write pids into it, so that the test can look for survivors once proc_run has returned.
struct Outcome {
    int rc = -1;
    ProcessResult result;
    std::string output;
    std::vector<std::string> events;  // "started", then output pieces in order
};

// The callbacks refer to the local Outcome, which works because proc_run calls them before it
// returns. The default limit of 0 sets no time limit.
Outcome run(std::vector<std::string> argv, int64_t limit_ms = 0, std::string input = {}) {
    Outcome r;
    ProcessRequest request;
    request.argv = std::move(argv);
    request.time_limit_ms = limit_ms;
    request.input = std::move(input);
    request.on_started = [&r] { r.events.push_back("started"); };
    request.on_output = [&r](const char* data, size_t size) {
        r.output.append(data, size);
        // Further pieces add no event, so a normal run leaves "started" and one "output" however
        // many pieces arrive.
        if (r.events.size() < 2) r.events.push_back("output");
    };
    r.rc = proc_run(request, r.result);
    return r;
}

// Signal 0 only checks whether the process can be signalled. A process that has ended but was not
// reaped still counts as alive, so callers poll for a while.
bool alive(pid_t pid) { return kill(pid, 0) == 0; }

TEST(ProcessRun, ExitCodesAndSignals) {
    struct Case {
        std::vector<std::string> argv;
        int exit_code;
    } cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "kill -9 $$"}, 128 + 9},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.argv);
        // rc tells whether the program could be run; a program that fails or is killed still gives
        // 0 here. Its own end is in exit_code, with a signal as 128 plus its number: 137 for
        // signal 9.
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.result.started, 1);
        EXPECT_EQ(r.result.timed_out, 0);
        EXPECT_EQ(r.result.exit_code, c.exit_code) << c.argv.back();
    }
}

TEST(ProcessRun, OutputArrivesWhileTheProgramRuns) {
    // The program waits for a file the test writes only after it saw the first output.
    testsupport::TempDir dir;
    const std::string go = dir / "go";
    ProcessRequest request;
    request.argv = {"sh", "-c", "echo first; while [ ! -e \"$0\" ]; do sleep 0.05; done; echo second", go};
    std::string output;
    request.on_output = [&](const char* data, size_t size) {
        output.append(data, size);
        // Were the output held back until the end, the file would never appear and the script
        // would loop until the 20 second limit set timed_out.
        if (output == "first\n") testsupport::write_file(go, "");
    };
    request.time_limit_ms = 20000;
    ProcessResult result;
    EXPECT_EQ(proc_run(request, result), 0);
    EXPECT_EQ(result.timed_out, 0);
    EXPECT_EQ(output, "first\nsecond\n");
}

TEST(ProcessRun, MegabytesOfOutputAndInputDoNotStall) {
    // 8 MiB is far more than a pipe holds, and cat sends it back while it is still being fed.
    // Writing all the input before reading would leave both sides blocked.
    std::string input(8 << 20, 'x');
    Outcome r = run({"sh", "-c", "cat; seq 1 300000"}, 60000, input);
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.result.timed_out, 0);
    ASSERT_GT(r.output.size(), input.size());
    EXPECT_EQ(r.output.compare(0, input.size(), input), 0);
    EXPECT_EQ(r.output.substr(r.output.size() - 7), "300000\n");
    EXPECT_EQ(r.events.front(), "started");
}

TEST(ProcessRun, AProgramReadingItsInputSeesItsEnd) {
    // With no input given, cat ends only when its input is closed; otherwise the time limit would
    // strike.
    Outcome r = run({"cat"}, 20000);
    EXPECT_EQ(r.result.timed_out, 0);
    EXPECT_EQ(r.output, "");
}

TEST(ProcessRun, TheTimeLimitEndsTheWholeProcessGroup) {
    testsupport::TempDir dir;
    const std::string pids = dir / "pids";
    // A child and a grandchild that both ignore SIGTERM and hold the output open.
    auto start = std::chrono::steady_clock::now();
    // An ignored signal stays ignored in the programs a shell starts, so both sleeps are deaf to
    // SIGTERM too and only SIGKILL ends them. The background pid is written first, the shell's own
    // second.
    Outcome r = run({"sh", "-c", "trap '' TERM; sleep 60 & echo $! > \"$0\"; echo $$ >> \"$0\"; sleep 60", pids}, 1000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.result.timed_out, 1);
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 15.0);
    std::string text = testsupport::read_file(pids);
    pid_t grandchild = std::stoi(text.substr(0, text.find('\n')));
    // Up to 100 times 20 ms, about 2 seconds, for the orphan to be reaped after its end.
    for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive(grandchild)) << "the background process of the program survived the time limit";
}

TEST(ProcessRun, AStopRequestEndsTheWholeProcessGroupAndKeepsTheOutput) {
    testsupport::TempDir dir;
    const std::string pids = dir / "pids";
    const int stop = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    ProcessRequest request;
    request.argv = {"sh", "-c", "sleep 60 & echo $! > \"$0\"; echo before; sleep 60", pids};
    request.cancel_fd = stop;
    std::string output;
    request.on_output = [&](const char* data, size_t size) {
        output.append(data, size);
        const uint64_t one = 1;
        // The stop comes from inside the output callback, so the program is certain to be running
        // and its text already received.
        if (output == "before\n") {
            EXPECT_EQ(write(stop, &one, sizeof one), 8);
        }
    };
    ProcessResult result;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(proc_run(request, result), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 15.0);
    EXPECT_EQ(result.cancelled, 1);
    EXPECT_EQ(result.timed_out, 0);
    // This script does not ignore SIGTERM, so the first signal is enough and the exit code is 128
    // + 15 = 143.
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.exit_code, 128 + SIGTERM);
    EXPECT_EQ(output, "before\n");
    pid_t background = std::stoi(testsupport::read_file(pids));
    for (int i = 0; i < 100 && alive(background); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive(background)) << "the background process survived the stop";
    close(stop);
}

TEST(ProcessRun, InputFromDevNull) {
    ProcessRequest request;
    request.argv = {"sh", "-c", "readlink /proc/self/fd/0; cat"};
    request.input = "not given";
    // The null input wins over the text in input: cat must print nothing after the link's target.
    request.input_null = true;
    std::string output;
    request.on_output = [&](const char* data, size_t size) { output.append(data, size); };
    ProcessResult result;
    EXPECT_EQ(proc_run(request, result), 0);
    EXPECT_EQ(output, "/dev/null\n");
    EXPECT_EQ(result.signal, 0);
}

TEST(ProcessRun, ReturnsWhenTheProgramEndsThoughABackgroundProcessHoldsTheOutput) {
    auto start = std::chrono::steady_clock::now();
    Outcome r = run({"sh", "-c", "sleep 5 & echo done"});
    // The background sleep keeps the output pipe open for 5 seconds. Returning in under 4 shows
    // that the program's end counts, not the end of the pipe.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4.0);
    EXPECT_EQ(r.output, "done\n");
}

TEST(ProcessRun, ArgumentsAreNeverInterpretedByAShell) {
    // printf repeats its format for each argument, so every one comes back followed by a bar,
    // exactly as it was passed.
    Outcome r = run({"printf", "%s|", "$(id)", "a;b", "*", "`x`"});
    EXPECT_EQ(r.output, "$(id)|a;b|*|`x`|");
}

TEST(ProcessRun, AProgramThatCannotStartIsReported) {
    for (auto argv : {std::vector<std::string>{"/nonexistent/program"}, std::vector<std::string>{"no-such-program-x"},
                      std::vector<std::string>{}}) {
        Outcome r = run(argv);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.result.started, 0);
        // An absolute path, a name to be searched for and an empty argument list give the same
        // error, and on_started is not called.
        EXPECT_EQ(r.result.start_error, ENOENT);
        EXPECT_TRUE(r.events.empty());
    }
    // The text joins the arguments with blanks and adds no quotes, so it is for display and cannot
    // be split back reliably.
    EXPECT_EQ(proc_command_text({"a", "b c"}), "a b c");
}

TEST(ProcessRun, TheProgramHasNoTerminalAndItsOwnSession) {
    Outcome r = run({"sh", "-c", "ps -o sid= -p $$; echo $$; tty || true"});
    std::string sid = r.output.substr(0, r.output.find('\n'));
    sid.erase(0, sid.find_first_not_of(' '));
    std::string rest = r.output.substr(r.output.find('\n') + 1);
    std::string pid = rest.substr(0, rest.find('\n'));
    // A session leader's session id equals its pid. ps pads the number with blanks, which are
    // removed before comparing.
    EXPECT_EQ(sid, pid);
    EXPECT_NE(r.output.find("not a tty"), std::string::npos);
}

}  // namespace
