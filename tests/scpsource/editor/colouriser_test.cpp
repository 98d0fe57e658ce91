// The colouriser: every token class, tokens at line ends, and colouring in pieces.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scpsource/editor/colouriser.h"

using namespace editor;

namespace {

using Runs = std::vector<std::pair<std::string, int>>;

// The text cut into runs of one style.
Runs runs_of(const std::string& text) {
    // One style per byte of text is the rule the cut rests on, since the loop below reads text and
    // styles with the same index.
    const std::vector<unsigned char> styles = colourise(text);
    EXPECT_EQ(styles.size(), text.size());
    Runs runs;
    for (size_t i = 0; i < text.size(); ++i) {
        // A run starts at the first byte and wherever the style changes, so neighbouring tokens of
        // one style melt into one run. In `"h", 21` the comma and the blank both have style 0 and
        // come out as the single run ", ".
        if (runs.empty() || runs.back().second != styles[i])
            runs.emplace_back(std::string(1, text[i]), styles[i]);
        else
            runs.back().first += text[i];
    }
    return runs;
}

}  // namespace

// The runs of a case, joined, give back its whole text, so plain stretches have to be listed too.
// They carry style 0: blanks, punctuation, a lone "=", "<>" and the two bytes of a non-ASCII
// letter.
TEST(Colouriser, TokenClasses) {
    struct Case {
        std::string text;
        Runs runs;
    };
    // A dot takes the member style only together with a known member name of that kind: ".name"
    // counts after "$item" but not after "@files", where ".count" does. Otherwise dot and name
    // both drop to style 0, which is why ".foo;" is one run.
    const Case cases[] = {
        {"loop", {{"loop", ST_GRAMMAR}}},
        {"if x == 1",
         {{"if", ST_GRAMMAR}, {" ", 0}, {"x", ST_WORD}, {" ", 0}, {"==", ST_OPERATOR}, {" ", 0}, {"1", ST_NUMBER}}},
        {"a = b", {{"a", ST_WORD}, {" = ", 0}, {"b", ST_WORD}}},
        {"a <> b", {{"a", ST_WORD}, {" <> ", 0}, {"b", ST_WORD}}},
        {"!=<=", {{"!=<=", 0}}},  // one run of operator characters, not an operator
        {"ftpconnect \"h\", 21;",
         {{"ftpconnect", ST_COMMAND}, {" ", 0}, {"\"h\"", ST_DOUBLE_QUOTED}, {", ", 0}, {"21", ST_NUMBER}, {";", 0}}},
        {"ftpgetinfo mailget foo",
         {{"ftpgetinfo", ST_COMMAND}, {" ", 0}, {"mailget", ST_COMMAND}, {" ", 0}, {"foo", ST_WORD}}},
        {"bysize ftpresult none",
         {{"bysize", ST_CONSTANT}, {" ", 0}, {"ftpresult", ST_RESULT}, {" ", 0}, {"none", ST_GRAMMAR}}},
        {"$item.name", {{"$item", ST_ITEM}, {".name", ST_ITEM_MEMBER}}},
        {"$item.foo;", {{"$item", ST_ITEM}, {".foo;", 0}}},
        {"@files.count", {{"@files", ST_LIST}, {".count", ST_LIST_MEMBER}}},
        {"@files.name", {{"@files", ST_LIST}, {".name", 0}}},
        {"$it.absname", {{"$it", ST_ITEM}, {".absname", ST_ITEM_MEMBER}}},
        {"~var_1+", {{"~var_1", ST_TEXT_VARIABLE}, {"+", 0}}},
        {"12ab", {{"12", ST_NUMBER}, {"ab", ST_WORD}}},
        {"Loop _x", {{"Loop", ST_WORD}, {" ", 0}, {"_x", ST_WORD}}},  // case-sensitive
        {"'a\"b' \"c'd\"", {{"'a\"b'", ST_SINGLE_QUOTED}, {" ", 0}, {"\"c'd\"", ST_DOUBLE_QUOTED}}},
        {"\"a\\\"b\" x", {{"\"a\\\"b\"", ST_DOUBLE_QUOTED}, {" ", 0}, {"x", ST_WORD}}},  // escaped quote
        {"print 1; # done \"x",
         {{"print", ST_COMMAND}, {" ", 0}, {"1", ST_NUMBER}, {"; ", 0}, {"# done \"x", ST_COMMENT}}},
        {"caf\xc3\xa9", {{"caf", ST_WORD}, {"\xc3\xa9", 0}}},
    };
    // A failed case does not stop the loop; the text is printed to tell which one it was.
    for (const Case& c : cases) EXPECT_EQ(runs_of(c.text), c.runs) << c.text;
}

// An open comment or string takes its line end into its own style, and the next line starts
// afresh: in "# c\nloop" the newline is still comment and "loop" is grammar again. LF, CRLF and a
// lone CR all end a line.
TEST(Colouriser, NothingCrossesALineEnd) {
    struct Case {
        std::string text;
        Runs runs;
    };
    // A member has to follow its variable on the same line. After "$item\n" the dot is plain and
    // "name" is coloured as an ordinary word.
    const Case cases[] = {
        {"# c\nloop", {{"# c\n", ST_COMMENT}, {"loop", ST_GRAMMAR}}},
        {"\"open\nloop", {{"\"open\n", ST_DOUBLE_QUOTED}, {"loop", ST_GRAMMAR}}},
        {"'open\r\nif", {{"'open\r\n", ST_SINGLE_QUOTED}, {"if", ST_GRAMMAR}}},
        {"\"a\\\rif", {{"\"a\\\r", ST_DOUBLE_QUOTED}, {"if", ST_GRAMMAR}}},  // an escape ends with its line too
        {"$item\n.name", {{"$item", ST_ITEM}, {"\n.", 0}, {"name", ST_WORD}}},
        {"lo\nop", {{"lo", ST_WORD}, {"\n", 0}, {"op", ST_WORD}}},
    };
    for (const Case& c : cases) EXPECT_EQ(runs_of(c.text), c.runs) << c.text;

    // A very long word has to stay one token, neither cut nor split at some inner limit.
    const std::string long_word(5000, 'f');
    EXPECT_EQ(runs_of(long_word), (Runs{{long_word, ST_WORD}}));
}

// No state may pass from one line to the next: the styles of a tail coloured on its own must equal
// the same stretch of the whole text. Colouring can then resume at any line start without looking
// back.
TEST(Colouriser, ColouringFromAnyLineStartGivesTheSameStyles) {
    // Holds all three kinds of line end, plus a double-quoted and a single-quoted string left open
    // at the end of their lines, where carried-over state would show at once.
    const std::string text =
        "# upload\r\nforeach $f in @files begin\n  print \"name: \", $f.name, \"\n"
        "  if $f.size >= 10 ~x == 'a\rend;\n@files.count 12ab\n";
    const std::vector<unsigned char> whole = colourise(text);
    // From 1 to size - 1, so neither piece is ever empty.
    for (size_t split = 1; split < text.size(); ++split) {
        const char prev = text[split - 1];
        // Cuts only at line starts: after LF, or after a CR that no LF follows. A CRLF is thus
        // never torn apart, and this text gives five cuts.
        if (!(prev == '\n' || (prev == '\r' && text[split] != '\n'))) continue;
        std::vector<unsigned char> pieces = colourise(std::string_view(text).substr(0, split));
        const std::vector<unsigned char> rest = colourise(std::string_view(text).substr(split));
        pieces.insert(pieces.end(), rest.begin(), rest.end());
        EXPECT_EQ(pieces, whole) << "split at " << split;
    }
}
