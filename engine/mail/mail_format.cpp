/*
 * Builds the text pieces of a mail as strings and keeps no state between calls. Printable ASCII in
 * headers goes out as it is or quoted, other text as base64 encoded words or percent escapes. Body
 * text passes through mail_append_wire_line, directly or after mail_append_qp_line has cut it up,
 * so dot-stuffing and its CR LF are added in one place. Message ids and boundaries are both the
 * tail of a random token seeded with the clock.
 */
#include "engine/mail/mail_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base64.h"
#include "base/file_object.h"
#include "base/password_protect.h"

namespace engine {

namespace {

const char* const HEX = "0123456789ABCDEF";
// Bytes of text in one encoded word: 52 base64 characters, 64 with the "=?UTF-8?B?" "?=" frame, so that even the
// first word after "Subject: " keeps its line below 76 characters.
constexpr size_t WORD_BYTES = 39;

bool printable_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

bool is_atext(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating NUL of its list, so a zero byte has to be excluded
    // separately.
    return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr && c != 0;
}

// The text as encoded words, folded with CR LF and a blank between them. Words never split a UTF-8 character.
std::string encoded_words(std::string_view text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        // Twenty two-byte characters make 40 bytes: n is 39, byte 39 continues a character, so cut
        // drops to 38 and the last character moves whole into a second word.
        size_t n = std::min(WORD_BYTES, text.size() - at);
        // Back up to the start of a character (a byte 10xxxxxx continues one), unless nothing would be left.
        size_t cut = n;
        while (at + cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[at + cut]) & 0xC0) == 0x80) --cut;
        // A run of continuation bytes (not valid UTF-8) would leave nothing to take; cutting at n
        // instead keeps the loop advancing.
        if (cut == 0) cut = n;
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + b64_encode(text.data() + at, cut) + "?=";
        at += cut;
    }
    return out;
}

// A display name as an RFC 5322 phrase.
std::string phrase(std::string_view name) {
    if (!printable_ascii(name)) return encoded_words(name);
    // The name must not be empty here, since front and back need a character; mail_header_address
    // sees to that. A blank at either end forces quotes, as it would not count as part of a bare
    // phrase.
    bool plain = name.front() != ' ' && name.back() != ' ';
    for (unsigned char c : name) plain = plain && (c == ' ' || is_atext(c));
    if (plain) return std::string(name);
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// 64-bit file time of now: 100-nanosecond ticks since 1601 (UTC).
uint64_t file_time_now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // One second is 10,000,000 ticks of 100 nanoseconds, hence the factor for seconds and the
    // division for nanoseconds.
    return static_cast<uint64_t>(FILETIME_UNIX_EPOCH) + static_cast<uint64_t>(ts.tv_sec) * 10000000u +
           static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

std::string hex_word(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// The digest half of a random token over `seed`: 40 hexadecimal characters, or empty.
std::string token_tail(const std::string& seed) {
    std::string token = hash_random_hex_token(seed);
    // A token shorter than 40 characters counts as a failed generator and gives an empty result,
    // which callers must test for.
    return token.size() < 40 ? std::string() : token.substr(token.size() - 40);
}

}  // namespace

std::string mail_rfc822_date(std::time_t when) {
    static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    localtime_r(&when, &t);
    long offset = t.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    // The sign is kept apart so that the divisions work on a positive number: -12600 seconds gives
    // '-', 3 hours and 1800 / 60 = 30 minutes, printed as "-0330".
    if (offset < 0) offset = -offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld", DAYS[t.tm_wday % 7], t.tm_mday,
                  MONTHS[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, sign, offset / 3600,
                  offset % 3600 / 60);
    return text;
}

std::string mail_message_id_part() {
    uint64_t now = file_time_now();
    return token_tail(hex_word(static_cast<uint32_t>(now >> 32)) + hex_word(static_cast<uint32_t>(now)));
}

std::string mail_make_boundary() {
    uint64_t now = file_time_now();
    // The clock halves are swapped and a suffix is added, so an id and a boundary made in the same
    // tick still start from different seeds.
    return token_tail(hex_word(static_cast<uint32_t>(now)) + hex_word(static_cast<uint32_t>(now >> 32)) + "_boundary_");
}

std::string mail_header_address(std::string_view field, std::string_view name, std::string_view address) {
    std::string line(field);
    line += ": ";
    // The name is quoted or encoded as needed, but the address is copied unchanged:
    // mail_message_check must have refused line breaks and angle brackets in it before.
    if (!name.empty()) line += phrase(name) + " ";
    line += "<";
    line += address;
    line += ">\r\n";
    return line;
}

std::string mail_header_subject(std::string_view subject) {
    static constexpr std::string_view FIELD = "Subject: ";
    // The field name takes 9 characters of the limit, so an ASCII subject of up to 989 goes out
    // literally and one of 990 is folded into encoded words.
    if (printable_ascii(subject) && FIELD.size() + subject.size() <= MAIL_LINE_MAX)
        return std::string(FIELD) + std::string(subject) + "\r\n";
    return std::string(FIELD) + encoded_words(subject) + "\r\n";
}

std::string mail_attachment_name(std::string_view path, size_t number) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!name.empty()) return std::string(name);
    char text[32];
    // Attachment 10 of a path ending in '/' becomes "a_attachment".
    std::snprintf(text, sizeof text, "%zx_attachment", number);
    return text;
}

std::string mail_name_parameter(std::string_view name) {
    if (printable_ascii(name)) {
        std::string out = "name=\"";
        for (char c : name) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }
    std::string out = "name*=utf-8''";
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("!#$&+-.^_`|~", c) != nullptr;
        if (plain && c != 0) {
            out += static_cast<char>(c);
        } else {
            // Works on bytes, not characters: a two-byte C3 A9 becomes "%C3%A9".
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

bool mail_line_needs_encoding(std::string_view line) {
    if (line.size() > MAIL_LINE_MAX) return true;
    for (unsigned char c : line)
        if (c >= 0x7f || (c < 0x20 && c != '\t')) return true;
    return false;
}

void mail_append_wire_line(std::string& out, std::string_view line) {
    // The receiver strips one leading dot; without the extra one, a body line of just "." would
    // end the mail.
    if (!line.empty() && line.front() == '.') out += '.';
    out += line;
    out += "\r\n";
}

void mail_append_qp_line(std::string& out, std::string_view line) {
    std::string physical;
    char token[4];
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        bool blank = c == ' ' || c == '\t';
        size_t n;
        // A blank stays literal unless it is the last byte of the line, where it becomes "=20" or
        // "=09" because blanks before a line end may be dropped on the way. '=' is escaped since
        // it starts an escape itself.
        if ((c >= 33 && c <= 126 && c != '=') || (blank && i + 1 < line.size())) {
            token[0] = static_cast<char>(c);
            n = 1;
        } else {
            token[0] = '=';
            token[1] = HEX[c >> 4];
            token[2] = HEX[c & 15];
            n = 3;
        }
        // Stopping at 75 leaves room for the soft break. With 80 letters, the 76th flushes 75 plus
        // "=", and 5 remain. An escape counts as 3 and is appended whole, so it is never split
        // across lines.
        if (physical.size() + n > 75) {
            physical += '=';
            mail_append_wire_line(out, physical);
            physical.clear();
        }
        physical.append(token, n);
    }
    // The remainder goes out without "=", which makes it the real line end; an empty input line
    // thus still gives its CR LF.
    mail_append_wire_line(out, physical);
}

}  // namespace engine
