#include "base/text_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace engine;

TEST(TextUtil, Split) {
    SplitList list;
    EXPECT_EQ(text_split(";one;;two;;", list, ';'), 2);
    ASSERT_EQ(list.fields.size(), 2u);
    EXPECT_EQ(list.fields[0].text, "one");
    EXPECT_EQ(list.fields[0].last_offset, 3u);
    EXPECT_EQ(list.fields[1].text, "two");
    EXPECT_EQ(list.fields[1].last_offset, 8u);
    EXPECT_EQ(text_split("", list, ';'), 0);
    EXPECT_EQ(text_split(";;;", list, ';'), 0);
    std::string long_field(1000, 'f');  // no field is cut
    EXPECT_EQ(text_split("x " + long_field, list, ' '), 2);
    ASSERT_EQ(list.fields.size(), 4u);  // a split appends to the list
    EXPECT_EQ(list.fields[3].text, long_field);
}

TEST(TextUtil, SmallEdits) {
    std::string t = "a-b-c-";
    EXPECT_EQ(text_remove_char('-', t), "abc");
    struct Pair {
        std::string in, out;
    };
    for (const Pair& c : {Pair{"\"quoted\"", "quoted"}, Pair{"\"open", "open"}, Pair{"close\"", "close"},
                          Pair{"\"", ""}, Pair{"\"\"", ""}, Pair{"none", "none"}}) {
        t = c.in;
        EXPECT_EQ(text_strip_quotes(t), c.out) << c.in;
    }
}

TEST(TextUtil, FormatTimestamp) {
    struct Case {
        std::string ts, pattern, out;
    };
    const Case cases[] = {
        {"20240307091502", "backup-%YYYY%%MM%%DD%.zip", "backup-20240307.zip"},
        {"20240307091502", "%hh%:%mm%:%ss%", "09:15:02"},
        {"20240307091502", "%YYYY-%MM-%DD %hh.%mm.%ss", "2024-03-07 09.15.02"},
        {"20240307091502", "%YY%", "24"},
        {"20240307091502", "%MMM%", "mar"},
        {"20241207091502", "%MMM% %DD%", "dec 07"},
        {"20241307091502", "%MMM%", "mmm"},
        {"20240007091502", "%MMM%", "mmm"},
        {"20240307091502", "%MMM", "03M"},  // without the closing '%': the digits, then M
        {"20240307091502", "%YY", "Y"},     // '%' and the first Y are dropped
        {"20240307091502", "a%xb", "ab"},
        {"20240307091502", "end%", "end"},
        {"20240307091502", "%%", "%"},
        {"20240307091502", "%yyyy%", "yyy"},  // tokens are case-sensitive
        {"2024", "%YYYY%%MM%", "202400"},     // a short time stamp reads as zeros
    };
    for (const Case& c : cases) {
        std::string out = "previous";
        EXPECT_EQ(text_format_timestamp(out, c.ts, c.pattern), c.out.size()) << c.pattern;
        EXPECT_EQ(out, c.out) << c.pattern;
    }
}

TEST(TextUtil, PrintableWritesOutControlCharacters) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text\twith a tab", "plain text\twith a tab"},
        {"clear\x1b[2J screen", "clear\\x1B[2J screen"},
        {"bell\a", "bell\\x07"},
        {"226 ok\r[CMD] PASS secret", "226 ok\\x0D[CMD] PASS secret"},  // no line of its own in a log
        {"one\ntwo\r\n", "one\\x0Atwo\r\n"},                            // line ends at the very end stay
        {"\n--- Begin ---", "\n--- Begin ---"},                         // and at the very start
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7F"},
        {"csi \xc2\x9b"
         "31m",
         "csi \\u009B31m"},                                                          // a C1 control in UTF-8 form
        {"caf\xc3\xa9 \xe2\x82\xac \xc2\xa0", "caf\xc3\xa9 \xe2\x82\xac \xc2\xa0"},  // other UTF-8 unchanged
        {"\xff\xfe raw", "\xff\xfe raw"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(text_printable(c.in), c.out) << c.in;
    // A program's output streamed in pieces keeps its lines, but not its escape sequences.
    EXPECT_EQ(text_printable("out\r\nerr\x1b[2J\n", true), "out\r\nerr\\x1B[2J\n");
}
