// Time-stamp offsets, month arithmetic and file-name patterns.
#include "engine/ops/time_ops.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

std::tm fields(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    std::tm f{};
    f.tm_year = y - 1900;
    f.tm_mon = mo - 1;
    f.tm_mday = d;
    f.tm_hour = h;
    f.tm_min = mi;
    f.tm_sec = s;
    return f;
}

}  // namespace

TEST(TimeOffset, UnitsDirectionsAndMonthLengths) {
    struct Case {
        std::tm now;
        int64_t count;
        int direction, unit;
        const char* out;
    } const cases[] = {
        {fields(2024, 5, 6, 7, 8, 9), 0, TIME_INCR, TIME_UNIT_DAY, "20240506070809"},
        {fields(2024, 5, 6, 7, 8, 9), 90, TIME_INCR, TIME_UNIT_SECOND, "20240506070939"},
        {fields(2024, 5, 6, 7, 8, 9), 61, TIME_DECR, TIME_UNIT_MINUTE, "20240506060709"},
        {fields(2024, 5, 6, 23, 0, 0), 2, TIME_INCR, TIME_UNIT_HOUR, "20240507010000"},
        {fields(2024, 3, 1), 1, TIME_DECR, TIME_UNIT_DAY, "20240229120000"},
        {fields(2024, 1, 1), 2, TIME_DECR, TIME_UNIT_WEEK, "20231218120000"},
        // One month back from 31 March subtracts March's 31 days.
        {fields(2023, 3, 31), 1, TIME_DECR, TIME_UNIT_MONTH, "20230228120000"},
        {fields(2024, 3, 31), 1, TIME_DECR, TIME_UNIT_MONTH, "20240229120000"},
        // One month on from 31 January adds January's 31 days: the day of month is not kept.
        {fields(2023, 1, 31), 1, TIME_INCR, TIME_UNIT_MONTH, "20230303120000"},
        {fields(2023, 12, 15), 2, TIME_INCR, TIME_UNIT_MONTH, "20240215120000"},
        {fields(2024, 2, 29), 1, TIME_INCR, TIME_UNIT_YEAR, "20250301120000"},
        {fields(2024, 6, 1), 1, TIME_DECR, TIME_UNIT_YEAR, "20230601120000"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(op_timestamp_offset(c.count, out, c.direction, c.unit, c.now), 0);
        EXPECT_EQ(out, c.out) << c.count << " " << c.direction << " " << c.unit;
    }
    std::string out;
    EXPECT_EQ(op_timestamp_offset(1, out, TIME_INCR, 999, fields(2024, 1, 1)), 1);
    // A huge count stays within the time range instead of wrapping.
    EXPECT_EQ(op_timestamp_offset(INT64_MAX, out, TIME_INCR, TIME_UNIT_WEEK, fields(2024, 1, 1)), 0);
    EXPECT_GT(out, "2024");
}

TEST(TimeFormat, FileNamePatternsAndTimeStamps) {
    struct Case {
        const char* name;
        const char* pattern;
        const char* stamp;
        const char* out;
    } const cases[] = {
        {"report.final.txt", "%BASE%_%YYYY%%MM%%DD%.%ext%", "20240506070809", "report.final_20240506.txt"},
        {"data", "%name%-%Ext%-%hh%%mm%%ss%", "20240506070809", "data--070809"},
        {"a.txt", "%NAME%.bak", "20240506070809", "a.txt.bak"},
        {"a.txt", "x%", "20240506070809", "x%"},  // a lone '%' at the end is kept
        // "%%" gives one '%', also where the time stamp tokens follow; a '%' in the name stays.
        {"a.txt", "100%%-%NAME%", "20240506070809", "100%-a.txt"},
        {"a.txt", "%%%NAME%", "20240506070809", "%a.txt"},
        {"a.txt", "%%NAME%", "20240506070809", "%a.txt"},  // the second '%' starts the token
        {"a.txt", "%YYYY%%%%DD%", "20240506070809", "2024%06"},
        {"50%off.txt", "%BASE%_%YY%.%EXT%", "20240506070809", "50%off_24.txt"},
        {"a%MM", "%NAME%", "20240506070809", "a%MM"},  // a name never brings in a time-stamp token
    };
    for (const auto& c : cases) EXPECT_EQ(time_format_filename(c.name, c.pattern, c.stamp), c.out) << c.pattern;
    // A time stamp that is not 14 characters long gives the time now.
    EXPECT_EQ(time_stamp_or_now("2024050607080").size(), 14u);
    EXPECT_EQ(time_stamp_or_now("20240506070809"), "20240506070809");
}
