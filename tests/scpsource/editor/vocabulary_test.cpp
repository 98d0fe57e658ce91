// The editor's word lists against the interpreter's keyword and command tables, and the call tips
// against the argument counts the parser accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "scpsource/editor/call_tips.h"
#include "scpsource/editor/vocabulary.h"
#include "script/command_table.h"
#include "script/keywords.h"

using namespace editor;

// A count of 0 would leave a keyword without colour, and a count of 2 would make its colour depend
// on which list is asked first.
TEST(Vocabulary, EveryInterpreterKeywordIsColouredByExactlyOneList) {
    for (int i = 0; i < script::SCRIPT_KEYWORD_COUNT; ++i) {
        const std::string_view word = script::SCRIPT_KEYWORDS[i].word;
        int lists = 0;
        for (int list = 0; list < WL_COUNT; ++list) lists += colour_list_has(list, word) ? 1 : 0;
        EXPECT_EQ(lists, 1) << word;
    }
    EXPECT_TRUE(colour_list_has(WL_COMMANDS, "ftpgetinfo"));  // read by the interpreter, not offered
    EXPECT_TRUE(colour_list_has(WL_COMMANDS, "endscript"));
    EXPECT_TRUE(colour_list_has(WL_GRAMMAR, "none"));
    EXPECT_TRUE(colour_list_has(WL_ITEM_MEMBERS, "absname"));
    // A lone "=" is offered by completion but is not in the operator list.
    EXPECT_FALSE(colour_list_has(WL_OPERATORS, "="));
}

TEST(Vocabulary, CompletionOffersKnownWordsInByteOrder) {
    const auto& words = completion_words(CK_WORDS);
    // Has to be changed along with the lists whenever a word is added to completion or taken out.
    EXPECT_EQ(words.size(), 168u);
    // The std::binary_search below is only valid on a sorted list.
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
    EXPECT_EQ(words.front(), "!=");  // operators before letters
    // script_keyword_id gives 0 for a word the interpreter does not know; "=" is let through
    // without asking it.
    for (const std::string& w : words)
        EXPECT_TRUE(w == "=" || script::script_keyword_id(w) != 0) << w << " is no word of the language";
    for (const char* hidden : {"strprint", "mailget", "syncallrun", "none"})
        EXPECT_FALSE(std::binary_search(words.begin(), words.end(), std::string(hidden))) << hidden;
    // Every word held back from completion is a statement word of the interpreter.
    EXPECT_EQ(colour_words(WL_COMMANDS).size() - completion_commands().size(), 13u);

    const auto& items = completion_words(CK_ITEM_MEMBERS);
    EXPECT_EQ(std::vector<std::string>(items.begin(), items.end()),
              (std::vector<std::string>{"isfolder", "modtime", "name", "pathname", "size"}));
    EXPECT_EQ(completion_words(CK_LIST_MEMBERS), std::vector<std::string>{"count"});

    EXPECT_EQ(completion_group("ftpconnect"), WG_COMMAND);
    EXPECT_EQ(completion_group("bysize"), WG_CONSTANT);
    EXPECT_EQ(completion_group("foreach"), WG_GRAMMAR);
    EXPECT_EQ(completion_group("="), WG_GRAMMAR);
    EXPECT_EQ(completion_group("ftpresult"), WG_RESULT);
}

namespace {

// The arguments named in a tip's pattern: before the "[" (required) and in all.
struct TipArgs {
    // For a pattern such as "cmd <a>, <b> [, <c>]" the required count is 2 and the full count is
    // 3.
    int required = 0;
    int all = 0;
    bool open_ended = false;
};
TipArgs tip_args(std::string_view tip) {
    TipArgs a;
    // Only the part before the first ";\n" is the pattern, so angle brackets in the summary are
    // not counted. Without that mark the whole tip is taken.
    const std::string_view pattern = tip.substr(0, tip.find(";\n"));
    bool optional = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Stays set up to the end of the pattern, as "]" does not reset it: every required
        // argument has to stand before the first "[".
        if (pattern[i] == '[') optional = true;
        if (pattern[i] != '<') continue;
        ++a.all;
        if (!optional) ++a.required;
        // Goes on after the argument's name, so that a character inside it is not taken for a
        // bracket of the pattern.
        i = pattern.find('>', i);
    }
    a.open_ended = pattern.find("...") != std::string_view::npos;
    return a;
}

}  // namespace

// Ties each tip to the parser by its two extremes: the call with only the required arguments and
// the call with all of them must both be accepted. Counts in between are not tried.
TEST(CallTips, EveryOfferedCommandHasATipThatTheParserAccepts) {
    for (const std::string& command : completion_commands()) {
        const auto tip = call_tip(command);
        ASSERT_TRUE(tip) << command;
        // Strictly longer, as the character right after the command is read below.
        ASSERT_GT(tip->size(), command.size());
        EXPECT_EQ(tip->substr(0, command.size()), command);
        // The command must end there, so a tip that belongs to a longer word with the same
        // beginning does not pass.
        EXPECT_TRUE((*tip)[command.size()] == ' ' || (*tip)[command.size()] == ';') << *tip;
        EXPECT_NE(tip->find(";\nSummary: "), std::string_view::npos) << command;
        EXPECT_LT(tip->size(), 392u) << command;
        const int id = script::script_keyword_id(command);
        const TipArgs args = tip_args(*tip);
        if (args.open_ended) continue;  // rule texts or values without end
        EXPECT_TRUE(script::script_arg_count_allowed(id, args.required)) << command << " with " << args.required;
        EXPECT_TRUE(script::script_arg_count_allowed(id, args.all)) << command << " with " << args.all;
    }
    // A word held back from completion has no tip, just like an unknown one.
    EXPECT_FALSE(call_tip("strprint"));
    EXPECT_FALSE(call_tip("foo"));
    // With no arguments the ";" follows the command directly, and both counts are 0.
    EXPECT_EQ(*call_tip("endscript"), "endscript;\nSummary: Stop execution of script");
}

// A tip appears only when exactly one blank follows a command. For "x; waitsecs " the word starts
// at 3 and is 8 long; a second blank, no blank at all, or a "$" or "~" before the name gives no
// tip.
TEST(CallTips, TheWordBeforeATypedBlank) {
    struct Case {
        const char* line;
        size_t start;  // npos: no tip
        size_t length;
    };
    constexpr size_t none = std::string_view::npos;
    const Case cases[] = {
        {"ftpconnect ", 0, 10}, {"  print ", 2, 5},        {"foo ", none, 0},  {"$print ", none, 0},
        {"~print ", none, 0},   {"ftpconnect  ", none, 0}, {"print", none, 0}, {"x; waitsecs ", 3, 8},
    };
    for (const Case& c : cases) {
        const auto at = call_tip_after_blank(c.line);
        if (c.start == none) {
            EXPECT_FALSE(at) << c.line;
            continue;
        }
        // Fatal, because the result is dereferenced in the next lines.
        ASSERT_TRUE(at) << c.line;
        EXPECT_EQ(at->word_start, c.start) << c.line;
        EXPECT_EQ(at->word_length, c.length) << c.line;
    }
}
