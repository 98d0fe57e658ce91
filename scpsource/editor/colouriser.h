// The colouriser of the script language: a style number for every byte of a text. The editor
// gives each style its look.
#pragma once

#include <string_view>
#include <vector>

namespace editor {

enum Style : unsigned char {
    ST_DEFAULT = 0,
    ST_COMMENT = 1,
    ST_NUMBER = 2,
    ST_SINGLE_QUOTED = 3,
    ST_DOUBLE_QUOTED = 4,
    ST_TEXT_VARIABLE = 7,  // ~name
    ST_ITEM = 8,           // $name
    ST_LIST = 9,           // @name
    ST_WORD = 10,          // a word in no list
    ST_COMMAND = 11,
    ST_CONSTANT = 12,
    ST_RESULT = 13,
    ST_GRAMMAR = 14,
    ST_ITEM_MEMBER = 15,  // .name after a $item
    ST_LIST_MEMBER = 16,  // .count after a @list
    ST_OPERATOR = 17,
    ST_LAST = 17,
};

// Words are looked up by at most this many characters.
constexpr size_t MAX_LOOKUP_WORD = 99;

// The styles of `text`, which starts at the beginning of a line. No style crosses a line end: a
// comment or a text that is not closed ends with its line (a line ends after "\n", or after a
// "\r" that no "\n" follows). In double-quoted text a backslash escapes the next character.
std::vector<unsigned char> colourise(std::string_view text);

}  // namespace editor
