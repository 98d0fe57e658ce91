// The help pages the build writes: every command of the interpreter's table has its section in the
// manual with an example, every member of the automation library's tables its row, and every page
// that a Help button or a contents list opens is there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "comsource/member_table.h"
#include "script/keywords.h"
#include "support/temp_dir.h"

using testsupport::file_exists;
using testsupport::read_file;

namespace {

std::string help_dir() {
    const char* dir = getenv("TARVO_HELP_DIR");
    return dir ? dir : "";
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
    // A command that sets a result variable names it.
    EXPECT_NE(page.find("<h2 id=\"ftpdownload\">ftpdownload</h2>"), std::string::npos);
    EXPECT_NE(page.find("<code>ftpresult</code>"), std::string::npos);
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
          "mervask/service.html", "mervask/control_panel.html", "mervask/automation_intro.html"})
        EXPECT_TRUE(file_exists(help_dir() + "/" + page)) << page;
}

}  // namespace
