// Wildcard name patterns: the matcher behind transfer, delete and list filters,
// synchronisation rules and the glob-match command.
#pragma once
#include <string_view>

namespace engine {

// True when the whole text matches the pattern. Case-sensitive (callers that want
// case-insensitive matching upper-case both texts first).
//   ?      any one character
//   *      any run of characters, including none
//   [...]  one character of a set; "!" right after "[" negates it; the first member may be
//          "]"; "a-z" is a range (compared as signed bytes); the character after "-" ends the
//          range even when it is "]"
//   \c     the character c literally
// A pattern that ends inside a set or with a lone "\" matches nothing.
bool wild_match(std::string_view text, std::string_view pattern);

}  // namespace engine
