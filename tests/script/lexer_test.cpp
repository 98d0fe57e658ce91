// Reader and tokenizer: line rules, character classes, keywords and every token kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/lexer.h"
#include "support/temp_dir.h"

using namespace script;

namespace {

// What one lex_next_token call gave, together with the reader's line after that call. A string
// that runs over two lines therefore carries the number of the second line.
struct Lexed {
    int result;
    int kind;
    std::string text;
    int line;
    bool operator==(const Lexed& o) const {
        return result == o.result && kind == o.kind && text == o.text && line == o.line;
    }
};

// gtest finds this by the type's namespace, so it has to stay beside Lexed. Without it a failed
// comparison would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Lexed& l) {
    return os << "{" << l.result << ", " << l.kind << ", \"" << l.text << "\", line " << l.line << "}";
}

// Every token of a text, up to and including the first end-of-input (or open string) result.
std::vector<Lexed> lex_all(ScriptReader& reader, ScriptLexer* with = nullptr) {
    ScriptLexer own;
    // A lexer passed in keeps the tokens already appended to it; otherwise a new one is used.
    // Either way it gets only the reader's address, so the reader must outlive the calls.
    ScriptLexer& lx = with ? *with : own;
    lx.reader = &reader;
    std::vector<Lexed> out;
    // The cap turns a lexer that never reaches the end into a failed comparison instead of a test
    // that hangs.
    for (int guard = 0; guard < 100000; ++guard) {
        ScriptToken t;
        int r = lex_next_token(lx, t);
        // Stored before the end is tested, so the last entry is the end result and callers can
        // look at back(). Results for invalid or unknown input don't stop the loop, which shows
        // how the lexer goes on after them.
        out.push_back({r, t.kind, t.text, reader.line_number});
        if (r == LEX_END || r == LEX_OPEN_STRING) break;
    }
    return out;
}

std::vector<Lexed> lex_text(const std::string& text) {
    ScriptReader reader;
    script_reader_set_text(reader, text);
    return lex_all(reader);
}

// The lines the reader delivers, without their appended newline.
std::vector<std::string> read_lines(ScriptReader& reader) {
    std::vector<std::string> lines;
    // Lower than the first line number, 1, so the first character opens an entry and lines.back()
    // never meets an empty vector.
    int last_line = 0;
    for (int c = script_reader_next_char(reader); c != SCRIPT_END_OF_INPUT; c = script_reader_next_char(reader)) {
        // Entries follow the reader's line number and not the newline characters, so a piece of a
        // cut line gets an entry of its own.
        if (reader.line_number != last_line) {
            lines.emplace_back();
            last_line = reader.line_number;
        }
        if (c != '\n') lines.back().push_back(static_cast<char>(c));
    }
    return lines;
}

}  // namespace

TEST(ScriptKeywords, IdsAreFixedAndLookupIsExactAndCaseSensitive) {
    EXPECT_EQ(SCRIPT_KEYWORD_COUNT, 188);
    for (int i = 0; i < SCRIPT_KEYWORD_COUNT; ++i) {
        // The ids run without gaps from 13 to 200, that is 13 + 187. The other tests use the plain
        // numbers, so a keyword put in the middle would shift each id after it.
        EXPECT_EQ(SCRIPT_KEYWORDS[i].id, 13 + i);
        EXPECT_EQ(script_keyword_id(SCRIPT_KEYWORDS[i].word), 13 + i) << SCRIPT_KEYWORDS[i].word;
    }
    struct {
        const char* word;
        int id;
    } const cases[] = {{"ftpconnect", 187},
                       {"FtpConnect", 0},
                       {"ne", 69},
                       {"eq", 55},
                       {"ftpdownload", 200},
                       {"ftpdownloadv", 174},
                       {"disablesizecheck", 104},
                       {"none", 96},
                       {"<=", 65},
                       {"=", 0},
                       {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(script_keyword_id(c.word), c.id) << c.word;
    EXPECT_EQ(script_word_of(187), "ftpconnect");
    // 94 lies inside the range of ids and 201 just past its end; both read as "unknown".
    EXPECT_EQ(script_word_of(94), "unknown");
    EXPECT_EQ(script_word_of(201), "unknown");
}

TEST(ScriptLexer, TokenKindsTable) {
    struct Case {
        const char* input;
        // The first number is the result: 1 for a token, 2 for the end of input, 3 for a number
        // with too many digits, 5 for characters that fit no token. The second is the token's
        // kind.
        std::vector<std::pair<int, int>> results_kinds;  // ending with the end of input
    };
    // Ten digits are a number and eleven are refused, yet lexing goes on with the x behind them.
    // Operator characters are taken as one run, so "=<" and "!==" are single unknown words and not
    // two operators. The three characters of "%&*" also give one result together.
    const Case cases[] = {
        {"ftpconnect", {{1, 187}, {2, 0}}},
        {"FTPCONNECT", {{1, TOK_IDENT}, {2, 0}}},
        {"@a_very_long_list_name_indeed $item_name_longer_than_16 ~x", {{1, 3}, {1, 4}, {1, 5}, {2, 0}}},
        {"_word a@b~c", {{1, TOK_IDENT}, {1, TOK_IDENT}, {2, 0}}},
        {"1234567890", {{1, TOK_NUMBER}, {2, 0}}},
        {"12345678901 x", {{3, 0}, {1, TOK_IDENT}, {2, 0}}},
        {"10abc", {{1, TOK_NUMBER}, {1, TOK_IDENT}, {2, 0}}},
        {"-5", {{5, TOK_UNKNOWN}, {1, TOK_NUMBER}, {2, 0}}},
        {"< > == != <= >= = ! =< !==",
         {{1, 64},
          {1, 62},
          {1, 60},
          {1, 61},
          {1, 65},
          {1, 63},
          {1, TOK_IDENT},
          {1, TOK_IDENT},
          {1, TOK_IDENT},
          {1, TOK_IDENT},
          {2, 0}}},
        {"( ) . , ;", {{1, 8}, {1, 9}, {1, 10}, {1, 11}, {1, 12}, {2, 0}}},
        {"$f.name", {{1, 4}, {1, 10}, {1, 80}, {2, 0}}},
        {"%&*", {{5, TOK_UNKNOWN}, {2, 0}}},
        {"", {{2, 0}}},
        {"   # only a comment", {{2, 0}}},
    };
    for (const auto& c : cases) {
        auto got = lex_text(c.input);
        // Has to stop the test here, as the loop below indexes the expected list by the position
        // of each token found.
        ASSERT_EQ(got.size(), c.results_kinds.size()) << c.input;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].result, c.results_kinds[i].first) << c.input << " token " << i;
            // For results 2 and 3 the kind in the table is only a filler and isn't compared.
            if (got[i].result == 1 || got[i].result == 5) {
                EXPECT_EQ(got[i].kind, c.results_kinds[i].second) << c.input << " token " << i;
            }
        }
    }
}

TEST(ScriptLexer, NumberValuesClassesAndPunctuation) {
    ScriptReader reader;
    script_reader_set_text(reader, "4294967296 0007 ;");
    ScriptLexer lx;
    lx.reader = &reader;
    // The same token is passed to each call, so the lexer must replace the text and not add to it.
    ScriptToken t;
    ASSERT_EQ(lex_next_token(lx, t), 1);
    EXPECT_EQ(t.number, 4294967296LL);  // ten digits fit exactly; no 32-bit wrap
    EXPECT_EQ(t.cls, TC_NUMBER);
    ASSERT_EQ(lex_next_token(lx, t), 1);
    // Leading zeros don't make the number octal or change its value, while the text keeps them.
    EXPECT_EQ(t.number, 7);
    EXPECT_EQ(t.text, "0007");
    ASSERT_EQ(lex_next_token(lx, t), 1);
    EXPECT_EQ(t.cls, TC_PUNCT);
    EXPECT_EQ(t.first_char, ';');
}

TEST(ScriptLexer, StringEscapesLineEndsAndOpenStrings) {
    // a\"b inside quotes: opening quote, a, quote, b, closing quote.
    EXPECT_EQ(lex_text(R"("a\"b")")[0], (Lexed{1, TOK_STRING, "\"a\"b\"", 1}));
    // Windows paths keep single backslashes; two in a row give one.
    EXPECT_EQ(lex_text(R"("C:\dir\x" "\\srv\\share")")[0].text, R"("C:\dir\x")");
    // Only a doubled backslash shrinks: the leading pair and the one before "share" each become
    // one.
    EXPECT_EQ(lex_text(R"("C:\dir\x" "\\srv\\share")")[1].text, R"("\srv\share")");
    // A string may run over lines; the line end reads as a blank.
    auto multi = lex_text("\"first\nsecond\" x");
    EXPECT_EQ(multi[0].text, "\"first second\"");
    EXPECT_EQ(multi[1], (Lexed{1, TOK_IDENT, "x", 2}));
    // Never closed: end of input inside a string.
    EXPECT_EQ(lex_text("print \"never closed\n;\n").back().result, LEX_OPEN_STRING);
    // The last backslash has nothing after it to escape, and the string still counts as open.
    EXPECT_EQ(lex_text("\"trailing backslash\\").back().result, LEX_OPEN_STRING);
    // '#' inside a string is text; after a statement it starts a comment.
    auto hashes = lex_text("print \"#1\"; # comment ;\nx");
    // Five results: print, the string, the semicolon, x and the end. The semicolon inside the
    // comment gives none.
    ASSERT_EQ(hashes.size(), 5u);
    EXPECT_EQ(hashes[1].text, "\"#1\"");
    EXPECT_EQ(hashes[3], (Lexed{1, TOK_IDENT, "x", 2}));
}

TEST(ScriptLexer, HighBytesAreKeptInStringsAndBreakWordsOutside) {
    // The literal is split before "cd" because a hex escape takes in each hex digit that follows,
    // and c and d are hex digits. The name mixes a UTF-8 pair with single high bytes, and both
    // must come through unchanged.
    auto got = lex_text(
        "setvar ~n, \"caf\xC3\xA9 \xE9t\xE9.txt\"; ab\xE9"
        "cd");
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(got[3].text, "\"caf\xC3\xA9 \xE9t\xE9.txt\"");
    EXPECT_EQ(got[5].text, "ab");
    EXPECT_EQ(got[6].text, "cd");
}

TEST(ScriptLexer, DelEndsTheInputEverywhere) {
    auto got = lex_text("print\x7F;\nsetvar");
    // Only print and the end are left: DEL drops the semicolon behind it and the whole next line
    // as well.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, 106);
    EXPECT_EQ(got[1].result, LEX_END);
    // Inside quotes DEL comes before the closing quote, so the string stays open. In a comment it
    // ends the input, and the x on the next line is never seen.
    EXPECT_EQ(lex_text("\"abc\x7F\"").back().result, LEX_OPEN_STRING);
    EXPECT_EQ(lex_text("# c\x7F\nx").back().result, LEX_END);
    EXPECT_EQ(lex_text("# c\x7F\nx").size(), 1u);
}

TEST(ScriptLexer, ContinuationJoinsLinesAndCommentsSwallowTheNextLine) {
    auto joined = lex_text("print \\\n\"a\";");
    ASSERT_EQ(joined.size(), 4u);
    EXPECT_EQ(joined[1], (Lexed{1, TOK_STRING, "\"a\"", 2}));
    // "ab\" then "cd": the backslash becomes a blank, so two words.
    auto split = lex_text("ab\\\ncd");
    EXPECT_EQ(split[0].text, "ab");
    EXPECT_EQ(split[1].text, "cd");
    // A comment line ending in a backslash has no newline: it swallows the next line.
    auto swallowed = lex_text("# note \\\nprint;\nx");
    // The whole of "print;" went with the comment, and x still has its true line, 3.
    ASSERT_EQ(swallowed.size(), 2u);
    EXPECT_EQ(swallowed[0], (Lexed{1, TOK_IDENT, "x", 3}));
}

TEST(ScriptLexer, PushbackTokensComeFirstInOrder) {
    ScriptReader reader;
    script_reader_set_text(reader, "print;");
    ScriptLexer lx;
    lex_init(lx);
    for (const char* word : {"setvar", "enablepasv"}) {
        // The new token is filled through the reference before the next one is appended.
        ScriptToken& t = lex_token_append(lx);
        EXPECT_EQ(t.kind, 0);
        t.kind = script_keyword_id(word);
        t.cls = TC_TEXT;
        t.text = word;
    }
    auto got = lex_all(reader, &lx);
    // The two appended tokens, then print, the semicolon and the end from the text.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].text, "setvar");
    EXPECT_EQ(got[0].line, 0);  // nothing of the file read yet
    EXPECT_EQ(got[1].text, "enablepasv");
    EXPECT_EQ(got[2].text, "print");
}

TEST(ScriptReader, LineEndsAndLineNumbers) {
    ScriptReader reader;
    // CR LF and LF CR are one line end each, and so is a lone CR or LF. CR CR and LF LF are two,
    // which gives the empty lines after "e" and "f". A NUL hides the rest of its line, so only "g"
    // is left of that one.
    static const char text[] = "a\r\nb\n\rc\rd\ne\r\rf\n\ng\0hidden\nlast";
    // The length is given because a plain C string would stop at the NUL inside. The minus one
    // drops the literal's own closing NUL.
    script_reader_set_text(reader, std::string(text, sizeof text - 1));
    EXPECT_EQ(read_lines(reader), (std::vector<std::string>{"a", "b", "c", "d", "e", "", "f", "", "g", "last"}));
    EXPECT_EQ(reader.line_number, 10);
    EXPECT_EQ(script_reader_next_char(reader), SCRIPT_END_OF_INPUT);  // and again
}

TEST(ScriptReader, LongLinesAreCutInto8191BytePieces) {
    ScriptReader reader;
    script_reader_set_text(reader, std::string(20000, 'x') + "\nz");
    auto lines = read_lines(reader);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].size(), 8191u);
    EXPECT_EQ(lines[1].size(), 8191u);
    EXPECT_EQ(lines[2].size(), 3618u);
    EXPECT_EQ(lines[3], "z");
}

TEST(ScriptReader, TwoByteLineEndAcrossTheReadBoundaryOfAFile) {
    testsupport::TempDir dir;
    // CR is the 8192nd byte, LF the 8193rd: one line end, not two.
    std::string content = std::string(8191, 'x') + "\r\ny\n\rz";
    testsupport::write_file(dir / "s.fscr", content);
    ScriptReader reader;
    ASSERT_EQ(script_reader_open(reader, dir / "s.fscr"), 0);
    auto lines = read_lines(reader);
    // Taking the CR and the LF as two line ends would add an empty line and make this four. LF CR
    // between y and z is one line end as well.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(8191, 'x'));
    EXPECT_EQ(lines[1], "y");
    EXPECT_EQ(lines[2], "z");
    script_reader_close(reader);
    // The same reader is used again after its close, and a failed open is reported by the return
    // value.
    EXPECT_EQ(script_reader_open(reader, dir / "missing.fscr"), -1);
    EXPECT_EQ(script_reader_open(reader, dir.path()), -1);  // a folder is not an empty script
}

TEST(ScriptLexer, OverlongTokensAreRefusedNotCut) {
    // A string running over many lines, longer than any token may be.
    std::string big = "print \"";
    // 3000 lines of 11 characters make a string of 33,000.
    for (int i = 0; i < 3000; ++i) big += "abcdefghij\n";
    big += "\"; print \"ok\";";
    auto got = lex_text(big);
    ASSERT_GE(got.size(), 4u);
    // The string is read up to its closing quote and gives one invalid result. The semicolon,
    // print and "ok" then follow as results 2, 3 and 4.
    EXPECT_EQ(got[1].result, LEX_INVALID);
    EXPECT_EQ(got[4].text, "\"ok\"");
}
