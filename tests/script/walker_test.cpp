// The walker through the executor's interface: blocks, loops, foreach, exitloop, endscript,
// retry and the error handler, with a test executor that completes commands with planned statuses.
#include <gtest/gtest.h>

#include <functional>

#include "platform/poll_event.h"
#include "script_harness.h"

using scripttest::Harness;
using Trace = std::vector<std::string>;

TEST(ScriptWalker, LoopsRunTheirBodiesAndReadTheCountEachRound) {
    struct Case {
        const char* script;
        Trace trace;
    } const cases[] = {
        {"loop 3 begin print \"x\"; end print \"done\";", {"x", "x", "x", "done"}},
        // The count is read again every round: set to 5 in the first round, five rounds in all.
        {"setvar ~n, 2; loop ~n begin increment ~i; print ~i; setvar ~n, 5; end", {"1", "2", "3", "4", "5"}},
        {"loop 0 begin print \"never\"; end loop ~empty begin print \"never\"; end print \"after\";", {"after"}},
        {"loop 2 begin print \"o\"; loop 3 begin print \"i\"; end end", {"o", "i", "i", "i", "o", "i", "i", "i"}},
        {"setvar ~i, 0; while ~i < 3 begin increment ~i; print ~i; end print \"end\";", {"1", "2", "3", "end"}},
        {"if ~a eq \"\" begin print \"empty\"; end else begin print \"set\"; end "
         "if true == 0 begin end else begin print \"else\"; end",
         {"empty", "else"}},
        {"loop 3 begin print \"a\"; exitloop; print \"b\"; end print \"c\";", {"a", "c"}},
        {"loop 2 begin while 1 == 1 begin print \"w\"; exitloop; end print \"l\"; end", {"w", "l", "w", "l"}},
        {"loop 5 begin print \"x\"; exitloop; end endscript; print \"never\";", {"x"}},
        {"print \"a\"; endscript; print \"b\";", {"a"}},
    };
    for (const auto& c : cases) {
        Harness h(c.script);
        ASSERT_EQ(h.errors, 0) << c.script;
        h.run();
        EXPECT_EQ(h.trace, c.trace) << c.script;
        EXPECT_EQ(h.rt.state, script::RT_STATE_COMPLETE) << c.script;
        EXPECT_TRUE(h.runtime_errors.empty()) << c.script << ": " << h.runtime_errors.front();
    }
}

TEST(ScriptWalker, ForeachBindsEachItemInTurnAndReleasesTheBinding) {
    Harness h(
        "ftpgetlist remote, @none, 0;\n"
        "foreach $f in @none begin print \"never\"; end\n"
        "ftpgetlist remote, @files, 3;\n"
        "foreach $f in @files begin print $f.name, \":\", $f.isfolder, \":\", $f.size; end\n"
        "print \"count \", ~x;\n");
    h.run();
    EXPECT_EQ(h.trace, (Trace{"f0:0:0", "f1:1:1000", "f2:0:2000", "count "}));
    EXPECT_EQ(script::rt_binding_of(h.rt, h.sym("$f")), nullptr);
    EXPECT_TRUE(h.runtime_errors.empty());
}

TEST(ScriptWalker, ExitloopInsideForeach) {
    // In a loop inside a foreach: ends the loop only.
    Harness inner(
        "ftpgetlist remote, @l, 2;\n"
        "foreach $f in @l begin loop 3 begin print $f.name; exitloop; end end\n");
    inner.run();
    EXPECT_EQ(inner.trace, (Trace{"f0", "f1"}));

    // Directly in a foreach with no loop around it: error 20 on the foreach's line, the run goes
    // on after the foreach, and the binding is released so that the next pass starts afresh.
    Harness direct(
        "ftpgetlist remote, @l, 3;\n"
        "foreach $f in @l begin print $f.name; exitloop; end\n"
        "foreach $f in @l begin print $f.name; end\n");
    direct.run();
    EXPECT_EQ(direct.runtime_errors,
              (Trace{"Script Engine: Runtime Error on line 2 - Statement \"exitloop\" was encountered without a "
                     "suitable loop"}));
    EXPECT_EQ(direct.trace, (Trace{"f0", "f0", "f1", "f2"}));

    // A foreach left by an exitloop of the loop around it: the next pass starts at the first item.
    Harness outer(
        "ftpgetlist remote, @l, 3;\n"
        "loop 2 begin loop 1 begin foreach $f in @l begin print $f.name; exitloop; end end end\n");
    outer.run();
    EXPECT_EQ(outer.trace, (Trace{"f0", "f0"}));
    EXPECT_TRUE(outer.runtime_errors.empty());
}

TEST(ScriptWalker, BlockStatementFaultsAreReportedAndSkipped) {
    Harness h(
        "ftpgetlist remote, @l, 1;\n"
        "foreach @l in @l begin print \"a\"; end\n"
        "foreach $f in @l begin foreach $f in @l begin print \"nested\"; end end\n"
        "if true begin print \"b\"; end\n"
        "if ~a ~b ~c begin end\n");
    h.run();
    const char* expected[] = {
        "line 2 - Parameter must be a user specified listitemname",
        "line 3 - User Object cannot be used because it already exists",
        "line 3 - The specified object does not exist",  // the inner foreach released the shared binding
        "line 4 - Incorrect number of parameters",
        "line 5 - Comparison operator",
    };
    ASSERT_EQ(h.runtime_errors.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_NE(h.runtime_errors[i].find(expected[i]), std::string::npos) << h.runtime_errors[i];
    EXPECT_EQ(h.trace, (Trace{"a", "nested"}));
}

TEST(ScriptWalker, AnEmptyEndlessLoopYieldsSoItCanBeInterrupted) {
    Harness h("setvar ~x, 1; while ~x == 1 begin end");
    int completions = 0;
    h.before_completion = [&] {
        if (++completions == 3) h.rt.interrupt_request = true;
    };
    h.run();
    EXPECT_EQ(h.rt.state, script::RT_STATE_INTERRUPTED);
    EXPECT_TRUE(h.logged("Script Engine: Script execution interrupted"));
}

TEST(ScriptRun, RetryRunsTheCommandUpToItsCount) {
    struct Case {
        const char* script;
        std::vector<int> statuses;
        Trace expected_lines;
        int error_count;
        std::vector<int> waits;
        size_t runs;
    } const cases[] = {
        {"retry 3, 0 ftpconnect \"h\", 21, \"u\", \"p\";",
         {1, 1},
         {"Script Engine: Retry attempt 1 of 3 (waiting 0 seconds)",
          "Script Engine: Retry attempt 2 of 3 (waiting 0 seconds)", "Script Engine: Script execution complete"},
         0,
         {},
         3},
        {"retry 2, 0 ftpconnect \"h\", 21, \"u\", \"p\";",
         {1, 1},
         {"Script Engine: Retry attempt 1 of 2 (waiting 0 seconds)",
          "Script Engine: Script command error: Incremented internal error count to 1",
          "Script Engine: All 2 retry attempts exhausted", "Script Engine: Script did not complete correctly."},
         1,
         {},
         2},
        {"retry 1, 9 ftpdownload file, \"x\";",
         {1},
         {"Script Engine: Script command error: Incremented internal error count to 1",
          "Script Engine: All 1 retry attempts exhausted", "Script Engine: Script did not complete correctly."},
         1,
         {},
         1},
        {"retry 3, 7 ftpdownload file, \"x\";",
         {1},
         {"Script Engine: Retry attempt 1 of 3 (waiting 7 seconds)", "Script Engine: Script execution complete"},
         0,
         {7},
         2},
        // Refused by the server (-1): a failure like any other, so it is retried.
        {"retry 3, 0 ftpdownload file, \"x\";",
         {-1},
         {"Script Engine: Retry attempt 1 of 3 (waiting 0 seconds)", "Script Engine: Script execution complete"},
         0,
         {},
         2},
    };
    for (const auto& c : cases) {
        Harness h(c.script);
        h.plan(1, c.statuses);
        h.run();
        EXPECT_EQ(h.log, c.expected_lines) << c.script;
        EXPECT_EQ(h.rt.error_count, c.error_count) << c.script;
        EXPECT_EQ(h.waits, c.waits) << c.script;
        EXPECT_EQ(h.trace.size(), c.runs) << c.script;
    }
}

TEST(ScriptRun, ErrorHandlerRunsOnceWithItsTwoVariables) {
    Harness h(
        "onerror begin\n"
        "  print ~ERRORCOMMAND, \"|\", ~ERRORMESSAGE;\n"
        "  ftpdisconnect;\n"
        "end\n"
        "ftpdownload file, \"a\";\n"
        "print \"after\";\n"
        "onerror none;\n"
        "ftpdownload file, \"b\";\n");
    h.plan(3, {1});  // the handler's own command fails too
    h.plan(5, {2});
    h.plan(8, {1});
    h.run();
    EXPECT_EQ(h.trace, (Trace{"ftpdownload@5=2", "ftpdownload|Command ftpdownload failed with error code 2",
                              "ftpdisconnect@3=1", "after", "ftpdownload@8=1"}));
    EXPECT_TRUE(h.logged("Script Engine: Error handler has been set"));
    EXPECT_TRUE(h.logged("Script Engine: Error handler triggered by failed command: ftpdownload"));
    EXPECT_TRUE(h.logged("Script Engine: Error inside error handler - handler will not be re-entered"));
    EXPECT_TRUE(h.logged("Script Engine: Error handler completed"));
    EXPECT_TRUE(h.logged("Script Engine: Error handler has been cleared"));
    EXPECT_EQ(h.rt.error_count, 3);
    EXPECT_EQ(h.rt.results[script::KW_FTPRESULT - script::KW_MAILRESULT], 1);
    EXPECT_FALSE(h.rt.handler_running);
}

TEST(ScriptRun, RefusalsCountNonMatchesDoNotAndBothReachTheHandler) {
    Harness h(
        "onerror begin print ~ERRORMESSAGE; end\n"
        "ftpmakefolder remote, \"x\";\n"
        "ftpglobmatch \"a\", \"b*\", \"\";\n"
        "ftpglobmatch \"b\", \"b*\", \"\";\n"
        "if ftpresult == success begin print \"matched\"; end\n");
    h.plan(2, {-1});
    h.plan(3, {1});
    h.run();
    EXPECT_EQ(h.trace,
              (Trace{"ftpmakefolder@2=-1", "Command ftpmakefolder failed with error code -1", "ftpglobmatch@3=1",
                     "Command ftpglobmatch failed with error code 1", "ftpglobmatch@4=0", "matched"}));
    EXPECT_EQ(h.rt.error_count, 1);  // the refused folder creation only
    EXPECT_TRUE(h.logged("Script Engine: Script command error: Incremented internal error count to 1"));
    EXPECT_TRUE(h.logged("Script Engine: No match found"));
    EXPECT_TRUE(h.logged("Script Engine: Match found"));
    EXPECT_TRUE(h.logged("Script Engine: Script did not complete correctly."));
}

TEST(ScriptRun, EndscriptAloneAndPauseAndBreakpoint) {
    Harness only("endscript;");
    only.run();
    EXPECT_EQ(only.log, (Trace{"Script Engine: Script execution complete"}));
    EXPECT_EQ(only.rt.state, script::RT_STATE_COMPLETE);
    EXPECT_EQ(only.stops, 1);

    Harness paused("print \"1\";\nprint \"2\";\n");
    paused.rt.pause_request = true;
    paused.run();
    EXPECT_EQ(paused.rt.state, script::RT_STATE_PAUSED);
    EXPECT_EQ(paused.trace, (Trace{"1"}));
    paused.rt.state = script::RT_STATE_RUNNING;
    script::rt_execute(paused.rt, script::RT_EVENT_RESUME, 0);
    paused.drain();
    EXPECT_EQ(paused.trace, (Trace{"1", "2"}));
    EXPECT_EQ(paused.rt.state, script::RT_STATE_COMPLETE);

    Harness bp("print \"1\";\nprint \"2\";\nprint \"3\";\n");
    bp.rt.breakpoints.push_back({2, false});
    bp.run();
    EXPECT_EQ(bp.rt.state, script::RT_STATE_INTERRUPTED);
    EXPECT_EQ(bp.trace, (Trace{"1", "2"}));
    EXPECT_TRUE(bp.logged("Script Engine: Script breakpoint encountered"));
}

TEST(ScriptRun, NextLineAfterEachStop) {
    Harness h(
        "print \"a\";\n"                        // 1
        "# a comment\n"                         // 2
        "loop 2 begin\n"                        // 3
        "  print \"b\";\n"                      // 4
        "end\n"                                 // 5
        "setvar ~i, 0;\n"                       // 6
        "while ~i < 1 begin\n"                  // 7
        "  increment ~i;\n"                     // 8
        "end\n"                                 // 9
        "if 1 == 1 begin\n"                     // 10
        "  print \"c\";\n"                      // 11
        "end\n"                                 // 12
        "foreach $f in @none begin\n"           // 13
        "end\n"                                 // 14
        "print \"d\";\n");                      // 15
    EXPECT_EQ(script::rt_next_line(h.rt), -1);  // no program yet
    std::vector<int> next;
    h.rt.pause_request = true;
    h.run();
    while (h.rt.state == script::RT_STATE_PAUSED) {
        next.push_back(script::rt_next_line(h.rt));
        h.rt.state = script::RT_STATE_RUNNING;
        h.rt.pause_request = true;
        script::rt_execute(h.rt, script::RT_EVENT_RESUME, 0);
        h.drain();
    }
    // After 1: the loop; after each round of 4: 4 again, then 6; after 6 the while; after 8 the while
    // again; after 11 the foreach; after 15 the end.
    EXPECT_EQ(next, (std::vector<int>{3, 4, 6, 7, 7, 13, -1}));
}

TEST(ScriptRun, ABreakBeforeARetryOrTheHandlerResumesThere) {
    struct Case {
        const char* script;
        int failing_line;
        int next_line;
        Trace trace;
    } const cases[] = {
        {"retry 3, 0 print \"x\";\nprint \"y\";\n", 1, 1, {"x", "x", "y"}},
        {"onerror begin\n  print \"h\";\nend\nftpsetpath remote, \"a\";\nprint \"after\";\n",
         4,
         2,
         {"ftpsetpath@4=1", "h", "after"}},
    };
    for (const Case& c : cases) {
        Harness h(c.script);
        h.plan(c.failing_line, {1});
        h.before_completion = [&h] { h.rt.interrupt_request = true; };
        h.run();
        ASSERT_EQ(h.rt.state, script::RT_STATE_INTERRUPTED) << c.script;
        EXPECT_EQ(script::rt_next_line(h.rt), c.next_line) << c.script;
        h.before_completion = nullptr;
        h.rt.state = script::RT_STATE_RUNNING;
        script::rt_execute(h.rt, script::RT_EVENT_RESUME, 0);
        h.drain();
        EXPECT_EQ(h.trace, c.trace) << c.script;
    }
}

// The host's stop, asked while a command runs (it then completes, failed or not), during a retry's delay or while
// an empty loop turns: no later statement runs, neither a retry nor the error handler takes the failure up, and the
// run ends interrupted with the command's failure counted.
TEST(ScriptRun, AStopEndsTheRunWhereverItArrives) {
    struct Case {
        const char* script;
        int failing_line;
        int stop_at;  // the completion before which the stop is asked
        Trace trace;
        int error_count;
    } const cases[] = {
        {"onerror begin print \"handler\"; end\nprint \"a\";\nftpdownload file, \"x\";\nprint \"b\";\n",
         3,
         2,
         {"a", "ftpdownload@3=1"},
         1},
        // A command that succeeds as the stop comes: the next one still does not run.
        {"print \"a\";\nftpupload file, \"x\";\nftpdelete remote, file, \"x\";\n", 0, 2, {"a", "ftpupload@2=0"}, 0},
        // The second completion is the end of the delay before the second attempt.
        {"retry 3, 9 ftpdownload file, \"x\";\nprint \"after\";\n", 1, 2, {"ftpdownload@1=1"}, 1},
        // The walk of an empty loop gives control back now and then (each time a completion).
        {"setvar ~x, 1; while ~x == 1 begin end print \"after\";", 0, 3, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        PollEvent event;
        ASSERT_TRUE(event.ok());
        const engine::StopRequest stop{event.fd()};
        Harness h(c.script);
        h.rt.engine.stop = &stop;
        if (c.failing_line > 0) h.plan(c.failing_line, {1, 1, 1});
        int completions = 0;
        h.before_completion = [&] {
            if (++completions == c.stop_at) event.set();
        };
        h.run(50);  // a run that does not stop would go on for ever
        EXPECT_EQ(h.rt.state, script::RT_STATE_INTERRUPTED);
        EXPECT_EQ(h.trace, c.trace);
        EXPECT_EQ(h.rt.error_count, c.error_count);
        EXPECT_TRUE(h.logged("Script Engine: Script execution interrupted"));
        EXPECT_FALSE(h.logged("Script Engine: Error handler triggered by failed command: ftpdownload"));
        EXPECT_FALSE(h.logged("Script Engine: Retry attempt 2 of 3 (waiting 9 seconds)"));
        // Nothing runs on: a resume finds the stop still asked.
        script::rt_execute(h.rt, script::RT_EVENT_RESUME, 0);
        h.drain(50);
        EXPECT_EQ(h.trace, c.trace);
    }
}
