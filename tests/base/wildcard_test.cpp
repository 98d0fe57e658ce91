#include "base/wildcard.h"

#include <gtest/gtest.h>

#include <string>

using engine::wild_match;

namespace {

struct Case {
    const char* text;
    const char* pattern;
    bool match;
};

TEST(WildMatch, Table) {
    const Case cases[] = {
        // stars
        {"", "*", true},
        {"", "?", false},
        {"a", "a*", true},
        {"ab", "a*", true},
        {"b", "a*", false},
        {"abc", "*", true},
        {"abc", "a*c", true},
        {"abcbc", "*bc", true},
        {"abcb", "*bc", false},
        {"a.tmp.txt", "*.txt", true},
        {"a.txt.tmp", "*.txt", false},
        {"abc", "**c", true},
        {"", "", true},
        {"a", "", false},
        // question marks need a character
        {"ab", "a?", true},
        {"a", "a?", false},
        {"abc", "?b?", true},
        // sets
        {"b", "[abc]", true},
        {"d", "[abc]", false},
        {"x", "[a-z]", true},
        {"X", "[a-z]", false},
        {"ab", "[!a-c]b", false},
        {"db", "[!a-c]b", true},
        {"]", "[]]", true},
        {"]", "[]a]", true},
        {"a", "[]a]", true},
        {"b", "[]a]", false},
        {"]", "[!]]", false},
        {"a", "[!]]", true},
        {"-", "[a-]]", false},  // "-" then "]" forms the range a..] (']' < 'a', so empty)
        {"[", "[Z-]]", true},   // range Z..] holds '['
        {"a", "[a", false},     // ends inside a set
        {"a", "*[a", false},
        {"ab", "[ab][ab]", true},
        {"\xe9", "[\x80-\xff]", true},  // bytes above 127 are negative as signed bytes
        {"a", "[\x80-\xff]", false},
        {"a", "[\xff-a]", true},  // -1 .. 'a' includes 'a'
        // escapes
        {"*", "\\*", true},
        {"a", "\\*", false},
        {"a*", "a\\*", true},
        {"?", "\\?", true},
        {"x", "\\?", false},
        {"a", "a\\", false},  // pattern ends with a lone backslash
        {"[", "\\[", true},
        // case-sensitive
        {"ABC", "abc", false},
        {"ABC", "A?C", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wild_match(c.text, c.pattern), c.match) << "text '" << c.text << "' pattern '" << c.pattern << "'";
    }
}

// A pattern with many stars against a long name that almost matches: recursive matching
// would try every split; this must answer at once.
TEST(WildMatch, ManyStarsAgainstLongNameDoNotBacktrackExponentially) {
    std::string text(5000, 'a');
    EXPECT_FALSE(wild_match(text, "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(wild_match(text + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST(WildMatch, TextWithNulAndHighBytesIsComparedWhole) {
    std::string text("a\0b", 3);
    EXPECT_TRUE(wild_match(text, std::string("a\0b", 3)));
    EXPECT_TRUE(wild_match(text, "a?b"));
    EXPECT_FALSE(wild_match(text, "a"));
    EXPECT_TRUE(wild_match("caf\xc3\xa9.txt", "caf??.txt"));
}

}  // namespace
