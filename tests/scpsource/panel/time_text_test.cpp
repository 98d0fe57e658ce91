/*
 * Checks how a time written as the eleven characters "hh:mm:ss AM" is edited and converted. The
 * first test hands time_text_key a text, a caret and one key, and compares the text that comes
 * back, the field it selects and whether focus moves on. The second turns 24-hour values into text
 * and back again, then tries texts that have to be refused. Each edit row passes its whole
 * starting text, so no row depends on the one before it.
 */
#include "scpsource/panel/time_text.h"

#include <gtest/gtest.h>

using panel::TimeKey;

// The fields start at offsets 0, 3, 6 and 9, and a caret anywhere in a field acts on the whole
// field: caret 10 toggles AM/PM and the selection comes back at 9.
TEST(TimeText, KeysEditOneFieldAtATime) {
    const struct {
        const char* before;
        int caret;
        TimeKey key;
        // Read with TimeKey::Digit; the rows for the other keys pass 0.
        char digit;
        const char* after;
        int select_from;
        bool skip;
    } cases[] = {
        {"12:00:00 AM", 0, TimeKey::Up, 0, "00:00:00 AM", 0, false},  // wraps, AM stays
        {"00:00:00 PM", 1, TimeKey::Down, 0, "12:00:00 PM", 0, false},
        {"01:59:00 AM", 3, TimeKey::Up, 0, "01:00:00 AM", 3, false},
        {"01:00:00 AM", 6, TimeKey::Down, 0, "01:00:59 AM", 6, false},
        {"01:00:00 AM", 9, TimeKey::Up, 0, "01:00:00 PM", 9, false},  // AM/PM toggles
        {"01:00:00 PM", 10, TimeKey::Down, 0, "01:00:00 AM", 9, false},
        {"01:05:00 AM", 3, TimeKey::Digit, '9', "01:59:00 AM", 3, false},
        {"01:59:00 AM", 3, TimeKey::Digit, '9', "01:09:00 AM", 3, false},  // 99 out of range
        {"01:00:00 AM", 0, TimeKey::Digit, '1', "11:00:00 AM", 0, false},
        {"11:00:00 AM", 0, TimeKey::Digit, '5', "05:00:00 AM", 0, false},
        {"01:00:00 AM", 8, TimeKey::Digit, '7', "01:00:07 AM", 6, false},  // just behind the seconds
        {"01:00:00 AM", 9, TimeKey::Digit, '7', "01:00:00 AM", 9, false},  // no digits in AM/PM
        {"01:00:00 AM", 0, TimeKey::LetterP, 0, "01:00:00 AM", 0, false},  // p in the hour field
        {"01:00:00 AM", 9, TimeKey::LetterP, 0, "01:00:00 PM", 9, false},
        {"01:00:00 PM", 9, TimeKey::LetterA, 0, "01:00:00 AM", 9, false},
        {"01:00:00 AM", 9, TimeKey::Tab, 0, "01:00:00 AM", 9, true},  // focus leaves
        {"01:00:00 AM", 1, TimeKey::BackTab, 0, "01:00:00 AM", 0, true},
        {"01:00:00 AM", 0, TimeKey::Tab, 0, "01:00:00 AM", 3, false},
        {"01:00:00 AM", 6, TimeKey::BackTab, 0, "01:00:00 AM", 3, false},
        {"01:00:00 AM", 9, TimeKey::Right, 0, "01:00:00 AM", 9, false},  // stays in the last field
        {"01:00:00 AM", 0, TimeKey::Left, 0, "01:00:00 AM", 0, false},
        {"01:00:00 AM", 3, TimeKey::Other, 0, "01:00:00 AM", 3, false},  // Backspace, Delete, ...
    };
    for (const auto& c : cases) {
        // A typed digit pushes the field's last digit to the left: minute 05 and '9' give 59. When
        // the result is out of range the digit stands alone, so hour 11 and '5' would make 15 and
        // become 05.
        const panel::TimeEditResult r = panel::time_text_key(c.before, c.caret, c.key, c.digit);
        EXPECT_EQ(r.text, c.after) << c.before << " caret " << c.caret;
        EXPECT_EQ(r.select_from, c.select_from) << c.before << " caret " << c.caret;
        EXPECT_EQ(r.select_to - r.select_from, 2);
        EXPECT_EQ(r.skip, c.skip) << c.before << " caret " << c.caret;
    }
}

TEST(TimeText, TwelveHourConversions) {
    const struct {
        int hour;
        const char* text;
    } cases[] = {{0, "12:01:02 AM"},  {1, "01:01:02 AM"},  {11, "11:01:02 AM"},
                 {12, "12:01:02 PM"}, {13, "01:01:02 PM"}, {23, "11:01:02 PM"}};
    for (const auto& c : cases) {
        EXPECT_EQ(panel::time_text_from_24h(c.hour, 1, 2), c.text);
        // Starting from -1, which no valid time holds, shows up a conversion that returns true
        // without writing its results.
        int h = -1, m = -1, s = -1;
        ASSERT_TRUE(panel::time_text_to_24h(c.text, h, m, s)) << c.text;
        EXPECT_EQ(h, c.hour) << c.text;
        EXPECT_EQ(m, 1);
        EXPECT_EQ(s, 2);
    }
    int h = -1, m = 0, s = 0;
    ASSERT_TRUE(panel::time_text_to_24h("00:00:00 PM", h, m, s));
    EXPECT_EQ(h, 0);  // 00 is hour 0 whatever the suffix
    ASSERT_TRUE(panel::time_text_to_24h("12:00:00 AM", h, m, s));
    EXPECT_EQ(h, 0);
    for (const char* bad : {"", "13:00:00 AM", "1:00:00 AM", "01:60:00 AM", "01:00:00 XM", "01-00:00 AM"})
        EXPECT_FALSE(panel::time_text_to_24h(bad, h, m, s)) << bad;
}
