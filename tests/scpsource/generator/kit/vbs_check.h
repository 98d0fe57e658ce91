// A check of the VBScript subset the generator writes (no VBScript engine exists on Linux).
//   vbs_lint: the static rules cscript enforces or that would fail at run time: balanced blocks,
//     Option Explicit with every name declared before use and declared once per scope, members of
//     the automation object that exist, used as what they are (property put, property get, method)
//     with an argument count the member table allows, no parenthesised Sub call with two or more
//     arguments, user functions called with their parameter count.
//   vbs_walk: runs the script's statements against the same scenario as the C# fake
//     (csharp_fake.h), giving the same "Member(arg|arg)" call lines and the echoed lines.
#pragma once
#include <string>
#include <vector>

namespace scriptgen_test {

// Problems found, each "line N: what"; empty when the script is clean.
std::vector<std::string> vbs_lint(const std::string& script);

struct VbsWalk {
    std::vector<std::string> calls;     // as fake_calls() gives them for C#
    std::vector<std::string> echoed;    // WScript.Echo lines
    std::vector<std::string> problems;  // lint problems, or the first run-time error
    int exit_code = 0;                  // WScript.Quit's, else 0
};

// `list`: the items of every FTPGetList ("a.txt,d/"); `fail`: members whose result reads false
// after them ("FTPDownload,SyncRun").
VbsWalk vbs_walk(const std::string& script, const std::string& list = "", const std::string& fail = "");

}  // namespace scriptgen_test
