// Scripts in the system's own language: parsed by the interpreter, and run by tarvoftp.
#pragma once
#include <string>
#include <vector>

namespace scriptgen_test {

// The interpreter's parse errors (grammar, unknown command words, argument counts); empty when none.
std::vector<std::string> fscr_parse_errors(const std::string& script);

struct FscrRun {
    int status = -1;
    std::string out;  // what tarvoftp printed (standard output and standard error)
};

// Writes the script into `dir` as job.fscr and runs "tarvoftp -script job.fscr" there.
FscrRun fscr_run(const std::string& script, const std::string& dir, const std::vector<std::string>& env = {});

// The command words the run executed, in order, from its "Script Engine: Line N: Executing WORD"
// lines.
std::vector<std::string> fscr_executed(const std::string& output);

// The stored-password stand-in of the reproducible outputs: "FAKE-PROTECTED(hex of the text)".
bool fake_protector(std::string& text, std::string* error);

}  // namespace scriptgen_test
