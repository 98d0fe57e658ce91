// The debugger's pure tables: the Debug menu's state machine, the exit code, breakpoint collection
// around loops, and the watch tree of a stopped run (driven by the script test harness).
#include <gtest/gtest.h>

#include "scpsource/debugger/breakpoints.h"
#include "scpsource/debugger/debug_menu.h"
#include "scpsource/debugger/watch_tree.h"
#include "script/script_harness.h"

using namespace debugger;
using scripttest::Harness;

namespace {

// Serves only to label failures: the table test passes its result to SCOPED_TRACE. The switch has
// no default, so a value outside the listed phases falls through to "?".
const char* phase_name(DebugPhase p) {
    switch (p) {
        case DebugPhase::Idle: return "Idle";
        case DebugPhase::Running: return "Running";
        case DebugPhase::Breaking: return "Breaking";
        case DebugPhase::Restarting: return "Restarting";
        case DebugPhase::Closing: return "Closing";
        case DebugPhase::Paused: return "Paused";
        case DebugPhase::AtStart: return "AtStart";
        case DebugPhase::Complete: return "Complete";
    }
    return "?";
}

}  // namespace

// The whole menu is checked as a table: for one phase a row fixes which commands are enabled and
// what each of the five commands does. A disabled command must also map to None, so a command that
// arrives although its menu item is grey does nothing.
TEST(DebugMenu, EnablesAndActionsOfEveryPhase) {
    using A = DebugAction;
    // The five actions are positional and share one type, so two swapped entries would still
    // compile. Their order is run, step, continue, break, restart; the enables are named and leave
    // the flags they omit at their defaults.
    struct Row {
        DebugPhase phase;
        DebugEnables enables;
        A run, step, cont, brk, restart;
    };
    // Rows that differ in one entry carry the finer rules. Paused continues its run but cannot
    // start one, while AtStart starts with Run yet resumes with Step. Breaking still accepts a
    // restart but no second break, and Restarting and Closing accept nothing.
    const Row rows[] = {
        {DebugPhase::Idle,
         {.run = true, .step = true, .restart = true},
         A::StartRun,
         A::StartStep,
         A::None,
         A::None,
         A::StartRestart},
        // While a command is pending nothing may free or restart the run's objects at once.
        {DebugPhase::Running,
         {.brk = true, .restart = true},
         A::None,
         A::None,
         A::None,
         A::RequestBreak,
         A::RequestRestart},
        {DebugPhase::Breaking, {.restart = true}, A::None, A::None, A::None, A::None, A::RequestRestart},
        {DebugPhase::Restarting, {}, A::None, A::None, A::None, A::None, A::None},
        {DebugPhase::Closing, {}, A::None, A::None, A::None, A::None, A::None},
        {DebugPhase::Paused,
         {.cont = true, .step = true, .restart = true},
         A::None,
         A::ResumeStep,
         A::Resume,
         A::None,
         A::StartRestart},
        {DebugPhase::AtStart,
         {.run = true, .step = true, .restart = true},
         A::StartRun,
         A::ResumeStep,
         A::None,
         A::None,
         A::StartRestart},
        {DebugPhase::Complete,  // a run that has ended starts again
         {.run = true, .step = true, .restart = true},
         A::StartRun,
         A::StartStep,
         A::None,
         A::None,
         A::StartRestart},
    };
    // EXPECT rather than ASSERT keeps the loop going, so one run reports the mismatches of all
    // phases, each labelled with its phase.
    for (const Row& r : rows) {
        SCOPED_TRACE(phase_name(r.phase));
        EXPECT_EQ(debug_enables(r.phase), r.enables);
        EXPECT_EQ(debug_action(r.phase, DEBUG_RUN), r.run);
        EXPECT_EQ(debug_action(r.phase, DEBUG_STEP), r.step);
        EXPECT_EQ(debug_action(r.phase, DEBUG_CONTINUE), r.cont);
        EXPECT_EQ(debug_action(r.phase, DEBUG_BREAK), r.brk);
        EXPECT_EQ(debug_action(r.phase, DEBUG_RESTART), r.restart);
        EXPECT_EQ(debug_action(r.phase, 10004), A::None);  // the breakpoint toggle is the editor's
    }
    // Four runtime states fold into three phases: a pause after a step and an interruption, such
    // as a breakpoint, both become Paused and so offer the same commands.
    EXPECT_EQ(debug_phase_after_stop(script::RT_STATE_COMPLETE), DebugPhase::Complete);
    EXPECT_EQ(debug_phase_after_stop(script::RT_STATE_RESTART), DebugPhase::AtStart);
    EXPECT_EQ(debug_phase_after_stop(script::RT_STATE_PAUSED), DebugPhase::Paused);
    EXPECT_EQ(debug_phase_after_stop(script::RT_STATE_INTERRUPTED), DebugPhase::Paused);
}

// A nonzero first argument is returned as it is, negative values included: (-3, 4) gives -3. Only
// when it is 0 does the second one count, and then as a plain 1, not as its own value: (0, 2)
// gives 1.
TEST(DebugMenu, ExitCode) {
    EXPECT_EQ(debug_exit_code(0, 0), 0);
    EXPECT_EQ(debug_exit_code(0, 2), 1);
    EXPECT_EQ(debug_exit_code(7, 0), 7);
    EXPECT_EQ(debug_exit_code(-3, 4), -3);
}

// Runs the harness's script one command at a time until the command on `line` has completed.
void step_until_after(Harness& h, int line) {
    // The request is set before the run starts, so that it stops after its first command instead
    // of going through to the end.
    h.rt.pause_request = true;
    h.run();
    // A runtime without a current statement counts as not there yet. In a loop's body the first
    // pass over the line ends the search, so the callers see loop counts of 1.
    while (h.rt.state == script::RT_STATE_PAUSED && (!h.rt.current || h.rt.current->line != line)) {
        const int stops = h.stops;
        // The request is made anew before each resume; without it the run could pass the wanted
        // line without stopping.
        h.rt.pause_request = true;
        script::rt_execute(h.rt, script::RT_EVENT_RESUME, 0);
        // One resume may need several completions, for example for a retried command, so they are
        // fed in until the stop count moves or none is queued.
        while (h.stops == stops && !h.queue.empty()) {
            int status = h.queue.front();
            h.queue.pop_front();
            script::rt_execute(h.rt, script::RT_EVENT_COMMAND_DONE, status);
        }
    }
    // The loop above ends either on the wanted line or because the run is no longer paused, for
    // example when the script ended first. This assertion tells the two apart before the current
    // statement is dereferenced.
    ASSERT_EQ(h.rt.state, script::RT_STATE_PAUSED);
    ASSERT_EQ(h.rt.current->line, line);
}

TEST(Breakpoints, CollectedBelowTheCurrentStatementAndInLoopsAroundIt) {
    const std::string script =
        "ftpgetlist remote, @l, 2;\n"  // 1
        "loop 3 begin\n"               // 2
        "  # the body starts here\n"   // 3
        "  print \"b\";\n"             // 4
        "  print \"c\";\n"             // 5
        "  foreach $i in @l begin\n"   // 6
        "    print \"d\";\n"           // 7
        "    print \"e\";\n"           // 8
        "  end\n"                      // 9
        "end\n"                        // 10
        "print \"f\";\n";              // 11
    {
        Harness h(script);
        // Nothing ran yet: every marker, comment lines included.
        EXPECT_EQ(collect_breakpoints(h.rt, {1, 3, 11}), (std::vector<int>{1, 3, 11}));
    }
    {
        Harness h(script);
        step_until_after(h, 5);
        // Line 1 lies before the loop; 5 is the statement that completed: the first marker of the loop's body
        // from its first statement (line 4) on is met again in the next round; 7 and 11 lie ahead. A marker on
        // the comment above the body's first statement is never met again.
        EXPECT_EQ(collect_breakpoints(h.rt, {1, 3, 5, 7, 11}), (std::vector<int>{5, 7, 11}));
        EXPECT_EQ(collect_breakpoints(h.rt, {1, 4, 5}), (std::vector<int>{4}));
        // A surrounding loop adds nothing of its own when there are no markers.
        EXPECT_EQ(collect_breakpoints(h.rt, {}), std::vector<int>{});
    }
    {
        Harness h(script);
        step_until_after(h, 8);
        // Inside the foreach inside the loop: one marker for each of them.
        EXPECT_EQ(collect_breakpoints(h.rt, {1, 4, 7, 8, 11}), (std::vector<int>{4, 7, 11}));
        EXPECT_EQ(collect_breakpoints(h.rt, {8, 9}), (std::vector<int>{8, 9}));
    }
}

TEST(Breakpoints, AppliedWithTheSkipFlagOnlyAfterAStop) {
    Harness h("print \"a\";\nprint \"b\";\nprint \"c\";\n");
    h.rt.breakpoints.push_back({.line = 9, .passed = true});
    apply_breakpoints(h.rt, {1, 2});
    ASSERT_EQ(h.rt.breakpoints.size(), 2u);
    EXPECT_EQ(h.rt.breakpoints[0].line, 1);
    EXPECT_FALSE(h.rt.breakpoints[0].passed);
    EXPECT_EQ(h.rt.breakpoints[1].line, 2);
    // Not started: the first statement's breakpoint holds the run after it.
    EXPECT_FALSE(h.rt.breakpoint_skip);
    h.run();
    EXPECT_EQ(h.rt.state, script::RT_STATE_INTERRUPTED);
    EXPECT_EQ(h.rt.current->line, 1);
    apply_breakpoints(h.rt, collect_breakpoints(h.rt, {1, 2}));
    EXPECT_TRUE(h.rt.breakpoint_skip);
}

namespace {

// One watch item as "name=value" with its look: "!" bold, "+" green, "-" red.
std::string shown(const WatchNode& n) {
    std::string look = n.bold ? "!" : "";
    // Any other colour adds no sign, so an expected text without "+" or "-" also asserts that the
    // item is neither green nor red.
    if (n.colour == WatchColour::Green) look += "+";
    if (n.colour == WatchColour::Red) look += "-";
    return n.name + "=" + n.value + look;
}

// Flattens only the top level; children are left out, and a test that cares about them looks into
// the nodes itself.
std::vector<std::string> top(const script::ScriptRuntime& rt) {
    std::vector<std::string> out;
    for (const WatchNode& n : watch_build(rt)) out.push_back(shown(n));
    return out;
}

}  // namespace

TEST(Watch, NothingBeforeAnyResult) {
    Harness h("print \"a\";\n");
    EXPECT_TRUE(watch_build(h.rt).empty());
    // A completed print leaves no result behind, so the tree stays empty even though a command has
    // run.
    step_until_after(h, 1);
    EXPECT_TRUE(watch_build(h.rt).empty());
}

TEST(Watch, ResultsTheErrorHandlerLoopsAndRetries) {
    Harness h(
        "ftpsetpath remote, \"a\";\n"                 // 1
        "onerror begin\n"                             // 2
        "  print \"handling\";\n"                     // 3
        "end\n"                                       // 4
        "loop 2 begin\n"                              // 5
        "  loop 3 begin\n"                            // 6
        "    retry 3, 0 ftpsetpath remote, \"b\";\n"  // 7
        "  end\n"                                     // 8
        "end\n"                                       // 9
        "ftpsetpath remote, \"c\";\n");               // 10
    h.plan(7, {1, 1});
    h.plan(10, {1});
    step_until_after(h, 1);
    EXPECT_EQ(top(h.rt), (std::vector<std::string>{"ftpresult=success!+", "onerror=none!"}));
    step_until_after(h, 7);  // after two failed attempts the third succeeds: the last attempt is red
    // The failed attempts leave no trace in the result or the handler, because the command as a
    // whole succeeded: onerror is "active", not "handling error". Level 1 is the outermost loop.
    EXPECT_EQ(top(h.rt), (std::vector<std::string>{"ftpresult=success!+", "onerror=active!+", "Loop [Level 1]=Count=1",
                                                   "Loop [Level 2]=Count=1", "retry=Attempt 3 of 3!-"}));
}

TEST(Watch, NestedLoopsAndTheFirstOfThreeAttempts) {
    Harness h(
        "loop 2 begin\n"
        "  loop 3 begin\n"
        "    retry 3, 0 ftpsetpath remote, \"b\";\n"
        "  end\n"
        "end\n");
    step_until_after(h, 3);
    // Unlike the last attempt, the first of three has no colour, only bold.
    EXPECT_EQ(top(h.rt), (std::vector<std::string>{"ftpresult=success!+", "onerror=none!", "Loop [Level 1]=Count=1",
                                                   "Loop [Level 2]=Count=1", "retry=Attempt 1 of 3!"}));
}

TEST(Watch, HandlerRunningAfterAFailedCommand) {
    Harness h(
        "onerror begin\n"
        "  print \"x\";\n"
        "end\n"
        "ftpsetpath remote, \"a\";\n");
    h.plan(4, {1});
    step_until_after(h, 2);
    EXPECT_EQ(top(h.rt),
              (std::vector<std::string>{"ftpresult=error!-", "onerror=handling error!-", "~ERRORCOMMAND=ftpsetpath",
                                        "~ERRORMESSAGE=Command ftpsetpath failed with error code 1"}));
}

TEST(Watch, VariablesBindingsListsAndHiddenPasswords) {
    Harness h(
        "ftpgetlist remote, @l, 2;\n"            // 1
        "ftpgetlist remote, @empty, 0;\n"        // 2
        "setvar ~plain, \"v\";\n"                // 3
        "setvar ~pw, \"secret\";\n"              // 4
        "if ~plain == 1 begin\n"                 // 5
        "  ftpconnect \"h\", 21, \"u\", ~pw;\n"  // 6: ~pw is a password
        "end\n"                                  // 7
        "foreach $i in @l begin\n"               // 8
        "  print \"p\";\n"                       // 9
        "end\n");                                // 10
    step_until_after(h, 9);
    // A protected variable and one without a name.
    script::ScriptStringVar& prot = script::rt_string_var(h.rt, h.sym("~prot"));
    prot.value = "stored text";
    prot.is_protected = true;
    script::rt_string_var(h.rt, h.sym("")).value = "unnamed";
    std::vector<WatchNode> items = watch_build(h.rt);
    std::vector<std::string> names;
    for (const WatchNode& n : items) names.push_back(shown(n));
    // The order is part of the check: results, string variables, the foreach binding, then lists.
    // The indexes 5, 6 and 7 below rely on it. The variable without a name must not show up at
    // all.
    EXPECT_EQ(names,
              (std::vector<std::string>{"ftpresult=success!+", "onerror=none!", "~plain=v", "~pw=(not displayed)",
                                        "~prot=(not displayed)", "$i=[Item 1]", "@l=2 items", "@empty=0 items"}));
    const WatchNode& binding = items[5];
    ASSERT_EQ(binding.children.size(), 4u);
    EXPECT_EQ(shown(binding.children[0]), ".name=f0");
    EXPECT_EQ(shown(binding.children[1]), ".isfolder=false");
    EXPECT_EQ(shown(binding.children[2]), ".size=0");
    // Only the name is compared here; the time itself is not pinned.
    EXPECT_EQ(binding.children[3].name, ".modtime");
    const WatchNode& list = items[6];
    ASSERT_EQ(list.children.size(), 2u);
    // Item labels count from 1 while the listed names count from 0, so the second entry is "[Item
    // 2]" with the name f1.
    EXPECT_EQ(list.children[1].name, "[Item 2]");
    EXPECT_EQ(shown(list.children[1].children[0]), ".name=f1");
    EXPECT_EQ(shown(list.children[1].children[1]), ".isfolder=true");
    EXPECT_TRUE(items[7].children.empty());
}
