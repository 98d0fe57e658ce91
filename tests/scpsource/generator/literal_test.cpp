// The literal emitters of the three languages and the rule item lists: every value must come back
// out of the language exactly as it went in, whatever quotes, backslashes or characters it holds.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "kit/csharp_fake.h"
#include "kit/tool_process.h"
#include "support/temp_dir.h"
#include "kit/fscr_check.h"
#include "kit/vbs_check.h"
#include "scpsource/generator/rule_items.h"
#include "scpsource/generator/script_literal.h"
#include "scpsource/generator/script_model.h"
#include "script/parser.h"

using namespace scriptgen;
using scriptgen_test::VbsWalk;

namespace {

// Encodes the expected side of the C# round trip. The compiled program prints the base64 of the
// UTF-8 bytes, so the comparison stays in ASCII and does not depend on how a console writes
// characters such as an accented letter.
std::string base64(const std::string& text) { return engine::b64_encode(text); }

// One value with the exact source text each language must give for it, quotes and splices
// included. The value is a C string, so one holding a NUL byte cannot be listed here; the refusal
// test builds that one with an explicit length.
struct LiteralCase {
    const char* value;
    const char* script;
    const char* vbs;
    const char* cs;
};

// The script language and C# put a backslash before quotes and backslashes; VBScript doubles the
// quote and leaves backslashes alone. Tabs and characters outside ASCII pass raw in the script
// language and become UTF-16 units in the other two: U+1F600 less 0x10000 is 0xF600, which splits
// into 0xD83D (55357) and 0xDE00 (56832).
const LiteralCase CASES[] = {
    {"", "\"\"", "\"\"", "\"\""},
    {"plain", "\"plain\"", "\"plain\"", "\"plain\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \"\"hi\"\"\"", "\"say \\\"hi\\\"\""},
    {"C:\\temp\\new", "\"C:\\\\temp\\\\new\"", "\"C:\\temp\\new\"", "\"C:\\\\temp\\\\new\""},
    {"ends in \\", "\"ends in \\\\\"", "\"ends in \\\"", "\"ends in \\\\\""},
    {"\\d+\\.csv", "\"\\\\d+\\\\.csv\"", "\"\\d+\\.csv\"", "\"\\\\d+\\\\.csv\""},
    {"#; not a comment", "\"#; not a comment\"", "\"#; not a comment\"", "\"#; not a comment\""},
    {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "\"caf\" & ChrW(233)", "\"caf\\u00E9\""},
    {"\xf0\x9f\x98\x80!", "\"\xf0\x9f\x98\x80!\"", "ChrW(55357) & ChrW(56832) & \"!\"", "\"\\uD83D\\uDE00!\""},
    {"tab\there", "\"tab\there\"", "\"tab\" & ChrW(9) & \"here\"", "\"tab\\u0009here\""},
};

}  // namespace

TEST(Literal, EachLanguageQuotesEveryValueExactly) {
    for (const LiteralCase& c : CASES) {
        std::string out;
        // The same string takes all three results, so gen_literal has to replace its content, not
        // append to it. A refusal stops the test here, before a stale result is compared.
        ASSERT_TRUE(gen_literal(LANG_SCRIPT, c.value, out)) << c.value;
        EXPECT_EQ(out, c.script);
        ASSERT_TRUE(gen_literal(LANG_VBSCRIPT, c.value, out)) << c.value;
        EXPECT_EQ(out, c.vbs);
        ASSERT_TRUE(gen_literal(LANG_CSHARP, c.value, out)) << c.value;
        EXPECT_EQ(out, c.cs);
    }
}

TEST(Literal, TheInterpreterReadsEveryScriptLiteralBackUnchanged) {
    for (const LiteralCase& c : CASES) {
        std::string lit;
        ASSERT_TRUE(gen_literal(LANG_SCRIPT, c.value, lit));
        script::ScriptParse parse;
        ASSERT_EQ(script::script_parse_text("print " + lit + ";\r\n", parse), 0) << lit;
        // Guards the access to items[0] below. Exactly one statement also shows that a semicolon
        // or hash inside a value neither ended the statement nor began a comment.
        ASSERT_EQ(parse.program.statements.size(), 1u);
        const auto& arg = parse.program.statements.items[0]->args.at(0);
        // The symbol keeps its outer quotes but has its escapes resolved, so the raw value in
        // quotes is expected: C:\temp\new has single backslashes here although the literal doubled
        // them.
        EXPECT_EQ(arg.symbol->text, "\"" + std::string(c.value) + "\"") << lit;
    }
}

TEST(Literal, VbscriptAndCsharpLiteralsEvaluateToTheValue) {
    // The VBScript walker evaluates the ChrW splices; C# is compiled and run.
    std::string vbs = "Option Explicit\r\nDim x\r\n";
    std::string cs = "using System;\r\npublic class T {\r\n  public static void Main() {\r\n";
    for (const LiteralCase& c : CASES) {
        std::string v, s;
        ASSERT_TRUE(gen_literal(LANG_VBSCRIPT, c.value, v));
        ASSERT_TRUE(gen_literal(LANG_CSHARP, c.value, s));
        // One variable is assigned and echoed per case, which makes echoed[i] belong to CASES[i].
        vbs += "x = " + v + "\r\nWScript.Echo x\r\n";
        cs +=
            "    Console.WriteLine(System.Convert.ToBase64String(System.Text.Encoding.UTF8.GetBytes(" + s + ")));\r\n";
    }
    cs += "  }\r\n}\r\n";
    VbsWalk walk = scriptgen_test::vbs_walk(vbs);
    ASSERT_TRUE(walk.problems.empty()) << walk.problems[0];
    // Must be fatal: the loop below indexes the echoed lines by case number.
    ASSERT_EQ(walk.echoed.size(), std::size(CASES));
    for (size_t i = 0; i < std::size(CASES); ++i) EXPECT_EQ(walk.echoed[i], CASES[i].value);
    testsupport::TempDir dir;
    testsupport::write_file(dir / "t.cs", cs);
    auto built = scriptgen_test::run_tool({"mcs", "-nologo", "-out:" + (dir / "t.exe"), dir / "t.cs"});
    ASSERT_EQ(built.status, 0) << built.out;
    auto run = scriptgen_test::run_tool({"mono", dir / "t.exe"});
    ASSERT_EQ(run.status, 0) << run.out;
    std::string expected;
    // WriteLine ends a line with a bare newline under mono on Linux; the empty value therefore
    // contributes an empty line.
    for (const LiteralCase& c : CASES) expected += base64(c.value) + "\n";
    EXPECT_EQ(run.out, expected);
}

TEST(Literal, ValuesALanguageCannotHoldAreRefusedNeverCut) {
    std::string out = "unchanged", why;
    // The text set in out beforehand shows that a refusal leaves the caller's string untouched.
    for (const char* v : {"line\nbreak", "carriage\rreturn", "del\x7f"}) {
        EXPECT_FALSE(gen_literal(LANG_SCRIPT, v, out, &why)) << v;
        EXPECT_EQ(out, "unchanged");
        EXPECT_FALSE(why.empty());
    }
    // The length 8 (3 + 1 + 4) carries the NUL into the string. Without it the constructor would
    // stop at "nul", an acceptable value.
    EXPECT_FALSE(gen_literal(LANG_SCRIPT, std::string("nul\0byte", 8), out));
    // Line ends are fine in VBScript and C#, as characters.
    ASSERT_TRUE(gen_literal(LANG_VBSCRIPT, "a\nb", out));
    EXPECT_EQ(out, "\"a\" & ChrW(10) & \"b\"");
    ASSERT_TRUE(gen_literal(LANG_CSHARP, "a\nb", out));
    EXPECT_EQ(out, "\"a\\u000Ab\"");
    // Bytes that are not UTF-8 cannot become characters of VBScript or C#.
    EXPECT_FALSE(gen_literal(LANG_VBSCRIPT, "\xff", out, &why));
    // A lead byte whose continuation byte is absent; the case above is a byte that UTF-8 never
    // uses.
    EXPECT_FALSE(gen_literal(LANG_CSHARP, "\xc3", out, &why));
    EXPECT_FALSE(gen_literal(LANG_CSHARP, "\xed\xa0\x80", out, &why)) << "a surrogate written in UTF-8";
    // The script language passes bytes through as they are.
    ASSERT_TRUE(gen_literal(LANG_SCRIPT, "\xff", out));
    EXPECT_EQ(out, "\"\xff\"");
}

TEST(Literal, CommentTextsStayAsciiOutsideTheScriptLanguage) {
    EXPECT_EQ(gen_comment_text(LANG_SCRIPT, "caf\xc3\xa9"), "caf\xc3\xa9");
    // Two bytes of UTF-8 become one question mark, so the replacement goes by character. In the
    // next case a stray byte is replaced too, where gen_literal would refuse it.
    EXPECT_EQ(gen_comment_text(LANG_VBSCRIPT, "caf\xc3\xa9.vbs"), "caf?.vbs");
    EXPECT_EQ(gen_comment_text(LANG_CSHARP, "\xff.cs"), "?.cs");
}

TEST(RuleItems, TagsExpandAndTheItemListReadsBackAsTheAutomationObjectSplitsIt) {
    // RULE_BOTH yields a file entry and a folder entry, while the types 0 and 4 yield none: 1 + 1
    // + 2 + 0 + 0 + 1 gives the five entries asserted below.
    RuleList rules = {{"*.tmp", RULE_FILES}, {"cache", RULE_FOLDERS}, {"*.bak", RULE_BOTH},
                      {"skipped", 0},        {"skipped", 4},          {"my file,v2.txt", RULE_FILES}};
    auto entries = rule_entries(rules);
    ASSERT_EQ(entries.size(), 5u);
    std::string list = rule_item_string(entries);
    EXPECT_EQ(list, "file=*.tmp folder=cache  file=*.bak folder=*.bak  file=my file,v2.txt");
    std::string why;
    EXPECT_TRUE(rule_item_string_reads_back(entries, list, &why)) << why;
    EXPECT_EQ(rule_item_split(list), entries);
    EXPECT_EQ(rule_item_string(rule_entries({{"x", 0}})), "") << "only skipped rules: an empty list";
}

TEST(RuleItems, RulesThatWouldBeReadDifferentlyAreFound) {
    struct Case {
        const char* text;
        bool reads_back;
    };
    // Spaces and commas survive inside a name but are lost at its end. A file= or folder= within
    // the name starts a new item, in either letter case and even in the middle of a word, as in
    // xfile=y.
    const Case cases[] = {{"a b", true},       {"a, b", true},        {"x", true},
                          {"", false},         {"trailing ", false},  {"comma,", false},
                          {"a file=b", false}, {"a,FOLDER=b", false}, {"xfile=y", false}};
    for (const Case& c : cases) {
        auto entries = rule_entries({{c.text, RULE_FILES}});
        std::string why;
        EXPECT_EQ(rule_item_string_reads_back(entries, rule_item_string(entries), &why), c.reads_back)
            << "\"" << c.text << "\"";
    }
    // The splitter's own rules: text outside items is skipped, an empty name adds nothing, and an
    // item that another begins inside is dropped.
    EXPECT_EQ(rule_item_split("junk file=a.txt, folder=logs"),
              (std::vector<RuleEntry>{{RULE_FILES, "a.txt"}, {RULE_FOLDERS, "logs"}}));
    EXPECT_EQ(rule_item_split("file=, folder=x"), (std::vector<RuleEntry>{{RULE_FILES, ","}, {RULE_FOLDERS, "x"}}))
        << "the first character always belongs to the name";
    // No separator stands between abc and the next tag, so the first item is dropped whole instead
    // of giving a file named abc.
    EXPECT_EQ(rule_item_split("file=abcfolder=x"), (std::vector<RuleEntry>{{RULE_FOLDERS, "x"}}));
    EXPECT_EQ(rule_item_split("file=").size(), 0u);
}
