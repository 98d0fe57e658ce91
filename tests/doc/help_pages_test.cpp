// The help pages the build writes: every command of the interpreter's table has its section in the
// manual with an example that the script parser takes, every member of the automation library's tables
// has its row, the script generator's page describes the whole model, and every page that a Help button
// or a contents list opens is there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "comsource/member_table.h"
#include "script/keywords.h"
#include "script/parser.h"
#include "scpsource/generator/model_file.h"
#include "scpsource/generator/script_generator.h"
#include "support/temp_dir.h"

using testsupport::file_exists;
using testsupport::read_file;

namespace {

std::string help_dir() {
    const char* dir = getenv("TARVO_HELP_DIR");
    return dir ? dir : "";
}

std::string unescape(std::string text) {
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + c.size()))
            text.replace(at, entity.size(), c);
    return text;
}

// The text of every <pre> block of a page that follows `before`, unescaped.
std::vector<std::string> blocks(const std::string& page, const std::string& before) {
    std::vector<std::string> out;
    const std::string open = before + "<pre>";
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        out.push_back(unescape(page.substr(start, page.find("</pre>", start) - start)));
    }
    return out;
}

// The parse errors of a script text, one line each; empty when it parses.
std::string parse_errors(const std::string& text) {
    script::ScriptParse parse;
    script::script_parse_text(text, parse);
    std::string out;
    for (const auto& e : parse.errors) out += e.message + "\n";
    return out;
}

TEST(HelpPages, EveryCommandHasItsSectionWithArgumentsResultAndExample) {
    if (help_dir().empty()) GTEST_SKIP() << "TARVO_HELP_DIR is not set";
    const std::string page = read_file(help_dir() + "/ftpscript/commands.html");
    for (int id = script::KW_EXITLOOP; id <= script::CMD_LAST; ++id) {
        const std::string word(script::script_keyword_word(id));
        const std::size_t at = page.find("<h2 id=\"" + word + "\">" + word + "</h2>");
        ASSERT_NE(at, std::string::npos) << word;
        const std::size_t next = page.find("<h2 ", at + 1);
        const std::string section = page.substr(at, next == std::string::npos ? std::string::npos : next - at);
        EXPECT_NE(section.find("<dt>Result variable</dt>"), std::string::npos) << word;
        EXPECT_NE(section.find("<dt>Example</dt><dd><pre>" + word), std::string::npos) << word;
    }
    // Each example is a statement the parser takes.
    const std::vector<std::string> examples = blocks(page, "<dt>Example</dt><dd>");
    EXPECT_GE(examples.size(), static_cast<std::size_t>(script::CMD_LAST - script::KW_EXITLOOP + 1));
    for (const std::string& example : examples) EXPECT_EQ(parse_errors(example), "") << example;
    // A command that sets a result variable names it.
    EXPECT_NE(page.find("<h2 id=\"ftpdownload\">ftpdownload</h2>"), std::string::npos);
    EXPECT_NE(page.find("<code>ftpresult</code>"), std::string::npos);
}

// The script generator's page describes every field and code of a model file, and its example model
// is one the generator takes.
TEST(HelpPages, TheScriptGeneratorPageDescribesTheWholeModel) {
    if (help_dir().empty()) GTEST_SKIP() << "TARVO_HELP_DIR is not set";
    const std::string page = read_file(help_dir() + "/mervask/script_generator.html");
    for (const std::string& name : scriptgen::model_field_names())
        EXPECT_NE(page.find("<code>" + name + "</code>"), std::string::npos) << name;
    for (const std::string& name : scriptgen::model_code_names())
        EXPECT_NE(page.find("<code>" + name + "</code>"), std::string::npos) << name;
    const std::vector<std::string> models = blocks(page, "");
    ASSERT_EQ(models.size(), 2u);  // the command line, the example model
    scriptgen::ScriptModel model;
    std::string error;
    ASSERT_TRUE(scriptgen::model_from_json(models[1], model, &error)) << error;
    const scriptgen::GenResult script = scriptgen::gen_render(model);
    EXPECT_TRUE(script.ok) << script.error;
}

TEST(HelpPages, EveryAutomationMemberHasItsRow) {
    if (help_dir().empty()) GTEST_SKIP() << "TARVO_HELP_DIR is not set";
    const std::string page = read_file(help_dir() + "/mervask/automation.html");
    for (const com::InterfaceInfo* info :
         {&tarvo::AUTOMATION_INTERFACE, &tarvo::LIST_ITEMS_INTERFACE, &tarvo::LIST_ITEM_INTERFACE})
        for (std::size_t i = 0; i < info->count; ++i)
            EXPECT_NE(page.find("<tr><td><code>" + std::string(info->members[i].name) + "</code>"), std::string::npos)
                << info->members[i].name;
}

TEST(HelpPages, ThePagesTheButtonsAndContentsOpenAreThere) {
    if (help_dir().empty()) GTEST_SKIP() << "TARVO_HELP_DIR is not set";
    for (const char* page :
         {"index_frames.html", "help.css", "ftpscript/index_frames.html", "ftpscript/contents.html",
          "ftpscript/language.html", "ftpscript/tarvoftp.html", "mervask/index_frames.html", "mervask/contents.html",
          "mervask/service.html", "mervask/control_panel.html", "mervask/automation_intro.html",
          "mervask/script_generator.html"})
        EXPECT_TRUE(file_exists(help_dir() + "/" + page)) << page;
}

}  // namespace
