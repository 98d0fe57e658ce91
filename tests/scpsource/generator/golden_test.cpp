// Golden files: the exact bytes each model fixture (models/*.json) gives in the three languages,
// with reproducible stored-password texts. Every golden is also checked for what it must do: the
// script-language file parses with the interpreter, the C# file compiles with mcs and runs against
// the automation fake, the VBScript file passes the lint and runs in the walker. (The
// script-language files also run against real servers in script_run_peer_test.)
// Regenerate after a deliberate change with TARVO_UPDATE_GOLDEN=1, and review the difference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kit/csharp_fake.h"
#include "kit/fscr_check.h"
#include "kit/model_fixtures.h"
#include "kit/vbs_check.h"
#include "scpsource/generator/script_generator.h"
#include "support/temp_dir.h"

using namespace scriptgen;

namespace {

std::vector<std::string> model_names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::string(SCRIPTGEN_TEST_DIR) + "/models"))
        if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Lang {
    int code;
    const char* extension;
};
const Lang LANGS[] = {{LANG_SCRIPT, "fscr"}, {LANG_VBSCRIPT, "vbs"}, {LANG_CSHARP, "cs"}};

std::string rendered(const std::string& name, int language) {
    ScriptModel m = scriptgen_test::model_fixture(name);
    m.language = language;
    GenOptions options;
    options.protect = scriptgen_test::fake_protector;
    GenResult r = gen_render(m, options);
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.text;
}

class Golden : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(Golden, MatchesItsFilesAndEachFileDoesWhatItsLanguageNeeds) {
    const std::string name = GetParam();
    bool update = std::getenv("TARVO_UPDATE_GOLDEN") != nullptr;
    for (const Lang& lang : LANGS) {
        std::string text = rendered(name, lang.code);
        std::string path = std::string(SCRIPTGEN_TEST_DIR) + "/golden/" + name + "." + lang.extension;
        if (update) testsupport::write_file(path, text);
        ASSERT_TRUE(testsupport::file_exists(path)) << path << " is missing; run with TARVO_UPDATE_GOLDEN=1";
        EXPECT_EQ(text, testsupport::read_file(path)) << path;
        if (text.empty()) continue;  // the empty job has only a script-language form

        if (lang.code == LANG_SCRIPT) {
            auto errors = scriptgen_test::fscr_parse_errors(text);
            EXPECT_TRUE(errors.empty()) << path << ": " << errors[0];
        } else if (lang.code == LANG_VBSCRIPT) {
            auto walk = scriptgen_test::vbs_walk(text, "a.txt,report-1/,invoice_12.csv");
            EXPECT_TRUE(walk.problems.empty()) << path << ": " << walk.problems[0];
            EXPECT_FALSE(walk.calls.empty()) << path;
        } else {
            auto compiled = scriptgen_test::csharp_compile(text);
            EXPECT_EQ(compiled.status, 0) << path << ": " << compiled.out;
            auto run = scriptgen_test::csharp_run_with_fake(text, {"FAKE_LIST=a.txt,report-1/,invoice_12.csv"});
            EXPECT_EQ(run.status, 0) << path << ": " << run.out;
            EXPECT_FALSE(scriptgen_test::fake_calls(run.out).empty()) << run.out;
        }
        // Line ends are CR LF throughout, and VBScript and C# stay ASCII.
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << path << " byte " << i;
            }
            if (lang.code != LANG_SCRIPT) {
                ASSERT_LT(static_cast<unsigned char>(text[i]), 0x80) << path << " byte " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Golden, ::testing::ValuesIn(model_names()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

TEST(GoldenWalk, VbscriptAndCsharpMakeTheSameCallsForEveryModel) {
    // The walker and the fake answer alike, so the two languages must call the same members with the
    // same arguments in the same order, here with a failing download as well.
    for (const std::string& name : model_names()) {
        std::string vbs = rendered(name, LANG_VBSCRIPT);
        if (vbs.empty()) continue;
        for (const char* fail : {"", "FTPDownload,FTPUpload,SyncRun,BackupRun,CompareRun", "FTPSetPath"}) {
            auto walk = scriptgen_test::vbs_walk(vbs, "a.txt,report-1/,invoice_12.csv", fail);
            ASSERT_TRUE(walk.problems.empty()) << name << ": " << walk.problems[0];
            auto run = scriptgen_test::csharp_run_with_fake(
                rendered(name, LANG_CSHARP),
                {"FAKE_LIST=a.txt,report-1/,invoice_12.csv", std::string("FAKE_FAIL=") + fail});
            // A failed step fails the run in both languages; without one both end with 0.
            EXPECT_EQ(run.status, walk.exit_code) << name << " failing " << fail << ": " << run.out;
            if (*fail == '\0') {
                EXPECT_EQ(walk.exit_code, 0) << name;
            }
            // C# logs the log file it sets (VBScript leaves it commented out); the rest is the same.
            auto cs_calls = scriptgen_test::fake_calls(run.out);
            std::erase_if(cs_calls, [](const std::string& c) { return c.rfind("SetLogFile(", 0) == 0; });
            std::erase_if(walk.calls, [](const std::string& c) { return c.rfind("ConsoleLog(", 0) == 0; });
            std::erase_if(cs_calls, [](const std::string& c) { return c.rfind("ConsoleLog(", 0) == 0; });
            EXPECT_EQ(walk.calls, cs_calls) << name << " failing " << fail;
        }
    }
}
