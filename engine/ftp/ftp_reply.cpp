#include "engine/ftp/ftp_reply.h"

#include "engine/base/text_util.h"

namespace engine {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The code of a reply line with the given separator after its three digits, else -1. A line of the three digits
// alone ends a reply as a blank would: some servers send a bare "213".
int line_code(std::string_view line, char separator) {
    if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2])) return -1;
    if (line.size() == 3 ? separator != ' ' : line[3] != separator) return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string_view strip_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

int ftp_reply_scan(std::string_view text, int* code) {
    *code = 0;
    if (text.empty() || text.back() != '\n') return 0;
    int open_code = -1;  // code of the multi-line reply being read, -1 outside one
    int last_code = -1;  // code of the reply the latest line ended, -1 when the latest line ended none
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        std::string_view line = strip_line_end(text.substr(start, lf - start + 1));
        start = lf + 1;
        last_code = -1;
        if (open_code >= 0) {
            if (line_code(line, ' ') == open_code) {
                last_code = open_code;
                open_code = -1;
            }
        } else if (int multi = line_code(line, '-'); multi >= 0) {
            open_code = multi;
        } else {
            last_code = line_code(line, ' ');
        }
    }
    if (last_code < 0) return 0;
    *code = last_code;
    return 1;
}

std::string_view ftp_reply_last_line(std::string_view text) {
    if (text.empty() || text.back() != '\n') return {};
    std::string_view body = strip_line_end(text);
    size_t lf = body.rfind('\n');
    return lf == std::string_view::npos ? body : body.substr(lf + 1);
}

int ftp_line_quoted(std::string_view line, std::string* out) {
    out->clear();
    size_t first = line.find('"');
    if (first == std::string_view::npos) return 1;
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
    out->assign(rest.substr(0, rest.find(' ')));
    return 0;
}

int ftp_reply_announced_size(std::string_view reply, std::uint64_t* size) {
    size_t start = 0;
    while (start < reply.size()) {
        size_t lf = reply.find('\n', start);
        std::string_view line = strip_line_end(reply.substr(start, lf == std::string_view::npos ? lf : lf - start + 1));
        start = lf == std::string_view::npos ? reply.size() : lf + 1;
        if (line.size() < 4 || line[0] != '1' || !is_digit(line[1]) || !is_digit(line[2])) continue;
        size_t end = line.rfind(" bytes)");
        if (end == std::string_view::npos) end = line.rfind(" byte)");  // "(1 byte)"
        size_t open = end == std::string_view::npos ? end : line.rfind('(', end);
        if (open == std::string_view::npos || end - open < 2 || end - open > 21) continue;
        std::uint64_t v = 0;
        bool digits = true;
        for (char ch : line.substr(open + 1, end - open - 1)) {
            std::uint64_t next = is_digit(ch) ? v * 10 + static_cast<std::uint64_t>(ch - '0') : 0;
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

bool ftp_text_is_safe(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string ftp_command_log_text(std::string_view command) {
    if (!text_is_secret_command(command)) return std::string(command);
    std::string verb(command.substr(text_command_verb_start(command), 4));
    for (char& ch : verb) ch = static_cast<char>(ch & ~0x20);
    return verb + " (hidden)";
}

}  // namespace engine
