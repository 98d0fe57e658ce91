// Splitting task command lines into argument vectors, and quoting arguments so that they split
// back unchanged.
#include "taskstore/command_line.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Argv = std::vector<std::string>;

// The words quoted and joined by blanks, as a command line is written.
std::string joined(const Argv& argv) {
    std::string out;
    for (const std::string& a : argv) {
        // Testing out instead of an index works even when the first argument is empty, because
        // cmdline_quote turns that into two quotes.
        if (!out.empty()) out += ' ';
        out += taskstore::cmdline_quote(a);
    }
    return out;
}

// Backslashes are special only in front of a quote: each pair gives one backslash, and an odd one
// left over makes the quote literal. Three and a quote after the a give a\"b; four give two
// backslashes, and the quote opens a section that keeps its blank. A doubled quote inside a
// section stands for one quote and the section goes on, so a"b"" c d is a single argument.
TEST(CommandLine, SplitsByTheQuotingRules) {
    struct Case {
        const char* text;
        Argv argv;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a   b  ", {"a", "b"}},
        {"\"abc\" d e", {"abc", "d", "e"}},
        {"\"a b\"", {"a b"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"a\\\\b d\"e f\"g h", {"a\\\\b", "de fg", "h"}},
        {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
        {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
        {"a\"b\"\" c d", {"ab\" c d"}},
        {"\\\"a\\\"", {"\"a\""}},
        {"C:\\dir\\file.txt", {"C:\\dir\\file.txt"}},
        {"\"C:\\dir\\\\\" x", {"C:\\dir\\", "x"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"trailing\\", {"trailing\\"}},
        {"-set NAME=\"a b\" -script \"/srv/job one.fscr\"", {"-set", "NAME=a b", "-script", "/srv/job one.fscr"}},
        {"-set \"P=x\\\"y\"", {"-set", "P=x\"y"}},
        {"caf\xc3\xa9 \"\xe6\x97\xa5 \xe6\x9c\xac\"", {"caf\xc3\xa9", "\xe6\x97\xa5 \xe6\x9c\xac"}},
    };
    for (const Case& c : cases) EXPECT_EQ(taskstore::cmdline_to_argv(c.text), c.argv) << c.text;
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
    EXPECT_EQ(taskstore::cmdline_quote("plain"), "plain");
    EXPECT_EQ(taskstore::cmdline_quote(""), "\"\"");
    EXPECT_EQ(taskstore::cmdline_quote("a b"), "\"a b\"");
    EXPECT_EQ(taskstore::cmdline_quote("a\"b"), "\"a\\\"b\"");
    // Only the last backslash is doubled, as the closing quote follows it; the one before the
    // blank stays single.
    EXPECT_EQ(taskstore::cmdline_quote("dir\\ x\\"), "\"dir\\ x\\\\\"");
    EXPECT_EQ(taskstore::cmdline_quote("back\\slash"), "back\\slash");

    const Argv fixed = {"", " ", "\"", "\\", "\\\"", "a\\\\\"b", "-lead", "=", "x y\t\"z\"\\", "\xff\xfe"};
    EXPECT_EQ(taskstore::cmdline_to_argv(joined(fixed)), fixed);
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(7);
    // Mostly characters that matter to quoting, so that short words hit many combinations. The
    // last two bytes are drawn separately, which also yields broken UTF-8.
    const std::string alphabet = std::string("ab \t\"\\=-") + "\xc3\xa9";
    for (int round = 0; round < 2000; ++round) {
        Argv argv(rng() % 5);
        for (std::string& a : argv) {
            const std::size_t len = rng() % 8;
            for (std::size_t i = 0; i < len; ++i) a += alphabet[rng() % alphabet.size()];
        }
        EXPECT_EQ(taskstore::cmdline_to_argv(joined(argv)), argv);
    }
}

TEST(CommandLine, TheArgumentVectorOfATask) {
    taskstore::TaskDefinition def;
    def.program = "\"/opt/tarvo tools/tarvoftp\"";
    def.arguments = "-script \"/srv/jobs/nightly.fscr\" -set HOST=\"ftp.example.com\" -log \"/var/log/x y.log\"";
    Argv argv;
    ASSERT_EQ(taskstore::task_command_argv(def, argv), 0);
    EXPECT_EQ(argv, (Argv{"/opt/tarvo tools/tarvoftp", "-script", "/srv/jobs/nightly.fscr", "-set",
                          "HOST=ftp.example.com", "-log", "/var/log/x y.log"}));

    // Backslashes in the program's path come out as slashes, unlike those in arguments, which the
    // splitting cases above keep.
    def.program = "\\usr\\bin\\env";
    def.arguments = "";
    ASSERT_EQ(taskstore::task_command_argv(def, argv), 0);
    EXPECT_EQ(argv, (Argv{"/usr/bin/env"}));

    std::string error;
    // A quoted empty string counts as no program, just like blanks. argv still holds /usr/bin/env
    // on the first round, so the check for empty shows that a failed call clears it.
    for (const char* none : {"", "\"\"", "  "}) {
        def.program = none;
        EXPECT_EQ(taskstore::task_command_argv(def, argv, &error), 1) << none;
        EXPECT_TRUE(argv.empty());
        EXPECT_EQ(error, "the task names no program");
    }
}

}  // namespace
