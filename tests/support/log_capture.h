// A log sink for tests that keeps every line it is given.
#pragma once
#include <string>
#include <vector>

namespace testsupport {

struct LogCapture {
    struct Line {
        std::string text;
        int category;
        int whole;  // 1 a whole line, 0 a raw piece
    };
    std::vector<Line> lines;

    // The LogCallback; `user` is the LogCapture.
    static void cb(const char* text, int category, int whole, void* user) {
        static_cast<LogCapture*>(user)->lines.push_back({text, category, whole});
    }
    // True when some line holds the part.
    bool said(const std::string& part) const {
        for (const Line& l : lines)
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }
    // True when some line is exactly the text.
    bool has(const std::string& text) const {
        for (const Line& l : lines)
            if (l.text == text) return true;
        return false;
    }
    // Everything, whole lines ended by a line feed, for failure messages.
    std::string all() const {
        std::string out;
        for (const Line& l : lines) out += l.text + (l.whole ? "\n" : "");
        return out;
    }
};

}  // namespace testsupport
