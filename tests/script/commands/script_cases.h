// The script-level tests of a command family: a table of cases, each a script run on a real engine
// context (no server) and the log lines it must write. A family's test file holds its table, named
// after the family (the families are compiled as one unit, one program):
//
//     const ScriptCase MAIL_CASES[] = {{.name = "...", .script = "...", .lines = {...}}, ...};
//     INSTANTIATE_TEST_SUITE_P(Mail, ScriptFamily, testing::ValuesIn(MAIL_CASES), case_name);
//
// "{dir}" in a script, a line, a prefix or a file name stands for the case's own empty folder, which is
// also the run's start local folder; "{data}" for the run's data folder (registry file, known certificates).
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "script/keywords.h"
#include "tests/script/engine_run.h"
#include "tests/support/temp_dir.h"

namespace scripttest {

struct ScriptCase {
    std::string name;                      // the test's name: letters and digits
    std::string script;                    // the whole script
    std::vector<std::string> lines;        // log lines that must appear, in this order (others may come between)
    std::vector<std::string> absent = {};  // prefixes of lines that must not appear
    int errors = 0;                        // the run's error count at its end
    // Made before the run: name (in the case's folder unless it begins with "{data}") and content; a name
    // ending in '/' is a folder.
    std::vector<std::pair<std::string, std::string>> files = {};
    // What the log cannot show (a file's content, a list's order), checked after the run.
    std::function<void(EngineRun& run, const std::string& dir)> check = nullptr;
};

// Test output names a case by its name.
inline void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::string case_name(const testing::TestParamInfo<ScriptCase>& info) { return info.param.name; }

inline std::string with_folders(std::string text, const std::string& dir, const std::string& data) {
    for (const auto& [mark, folder] : {std::pair<std::string, std::string>{"{dir}", dir}, {"{data}", data}})
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + folder.size()))
            text.replace(at, mark.size(), folder);
    return text;
}

class ScriptFamily : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptFamily, LogsItsLines) {
    const ScriptCase& c = GetParam();
    testsupport::TempDir dir;
    EngineRun run(dir.path());
    auto place = [&](const std::string& text) { return with_folders(text, dir.path(), run.data.path()); };
    for (const auto& [name, content] : c.files) {
        std::string path = place(name.rfind('{', 0) == 0 ? name : "{dir}/" + name);
        if (!path.empty() && path.back() == '/')
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
        else
            testsupport::write_file(path, content);
    }
    ASSERT_TRUE(run.run(place(c.script))) << run.all();
    size_t from = 0;
    for (const std::string& expected : c.lines) {
        std::string line = place(expected);
        size_t at = from;
        while (at < run.lines.size() && run.lines[at] != line) ++at;
        EXPECT_LT(at, run.lines.size()) << "missing, or out of order: " << line << "\n" << run.all();
        if (at < run.lines.size()) from = at + 1;
    }
    for (const std::string& prefix : c.absent)
        EXPECT_FALSE(run.logged_prefix(place(prefix))) << prefix << "\n" << run.all();
    EXPECT_EQ(run.rt.error_count, c.errors) << run.all();
    if (c.check) c.check(run, dir.path());
}

}  // namespace scripttest
