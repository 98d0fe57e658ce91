/*
 * Converts times between Unix seconds, FileTime ticks, calendar parts and 14-digit text, without
 * the C library's calendar functions or any time zone. Calendar work rests on the pair
 * days_from_civil and civil_from_days. unix_to_tm and time_tm_to_filetime hold the range checks,
 * and the text and FTP functions go through them. The functions at the end look up local entries
 * and turn a file's modification time into a FileTime.
 */
#include "base/time_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/path_walk.h"
#include "platform/unique_fd.h"

namespace engine {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsTo1970 = 11'644'473'600;  // 1601-01-01 to 1970-01-01
constexpr std::int64_t kMinYear = 1601;
// The last full year that fits: a signed 64-bit count of ticks since 1601 runs out during 30828.
constexpr std::int64_t kMaxYear = 30827;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day is the last day of its year.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the year from 1 March as 0; the 153 spreads the 30 and 31 day months. For 1970-01-01
    // this is 306, `era` is 4 and `yoe` 369, so `doe` is 135080 and the result 0.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, with the same years from March. Day 59 gives `yoe` 370 and `doy`
// 0, which is 1970-03-01.
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The leap days passed so far are taken out before dividing by 365; without that, late days of
    // the 400-year era would land in the following year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Division that rounds down, where C++ rounds towards zero. Second -1 must fall on day -1, so that
// unix_to_tm finds 86399 seconds left and gives 23:59:59 on 1969-12-31.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Seconds since 1970 of the first and the last second that a FileTime calendar date can hold.
const std::int64_t kMinUnix = days_from_civil(kMinYear, 1, 1) * 86400;
const std::int64_t kMaxUnix = days_from_civil(kMaxYear, 12, 31) * 86400 + 86399;

// Unix seconds to calendar parts; false outside the years 1601-30827.
bool unix_to_tm(std::int64_t s, std::tm& out) {
    // Cleared first, so a refused time leaves zeros and no old values.
    out = std::tm{};
    if (s < kMinUnix || s > kMaxUnix) return false;
    const std::int64_t days = floor_div(s, 86400);
    const std::int64_t rest = s - days * 86400;
    std::int64_t y = 0;
    int m = 0, d = 0;
    civil_from_days(days, y, m, d);
    out.tm_year = static_cast<int>(y - 1900);
    out.tm_mon = m - 1;
    out.tm_mday = d;
    out.tm_hour = static_cast<int>(rest / 3600);
    out.tm_min = static_cast<int>(rest / 60 % 60);
    out.tm_sec = static_cast<int>(rest % 60);
    // The second step keeps days before 1970 in 0 to 6: day -5 gives -1, then 6, a Saturday.
    out.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    out.tm_yday = static_cast<int>(days - days_from_civil(y, 1, 1));
    return true;
}

}  // namespace

int time_days_in_month(std::int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

std::time_t time_now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

std::tm time_utc_now() {
    std::tm t{};
    unix_to_tm(time_now_seconds(), t);
    return t;
}

int time_hour_12(int hour24) { return hour24 % 12 == 0 ? 12 : hour24 % 12; }

const char* time_am_pm(int hour24) { return hour24 < 12 ? "AM" : "PM"; }

std::string time_log_stamp(const std::tm& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%02d:%02d %s", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                  time_hour_12(t.tm_hour), t.tm_min, t.tm_sec, time_am_pm(t.tm_hour));
    return buf;
}

int time_tm_to_filetime(const std::tm& t, FileTime& out) {
    out = 0;
    const std::int64_t y = static_cast<std::int64_t>(t.tm_year) + 1900;
    const int m = t.tm_mon + 1;
    // The month is checked before time_days_in_month is asked about the day. Second 60 is refused,
    // so a leap second has no FileTime.
    if (y < kMinYear || y > kMaxYear || m < 1 || m > 12 || t.tm_mday < 1 || t.tm_mday > time_days_in_month(y, m) ||
        t.tm_hour < 0 || t.tm_hour > 23 || t.tm_min < 0 || t.tm_min > 59 || t.tm_sec < 0 || t.tm_sec > 59)
        return 1;
    const std::int64_t s = days_from_civil(y, m, t.tm_mday) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    out = (s + kSecondsTo1970) * kTicksPerSecond;
    return 0;
}

int time_filetime_to_tm(FileTime time, std::tm& out) {
    out = std::tm{};
    if (time < 0) return 1;
    // Plain division is enough here, as negative times have already returned.
    return unix_to_tm(time / kTicksPerSecond - kSecondsTo1970, out) ? 0 : 1;
}

void listing_time_to_text14(const std::tm& t, std::string& out) {
    char buf[64];
    // The year is not cut to four digits: from 10000 on the text is longer than 14 characters.
    std::snprintf(buf, sizeof buf, "%lld%02d%02d%02d%02d%02d", static_cast<long long>(t.tm_year) + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    out = buf;
}

void listing_time_to_text(std::int64_t unix_seconds, std::string& text, FileTime& time) {
    text.clear();
    time = 0;
    std::tm t{};
    if (!unix_to_tm(unix_seconds, t)) return;
    // Second 0 gives "19700101000000" and a FileTime of 116444736000000000.
    listing_time_to_text14(t, text);
    time = (unix_seconds + kSecondsTo1970) * kTicksPerSecond;
}

int ftp_mdtm_to_filetime(std::string_view text, FileTime& out) {
    out = 0;
    if (text.size() < 14) return 1;
    for (std::size_t i = 0; i < 14; ++i)
        if (text[i] < '0' || text[i] > '9') return 1;
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    std::tm t{};
    t.tm_year = num(0, 4) - 1900;
    t.tm_mon = num(4, 2) - 1;
    t.tm_mday = num(6, 2);
    t.tm_hour = num(8, 2);
    t.tm_min = num(10, 2);
    t.tm_sec = num(12, 2);
    // Only digits were checked above; the calendar check happens here, so "20240230000000" is
    // refused for its day.
    return time_tm_to_filetime(t, out);
}

int ftp_filetime_to_mdtm(std::string& out, FileTime time) {
    out.clear();
    std::tm t{};
    if (time_filetime_to_tm(time, t) != 0) return 1;
    listing_time_to_text14(t, out);
    return 0;
}

FileTime xfer_time_t_to_filetime(std::int64_t unix_seconds) {
    // Limits found by division, so the sum and product below cannot overflow. Times before 1601
    // are accepted and come out negative, unlike in listing_time_to_text. A result of 0 is also
    // the true value for the start of 1601.
    constexpr std::int64_t kMax = INT64_MAX / kTicksPerSecond - kSecondsTo1970;
    constexpr std::int64_t kMin = INT64_MIN / kTicksPerSecond - kSecondsTo1970;
    if (unix_seconds > kMax || unix_seconds < kMin) return 0;
    return (unix_seconds + kSecondsTo1970) * kTicksPerSecond;
}

// Rounding down keeps times before 1601 right: tick -1 belongs to the second before 1601 began,
// not to its first.
std::int64_t xfer_filetime_to_time_t(FileTime time) { return floor_div(time, kTicksPerSecond) - kSecondsTo1970; }

namespace {

// The status of the entry at `path` itself (a link as the link), in its folder reached by the rule.
bool entry_status(const std::string& path, struct stat* st) {
    std::string name;
    // An empty path never reaches the walk; the -1 makes the test below fail. The entry is then
    // looked up by name relative to the open folder, so the path is not walked a second time.
    const UniqueFd folder(path.empty() ? -1 : path_walk_open_parent(path, &name));
    return folder.get() >= 0 && ::fstatat(folder.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

int xfer_local_exists(const std::string& path) {
    struct stat st {};
    return entry_status(path, &st) ? 1 : 0;
}

bool xfer_local_is_link(const std::string& path) {
    struct stat st {};
    return entry_status(path, &st) && S_ISLNK(st.st_mode);
}

int xfer_local_mtime(const std::string& path, FileTime& out) {
    out = 0;
    struct stat st {};
    if (path.empty() || path_walk_stat(path, &st) != 0) return 1;
    // The nanoseconds count forward from the second, before 1970 too, so they are added as ticks
    // of 100 ns.
    out = xfer_time_t_to_filetime(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 100;
    return 0;
}

}  // namespace engine
