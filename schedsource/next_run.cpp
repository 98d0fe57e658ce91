#include "schedsource/next_run.h"

#include <ctime>

#include "base/time_text.h"

namespace sched {

namespace {

constexpr std::int64_t DAY = 86400;

// Seconds since 1970 of January 1st, 00:00:00 of the year (any year; the C library's calendar is
// the proleptic Gregorian one).
std::int64_t year_start(std::int64_t year) {
    std::tm t{};
    t.tm_year = static_cast<int>(year - 1900);
    t.tm_mday = 1;
    return static_cast<std::int64_t>(::timegm(&t));
}

int digits(std::string_view text, std::size_t pos, std::size_t count) {
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = i < text.size() ? text[i] : '0';
        v = v * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    }
    return v;
}

WallTime fields_of(std::string_view text) {
    WallTime t;
    t.year = digits(text, 0, 4);
    t.month = digits(text, 4, 2);
    t.day = digits(text, 6, 2);
    t.hour = digits(text, 8, 2);
    t.minute = digits(text, 10, 2);
    t.second = digits(text, 12, 2);
    return t;
}

bool usable_fields(const WallTime& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 && t.minute <= 59 &&
           t.second <= 59;
}

std::int64_t unit_seconds(int unit) {
    switch (unit) {
        case taskstore::SCHED_UNIT_WEEK: return 7 * DAY;
        case taskstore::SCHED_UNIT_DAY: return DAY;
        case taskstore::SCHED_UNIT_HOUR: return 3600;
        case taskstore::SCHED_UNIT_MINUTE: return 60;
        case taskstore::SCHED_UNIT_SECOND: return 1;
        default: return 0;
    }
}

std::int64_t wall_seconds(const WallTime& t) {
    // Months and days count on from the year's start, as the fields say, even past their ends.
    std::int64_t days = 0;
    for (int m = 0; m + 1 < t.month && m < 12; ++m) days += sched_days_in_month(m, t.year);
    days += t.day - 1;
    return year_start(t.year) + days * DAY + t.hour * 3600 + t.minute * 60 + t.second;
}

// One calendar step of `months` months from `base` (whose fields are usable). The day and time
// are kept; past the end of a shorter month the step lands on its last day at 23:59:59.
WallTime add_months(const WallTime& base, std::int64_t months) {
    const std::int64_t total = static_cast<std::int64_t>(base.year) * 12 + (base.month - 1) + months;
    WallTime t = base;
    const std::int64_t year = total / 12;
    t.year = year > 99999 ? 99999 : static_cast<int>(year);
    t.month = static_cast<int>(total % 12) + 1;
    const int last = engine::time_days_in_month(t.year, t.month);
    if (last < base.day) {
        t.day = last;
        t.hour = 23;
        t.minute = 59;
        t.second = 59;
    }
    return t;
}

bool in_range(const WallTime& t) { return t.year <= taskstore::TASK_YEAR_MAX; }

}  // namespace

std::int64_t sched_time_to_seconds(std::string_view text) { return wall_seconds(fields_of(text)); }

int sched_days_in_month(int month_index, int year) { return engine::time_days_in_month(year, month_index + 1); }

WallTime sched_seconds_to_wall(std::int64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    WallTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    return t;
}

int sched_next_run(std::string_view next_run, int count, int unit, bool catch_up, std::int64_t now_seconds,
                   WallTime* out) {
    if (count < 1 || unit < taskstore::SCHED_UNIT_YEAR || unit > taskstore::SCHED_UNIT_SECOND)
        return NEXT_RUN_BAD_REPEAT;
    const std::int64_t base_seconds = sched_time_to_seconds(next_run);
    if (const std::int64_t step = unit_seconds(unit)) {
        const std::int64_t size = step * count;
        std::int64_t steps = 1;
        // The run covers every step up to and including the current second: the next one lies after it.
        if (catch_up && base_seconds + size <= now_seconds) steps = (now_seconds - base_seconds) / size + 1;
        const WallTime t = sched_seconds_to_wall(base_seconds + steps * size);
        if (!in_range(t)) return NEXT_RUN_OUT_OF_RANGE;
        *out = t;
        return NEXT_RUN_OK;
    }
    // Months and years: calendar steps from the stored reading (a reading that is no date is
    // read as the date its seconds name).
    WallTime base = fields_of(next_run);
    if (!usable_fields(base)) base = sched_seconds_to_wall(base_seconds);
    const std::int64_t months = static_cast<std::int64_t>(count) * (unit == taskstore::SCHED_UNIT_YEAR ? 12 : 1);
    WallTime t = add_months(base, months);
    // Each missed step starts from the one before, so that a day moved to a month's end stays
    // there. The walk ends within a few thousand steps: the year limit ends it otherwise.
    while (catch_up && in_range(t) && wall_seconds(t) <= now_seconds) t = add_months(t, months);
    if (!in_range(t)) return NEXT_RUN_OUT_OF_RANGE;
    *out = t;
    return NEXT_RUN_OK;
}

int sched_reschedule_entry(int id, taskstore::TaskLists& lists, int catch_up, const std::string& now, int* what,
                           int* next_id) {
    int done = RESCHEDULE_ONE_TIME;
    if (next_id) *next_id = 0;
    taskstore::ScheduledTask* entry = nullptr;
    for (taskstore::ScheduledTask* t = lists.scheduled.first; t; t = t->next)
        if (t->id == id) {
            entry = t;
            break;
        }
    if (!entry) return 1;
    if (entry->repeat == 1) {
        WallTime next;
        const int rc = sched_next_run(entry->next_run, entry->repeat_count, entry->repeat_unit, catch_up == 1,
                                      sched_time_to_seconds(now), &next);
        if (rc == NEXT_RUN_BAD_REPEAT) {
            done = RESCHEDULE_BAD_REPEAT;
        } else if (rc == NEXT_RUN_OUT_OF_RANGE) {
            done = RESCHEDULE_OUT_OF_RANGE;
        } else {
            taskstore::ScheduledTask* added =
                taskstore::task_sched_add(lists, next.year, next.month, next.day, next.hour, next.minute, next.second,
                                          entry->repeat, entry->repeat_count, entry->repeat_unit, &entry->def);
            if (added) {
                // The task's creation stamp stays its own: tasks moved on in the same second keep stamps apart.
                added->stamp = entry->stamp;
                done = RESCHEDULE_MOVED;
                if (next_id) *next_id = added->id;
            } else {
                done = RESCHEDULE_OUT_OF_RANGE;
            }
        }
    }
    taskstore::task_sched_remove(lists, entry);
    if (what) *what = done;
    return 0;
}

std::vector<MovedEntry> sched_move_on_started(taskstore::TaskLists& lists, const taskstore::RunStatusList& starts,
                                              const std::string& now) {
    std::vector<MovedEntry> moved;
    if (starts.empty()) return moved;
    const std::vector<const taskstore::TaskRunStatus*> last =
        taskstore::run_status_of_tasks(starts, lists, taskstore::RUN_STATUS_SCHEDULED);
    std::vector<int> ids;  // moved after the walk: a move changes the list
    std::size_t i = 0;
    for (const taskstore::ScheduledTask* t = lists.scheduled.first; t; t = t->next, ++i) {
        if (!last[i] || sched_time_to_seconds(t->next_run) > sched_time_to_seconds(last[i]->started)) continue;
        ids.push_back(t->id);
        moved.push_back({t->def.name, t->next_run, last[i]->started});
    }
    for (const int id : ids) sched_reschedule_entry(id, lists, 1, now);
    return moved;
}

}  // namespace sched
