/*
 * Checks job scripts in two ways, by handing the text to the interpreter's parser and by running
 * the program on a file, and supplies a predictable password protector. fscr_executed works on the
 * output that fscr_run collects.
 */
#include "kit/fscr_check.h"

#include <cstdio>

#include "kit/tool_process.h"
#include "script/parser.h"
#include "support/temp_dir.h"

namespace scriptgen_test {

std::vector<std::string> fscr_parse_errors(const std::string& script) {
    script::ScriptParse parse;
    script::script_parse_text(script, parse);
    std::vector<std::string> out;
    for (const auto& e : parse.errors) out.push_back(e.message);
    return out;
}

FscrRun fscr_run(const std::string& script, const std::string& dir, const std::vector<std::string>& env) {
    testsupport::write_file(dir + "/job.fscr", script);
    ToolRun r = run_tool({TARVOFTP_PROGRAM, "-script", "job.fscr", "-nocolor"}, env, dir);
    return {r.status, r.out};
}

std::vector<std::string> fscr_executed(const std::string& output) {
    std::vector<std::string> words;
    const std::string mark = ": Executing ";
    size_t p = 0;
    while ((p = output.find(mark, p)) != std::string::npos) {
        p += mark.size();
        size_t e = p;
        while (e < output.size() && output[e] != '.' && output[e] != '\n' && output[e] != '\r' && output[e] != ' ') ++e;
        words.push_back(output.substr(p, e - p));
        p = e;
    }
    return words;
}

bool fake_protector(std::string& text, std::string* error) {
    if (text.empty()) return true;  // as the engine's protector: an empty text stays empty
    std::string hex;
    // Room for two hex digits and the terminator; "ab" becomes "FAKE-PROTECTED(6162)".
    char buf[3];
    for (unsigned char c : text) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    text = "FAKE-PROTECTED(" + hex + ")";
    (void)error;
    return true;
}

}  // namespace scriptgen_test
