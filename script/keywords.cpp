/*
 * Holds the vocabulary of the script language and answers look-ups from word to id, from id to
 * word and from character to class. One table in id order is the source, and compile-time checks
 * prove its shape because the id look-ups index it directly. Word look-up goes through a copy
 * sorted by word, made on first use. The character table stands apart: the lexer classes
 * characters with it to find where a word ends, then asks for the id of the finished word.
 */
#include "script/keywords.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

namespace script {

// In id order; ids 13..200 each appear once (checked below, when the table is compiled).
constexpr ScriptKeyword SCRIPT_KEYWORDS[] = {
    {"remote", 13},
    {"local", 14},
    {"file", 15},
    {"folder", 16},
    {"ascii", 17},
    {"binary", 18},
    {"auto", 19},
    {"bysize", 20},
    {"bydate", 21},
    {"byname", 22},
    {"bycrc", 23},
    {"bymd5", 24},
    {"bysha1", 25},
    {"bynewerdate", 26},
    {"bylargersize", 27},
    {"ascending", 28},
    {"descending", 29},
    {"resume", 30},
    {"rename", 31},
    {"overwrite", 32},
    {"left", 33},
    {"right", 34},
    {"read", 35},
    {"write", 36},
    {"append", 37},
    {"includeall", 38},
    {"include", 39},
    {"exclude", 40},
    {"removeall", 41},
    {"remove", 42},
    {"preserve", 43},
    {"preserveall", 44},
    {"second", 45},
    {"minute", 46},
    {"hour", 47},
    {"day", 48},
    {"week", 49},
    {"month", 50},
    {"year", 51},
    {"incr", 52},
    {"decr", 53},
    {"skip", 54},
    {"eq", 55},
    {"gt", 56},
    {"ge", 57},
    {"lt", 58},
    {"le", 59},
    {"==", 60},
    {"!=", 61},
    {">", 62},
    {">=", 63},
    {"<", 64},
    {"<=", 65},
    {"and", 66},
    {"or", 67},
    {"not", 68},
    {"ne", 69},
    {"true", 70},
    {"false", 71},
    {"success", 72},
    {"mailresult", 73},
    {"fileresult", 74},
    {"syncresult", 75},
    {"backupresult", 76},
    {"compareresult", 77},
    {"pgpresult", 78},
    {"ftpresult", 79},
    {"name", 80},
    {"absname", 81},
    {"pathname", 82},
    {"size", 83},
    {"modtime", 84},
    {"count", 85},
    {"isfolder", 86},
    {"if", 87},
    {"in", 88},
    {"end", 89},
    {"loop", 90},
    {"else", 91},
    {"begin", 92},
    {"retry", 93},
    {"onerror", 94},
    {"while", 95},
    {"none", 96},
    {"foreach", 97},
    {"exitloop", 98},
    {"endscript", 99},
    {"enablepasv", 100},
    {"disablepasv", 101},
    {"setnlst", 102},
    {"unsetnlst", 103},
    {"disablesizecheck", 104},
    {"ftpdisconnect", 105},
    {"print", 106},
    {"strprint", 107},
    {"stringjoin", 108},
    {"gettimestamp", 109},
    {"getcompname", 110},
    {"getenvvar", 111},
    {"strlower", 112},
    {"stringlower", 113},
    {"strupper", 114},
    {"stringupper", 115},
    {"strslice", 116},
    {"stringslice", 117},
    {"setvar", 118},
    {"setprotectedvar", 119},
    {"increment", 120},
    {"decrement", 121},
    {"messagebox", 122},
    {"messageboxwarn", 123},
    {"mailcreate", 124},
    {"mailaddline", 125},
    {"mailaddfile", 126},
    {"mailattach", 127},
    {"mailsend", 128},
    {"mailsendssl", 129},
    {"mailsendtls", 130},
    {"mailget", 131},
    {"fileopen", 132},
    {"fileclose", 133},
    {"filereadline", 134},
    {"filewriteline", 135},
    {"pgparmoron", 136},
    {"pgparmoroff", 137},
    {"pgpsign", 138},
    {"pgpsignsrc", 139},
    {"pgpencrypt", 140},
    {"pgpdecrypt", 141},
    {"pgpimportpubkey", 142},
    {"pgpimportprivkey", 143},
    {"pgpexportpubkey", 144},
    {"pgpexportprivkey", 145},
    {"listcompare", 146},
    {"listappend", 147},
    {"listsort", 148},
    {"formatfilename", 149},
    {"formattimestamp", 150},
    {"setsource", 151},
    {"setdestination", 152},
    {"syncrun", 153},
    {"syncrunv", 154},
    {"syncallrun", 155},
    {"backuprun", 156},
    {"backuprunv", 157},
    {"comparerun", 158},
    {"getusername", 159},
    {"reschedscript", 160},
    {"ftpcustomcmd", 161},
    {"setexitcode", 162},
    {"ftpregexmatch", 163},
    {"ftpglobmatch", 164},
    {"ftpwildcardmatch", 165},
    {"regexreplace", 166},
    {"ftpmovelocal", 167},
    {"ftpcopylocal", 168},
    {"ftprename", 169},
    {"ftpuncompress", 170},
    {"ftpcompress", 171},
    {"ftpupload", 172},
    {"ftpuploadv", 173},
    {"ftpdownloadv", 174},
    {"waitsecs", 175},
    {"ftprunprogram", 176},
    {"ftpmodtime", 177},
    {"ftpsize", 178},
    {"rungpg", 179},
    {"ftpmakefolder", 180},
    {"ftpdelete", 181},
    {"ftpgetlist", 182},
    {"ftploadlist", 183},
    {"ftpsavelist", 184},
    {"ftpgetinfo", 185},
    {"ftpsetpath", 186},
    {"ftpconnect", 187},
    {"ftpconnectssh", 188},
    {"ftpconnectssl", 189},
    {"ftpconnectsslc", 190},
    {"ftpconnectssli", 191},
    {"pkeyload", 192},
    {"certload", 193},
    {"proxyhttp", 194},
    {"settransfertype", 195},
    {"readwinregistry", 196},
    {"settimeskew", 197},
    {"seterrorlimit", 198},
    {"setduperules", 199},
    {"ftpdownload", 200},
};
// Taken from the initialiser, so it follows the table when rows change; ids 13 to 200 make 188
// rows.
constexpr std::size_t KEYWORD_COUNT = std::size(SCRIPT_KEYWORDS);
const int SCRIPT_KEYWORD_COUNT = static_cast<int>(KEYWORD_COUNT);

namespace {

// A word added to the table without its id, or an id without its word, fails the build here.
static_assert(KEYWORD_COUNT == static_cast<std::size_t>(CMD_LAST - KW_FIRST + 1),
              "the keyword table holds one word for each id KW_FIRST..CMD_LAST");

// Row i must hold id KW_FIRST + i, since the id look-ups subtract KW_FIRST and index without
// comparing ids. `if` has id 87, so its row is 87 - 13 = 74; a row out of place would give the
// wrong word for an id.
constexpr bool ids_in_order() {
    for (std::size_t i = 0; i < KEYWORD_COUNT; ++i)
        if (SCRIPT_KEYWORDS[i].id != KW_FIRST + static_cast<int>(i)) return false;
    return true;
}
static_assert(ids_in_order(), "the keyword table is in id order, one row for each id");

// script_keyword_id turns away an empty word, or one above KEYWORD_WORD_MAX, before it searches,
// so a row that broke this rule could never be found.
constexpr bool words_fit() {
    for (const ScriptKeyword& k : SCRIPT_KEYWORDS)
        if (k.word.empty() || k.word.size() > KEYWORD_WORD_MAX) return false;
    return true;
}
static_assert(words_fit(), "every keyword has 1 to KEYWORD_WORD_MAX characters");

// Compares each pair once, as j starts after i. With a doubled word the look-up could return
// either id, depending on how std::sort left the two equal rows.
constexpr bool words_distinct() {
    for (std::size_t i = 0; i < KEYWORD_COUNT; ++i)
        for (std::size_t j = i + 1; j < KEYWORD_COUNT; ++j)
            if (SCRIPT_KEYWORDS[i].word == SCRIPT_KEYWORDS[j].word) return false;
    return true;
}
static_assert(words_distinct(), "no word appears twice in the keyword table");

using KeywordArray = std::array<ScriptKeyword, KEYWORD_COUNT>;

// The table sorted by word for look-up; built once.
const KeywordArray& sorted_keywords() {
    // A function-local static is filled during the first call, once even when several threads
    // arrive together. The source table keeps its id order, which the id look-ups need.
    static const KeywordArray sorted = [] {
        KeywordArray a{};
        std::copy(std::begin(SCRIPT_KEYWORDS), std::end(SCRIPT_KEYWORDS), a.begin());
        // The order here must stay the same as in the lower_bound of script_keyword_id, or the
        // binary search would miss words.
        std::sort(a.begin(), a.end(), [](const ScriptKeyword& x, const ScriptKeyword& y) { return x.word < y.word; });
        return a;
    }();
    return sorted;
}

// Indexed by character code 0 to 127. All entries start as CC_INVALID, so a character that no line
// below names, such as % or &, is refused by the lexer outside strings and comments.
const std::array<signed char, 128> CLASS_TABLE = [] {
    std::array<signed char, 128> t{};
    t.fill(CC_INVALID);
    for (int c = 'a'; c <= 'z'; ++c) t[c] = CC_LETTER;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = CC_LETTER;
    for (int c = '0'; c <= '9'; ++c) t[c] = CC_DIGIT;
    for (char c : {'=', '!', '<', '>'}) t[static_cast<unsigned char>(c)] = CC_OPERATOR;
    // A zero byte counts as a blank here, like tab, line ends and space.
    for (char c : {'\0', '\t', '\n', '\r', ' '}) t[static_cast<unsigned char>(c)] = CC_SPACE;
    t['"'] = CC_QUOTE;
    for (char c : {'(', ')', '.', '#', ';', ','}) t[static_cast<unsigned char>(c)] = CC_PUNCT;
    t[127] = CC_END;
    t['@'] = CC_AT;
    t['$'] = CC_DOLLAR;
    t['~'] = CC_TILDE;
    t['_'] = CC_UNDERSCORE;
    return t;
}();

}  // namespace

// Returns 0 for a word that is not a keyword; no row can have that id, as they start at 13. The
// comparison is exact, so `If` is not `if`.
int script_keyword_id(std::string_view word) {
    if (word.empty() || word.size() > KEYWORD_WORD_MAX) return 0;
    const auto& s = sorted_keywords();
    auto it = std::lower_bound(s.begin(), s.end(), word,
                               [](const ScriptKeyword& k, std::string_view w) { return k.word < w; });
    // lower_bound finds the first word not less than the one sought, which need not be equal:
    // `ends` lands on `endscript` and gives 0. The end test comes first because a word after the
    // last row has no entry to compare.
    return (it != s.end() && it->word == word) ? it->id : 0;
}

std::string_view script_keyword_word(int id) {
    if (id < KW_FIRST || id > CMD_LAST) return "unknown";
    return SCRIPT_KEYWORDS[id - KW_FIRST].word;
}

// Narrower than script_keyword_word: ids below KW_WHILE also give "unknown". The executor uses it
// to name a failed command for the error handler.
std::string_view script_word_of(int id) {
    if (id < KW_WHILE || id > CMD_LAST) return "unknown";
    return SCRIPT_KEYWORDS[id - KW_FIRST].word;
}

// The range test guards the array index. Codes of 128 and above are invalid here, but the lexer
// turns them into blanks before it asks.
int script_char_class(int c) {
    if (c < 0 || c >= 128) return CC_INVALID;
    return CLASS_TABLE[static_cast<size_t>(c)];
}

}  // namespace script
