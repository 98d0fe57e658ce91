// Completion: the scans of the caret's line, the candidate lookup, the list text and what a
// request does.
#include <gtest/gtest.h>

#include "scpsource/editor/completion.h"
#include "scpsource/editor/vocabulary.h"

using namespace editor;

// Both scans look back from the end of the line, which stands for the caret. The prefix is the
// variable with its dot and what follows; the word is only the last stretch, and is empty after a
// dot or a blank.
TEST(Completion, ScansOfTheCaretLine) {
    struct Case {
        const char* line;
        const char* prefix;
        const char* word;
    };
    // A prefix needs "$" or "@", a name that is not empty and a single dot, so "$a.b.c", "item.na"
    // and "$.na" have none, though each still has a current word. The sign belongs to the word:
    // "a$b" gives "$b".
    const Case cases[] = {
        {"  $item.na", "$item.na", "na"},
        {"$item.", "$item.", ""},
        {"x = $it", "", "$it"},
        {"ftpco", "", "ftpco"},
        {"@files.count", "@files.count", "count"},
        {"$a.b.c", "", "c"},
        {"item.na", "", "na"},
        {"$.na", "", "na"},
        {"print ", "", ""},
        {"a$b", "", "$b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(member_prefix(c.line), c.prefix) << c.line;
        EXPECT_EQ(current_word(c.line), c.word) << c.line;
    }
    // The limit is 390 characters. A longer word gives an empty one, not a shortened one.
    EXPECT_EQ(current_word(std::string(391, 'a')), "");  // too long to be used
    EXPECT_EQ(current_word(std::string(390, 'a')).size(), 390u);
}

// The lookup gives the index of the first word that starts with the typed text, or -1. An empty
// text matches the very first word, "!=".
TEST(Completion, CandidateLookup) {
    const auto& words = completion_words(CK_WORDS);
    // "-" stands for no candidate, so that -1 is never used as an index.
    auto word_at = [&](const char* typed) {
        const int i = find_completion(words, typed);
        return i < 0 ? std::string("-") : words[static_cast<size_t>(i)];
    };
    EXPECT_EQ(word_at("ft"), "ftpcompress");
    EXPECT_EQ(word_at("ftpconnects"), "ftpconnectssh");
    EXPECT_EQ(word_at("waitsecs"), "waitsecs");
    EXPECT_EQ(word_at(""), "!=");
    EXPECT_EQ(word_at("zz"), "-");
    EXPECT_EQ(word_at("ftpx"), "-");
    EXPECT_EQ(find_completion({}, "a"), -1);
}

// Each word is followed by "?" and the number of its image: 1 for a command, 2 for a constant, 3
// for grammar words and operators, 4 for a result, 5 for a member.
TEST(Completion, ListTextCarriesImageTypes) {
    EXPECT_EQ(completion_list({"=", "bysize", "ftpconnect", "ftpresult", "loop"}, false),
              "=?3 bysize?2 ftpconnect?1 ftpresult?4 loop?3");
    EXPECT_EQ(completion_list_of(CK_ITEM_MEMBERS), "isfolder?5 modtime?5 name?5 pathname?5 size?5");
    EXPECT_EQ(completion_list_of(CK_LIST_MEMBERS), "count?5");
}

namespace {

using W = CompletionStep::What;

// A request's expected outcome: what it does, the list and typed length it shows, the text it
// inserts.
struct Case {
    // Only the fields that belong to the outcome are compared, so a row can leave the others at
    // their defaults.
    const char* line;
    W what;
    int kind = 0;
    size_t typed = 0;
    const char* insert = "";
};

void expect_step(const Case& c, const CompletionStep& step) {
    EXPECT_EQ(step.what, c.what) << c.line;
    if (c.what == W::SHOW) {
        EXPECT_EQ(step.kind, c.kind) << c.line;
        EXPECT_EQ(step.typed, c.typed) << c.line;
    }
    if (c.what == W::INSERT) {
        EXPECT_EQ(step.insert, c.insert) << c.line;
    }
}

}  // namespace

// The inserted text is just the missing rest: "waits" has one candidate, "waitsecs", and gets
// "ecs". The typed length counts from after the dot, hence 0 for "$item.".
TEST(Completion, CtrlSpaceCompletesAnOnlyCandidateElseShowsTheList) {
    const Case cases[] = {
        {"ftpconnects", W::SHOW, CK_WORDS, 11},  // four words start so
        {"waits", W::INSERT, 0, 0, "ecs"},
        {"waitsecs", W::SHOW, CK_WORDS, 8},  // nothing left to insert
        {"", W::SHOW, CK_WORDS, 0},
        {"  $item.", W::SHOW, CK_ITEM_MEMBERS, 0},
        {"$item.pa", W::INSERT, 0, 0, "thname"},
        {"@files.", W::INSERT, 0, 0, "count"},  // the only list member
        {"$it", W::NOTHING},
        {"qqq", W::NOTHING},
    };
    for (const Case& c : cases) expect_step(c, plan_completion(c.line, "", CK_WORDS, true));
}

// Here a single candidate is shown rather than inserted: "waits" and "@files." open a list where
// Ctrl+Space would complete them. The 2 is the least length of a plain word, so "f" does nothing,
// while a member list opens right after the dot.
TEST(Completion, AfterTypingOnlyMembersAndWordsOfTwoCharacters) {
    const Case cases[] = {
        {"ft", W::SHOW, CK_WORDS, 2},
        {"f", W::NOTHING},
        {"$item.", W::SHOW, CK_ITEM_MEMBERS, 0},
        {"@files.", W::SHOW, CK_LIST_MEMBERS, 0},
        {"$it", W::NOTHING},
        {"waits", W::SHOW, CK_WORDS, 5},
        {"$item.zz", W::NOTHING},
        {"x;", W::NOTHING},
    };
    for (const Case& c : cases) expect_step(c, plan_after_typing(c.line, 2));
}
