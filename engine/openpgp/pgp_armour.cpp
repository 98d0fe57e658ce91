/*
 * Recognises ASCII armour in two ways: pgp_armour_check reads by lines and requires a BEGIN line,
 * acceptable headers and a first body line that decodes, while pgp_armour_sniff only searches the
 * start of the file for the words. The strict path goes through pgp_read_line,
 * pgp_armour_headers_skip and pgp_armour_decode_line, which pass one line buffer along. Lines
 * after the first body line are not examined.
 */
#include "engine/openpgp/pgp_armour.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "platform/regular_file.h"

namespace engine {

namespace {

constexpr size_t LINE_MAX_CHARS = 255;
constexpr size_t SNIFF_REACH = 259;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The file for reading when it is a regular one (never waiting on a FIFO), else none.
File open_regular(const std::string& path) {
    int fd = regular_file_open_read(path);
    std::FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    // When fdopen fails no stream owns the descriptor, so it is closed here; otherwise fclose
    // closes it.
    if (!f && fd >= 0) close(fd);
    return File(f, std::fclose);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool pgp_read_line(std::string& line, std::FILE* file) {
    line.clear();
    bool cut_has_text = false, any = false;
    for (int c; (c = std::getc(file)) != EOF;) {
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            int next = std::getc(file);
            // A lone CR ends the line, so the character after it is put back as the start of the
            // next one.
            if (next != '\n' && next != EOF) std::ungetc(next, file);
            break;
        }
        if (line.size() < LINE_MAX_CHARS)
            line += static_cast<char>(c);
        else if (!blank(static_cast<char>(c)))
            cut_has_text = true;
    }
    // Only an end of file before any character gives false: an empty line, or a last line without
    // a line end, still counts as read.
    if (!any) return false;
    // If text was cut off, blanks at the end of the kept part stand inside the real line and are
    // not trailing.
    if (!cut_has_text)
        while (!line.empty() && blank(line.back())) line.pop_back();
    return true;
}

int pgp_armour_header_check(const std::string& line) {
    const size_t colon = line.find(": ");
    // Base 64 has no colon, so a body line cannot pass for a header.
    if (colon == std::string::npos || colon == 0) return -1;
    const std::string key = line.substr(0, colon);
    if (!((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z'))) return -1;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return -1;
    if (key == "Charset" || key == "Version" || key == "Comment" || key == "MessageID") return 0;
    if (key == "Hash") {
        static const char* const known[] = {"SHA1",  "RIPEMD160",   "SHA256",      "SHA384", "SHA512", "TIGER192",
                                            "TIGER", "HAVAL-5-160", "HAVAL-5-256", "SHA1x",  "MD5"};
        const std::string value = line.substr(colon + 2);
        for (const char* k : known)
            if (value == k) return 0;
        return -3;
    }
    return 1;
}

int pgp_armour_headers_skip(std::string& line, std::FILE* file) {
    bool after_header = false;
    std::vector<uint8_t> bytes;
    for (;;) {
        if (!pgp_read_line(line, file)) return -1;
        // The empty line ends the headers; the line after it is the first of the body.
        if (line.empty()) return pgp_read_line(line, file) ? 0 : -1;
        if (after_header && blank(line[0])) continue;  // a continued header
        const int header = pgp_armour_header_check(line);
        if (header == -3) return -1;
        // Unknown headers are skipped like known ones; only an unknown hash name makes the block
        // fail.
        if (header >= 0) {
            after_header = true;
            continue;
        }
        // Headers end without an empty line: this must be a full body line.
        return pgp_armour_decode_line(line, bytes) == 0 && bytes.size() == 48 ? 0 : -1;
    }
}

// Each group of four characters gives 24 bits, taken from the top byte down. For example
// "TQ=3D=3D" becomes "TQ==", whose values 19 and 16 make 0x4D0000, and with two pads only the byte
// 0x4D is kept. After a failure, bytes may still hold the groups decoded before the bad one.
int pgp_armour_decode_line(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::string s = text;
    auto ends_with = [&s](const char* tail) {
        const size_t n = std::strlen(tail);
        return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
    };
    if (ends_with("=3D=3D"))
        s.replace(s.size() - 6, 6, "==");
    else if (ends_with("=3D"))
        s.replace(s.size() - 3, 3, "=");
    if (s.empty() || s.size() % 4 != 0) return -1;
    size_t pad = ends_with("==") ? 2 : ends_with("=") ? 1 : 0;
    for (size_t i = 0; i < s.size(); i += 4) {
        const bool last = i + 4 == s.size();
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = s[i + k];
            int v = b64_value(c);
            if (v < 0) {
                // Padding may stand only in the last group's final pad places, so "A===" fails at
                // its second character.
                if (!(last && c == '=' && k >= 4 - pad)) return -1;
                v = 0;
            }
            group = group << 6 | static_cast<uint32_t>(v);
        }
        const size_t take = last ? 3 - pad : 3;
        for (size_t k = 0; k < take; ++k) bytes.push_back(static_cast<uint8_t>(group >> (16 - 8 * k)));
    }
    return 0;
}

int pgp_armour_check(const std::string& path) {
    File file = open_regular(path);
    if (!file) return 0;
    std::string line;
    bool found = false;
    while (!found && pgp_read_line(line, file.get())) found = starts_with(line, "-----BEGIN PGP ");
    if (!found) return 0;
    // The body of a cleartext-signed message is plain text, so its BEGIN line alone decides.
    if (starts_with(line, "-----BEGIN PGP SIGNED MESSAGE-----")) return 1;
    std::vector<uint8_t> bytes;
    return pgp_armour_headers_skip(line, file.get()) == 0 && pgp_armour_decode_line(line, bytes) == 0 ? 1 : 0;
}

int pgp_armour_sniff(const std::string& path) {
    File file = open_regular(path);
    if (!file) return 0;
    static const char word[] = "BEGIN PGP";
    const size_t len = sizeof word - 1;
    char head[SNIFF_REACH + sizeof word];
    const size_t got = std::fread(head, 1, sizeof head - 1, file.get());
    // The last start tried is 258 and its match ends at byte 266, within the 268 bytes that can be
    // read.
    for (size_t start = 0; start < SNIFF_REACH && start + len <= got; ++start) {
        size_t k = 0;
        while (k < len && std::toupper(static_cast<unsigned char>(head[start + k])) == word[k]) ++k;
        if (k == len) return 1;
    }
    return 0;
}

}  // namespace engine
