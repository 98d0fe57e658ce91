/*
 * Compiles patterns into a matcher and checks groups, stepping through matches, and template
 * replacement against expected text. A matcher has to be compiled first; rx_match then finds the
 * first match and rx_next moves on to later ones, while rx_replace takes the compiled matcher and
 * the subject directly. Compile returns 0 for success and 1 for a bad pattern, and replace returns
 * 1 when its output was cut. Flags can outlast a compile, so the replace helper uses a fresh
 * matcher for each call.
 */
#include "base/regex_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace engine;

namespace {

std::string replace(const char* pattern, const char* options, const std::string& subject, const char* templ,
                    size_t capacity = 1000, int* result = nullptr) {
    RegexMatcher m;
    std::string error;
    // EXPECT is needed here because the ASSERT macros return without a value and so work only in
    // void functions.
    EXPECT_EQ(rx_compile(pattern, options, &error, m), 0) << error;
    std::string out;
    int rc = rx_replace(capacity, out, m, subject, templ);
    if (result != nullptr) *result = rc;
    return out;
}

TEST(Regex, CompileErrorNamesTheOffset) {
    RegexMatcher m;
    std::string error;
    EXPECT_EQ(rx_compile("ab(cd", "", &error, m), 1);
    // Only the prefix is compared, leaving the reason that follows it open. Offset 5 is the length
    // of "ab(cd", the point where the closing parenthesis is found missing.
    EXPECT_EQ(error.rfind("Regular expression error at character 5: ", 0), 0u) << error;
    EXPECT_FALSE(m.compiled());
    EXPECT_EQ(rx_compile("[z-a]", "", nullptr, m), 1);  // no error text wanted
}

TEST(Regex, CaselessOptionAndGroups) {
    RegexMatcher m;
    ASSERT_EQ(rx_compile("(\\w+)@(\\w+)", "", nullptr, m), 0);
    std::string subject = "mail USER@Host now";
    ASSERT_TRUE(rx_match(m, subject));
    // The count includes the whole match as group 0, so two groups give 3.
    EXPECT_EQ(m.match_count(), 3);
    EXPECT_EQ(m.group(1), "USER");
    EXPECT_EQ(m.group(2), "Host");

    ASSERT_EQ(rx_compile("user", "", nullptr, m), 0);
    EXPECT_FALSE(rx_match(m, subject));
    ASSERT_EQ(rx_compile("user", "i", nullptr, m), 0);
    EXPECT_TRUE(rx_match(m, subject));
    EXPECT_FALSE(m.global());
}

// Compiling without "g" does not clear a global flag set earlier on the same matcher. Code that
// needs a single replacement must therefore not reuse a matcher once compiled with "g".
TEST(Regex, GlobalFlagSurvivesALaterCompile) {
    RegexMatcher m;
    ASSERT_EQ(rx_compile("a", "g", nullptr, m), 0);
    ASSERT_EQ(rx_compile("b", "", nullptr, m), 0);
    EXPECT_TRUE(m.global());
}

TEST(Regex, ReplaceTable) {
    struct Case {
        const char* pattern;
        const char* options;
        const char* subject;
        const char* templ;
        const char* expected;
    } cases[] = {
        {"[0-9]+", "g", "a1b22c333", "<$0>", "a<1>b<22>c<333>"},
        {"[0-9]+", "", "a1b22c333", "<$0>", "a<1>b22c333"},
        {"x", "g", "abc", "-", "abc"},                  // no match: the subject unchanged
        {"(a)(b)?", "", "ac", "[$1|$2|$3]", "[a||]c"},  // unset group and group beyond the count
        {"b", "", "abc", "$$", "abbc"},                 // "$" + other char: whole match, twice
        {"b", "", "abc", "$x", "abxc"},
        {"b", "", "abc", "x$", "axbc"},                 // "$" at the end: whole match
        {"(b)", "", "abc", "$00000001", "abc"},         // eight digits: group 1
        {"(b)", "", "abc", "$000000012", "ab2c"},       // the ninth digit is literal
        {"X*", "g", "abc", "-", "-a-b-c-"},             // empty matches between every byte
        {"a*", "g", "baaac", "<$0>", "<>b<aaa><>c<>"},  // empty match after a non-empty one
        {"C", "gi", "abcabc", "#", "ab#ab#"},
        {"(\\d+)-(\\d+)", "g", "1-2 30-40", "$2-$1", "2-1 40-30"},
    };
    // For "a*" on "baaac" the matches are empty at 0, "aaa" at 1, empty at 4 before the "c", and
    // empty at the end, with the unmatched "b" and "c" copied between them.
    for (const auto& c : cases) {
        EXPECT_EQ(replace(c.pattern, c.options, c.subject, c.templ), c.expected)
            << "/" << c.pattern << "/" << c.options << " on '" << c.subject << "' with '" << c.templ << "'";
    }
}

TEST(Regex, ReplaceCutsAtCapacity) {
    int rc = -1;
    // Capacity 5 leaves room for four characters, so the output stops after "a<1>" and the result
    // reports the cut.
    EXPECT_EQ(replace("[0-9]+", "g", "a1b22c333", "<$0>", 5, &rc), "a<1>");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(replace("[0-9]+", "g", "a1", "<$0>", 5, &rc), "a<1>");
    EXPECT_EQ(rc, 0);  // exactly capacity - 1 characters fit
}

TEST(Regex, NextWalksEveryMatchIncludingEmptyOnes) {
    RegexMatcher m;
    ASSERT_EQ(rx_compile("\\d*", "g", nullptr, m), 0);
    std::string subject = "12a3";
    std::string seen;
    // rx_match already holds the first match, so the loop reads group 0 before it asks for the
    // next one. On "12a3" that gives "12", an empty match before "a", "3", and an empty match at
    // the end.
    if (rx_match(m, subject)) {
        do {
            seen.append("[").append(m.group(0)).append("]");
        } while (rx_next(m) == 1);
    }
    EXPECT_EQ(seen, "[12][][3][]");
}

// The nested repeats can divide 64 letters in 2^63 ways, and the final "!" makes each of them
// fail. The caller sees a plain false, the same as for an ordinary mismatch.
TEST(Regex, RunawayPatternFailsInsteadOfHanging) {
    RegexMatcher m;
    ASSERT_EQ(rx_compile("(a+)+$", "", nullptr, m), 0);
    std::string subject(64, 'a');
    subject += "!";
    EXPECT_FALSE(rx_match(m, subject));
}

TEST(Regex, MovedMatcherKeepsItsPatternAndFreeEmptiesIt) {
    RegexMatcher a;
    ASSERT_EQ(rx_compile("b+", "g", nullptr, a), 0);
    RegexMatcher b = std::move(a);
    EXPECT_FALSE(a.compiled());
    std::string out;
    EXPECT_EQ(rx_replace(100, out, b, "abbc", "-"), 0);
    // "bb" is one match of "b+", hence a single dash.
    EXPECT_EQ(out, "a-c");
    rx_free(b);
    EXPECT_FALSE(b.compiled());
    // Matching with a freed matcher returns false, so callers get the same answer as for no match.
    EXPECT_FALSE(rx_match(b, "abbc"));
}

}  // namespace
