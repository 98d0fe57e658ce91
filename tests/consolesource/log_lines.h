// Checks on engine log-file lines ("M/D/YYYY h:mm:ss AM: " time stamps, CR LF line ends).
#pragma once
#include <cctype>
#include <string>
#include <vector>

namespace consoletest {

// The length of the time stamp with its ": " at the start of `line`, or 0 when it does not start with one.
inline size_t stamp_length(const std::string& line) {
    size_t i = 0;
    auto digits = [&](size_t min, size_t max) {
        size_t n = 0;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && n < max) ++i, ++n;
        return n >= min;
    };
    auto literal = [&](const char* text) {
        for (; *text; ++text, ++i)
            if (i >= line.size() || line[i] != *text) return false;
        return true;
    };
    if (!(digits(1, 2) && literal("/") && digits(1, 2) && literal("/") && digits(4, 4) && literal(" ") &&
          digits(1, 2) && literal(":") && digits(2, 2) && literal(":") && digits(2, 2) && literal(" ")))
        return 0;
    if (!literal("AM: ") && !literal("PM: ")) return 0;
    return i;
}

// The lines of a log file without their CR LF; false when a line does not end with CR LF.
inline bool crlf_lines(const std::string& text, std::vector<std::string>& lines) {
    lines.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) return false;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return true;
}

}  // namespace consoletest
