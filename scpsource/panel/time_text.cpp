/*
 * Edits and converts the clock text by fixed character positions. A key goes to time_text_key,
 * which finds the field under the caret, rewrites just those characters and returns the new text
 * with the range to select. No state is kept between calls: the returned text and selection start
 * are what the next key works on. The two conversions at the end lead to and from 24-hour values.
 */
#include "scpsource/panel/time_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/time_text.h"

namespace panel {

namespace {

std::string two_digits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2d", v);
    return buf;
}

TimeEditResult selected(const std::string& text, int caret, bool skip = false) {
    const TimeField f = time_field_at(caret);
    return TimeEditResult{text, f.from, f.to, skip};
}

// The field's text stepped up or down, wrapping inside its bounds.
std::string stepped(const std::string& field_text, const TimeField& f, bool up) {
    // With two values, up and down both toggle.
    if (f.am_pm) return field_text == "AM" ? "PM" : "AM";
    int v = std::atoi(field_text.c_str()) + (up ? 1 : -1);
    // Only one step is taken, so one wrap is enough: hour 12 stepped up gives 13 and becomes 00,
    // 00 stepped down becomes 12.
    if (v < f.min) v = f.max;
    if (v > f.max) v = f.min;
    return two_digits(v);
}

}  // namespace

bool time_text_valid(const std::string& text) {
    // The length comes first, so the fixed indexes below stay inside the text.
    if (text.size() != static_cast<std::size_t>(TIME_TEXT_LENGTH)) return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return text[2] == ':' && text[5] == ':' && text[8] == ' ' &&
           (text.compare(9, 2, "AM") == 0 || text.compare(9, 2, "PM") == 0);
}

TimeField time_field_at(int caret) {
    // A caret on a separator belongs to the field before it.
    if (caret <= 2) return TimeField{0, 2, 0, 12, false};
    if (caret <= 5) return TimeField{3, 5, 0, 59, false};
    if (caret <= 8) return TimeField{6, 8, 0, 59, false};
    return TimeField{9, 11, 0, 0, true};
}

TimeEditResult time_text_key(const std::string& original, int caret, TimeKey key, char digit) {
    // Editing a malformed text starts from midnight, so the field offsets below always exist.
    std::string text = time_text_valid(original) ? original : std::string("12:00:00 AM");
    const TimeField f = time_field_at(caret);
    auto field = [&] { return text.substr(f.from, f.to - f.from); };
    auto put = [&](const std::string& value) { text.replace(f.from, f.to - f.from, value); };
    if (key == TimeKey::Digit && !f.am_pm && std::isdigit(static_cast<unsigned char>(digit))) {
        // The digit is shifted in from the right. Minutes "05" and a 3 give "053", so 53; hours
        // "12" and a 5 give 25, out of range, so the digit stands alone as "05".
        const std::string shifted = field() + digit;
        const int v = std::atoi(shifted.substr(shifted.size() - 2).c_str());
        put(v >= f.min && v <= f.max ? two_digits(v) : std::string("0") + digit);
        return selected(text, caret);
    }
    switch (key) {
        case TimeKey::Tab:
        case TimeKey::BackTab: {
            // Fields start three characters apart, so a step of 3 lands in the neighbour. From 9 a
            // Tab reaches 12, past the end, and leaves the control.
            const int next = caret + (key == TimeKey::Tab ? 3 : -3);
            if (next < 0 || next > TIME_TEXT_LENGTH) return selected(text, caret, true);
            return selected(text, next);
        }
        case TimeKey::Left: return selected(text, caret - 3 < 0 ? 0 : caret - 3);
        case TimeKey::Right: return selected(text, caret + 3 > TIME_TEXT_LENGTH ? TIME_TEXT_LENGTH : caret + 3);
        case TimeKey::Up:
        case TimeKey::Down: put(stepped(field(), f, key == TimeKey::Up)); return selected(text, caret);
        case TimeKey::LetterA:
        case TimeKey::LetterP:
            if (f.am_pm) put(key == TimeKey::LetterA ? "AM" : "PM");
            return selected(text, caret);
        default: return selected(text, caret);
    }
}

std::string time_text_from_24h(int hour, int minute, int second) {
    return two_digits(engine::time_hour_12(hour)) + ":" + two_digits(minute) + ":" + two_digits(second) + " " +
           engine::time_am_pm(hour);
}

bool time_text_to_24h(const std::string& text, int& hour, int& minute, int& second) {
    if (!time_text_valid(text)) return false;
    const int h = std::atoi(text.substr(0, 2).c_str());
    minute = std::atoi(text.substr(3, 2).c_str());
    second = std::atoi(text.substr(6, 2).c_str());
    if (h > 12 || minute > 59 || second > 59) return false;
    const bool pm = text.compare(9, 2, "PM") == 0;
    // 0 and 12 are kept apart because adding 12 to 12 PM would give 24.
    if (h == 0 || h == 12)
        hour = h == 12 && pm ? 12 : 0;
    else
        hour = pm ? h + 12 : h;
    return true;
}

}  // namespace panel
