// Small text operations shared by the engine: splitting at a separator, quotes, thousands
// separators, prefixes and the expansion of time-stamp tokens. Bytes of 128 and above pass
// through unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/records.h"

namespace engine {

// Appends the fields of text between separators to list (consecutive separators and separators
// at either end make no empty fields) and returns how many fields it appended.
int text_split(std::string_view text, SplitList& list, char separator);
// Removes every occurrence of the character.
std::string& text_remove_char(char c, std::string& text);
// Removes a leading double quote and then a trailing double quote, each when present.
std::string& text_strip_quotes(std::string& text);
// The text with every control character written out: C0 controls but TAB, and DEL, as \xHH; C1 controls in
// their UTF-8 form as \u00HH. Line ends at the very start and the very end stay as they are (the layout of a
// message of our own), and with `keep_line_ends` every CR and LF does (a program's output, streamed as it
// comes); all other bytes, also of 128 and above, are unchanged. Text from a peer then can neither steer a
// terminal nor start a line of its own in a log.
std::string text_printable(std::string_view text, bool keep_line_ends = false);
// Bytes as lower-case hexadecimal text, two digits a byte.
std::string text_hex(const unsigned char* bytes, std::size_t count);
// The value of a hexadecimal digit (either case), or -1 when the character is none.
int text_hex_digit(char c);
// Where the first word of a command line begins: after any blanks and control characters.
std::size_t text_command_verb_start(std::string_view command);
// True when the FTP command line sends a secret: its first word (any case, after blanks, ended by a blank, a tab
// or any other control character) is PASS or ACCT.
bool text_is_secret_command(std::string_view command);
// The length of the time-stamp token (as text_format_timestamp reads them) that `at` begins with, its opening and
// any closing '%' counted; 0 when `at` begins none.
std::size_t text_timestamp_token_length(std::string_view at);
// out := pattern with the tokens %YYYY% %YY% %MMM% %MM% %DD% %hh% %mm% %ss% replaced from the
// time stamp "YYYYMMDDhhmmss" (%YYYY, %MM, %DD, %hh, %mm and %ss also without the closing '%').
// "%%" writes one '%'; any other '%' that begins no token is dropped with the character after it. Returns out's
// length.
std::size_t text_format_timestamp(std::string& out, std::string_view time_stamp, std::string_view pattern);

}  // namespace engine
