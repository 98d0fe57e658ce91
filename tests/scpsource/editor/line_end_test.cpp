// The line-end style of a file is that of its first line end.
#include <gtest/gtest.h>

#include "scpsource/editor/line_end.h"

using editor::LineEnd;

TEST(LineEnd, FirstLineEndDecides) {
    struct Case {
        const char* text;
        LineEnd end;
    };
    const Case cases[] = {
        {"", LineEnd::LF},     {"print 1;", LineEnd::LF}, {"a\nb\r\n", LineEnd::LF}, {"a\r\nb\n", LineEnd::CRLF},
        {"a\rb", LineEnd::CR}, {"a\r", LineEnd::CR},      {"\r\n", LineEnd::CRLF},
    };
    for (const Case& c : cases) EXPECT_EQ(editor::detect_line_end(c.text), c.end) << c.text;
}
