/*
 * Pulls single facts out of FTP reply text and prepares command lines for the log. The functions
 * keep no state and do not depend on each other. The two line readers empty their output before
 * they look at the line, whereas the size reader writes its output only on success.
 */
#include "engine/ftp/ftp_reply.h"

#include "base/text_util.h"
#include "engine/client/line_reply.h"

namespace engine {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int ftp_line_quoted(std::string_view line, std::string* out) {
    out->clear();
    size_t first = line.find('"');
    if (first == std::string_view::npos) return 1;
    // A quote ends the name only at the end of the line or before a blank.
    auto closes = [&](size_t at) { return at + 1 == line.size() || line[at + 1] == ' '; };
    std::string text;
    for (size_t i = first + 1; i < line.size(); ++i) {
        if (line[i] != '"') {
            text += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
            text += '"';  // a quote inside the name, written twice
            ++i;
        } else if (closes(i)) {
            *out = std::move(text);
            return 0;
        } else {
            // A lone quote inside a word: the server wrote the name's own quotes as they are, and the name
            // runs to the last quote that ends a word. Without one, this quote closes it ("/x".).
            for (size_t last = line.size(); last-- > i + 1;)
                if (line[last] == '"' && closes(last)) {
                    // For 257 "/a"b" ok the quote after /a is followed by b, and the last quote
                    // that ends a word gives /a"b. The text is cut raw from the line, so doubled
                    // quotes in it stay doubled.
                    out->assign(line.substr(first + 1, last - first - 1));
                    return 0;
                }
            *out = std::move(text);
            return 0;
        }
    }
    return 1;
}

int ftp_line_word(std::string_view line, std::string* out) {
    out->clear();
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return 1;
    std::string_view rest = line.substr(blank + 1);
    // Two blanks in a row give an empty word and still return 0.
    out->assign(rest.substr(0, rest.find(' ')));
    return 0;
}

int ftp_reply_announced_size(std::string_view reply, std::uint64_t* size) {
    size_t start = 0;
    while (start < reply.size()) {
        size_t lf = reply.find('\n', start);
        std::string_view line =
            reply_strip_line_end(reply.substr(start, lf == std::string_view::npos ? lf : lf - start + 1));
        start = lf == std::string_view::npos ? reply.size() : lf + 1;
        if (line.size() < 4 || line[0] != '1' || !is_digit(line[1]) || !is_digit(line[2])) continue;
        size_t end = line.rfind(" bytes)");
        if (end == std::string_view::npos) end = line.rfind(" byte)");  // "(1 byte)"
        size_t open = end == std::string_view::npos ? end : line.rfind('(', end);
        // The distance counts the opening bracket, so 2 to 21 means 1 to 20 characters, and 20
        // digits are enough for the largest 64-bit value.
        if (open == std::string_view::npos || end - open < 2 || end - open > 21) continue;
        std::uint64_t v = 0;
        bool digits = true;
        for (char ch : line.substr(open + 1, end - open - 1)) {
            std::uint64_t next = is_digit(ch) ? v * 10 + static_cast<std::uint64_t>(ch - '0') : 0;
            // Twenty digits can still overflow: 18446744073709551616 wraps to 0, and 0 / 10
            // differs from the 1844674407370955161 read before it.
            if (!is_digit(ch) || next / 10 != v) {
                digits = false;
                break;
            }
            v = next;
        }
        if (!digits) continue;
        *size = v;
        return 0;
    }
    return 1;
}

std::string ftp_command_log_text(std::string_view command) {
    if (!text_is_secret_command(command)) return std::string(command);
    std::string verb(command.substr(text_command_verb_start(command), 4));
    // Clearing this bit turns an ASCII lower-case letter into its capital and leaves a capital as
    // it is.
    for (char& ch : verb) ch = static_cast<char>(ch & ~0x20);
    return verb + " (hidden)";
}

}  // namespace engine
