/*
 * Moves local times by calendar units and expands file-name patterns. An offset goes from
 * broken-down time to FILETIME ticks and back to text: units of fixed length become one
 * multiplication, while months and years walk the calendar. Pattern expansion takes two passes,
 * the first inserting the name parts and protecting literal '%' characters, the second filling in
 * the time stamp. No state is kept between calls.
 */
#include "engine/ops/time_ops.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "base/text_util.h"
#include "base/time_text.h"

namespace engine {

namespace {

constexpr FileTime TICKS_PER_SECOND = 10000000;
constexpr FileTime TICKS_PER_DAY = 86400 * TICKS_PER_SECOND;

// month0 counts from 0 as tm_mon does, so 1 is February. It indexes the table unchecked and must
// lie in 0 to 11, which op_filetime_add_months ensures by wrapping at both ends.
int month_length(int month0, int year) {
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month0 == 1 && year % 4 == 0) return 29;
    return DAYS[month0];
}

// The token must be given in upper case, because only the pattern's characters are converted. i
// must not exceed the pattern's size, or the unsigned subtraction would wrap.
bool token_at(std::string_view pattern, size_t i, std::string_view token) {
    if (pattern.size() - i < token.size()) return false;
    for (size_t k = 0; k < token.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(pattern[i + k])) != token[k]) return false;
    return true;
}

}  // namespace

std::tm time_local_now() {
    std::time_t now = std::time(nullptr);
    std::tm fields{};
    localtime_r(&now, &fields);
    return fields;
}

static std::string text14(const std::tm& fields) {
    std::string out;
    listing_time_to_text14(fields, out);
    return out;
}

FileTime op_filetime_add_months(FileTime time, int64_t count, bool forward) {
    std::tm f{};
    time_filetime_to_tm(time, f);
    int month = f.tm_mon;
    int year = f.tm_year + 1900;
    // Month and year advance on their own and are not read back from the moved time. Two months
    // forward from 31 January 2023 add 31 and then 28 days, giving 31 March, although the first
    // step alone lands on 3 March.
    for (int64_t i = 0; i < count; ++i) {
        time += (forward ? 1 : -1) * month_length(month, year) * TICKS_PER_DAY;
        if (forward) {
            if (++month == 12) {
                month = 0;
                ++year;
            }
        } else if (--month < 0) {
            month = 11;
            --year;
        }
    }
    return time;
}

int op_timestamp_offset(int64_t count, std::string& out, int direction, int unit, const std::tm& now) {
    // Set first, so that each later failure return leaves the unmoved stamp in out. A count below
    // 1 succeeds before direction and unit are looked at.
    out = text14(now);
    if (count < 1) return 0;
    if (direction != TIME_INCR && direction != TIME_DECR) return 1;
    bool forward = direction == TIME_INCR;
    FileTime t = 0;
    if (time_tm_to_filetime(now, t) != 0) return 1;
    FileTime step = 0;
    switch (unit) {
        case TIME_UNIT_SECOND: step = TICKS_PER_SECOND; break;
        case TIME_UNIT_MINUTE: step = 60 * TICKS_PER_SECOND; break;
        case TIME_UNIT_HOUR: step = 3600 * TICKS_PER_SECOND; break;
        case TIME_UNIT_DAY: step = TICKS_PER_DAY; break;
        case TIME_UNIT_WEEK: step = 7 * TICKS_PER_DAY; break;
        // Months and years move t directly and leave step at 0, which skips the fixed-length
        // arithmetic below.
        case TIME_UNIT_MONTH: t = op_filetime_add_months(t, count, forward); break;
        case TIME_UNIT_YEAR:
            t = op_filetime_add_months(t, count > INT64_MAX / 12 ? INT64_MAX : count * 12, forward);
            break;
        default: return 1;
    }
    if (step) {
        // Beyond about 29,000 years either way the FILETIME range ends: stop there.
        const FileTime limit = INT64_MAX / 4;
        // Comparing with the quotient first keeps count * step from overflowing. For weeks, limit
        // / step is 381257, so a larger count moves by the limit instead of by the product.
        FileTime span = count > limit / step ? limit : count * step;
        t += forward ? span : -span;
    }
    std::tm moved{};
    if (time_filetime_to_tm(t, moved) != 0) return 1;
    std::string text = text14(moved);
    if (text.size() != 14) return 1;  // beyond the calendar's years
    out = text;
    return 0;
}

std::string time_stamp_or_now(std::string_view time_stamp) {
    // Only the length is tested; a stamp of any other length, including an empty one, is replaced
    // by the current time.
    if (time_stamp.size() == 14) return std::string(time_stamp);
    return text14(time_local_now());
}

std::string time_format_filename(std::string_view file_name, std::string_view pattern, std::string_view time_stamp) {
    // Only the last '.' splits the name: "a.tar.gz" gives base "a.tar" and extension "gz". Without
    // a '.', the base is the whole name and the extension is empty.
    size_t dot = file_name.rfind('.');
    std::string_view base = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1);
    // Every '%' that is to stay one (from "%%", at the very end, or in the name) goes to the time-stamp pass as
    // "%%", which writes one '%'; else that pass would drop it with the character after it. Time-stamp tokens go
    // to that pass whole, so that their closing '%' never pairs with the next '%'.
    auto literal = [](std::string& to, std::string_view text) {
        // Doubles each '%', so a file named "50%.txt" is inserted as "50%%.txt" and the second
        // pass turns it back.
        for (char ch : text) to.append(ch == '%' ? 2 : 1, ch);
    };
    std::string named;
    for (size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c != '%') {
            named += c;
            ++i;
        } else if (i + 1 == pattern.size()) {
            // This case must come before those that read pattern[i + 1], which would lie past the
            // end here.
            named += "%%";
            ++i;
        } else if (token_at(pattern, i, "%NAME%")) {
            literal(named, file_name);
            i += 6;
        } else if (token_at(pattern, i, "%BASE%")) {
            literal(named, base);
            i += 6;
        } else if (token_at(pattern, i, "%EXT%")) {
            literal(named, ext);
            i += 5;
        } else if (std::size_t n = text_timestamp_token_length(pattern.substr(i))) {
            named.append(pattern.substr(i, n));
            i += n;
        } else if (pattern[i + 1] == '%') {
            // One '%'; the second starts the next token when it begins one, else it is part of this pair.
            named += "%%";
            // In "%%NAME%" the second '%' begins a token, so i advances by 1 and the name follows
            // a literal '%'. In "%%x" it begins none, so both characters are consumed.
            bool starts = token_at(pattern, i + 1, "%NAME%") || token_at(pattern, i + 1, "%BASE%") ||
                          token_at(pattern, i + 1, "%EXT%") || text_timestamp_token_length(pattern.substr(i + 1)) > 0;
            i += starts ? 1 : 2;
        } else {
            named += c;
            named += pattern[i + 1];
            i += 2;
        }
    }
    std::string out;
    // The stamp is expanded last, over the text with the names already inserted, which is why
    // their '%' characters had to be doubled.
    text_format_timestamp(out, time_stamp_or_now(time_stamp), named);
    return out;
}

}  // namespace engine
