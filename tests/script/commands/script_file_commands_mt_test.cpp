// fileopen, fileclose, filereadline and filewriteline on the script's own text file.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

// Drives scripts that write, close, reopen and read a text file, and pairs each with the log lines
// and error count it should give. The rows are plain data until ScriptFamily runs them; a check
// function then looks at the disk or at fileresult. That keyword carries the outcome from one
// command to the next: the first row loops while it is 0, and the read past the last line ends the
// loop and leaves ~line empty.
const ScriptCase SCRIPT_FILES_CASES[] = {
    {.name = "WriteThenReadToTheEnd",
     .script = "fileopen write, \"{dir}/out.txt\";\n"
               "filewriteline \"first\"; filewriteline \"second\";\n"
               "fileclose;\n"
               "fileopen read, \"{dir}/out.txt\";\n"
               "setvar ~n, 0;\n"
               "while fileresult == 0 begin filereadline ~line; if fileresult == 0 begin increment ~n; strprint "
               "~last, ~line; end end\n"
               "fileclose;\n"
               "print \"n=\", ~n, \" last=\", ~last, \" line=\", ~line;\n",
     .lines = {"Script Engine: Line 1: Executing fileopen. Parameter(s):  write  \"{dir}/out.txt\"",
               "n=2 last=second line=", "Script Engine: Script did not complete correctly."},
     .errors = 1,  // the read at the end of the file
     .check =
         [](EngineRun&, const std::string& dir) {
             // Each written line ends in CR LF, yet filereadline returns it without the ending,
             // hence "last=second" in the log.
             EXPECT_EQ(testsupport::read_file(dir + "/out.txt"), "first\r\nsecond\r\n");
         }},
    {.name = "AMistypedModeNeverEmptiesTheFile",
     .script = "fileopen \"write\", \"{dir}/keep.txt\";\n",
     .lines =
         {"Script Engine: Runtime Error on line 1 - The first parameter of fileopen must be read, write or append"},
     .errors = 1,
     .files = {{"keep.txt", "kept"}},
     .check =
         [](EngineRun& run, const std::string& dir) {
             // The quoted "write" is a string, not the keyword, so fileopen must refuse it before
             // it touches the file.
             EXPECT_EQ(testsupport::read_file(dir + "/keep.txt"), "kept");
             // A refused parameter sets fileresult too, so a script can test it as it would a
             // failed open.
             EXPECT_EQ(run.result(script::KW_FILERESULT), 1);
         }},
    {.name = "ReadingAFileThatIsNotOpenFails",
     .script = "filereadline ~line;\nfilewriteline \"x\";\n",
     .lines = {"Script Engine: Line 1: Executing filereadline. Parameter(s):  ~line",
               "Script Engine: Script command error: Incremented internal error count to 2"},
     .errors = 2},
};

// The prefix must differ from those of the other tables, because they instantiate the same suite.
INSTANTIATE_TEST_SUITE_P(ScriptFiles, ScriptFamily, testing::ValuesIn(SCRIPT_FILES_CASES), case_name);

}  // namespace
}  // namespace scripttest
