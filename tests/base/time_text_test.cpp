/*
 * Converts times between 14-digit texts, Unix seconds, calendar fields and FileTime values, and
 * checks the results against fixed numbers or by converting back. A FileTime counts units of 100
 * nanoseconds from the start of 1601, so one second is 10,000,000 units and the Unix epoch serves
 * as the offset between the two scales. Input that cannot be converted leaves a zero time or an
 * empty text, and many tests preset the output to prove that it is overwritten. The last test
 * reads existence and modification time from real files in a temporary directory.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace engine {
namespace {

// This is 11,644,473,600 seconds, the span from 1601 to 1970, times 10,000,000.
constexpr FileTime kUnixEpoch = 116444736000000000;

TEST(TimeText, MdtmTextsToFileTime) {
    struct Case {
        const char* text;
        int result;
        const char* back;  // the 14-digit text of the parsed time, when valid
    };
    const Case cases[] = {
        {"19700101000000", 0, "19700101000000"},
        {"20240229123456", 0, "20240229123456"},      // leap day
        {"20240101000000.123", 0, "20240101000000"},  // fraction after the 14 digits ignored
        {"20380119031408", 0, "20380119031408"},      // after the 32-bit Unix time ends
        {"16010101000000", 0, "16010101000000"},      // the first FileTime
        {"20230229000000", 1, nullptr},               // no leap year
        {"21000229000000", 1, nullptr},               // 2100 is no leap year
        {"20241231235960", 1, nullptr},
        {"20241301000000", 1, nullptr},
        {"20240100000000", 1, nullptr},
        {"16001231235959", 1, nullptr},  // before 1601
        {"2024022912345", 1, nullptr},   // short
        {"2024013a000000", 1, nullptr},
        {"", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The preset value shows that a rejected text sets the time to 0 and does not leave the
        // old one in place.
        FileTime t = 12345;
        EXPECT_EQ(ftp_mdtm_to_filetime(c.text, t), c.result);
        if (c.result != 0) {
            EXPECT_EQ(t, 0);
            // Rejected rows have a null back text, which must not reach the string comparison
            // below.
            continue;
        }
        std::string back;
        EXPECT_EQ(ftp_filetime_to_mdtm(back, t), 0);
        EXPECT_EQ(back, c.back);
    }
    FileTime t = 0;
    ASSERT_EQ(ftp_mdtm_to_filetime("19700101000001", t), 0);
    EXPECT_EQ(t, kUnixEpoch + 10'000'000);
    std::string text = "x";
    // A negative FileTime lies before 1601; it is refused and the old text is emptied.
    EXPECT_EQ(ftp_filetime_to_mdtm(text, -1), 1);
    EXPECT_EQ(text, "");
}

TEST(TimeText, UnixSecondsToTextAndFileTime) {
    struct Case {
        std::int64_t seconds;
        const char* text;
        FileTime time;
    };
    // A zero time is ambiguous on its own: it is the correct result for the first second of 1601
    // and also the result for times out of range. The text tells them apart, being empty only in
    // the second case.
    const Case cases[] = {
        {0, "19700101000000", kUnixEpoch},
        {-1, "19691231235959", kUnixEpoch - 10'000'000},
        {825718503, "19960301221503", kUnixEpoch + 825718503LL * 10'000'000},
        {2147483648LL, "20380119031408", 137919572480000000},
        {4102444800LL, "21000101000000", kUnixEpoch + 4102444800LL * 10'000'000},
        {-11644473600LL, "16010101000000", 0},
        {-11644473601LL, "", 0},  // before 1601
        {INT64_MAX, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        std::string text = "old";
        FileTime time = 1;
        listing_time_to_text(c.seconds, text, time);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(time, c.time);
    }
}

TEST(TimeText, FileTimeAndUnixTimeConvertBothWays) {
    EXPECT_EQ(xfer_time_t_to_filetime(0), kUnixEpoch);
    EXPECT_EQ(xfer_filetime_to_time_t(kUnixEpoch), 0);
    // Whole seconds are taken by rounding down, also before 1970.
    EXPECT_EQ(xfer_filetime_to_time_t(kUnixEpoch + 9'999'999), 0);
    // Division that truncates toward zero would give 0 here, placing a moment of 1969 in 1970.
    EXPECT_EQ(xfer_filetime_to_time_t(kUnixEpoch - 1), -1);
    // The samples are a time before 1970, one beyond 32 bits, and the last second of the year
    // 9999.
    for (std::int64_t s : {std::int64_t{-5000000000}, std::int64_t{1} << 33, std::int64_t{253402300799}})
        EXPECT_EQ(xfer_filetime_to_time_t(xfer_time_t_to_filetime(s)), s) << s;
    // Seconds at either end of the 64-bit range would overflow when multiplied by 10,000,000, so
    // the result is 0.
    EXPECT_EQ(xfer_time_t_to_filetime(INT64_MAX), 0);
    EXPECT_EQ(xfer_time_t_to_filetime(INT64_MIN), 0);
}

TEST(TimeText, CalendarTimeRoundTripAndText) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 1 mean February 2024. The one-digit
    // hour, minute and second must come out padded, as "070509".
    t.tm_year = 2024 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 29;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    std::string text;
    listing_time_to_text14(t, text);
    EXPECT_EQ(text, "20240229070509");
    FileTime ft = 0;
    ASSERT_EQ(time_tm_to_filetime(t, ft), 0);
    std::tm back{};
    // The added amount is one unit short of a full second, so rounding up would show 10 seconds,
    // not 9.
    ASSERT_EQ(time_filetime_to_tm(ft + 9'999'999, back), 0);  // the fraction is cut
    EXPECT_EQ(back.tm_year, t.tm_year);
    EXPECT_EQ(back.tm_mon, t.tm_mon);
    EXPECT_EQ(back.tm_mday, t.tm_mday);
    EXPECT_EQ(back.tm_hour, t.tm_hour);
    EXPECT_EQ(back.tm_min, t.tm_min);
    EXPECT_EQ(back.tm_sec, t.tm_sec);
    // Weekday and day of the year were not set in t, so these values come from the conversion
    // itself. Day 59 is 31 days of January plus 28 of February, counted from 0.
    EXPECT_EQ(back.tm_wday, 4);  // a Thursday
    EXPECT_EQ(back.tm_yday, 59);

    std::tm now = time_utc_now();
    std::time_t raw = std::time(nullptr);
    std::tm expect{};
    gmtime_r(&raw, &expect);
    // The two clock reads can fall in different seconds, so the time of day is not compared.
    EXPECT_EQ(now.tm_year, expect.tm_year);
    EXPECT_EQ(now.tm_yday, expect.tm_yday);
}

TEST(TimeText, DaysInMonthFollowTheGregorianCalendar) {
    // 2000 is a leap year because 400 divides it; 2100 is divisible by 100 but not by 400 and has
    // 28 days in February.
    EXPECT_EQ(time_days_in_month(2000, 2), 29);
    EXPECT_EQ(time_days_in_month(2024, 2), 29);
    EXPECT_EQ(time_days_in_month(2100, 2), 28);
    EXPECT_EQ(time_days_in_month(2023, 2), 28);
    EXPECT_EQ(time_days_in_month(2023, 1), 31);
    EXPECT_EQ(time_days_in_month(2023, 11), 30);
    // A month outside 1 to 12 gives 0 days, which callers can use as a validity test.
    EXPECT_EQ(time_days_in_month(2024, 0), 0);
    EXPECT_EQ(time_days_in_month(2024, 13), 0);
}

TEST(TimeText, LocalFileQueries) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "f.txt", "x");
    // The first element is the access time and the second the modification time. Their fractions
    // differ, so reading the wrong one would fail: 123,456,700 nanoseconds are 1,234,567 units.
    timespec times[2] = {{1576231200, 500}, {1576231200, 123456700}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f.txt").c_str(), times, 0), 0);

    EXPECT_EQ(xfer_local_exists(dir / "f.txt"), 1);
    // A directory counts as existing too, so the answer 1 does not imply a regular file.
    EXPECT_EQ(xfer_local_exists(dir.path()), 1);
    EXPECT_EQ(xfer_local_exists(dir / "missing"), 0);
    EXPECT_EQ(xfer_local_exists(""), 0);

    FileTime t = 1;
    EXPECT_EQ(xfer_local_mtime(dir / "f.txt", t), 0);
    EXPECT_EQ(t, kUnixEpoch + 1576231200LL * 10'000'000 + 1234567);
    // For a missing file the call returns 1 and resets t, which still held the time read above.
    EXPECT_EQ(xfer_local_mtime(dir / "missing", t), 1);
    EXPECT_EQ(t, 0);
}

}  // namespace
}  // namespace engine
