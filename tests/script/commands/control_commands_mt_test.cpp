// endscript, setexitcode, messagebox, messageboxwarn, and the commands that are accepted but never
// carried out.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

// Runs the control scripts and compares their log, error count and, where the log says too little,
// the runtime state. Each entry becomes one ScriptFamily test, which calls the entry's check last,
// after the expected lines, the absent prefixes and the error count.
const ScriptCase CONTROL_CASES[] = {
    {.name = "EndscriptAloneEndsWithoutAnEcho",
     .script = "endscript;\nprint \"never\";\n",
     .lines = {"Script Engine: Script execution complete"},
     .absent = {"Script Engine: Line", "never"},
     .check =
         [](EngineRun& run, const std::string&) {
             // The ordered search for expected lines lets others stand between them, so only this
             // count proves that endscript logs the completion line and nothing more.
             EXPECT_EQ(run.lines.size(), 1u);
             EXPECT_EQ(run.rt.state, script::RT_STATE_COMPLETE);
         }},
    {.name = "ExitCodeIsTheScriptsOwn",
     .script = "setexitcode 7;\n",
     .lines = {"Script Engine: Line 1: Executing setexitcode. Parameter(s):  7"},
     .check = [](EngineRun& run, const std::string&) { EXPECT_EQ(run.rt.exit_code, 7); }},
    {.name = "MessageBoxesWithoutAWindowAreLogged",
     .script = "messagebox \"hello\";\nmessageboxwarn \"careful\";\n",
     .lines = {"Script Engine: Line 1: Executing messagebox. Parameter(s):  \"hello\"",
               "Script Engine: Script Message: hello", "Script Engine: Script warning message: careful"}},
    {.name = "AcceptedCommandsThatAreNeverCarriedOutFail",
     .script = "reschedscript;\nftpgetinfo \"a\", \"b\", \"c\";\nmailattach;\nsyncallrun bysize;\n",
     .lines = {"Script Engine: Script command error: Incremented internal error count to 4",
               "Script Engine: Script did not complete correctly."},
     .absent = {"Script Engine: Line"},
     .errors = 4},
};

// case_name turns each name into the test's suffix, so a name must be unique within the table.
INSTANTIATE_TEST_SUITE_P(Control, ScriptFamily, testing::ValuesIn(CONTROL_CASES), case_name);

}  // namespace
}  // namespace scripttest
