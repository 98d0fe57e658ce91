// The next-run arithmetic of scheduled tasks: one table of steps (month ends, leap years, year
// wraps, catch-up), the wall-clock seconds, and the runs a task makes while the wall clock passes
// a change of daylight-saving time or is set by hand.
#include "schedsource/next_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "taskstore/task_records.h"

using namespace sched;
using namespace taskstore;

namespace {

std::string wall_text(const WallTime& t) {
    return taskstore::task_stamp_text(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string next_of(const std::string& from, int count, int unit, const std::string& now = "", bool catch_up = false) {
    WallTime t;
    const int rc = sched_next_run(from, count, unit, catch_up, now.empty() ? 0 : sched_time_to_seconds(now), &t);
    if (rc == NEXT_RUN_BAD_REPEAT) return "bad repeat";
    if (rc == NEXT_RUN_OUT_OF_RANGE) return "out of range";
    return wall_text(t);
}

TEST(NextRun, StepsOfEveryUnit) {
    struct Case {
        const char* from;
        int count, unit;
        const char* now;  // with catch-up when not empty
        const char* next;
    } const cases[] = {
        // Month ends: past the end of a shorter month, its last day at 23:59:59, which stays.
        {"20240131100000", 1, SCHED_UNIT_MONTH, "", "20240229235959"},
        {"20240229235959", 1, SCHED_UNIT_MONTH, "", "20240329235959"},
        {"20230131100000", 1, SCHED_UNIT_MONTH, "", "20230228235959"},
        {"20240331000000", 1, SCHED_UNIT_MONTH, "", "20240430235959"},
        {"20241130060000", 3, SCHED_UNIT_MONTH, "", "20250228235959"},
        {"20240131100000", 2, SCHED_UNIT_MONTH, "", "20240331100000"},
        {"20240231100000", 1, SCHED_UNIT_MONTH, "", "20240331100000"},  // a stored day past the month's end
        {"20241215080000", 1, SCHED_UNIT_MONTH, "", "20250115080000"},  // year wrap
        {"20241231120000", 14, SCHED_UNIT_MONTH, "", "20260228235959"},
        // Years and leap years: every 4 years from 29 February is 29 February again.
        {"20240229100000", 1, SCHED_UNIT_YEAR, "", "20250228235959"},
        {"20240229100000", 4, SCHED_UNIT_YEAR, "", "20280229100000"},
        {"20230301000000", 1, SCHED_UNIT_YEAR, "", "20240301000000"},
        {"20271231000000", 1, SCHED_UNIT_YEAR, "", "20281231000000"},
        {"20960229120000", 4, SCHED_UNIT_YEAR, "", "out of range"},  // 2100
        {"20980601000000", 2, SCHED_UNIT_YEAR, "", "out of range"},
        // Fixed units, wraps of day, month and year.
        {"20241231235959", 1, SCHED_UNIT_SECOND, "", "20250101000000"},
        {"20240228235930", 45, SCHED_UNIT_SECOND, "", "20240229000015"},
        {"20240131235900", 2, SCHED_UNIT_MINUTE, "", "20240201000100"},
        {"20230228230000", 1, SCHED_UNIT_HOUR, "", "20230301000000"},
        {"20240226090000", 1, SCHED_UNIT_WEEK, "", "20240304090000"},
        {"20241225090000", 7, SCHED_UNIT_DAY, "", "20250101090000"},
        {"20991231235959", 1, SCHED_UNIT_SECOND, "", "out of range"},
        // Repeats that cannot be computed.
        {"20240101000000", 0, SCHED_UNIT_DAY, "", "bad repeat"},
        {"20240101000000", -3, SCHED_UNIT_MONTH, "", "bad repeat"},
        {"20240101000000", 1, 9, "", "bad repeat"},
        {"20240101000000", 1, 17, "", "bad repeat"},
        // Catch-up: one run, then the first step of the grid after now.
        {"20240501100000", 1, SCHED_UNIT_DAY, "20240504090000", "20240504100000"},
        {"20240501100000", 1, SCHED_UNIT_DAY, "20240501100001", "20240502100000"},
        {"20240501000000", 7, SCHED_UNIT_SECOND, "20240601000004", "20240601000010"},
        // A late run before, inside and after the second of its next step: the run covers every step up to and
        // including the current second, so the next one lies after it.
        {"20240501120000", 10, SCHED_UNIT_SECOND, "20240501120009", "20240501120010"},
        {"20240501120000", 10, SCHED_UNIT_SECOND, "20240501120010", "20240501120020"},
        {"20240501120000", 10, SCHED_UNIT_SECOND, "20240501120011", "20240501120020"},
        {"20240501120000", 10, SCHED_UNIT_SECOND, "20240501120020", "20240501120030"},
        {"20240501100000", 1, SCHED_UNIT_HOUR, "20240501110000", "20240501120000"},
        {"20240501000000", 7, SCHED_UNIT_SECOND, "20240601000003", "20240601000010"},
        {"19700101000000", 1, SCHED_UNIT_SECOND, "20240504090000", "20240504090001"},
        {"20240131100000", 1, SCHED_UNIT_MONTH, "20240229235958", "20240229235959"},
        {"20240131100000", 1, SCHED_UNIT_MONTH, "20240229235959", "20240329235959"},
        {"19700101000000", 3, SCHED_UNIT_WEEK, "20240504090000", "20240523000000"},
        {"20240131100000", 1, SCHED_UNIT_MONTH, "20240615000000", "20240629235959"},
        {"20200229100000", 1, SCHED_UNIT_YEAR, "20240301000000", "20250228235959"},
        {"20240501100000", 1, SCHED_UNIT_DAY, "20240401000000", "20240502100000"},  // now before the run
        {"20990101000000", 1, SCHED_UNIT_MONTH, "20991231000000", "out of range"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(next_of(c.from, c.count, c.unit, c.now, *c.now != '\0'), c.next)
            << c.from << " + " << c.count << " of unit " << c.unit << " (now " << c.now << ")";
}

TEST(NextRun, WallClockSeconds) {
    EXPECT_EQ(sched_time_to_seconds("19700101000000"), 0);
    EXPECT_EQ(sched_time_to_seconds("20380119031408"), 2147483648LL);
    EXPECT_EQ(sched_time_to_seconds("20401231235959"), 2240611199LL);
    EXPECT_EQ(sched_time_to_seconds("20991231235959"), 4102444799LL);
    EXPECT_EQ(sched_time_to_seconds("20240231100000"), 1709373600LL);  // 2 March 10:00
    EXPECT_EQ(sched_time_to_seconds("2024x2290a0000"), sched_time_to_seconds("20240229000000"));
    EXPECT_LT(sched_time_to_seconds(""), 0);  // always due
    for (const char* text : {"19700101000000", "20240229235959", "20380119031408", "20991231235959"})
        EXPECT_EQ(wall_text(sched_seconds_to_wall(sched_time_to_seconds(text))), text);
    EXPECT_EQ(sched_days_in_month(1, 2024), 29);
    EXPECT_EQ(sched_days_in_month(1, 2023), 28);
    EXPECT_EQ(sched_days_in_month(1, 2100), 28);
    EXPECT_EQ(sched_days_in_month(0, 2023), 31);
    EXPECT_EQ(sched_days_in_month(10, 2023), 30);
}

TEST(NextRun, RescheduleReplacesARepeatingEntryAndRemovesAOneTimeEntry) {
    TaskLists lists;
    TaskDefinition def;
    def.name = "daily";
    ScheduledTask* daily = task_sched_add(lists, 2024, 5, 1, 10, 0, 0, 1, 1, SCHED_UNIT_DAY, &def);
    def.name = "once";
    ScheduledTask* once = task_sched_add(lists, 2024, 5, 2, 10, 0, 0, 0, 1, SCHED_UNIT_DAY, &def);
    def.name = "broken";
    ScheduledTask* broken = task_sched_add(lists, 2024, 5, 3, 10, 0, 0, 1, 0, SCHED_UNIT_DAY, &def);
    def.name = "last";
    ScheduledTask* last = task_sched_add(lists, 2099, 12, 31, 10, 0, 0, 1, 1, SCHED_UNIT_DAY, &def);
    ASSERT_TRUE(daily && once && broken && last);
    const int daily_id = daily->id, once_id = once->id, broken_id = broken->id, last_id = last->id;

    int what = -1, next_id = -1;
    EXPECT_EQ(sched_reschedule_entry(daily_id, lists, 1, "20240504090000", &what, &next_id), 0);
    EXPECT_EQ(what, RESCHEDULE_MOVED);
    EXPECT_GT(next_id, last_id);
    EXPECT_EQ(sched_reschedule_entry(once_id, lists, 1, "20240504090000", &what), 0);
    EXPECT_EQ(what, RESCHEDULE_ONE_TIME);
    EXPECT_EQ(sched_reschedule_entry(broken_id, lists, 1, "20240504090000", &what), 0);
    EXPECT_EQ(what, RESCHEDULE_BAD_REPEAT);
    EXPECT_EQ(sched_reschedule_entry(last_id, lists, 1, "20240504090000", &what), 0);
    EXPECT_EQ(what, RESCHEDULE_OUT_OF_RANGE);
    EXPECT_EQ(sched_reschedule_entry(once_id, lists, 1, "20240504090000", &what), 1);  // gone

    ASSERT_EQ(lists.scheduled.count, 1);
    const ScheduledTask& moved = *lists.scheduled.first;
    EXPECT_EQ(moved.id, next_id);
    EXPECT_EQ(moved.def.name, "daily");
    EXPECT_EQ(moved.next_run, "20240504100000");
    EXPECT_EQ(moved.repeat, 1);
    EXPECT_EQ(moved.repeat_count, 1);
    EXPECT_EQ(moved.repeat_unit, SCHED_UNIT_DAY);
}

// The runs of one entry while a wall clock (the local time of real seconds) goes from `from` to
// `to`, looked at every `step` seconds as the scheduler looks at it: the local readings of the runs.
struct WallRun {
    std::string local;
    time_t when;
};
std::vector<WallRun> runs_between(std::string next_run, int count, int unit, time_t from, time_t to, int step = 60) {
    std::vector<WallRun> runs;
    for (time_t t = from; t <= to; t += step) {
        tm local{};
        localtime_r(&t, &local);
        const std::string now = wall_text(
            WallTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
        if (sched_time_to_seconds(next_run) > sched_time_to_seconds(now)) continue;
        runs.push_back({now, t});
        WallTime next;
        if (sched_next_run(next_run, count, unit, true, sched_time_to_seconds(now), &next) != NEXT_RUN_OK) break;
        next_run = wall_text(next);
    }
    return runs;
}

class BerlinTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        saved_ = tz ? tz : "";
        had_ = tz != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static time_t utc(int y, int mo, int d, int h, int mi) {
        tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        return timegm(&t);
    }
    static std::vector<std::string> readings(const std::vector<WallRun>& runs) {
        std::vector<std::string> out;
        for (const WallRun& r : runs) out.push_back(r.local);
        return out;
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST_F(BerlinTime, SpringForwardRunsAReadingOfTheSkippedHourWhenTheClockHasPassedIt) {
    // 31 March 2024: 02:00 CET becomes 03:00 CEST (01:00 UTC).
    EXPECT_EQ(
        readings(runs_between("20240331013000", 1, SCHED_UNIT_HOUR, utc(2024, 3, 31, 0, 0), utc(2024, 3, 31, 3, 0))),
        (std::vector<std::string>{"20240331013000", "20240331030000", "20240331033000", "20240331043000"}));
    EXPECT_EQ(
        readings(runs_between("20240330023000", 1, SCHED_UNIT_DAY, utc(2024, 3, 30, 0, 0), utc(2024, 4, 1, 6, 0))),
        (std::vector<std::string>{"20240330023000", "20240331030000", "20240401023000"}));
}

TEST_F(BerlinTime, FallBackRunsTheRepeatedHourOnceAndPausesShortSteps) {
    // 27 October 2024: 03:00 CEST becomes 02:00 CET (01:00 UTC).
    const std::vector<WallRun> daily =
        runs_between("20241026023000", 1, SCHED_UNIT_DAY, utc(2024, 10, 26, 0, 0), utc(2024, 10, 28, 6, 0));
    EXPECT_EQ(readings(daily), (std::vector<std::string>{"20241026023000", "20241027023000", "20241028023000"}));
    const std::vector<WallRun> hourly =
        runs_between("20241027013000", 1, SCHED_UNIT_HOUR, utc(2024, 10, 26, 23, 0), utc(2024, 10, 27, 4, 0));
    EXPECT_EQ(readings(hourly),
              (std::vector<std::string>{"20241027013000", "20241027023000", "20241027033000", "20241027043000"}));
    ASSERT_EQ(hourly.size(), 4u);
    EXPECT_EQ(hourly[2].when - hourly[1].when, 2 * 3600);  // the repeated hour is a pause
}

TEST_F(BerlinTime, AClockSetForwardRunsOnceAndAClockSetBackWaits) {
    // Forward by a day and a bit: the daily task runs once, then keeps its grid.
    std::vector<WallRun> runs;
    std::string next = "20240504100000";
    for (const char* now : {"20240504090000", "20240505120000", "20240505120100", "20240506095900", "20240506100000"}) {
        if (sched_time_to_seconds(next) > sched_time_to_seconds(now)) continue;
        runs.push_back({now, 0});
        WallTime t;
        ASSERT_EQ(sched_next_run(next, 1, SCHED_UNIT_DAY, true, sched_time_to_seconds(now), &t), NEXT_RUN_OK);
        next = wall_text(t);
    }
    EXPECT_EQ(readings(runs), (std::vector<std::string>{"20240505120000", "20240506100000"}));
    // Back by two days after a run: nothing runs until the wall clock reaches the next run again.
    EXPECT_TRUE(
        runs_between("20240507100000", 1, SCHED_UNIT_DAY, utc(2024, 5, 5, 8, 0), utc(2024, 5, 7, 7, 59)).empty());
}

}  // namespace
