// The next-run arithmetic of scheduled tasks.
//
// A next run is a local wall-clock reading "YYYYMMDDhhmmss", without a time zone: a daily task at
// 10:00 runs at 10:00 on the wall clock whatever the daylight-saving time. Readings are compared
// as seconds since 1970-01-01 00:00:00 of the same wall clock (sched_time_to_seconds), so "due"
// means "the wall clock has reached the reading":
//   - when the clock springs forward, a reading in the skipped hour is due as soon as the clock
//     has passed it (02:30 runs at 03:00); later steps are counted from the stored reading;
//   - when the clock falls back, a reading in the repeated hour runs at its first occurrence only;
//     an hourly (or shorter) task pauses until the wall clock reaches its next step again, up to
//     one real hour;
//   - a clock set forward makes every task whose reading it passed due once; a clock set back
//     makes tasks wait for the wall clock.
//
// Repeats: `count` units of SCHED_UNIT_SECOND..SCHED_UNIT_WEEK are fixed numbers of seconds.
// SCHED_UNIT_MONTH and SCHED_UNIT_YEAR keep the day and time of the reading; when the month
// reached has fewer days, the run is on its last day at 23:59:59, and because each step starts
// from the stored reading, that day and time stay from then on (monthly from 31 January: 29
// February 23:59:59, then 29 March 23:59:59). Leap years follow the Gregorian calendar, so
// every 4 years from 29 February 2024 is 29 February 2028.
//
// Catch-up: a repeating task whose runs were missed (the service was down, or every run slot was
// taken) runs once, then moves to the first step of its grid after now: the run stands for every step
// up to and including the current second, so a late run that falls in the second of its next step
// does not run again at once. The step is computed at once, not by walking every missed run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "taskstore/run_status.h"
#include "taskstore/task_records.h"

namespace sched {

// A wall-clock reading in its fields.
struct WallTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Seconds since 1970-01-01 00:00:00 of a "YYYYMMDDhhmmss" reading, with no time zone: the year is
// the first four characters, then two for each field; a character that is no digit counts as 0
// (so an empty reading lies before 1970 and is always due). A day past the month's end counts on
// into the next month ("20240231100000" is 2 March 10:00).
std::int64_t sched_time_to_seconds(std::string_view text);

// Days of the month given by its 0-based index (0 January .. 11 December) in the year.
int sched_days_in_month(int month_index, int year);

// The reading at the seconds (the inverse of sched_time_to_seconds for valid readings).
WallTime sched_seconds_to_wall(std::int64_t seconds);

// Why a repeat gives no next run.
constexpr int NEXT_RUN_OK = 0;
constexpr int NEXT_RUN_BAD_REPEAT = 1;    // a count below 1 or a unit outside 10..16
constexpr int NEXT_RUN_OUT_OF_RANGE = 2;  // the next run lies after TASK_YEAR_MAX

// The step after `next_run` by `count` `unit`s; with catch_up, the first step of that grid after
// now_seconds (at least one step). NEXT_RUN_OK with *out, or why there is none.
int sched_next_run(std::string_view next_run, int count, int unit, bool catch_up, std::int64_t now_seconds,
                   WallTime* out);

// What sched_reschedule_entry did with the entry.
constexpr int RESCHEDULE_MOVED = 0;         // a new entry at the next run took its place
constexpr int RESCHEDULE_ONE_TIME = 1;      // a one-time entry: removed
constexpr int RESCHEDULE_BAD_REPEAT = 2;    // its repeat cannot be computed: removed, as one-time
constexpr int RESCHEDULE_OUT_OF_RANGE = 3;  // its next run lies after TASK_YEAR_MAX: removed

// Moves the scheduled entry with the id to its next run, `now` being the current reading: a
// repeating entry is replaced by a new one (new id; same creation stamp, definition and repeat) at the
// next run (with catch_up: the first step after now), a one-time entry is removed. 1 when no
// entry has the id, else 0 with *what (above). *next_id gets the new entry's id (0 when none).
int sched_reschedule_entry(int id, taskstore::TaskLists& lists, int catch_up, const std::string& now,
                           int* what = nullptr, int* next_id = nullptr);

// A store edited from a copy older than some starts of its tasks (a copy made by hand, or held open by an editor)
// holds their next runs as they were before those starts. Each scheduled entry of `lists` whose next run is at or
// before the last start of its task in `starts` (the runs this service started, taskstore/run_status.h, found by
// the task's creation stamp, else its name) is moved on as a run just started is (sched_reschedule_entry with
// catch-up: a one-time entry leaves the list). The entries moved, each as it was read.
struct MovedEntry {
    std::string name, next_run, last_start;
};
std::vector<MovedEntry> sched_move_on_started(taskstore::TaskLists& lists, const taskstore::RunStatusList& starts,
                                              const std::string& now);

}  // namespace sched
