// The time text of the task wizard's time picker, "hh:mm:ss AM" (a 12-hour clock, 11
// characters), and its editing one field at a time: the picker's widgets only forward keys and
// spin steps here and show the result.
#pragma once

#include <string>

namespace panel {

constexpr int TIME_TEXT_LENGTH = 11;

enum class TimeKey { Digit, Tab, BackTab, Left, Right, Up, Down, LetterA, LetterP, Other };

struct TimeEditResult {
    std::string text;
    int select_from = 0;  // the field selected after the key (half-open)
    int select_to = 0;
    bool skip = false;  // the key leaves the control (Tab at either end)
};

// The field under a caret position: its selection and its bounds (the AM/PM field has none).
struct TimeField {
    int from = 0;
    int to = 0;
    int min = 0;
    int max = 0;
    bool am_pm = false;
};
TimeField time_field_at(int caret);
// True for a text of the form "hh:mm:ss AM" or "hh:mm:ss PM" (the digits unchecked).
bool time_text_valid(const std::string& text);

// One key in the text with the caret (the start of the selection) at `caret`; `digit` is the
// digit of a TimeKey::Digit.
TimeEditResult time_text_key(const std::string& text, int caret, TimeKey key, char digit = '0');

// The time text of a 24-hour time: hour 0 is 12 AM, 12 is 12 PM, 13 is 01 PM.
std::string time_text_from_24h(int hour, int minute, int second);
// A time text read as a 24-hour time: 00 is hour 0 whatever the suffix, 12 AM is 0, 12 PM is 12,
// 1 to 11 PM add 12. False for a text that is not a valid time text.
bool time_text_to_24h(const std::string& text, int& hour, int& minute, int& second);

}  // namespace panel
