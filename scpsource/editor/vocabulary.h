// The words the script editor knows, taken from the interpreter's keyword table so that the
// editor and the language cannot drift apart. Two views: the word lists of the colouriser (every
// word the interpreter reads) and the words offered for completion (the documented ones).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace editor {

// The colouriser's word lists, in the order in which a word is looked up.
enum WordList : int {
    WL_COMMANDS = 0,      // statement words: commands, exitloop, endscript
    WL_CONSTANTS = 1,     // option keywords and true, false, success
    WL_RESULTS = 2,       // ftpresult, mailresult, ...
    WL_GRAMMAR = 3,       // if, loop, foreach, eq, and, ...
    WL_ITEM_MEMBERS = 4,  // name, absname, pathname, size, modtime, isfolder
    WL_LIST_MEMBERS = 5,  // count
    WL_OPERATORS = 6,     // == != < <= > >=
    WL_COUNT = 7,
};

// The words of one list, sorted in ascending byte order.
const std::vector<std::string>& colour_words(int list);
// Whether `word` (exact, case-sensitive) is in the list.
bool colour_list_has(int list, std::string_view word);

// Completion kinds: every word, the members of a $item, the members of a @list.
enum CompletionKind : int { CK_WORDS = 0, CK_ITEM_MEMBERS = 1, CK_LIST_MEMBERS = 2 };

// The groups of the completion words, each with its image type in the completion list.
enum WordGroup : int { WG_COMMAND = 1, WG_CONSTANT = 2, WG_GRAMMAR = 3, WG_RESULT = 4, WG_MEMBER = 5 };

// The words offered for completion of a kind, sorted in ascending byte order: the commands, the
// constants, the result variables, the grammar words and the operators (with "="), or the members.
const std::vector<std::string>& completion_words(int kind);
// The group of a completion word of kind CK_WORDS (WG_COMMAND for a word in no other group).
int completion_group(std::string_view word);

// The commands offered for completion (sorted). Some statement words are read by the interpreter
// but not offered: older spellings of other commands and commands that do nothing.
const std::vector<std::string>& completion_commands();

}  // namespace editor
