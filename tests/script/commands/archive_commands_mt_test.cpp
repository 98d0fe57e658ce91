// Archive commands. Not in this version yet: each evaluates and echoes its arguments, then fails with a
// clear message.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

const ScriptCase CASES[] = {
    {.name = "CompressingIsNotAvailable",
     .script = "ftpcompress \"folder\", ~archive;\nftpuncompress \"archive.zip\";\n",
     .lines = {"Script Engine: Line 1: Executing ftpcompress. Parameter(s):  \"folder\"  ~archive",
               "Script Engine: Runtime Error on line 1 - Command ftpcompress is not available in this version",
               "Script Engine: Runtime Error on line 2 - Command ftpuncompress is not available in this version"},
     .errors = 2,
     .check = [](EngineRun& run, const std::string&) { EXPECT_EQ(run.result(script::KW_FTPRESULT), 1); }},
};

INSTANTIATE_TEST_SUITE_P(Archives, ScriptFamily, testing::ValuesIn(CASES), case_name);

}  // namespace
}  // namespace scripttest
