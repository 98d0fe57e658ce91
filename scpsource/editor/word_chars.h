// The character classes of the editor's word scans (ASCII only, as the interpreter's tokenizer).
#pragma once

namespace editor {

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_word_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }
// The first character of a variable's name: $item, @list, ~text.
inline bool is_variable_sigil(char c) { return c == '$' || c == '@' || c == '~'; }

}  // namespace editor
