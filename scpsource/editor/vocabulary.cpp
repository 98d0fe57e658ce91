/*
 * Sorts the interpreter's keyword table into word lists by ranges of keyword ids and answers
 * lookups in them. colour_lists builds the colouriser's lists on its first call; the completion
 * lists are derived from those, also on first use, leaving out some words and adding "=". The
 * lists are function-local statics, so the references handed out stay valid while the program
 * runs. colour_list_has uses a binary search, so its lists must be sorted.
 */
#include "scpsource/editor/vocabulary.h"

#include <algorithm>
#include <array>
#include <utility>

#include "script/keywords.h"

namespace editor {

namespace {

using script::CMD_LAST;

// Statement words the interpreter reads that completion does not offer: older spellings of other
// commands (strprint, strlower, ...) and commands that do nothing but fail.
constexpr std::array<std::string_view, 13> NOT_OFFERED = {
    "ftpgetinfo", "ftpglobmatch", "mailattach", "mailget",  "messagebox", "messageboxwarn", "reschedscript",
    "rungpg",     "strlower",     "strprint",   "strslice", "strupper",   "syncallrun"};

// Both ends are included. The predicates below therefore depend on the order of the ids in
// script/keywords.h: a keyword whose id falls inside a range joins that list by itself.
bool in_range(int id, int first, int last) { return id >= first && id <= last; }

std::vector<std::string> sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
}

// The words of the interpreter's table whose ids pass `keep`.
template <class Keep>
std::vector<std::string> keyword_words(Keep keep) {
    std::vector<std::string> words;
    for (int i = 0; i < script::SCRIPT_KEYWORD_COUNT; ++i) {
        const script::ScriptKeyword& k = script::SCRIPT_KEYWORDS[i];
        if (keep(k.id)) words.emplace_back(k.word);
    }
    return sorted(std::move(words));
}

bool is_command(int id) { return in_range(id, script::KW_EXITLOOP, CMD_LAST); }
bool is_constant(int id) {
    return in_range(id, script::KW_FIRST, script::KW_OPTION_LAST) || in_range(id, script::KW_TRUE, script::KW_SUCCESS);
}
bool is_result(int id) { return in_range(id, script::KW_MAILRESULT, script::KW_FTPRESULT); }
bool is_operator(int id) { return in_range(id, script::KW_NUM_EQ, script::KW_NUM_LE); }
bool is_grammar(int id) {
    return in_range(id, script::KW_EQ, script::KW_LE) || in_range(id, script::KW_AND, script::KW_NE) ||
           in_range(id, script::KW_IF, script::KW_FOREACH);
}
bool is_list_member(int id) { return id == script::KW_COUNT; }
// KW_COUNT is taken out here and makes up the list of is_list_member, so the two member lists
// share no id.
bool is_item_member(int id) {
    return in_range(id, script::KW_MEMBER_FIRST, script::KW_MEMBER_LAST) && id != script::KW_COUNT;
}

const std::array<std::vector<std::string>, WL_COUNT>& colour_lists() {
    // The order must follow WordList, whose values index this array.
    static const std::array<std::vector<std::string>, WL_COUNT> lists = {
        keyword_words(is_command),  keyword_words(is_constant),    keyword_words(is_result),
        keyword_words(is_grammar),  keyword_words(is_item_member), keyword_words(is_list_member),
        keyword_words(is_operator),
    };
    return lists;
}

bool offered(std::string_view word) {
    return std::find(NOT_OFFERED.begin(), NOT_OFFERED.end(), word) == NOT_OFFERED.end();
}

bool contains(const std::vector<std::string>& words, std::string_view word) {
    return std::binary_search(words.begin(), words.end(), word, std::less<>());
}

}  // namespace

// at() throws std::out_of_range for a number outside the lists; a negative one becomes a huge
// index and throws too.
const std::vector<std::string>& colour_words(int list) { return colour_lists().at(static_cast<size_t>(list)); }

bool colour_list_has(int list, std::string_view word) { return contains(colour_words(list), word); }

const std::vector<std::string>& completion_commands() {
    static const std::vector<std::string> commands = [] {
        std::vector<std::string> words;
        // Filtering a sorted list keeps its order, so no new sort is needed.
        for (const std::string& w : colour_words(WL_COMMANDS))
            if (offered(w)) words.push_back(w);
        return words;
    }();
    return commands;
}

const std::vector<std::string>& completion_words(int kind) {
    static const std::array<std::vector<std::string>, 3> words = [] {
        std::vector<std::string> all = completion_commands();
        for (int list : {WL_CONSTANTS, WL_RESULTS, WL_OPERATORS})
            all.insert(all.end(), colour_words(list).begin(), colour_words(list).end());
        // "none" (after onerror) is coloured as grammar but not offered.
        for (const std::string& w : colour_words(WL_GRAMMAR))
            if (w != "none") all.push_back(w);
        // completion_group also tests for "=" by itself, so the two places belong together.
        all.emplace_back("=");
        std::vector<std::string> items;
        for (const std::string& w : colour_words(WL_ITEM_MEMBERS))
            if (w != "absname") items.push_back(w);  // the same as name
        // The positions follow CompletionKind. Only the first list is joined from several and
        // needs sorting; the other two come from lists already in order.
        return std::array<std::vector<std::string>, 3>{sorted(std::move(all)), items, colour_words(WL_LIST_MEMBERS)};
    }();
    return words.at(static_cast<size_t>(kind));
}

int completion_group(std::string_view word) {
    // The first match decides, should a word be in more than one list.
    if (colour_list_has(WL_RESULTS, word)) return WG_RESULT;
    if (colour_list_has(WL_GRAMMAR, word) || colour_list_has(WL_OPERATORS, word) || word == "=") return WG_GRAMMAR;
    if (colour_list_has(WL_CONSTANTS, word)) return WG_CONSTANT;
    return WG_COMMAND;
}

}  // namespace editor
