// Program commands. Not in this version yet: each evaluates and echoes its arguments (a password
// hidden), then fails with a clear message.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

const ScriptCase CASES[] = {
    {.name = "RunningProgramsIsNotAvailable",
     .script = "ftprunprogram \"/bin/true\", \"\", \"user\", \"run-secret\";\nrungpg \"--version\", \"\";\n",
     .lines = {"Script Engine: Line 1: Executing ftprunprogram. Parameter(s):  \"/bin/true\"  \"\"  \"user\"  (not "
               "displayed)",
               "Script Engine: Runtime Error on line 1 - Command ftprunprogram is not available in this version",
               "Script Engine: Runtime Error on line 2 - Command rungpg is not available in this version"},
     .errors = 2},
};

INSTANTIATE_TEST_SUITE_P(Programs, ScriptFamily, testing::ValuesIn(CASES), case_name);

}  // namespace
}  // namespace scripttest
