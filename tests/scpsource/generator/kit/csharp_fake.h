// Generated C# against the tools of Debian's Mono: compile it with mcs, and run it with mono against
// FakeTarvoAutomation, a test-only class built from the automation member table that logs each call
// ("@@ Member(arg|arg)") and answers as the scenario in the environment says:
//   FAKE_LIST   the items of every FTPGetList, "a.txt,b.txt,d/" (a trailing '/' marks a folder)
//   FAKE_FAIL   members whose result flag reads false after them, "FTPDownload,SyncRun"
// A call with a member or an argument count the table does not have fails the run (binder error).
#pragma once
#include <string>
#include <vector>

namespace scriptgen_test {

struct ToolRun {
    int status = -1;
    std::string out;  // standard output and standard error
};

// The C# source of the fake.
std::string csharp_fake_source();

// Compiles a generated C# script as it stands, against the built C# binding (into a temporary folder):
// status 0 and mcs's output.
ToolRun csharp_compile(const std::string& script);

// Swaps the script's Tarvo.Automation.CreateObject(...) for the fake, compiles both and runs the result
// with the environment entries ("NAME=VALUE") given.
ToolRun csharp_run_with_fake(const std::string& script, const std::vector<std::string>& env = {});

// The "@@ " lines of a run, without the prefix.
std::vector<std::string> fake_calls(const std::string& output);

}  // namespace scriptgen_test

namespace scriptgen_test {

// Compiles a generated C# script as it stands against the built C# binding, and runs it with mono in
// `dir` against the built automation library (the environment entries added): exit code and output.
ToolRun csharp_run_with_library(const std::string& script, const std::string& dir,
                                const std::vector<std::string>& env = {});

}  // namespace scriptgen_test
