// Task records and lists: adding with its date checks, the stable order by next run, ids,
// copies and position lookups.
#include "taskstore/task_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/time_text.h"

using namespace taskstore;

namespace {

// Walks the forward links and, on the way, checks each prev link and finally last, so every order
// comparison made with it also proves the list is linked correctly both ways. The checks are
// EXPECTs, so a broken link is reported and the ids are still returned.
std::vector<int> sched_ids(TaskLists& lists) {
    std::vector<int> ids;
    const ScheduledTask* prev = nullptr;
    for (ScheduledTask* t = lists.scheduled.first; t; t = t->next) {
        EXPECT_EQ(t->prev, prev);
        ids.push_back(t->id);
        prev = t;
    }
    EXPECT_EQ(lists.scheduled.last, prev);
    return ids;
}

// Formats the time as 14 digits, year first and seconds last, so comparing two stamps as strings
// also compares them in time.
std::string stamp_now(bool utc) {
    const std::time_t now = engine::time_now_seconds();
    std::tm t{};
    if (utc)
        gmtime_r(&now, &t);
    else
        localtime_r(&now, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &t);
    return text;
}

}  // namespace

TEST(TaskRecords, AddRefusesDatesThatDoNotExist) {
    struct Case {
        int year, month, day, hour, minute, second;
        bool accepted;
        // Compared for accepted rows only; a refused row leaves the loop body before it is read.
        const char* next_run;
    } const cases[] = {
        {2024, 5, 1, 10, 0, 0, true, "20240501100000"},
        {1970, 1, 1, 0, 0, 0, true, "19700101000000"},
        {2099, 12, 31, 23, 59, 59, true, "20991231235959"},
        {2041, 1, 1, 0, 0, 0, true, "20410101000000"},
        {1969, 12, 31, 0, 0, 0, false, ""},
        {2100, 1, 1, 0, 0, 0, false, ""},
        {2024, 13, 1, 0, 0, 0, false, ""},
        {2024, 0, 1, 0, 0, 0, false, ""},
        {2024, 1, 32, 0, 0, 0, false, ""},
        {2024, 1, 0, 0, 0, 0, false, ""},
        {2024, 2, 29, 0, 0, 0, true, "20240229000000"},
        {2023, 2, 29, 0, 0, 0, false, ""},
        {2024, 2, 31, 0, 0, 0, false, ""},
        {2024, 4, 31, 0, 0, 0, false, ""},
        {2024, 4, 30, 0, 0, 0, true, "20240430000000"},
        {2024, 5, 1, 24, 0, 0, false, ""},
        {2024, 5, 1, -1, 0, 0, false, ""},
        {2024, 5, 1, 0, 60, 0, false, ""},
        {2024, 5, 1, 0, 0, 60, false, ""},
        {2024, 5, 1, 0, 0, -1, false, ""},
    };
    for (const Case& c : cases) {
        // Fresh lists for each row, so the count and next_id checked below come from this one
        // call.
        TaskLists lists;
        TaskDefinition def;
        def.name = "job";
        ScheduledTask* t =
            task_sched_add(lists, c.year, c.month, c.day, c.hour, c.minute, c.second, 1, 2, SCHED_UNIT_DAY, &def);
        // Names the row in any failure below, since all rows share the same checks.
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
                     std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second));
        // A refused date must leave no trace: no record in the list and no id used up.
        if (!c.accepted) {
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(lists.scheduled.count, 0);
            EXPECT_EQ(lists.next_id, 0);
            continue;
        }
        // Fatal on null, because the checks after it dereference the record.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->next_run, c.next_run);
        EXPECT_EQ(t->def.name, "job");
        EXPECT_EQ(t->repeat, 1);
        EXPECT_EQ(t->repeat_count, 2);
        EXPECT_EQ(t->repeat_unit, SCHED_UNIT_DAY);
    }
}

TEST(TaskRecords, EqualNextRunsKeepTheOrderOfAdding) {
    TaskLists lists;
    ScheduledTask* a = task_sched_add(lists, 2024, 5, 1, 10, 0, 0, 0, 0, SCHED_UNIT_SECOND, nullptr);
    ScheduledTask* b = task_sched_add(lists, 2024, 4, 30, 23, 59, 59, 0, 0, SCHED_UNIT_SECOND, nullptr);
    ScheduledTask* c = task_sched_add(lists, 2024, 5, 1, 10, 0, 0, 0, 0, SCHED_UNIT_SECOND, nullptr);
    // b runs a second-precise 10 hours and 1 second before the others, so it moves to the front
    // although added second; a and c tie and stay in the order they were added.
    EXPECT_EQ(sched_ids(lists), (std::vector<int>{b->id, a->id, c->id}));
    EXPECT_EQ(task_sched_at(lists, 0), b);
    EXPECT_EQ(task_sched_at(lists, 2), c);

    // Against std::stable_sort on random keys with many ties, over every list length up to 40.
    std::mt19937 rng(7);
    // Starts at 0 because the sort reports an empty list with 1 instead of 0.
    for (int n = 0; n <= 40; ++n) {
        TaskLists l;
        std::vector<std::pair<std::string, int>> model;
        for (int i = 0; i < n; ++i) {
            ScheduledTask* t = task_sched_new(l);
            // The id is overwritten with the insertion position, so the ids read back show how
            // ties were ordered.
            t->id = i;
            // Only four keys are possible, "20240500" to "20240503", so any list of five or more
            // records must contain a tie.
            t->next_run = "2024050" + std::to_string(rng() % 4);
            model.emplace_back(t->next_run, i);
        }
        EXPECT_EQ(task_sched_sort(l, task_cmp_next_run), n == 0 ? 1 : 0);
        std::stable_sort(model.begin(), model.end(), [](auto& x, auto& y) { return x.first < y.first; });
        std::vector<int> want;
        for (auto& m : model) want.push_back(m.second);
        EXPECT_EQ(sched_ids(l), want) << n;
    }
}

TEST(TaskRecords, IdsLookupsAndRemoval) {
    TaskLists lists;
    EXPECT_EQ(lists.scheduled.index_count, -1);
    ScheduledTask* s1 = task_sched_add(lists, 2030, 1, 1, 0, 0, 0, 0, 0, SCHED_UNIT_SECOND, nullptr);
    ScheduledTask* s2 = task_sched_add(lists, 2029, 1, 1, 0, 0, 0, 0, 0, SCHED_UNIT_SECOND, nullptr);
    TriggeredTask* t3 = task_trig_add(nullptr, lists);
    TriggeredTask* t4 = task_trig_add(nullptr, lists);
    // Both lists draw ids from one counter: the scheduled tasks get 1 and 2, the triggered ones 3
    // and 4, and next_id holds the last id given.
    EXPECT_EQ(s1->id, 1);
    EXPECT_EQ(s2->id, 2);
    EXPECT_EQ(t3->id, 3);
    EXPECT_EQ(lists.next_id, 4);

    // Positions follow the next run, not the id: s2 runs in 2029 and comes before s1 in 2030.
    // Positions below zero or past the end give null.
    EXPECT_EQ(task_sched_at(lists, 0), s2);
    EXPECT_EQ(task_sched_at(lists, 2), nullptr);
    EXPECT_EQ(task_sched_at(lists, -1), nullptr);
    EXPECT_EQ(task_trig_at(lists, 1), t4);
    EXPECT_EQ(task_trig_at(lists, 2), nullptr);

    // The argument is an id, not a position: id 2 is s2, which stands at position 0. Deleting the
    // same id again below finds nothing and returns 1.
    EXPECT_EQ(task_sched_delete(2, lists), 0);
    EXPECT_EQ(task_sched_at(lists, 0), s1);  // the index is rebuilt after the removal
    EXPECT_EQ(task_sched_at(lists, 1), nullptr);
    EXPECT_EQ(task_sched_delete(2, lists), 1);
    EXPECT_EQ(task_sched_remove(lists, nullptr), 1);
    EXPECT_EQ(task_trig_remove(lists, t3), 0);
    EXPECT_EQ(task_trig_at(lists, 0), t4);
    EXPECT_EQ(task_trig_remove(lists, t4), 0);
    EXPECT_EQ(task_trig_remove(lists, nullptr), 1);
    EXPECT_EQ(lists.triggered.count, 0);

    task_sched_new(lists);
    EXPECT_EQ(task_sched_clear(lists), 0);
    EXPECT_EQ(lists.scheduled.count, 0);
    EXPECT_EQ(lists.scheduled.first, nullptr);
    EXPECT_EQ(lists.scheduled.index_count, -1);
    EXPECT_EQ(task_sched_sort(lists, task_cmp_next_run), 1);

    ScheduledTask* fresh = task_sched_new(lists);
    // task_sched_new leaves the id at 0, unlike task_sched_add, which numbered its records above.
    EXPECT_EQ(fresh->id, 0);
    EXPECT_EQ(fresh->repeat_unit, SCHED_UNIT_SECOND);
    EXPECT_EQ(fresh->def.kind, TASK_KIND);
    EXPECT_EQ(fresh->def.runner, 1);
    EXPECT_EQ(fresh->def.run_as_user, 1);
    EXPECT_EQ(fresh->def.one_at_a_time, 1);
    EXPECT_EQ(fresh->def.environment.index_count, -1);
}

TEST(TaskRecords, CopiedDefinitionOwnsItsVariables) {
    TaskDefinition copy;
    // Gives the target a variable beforehand, so the count of 2 and the first name "A" below show
    // that copying replaces the old list and does not append to it.
    task_env_append(copy.environment)->name = "OLD";
    {
        // The source lives in an inner block so that it is destroyed before the checks; a copy
        // sharing its variables would then point at freed records.
        TaskDefinition src;
        src.name = "n";
        src.program = "/usr/bin/tarvoftp";
        src.password = std::string(300, 'p');
        src.event_mask = TRIG_ADD | TRIG_DELETE;
        src.roll_size = -1;
        for (const char* name : {"A", "B"}) {
            EnvVar* v = task_env_append(src.environment);
            v->name = name;
            v->value = std::string("value of ") + name;
        }
        task_def_copy(src, copy);
    }  // the source and its variables are freed here
    EXPECT_EQ(copy.name, "n");
    EXPECT_EQ(copy.password, std::string(300, 'p'));
    EXPECT_EQ(copy.event_mask, TRIG_ADD | TRIG_DELETE);
    EXPECT_EQ(copy.roll_size, -1);
    ASSERT_EQ(copy.environment.count, 2);
    EXPECT_EQ(copy.environment.first->name, "A");
    EXPECT_EQ(copy.environment.last->value, "value of B");

    // Resetting a definition that is already filled must also empty its variable list and
    // password.
    task_def_init(copy);
    EXPECT_TRUE(copy.password.empty());
    EXPECT_EQ(copy.environment.count, 0);
    EXPECT_EQ(copy.event_mask, 0);
}

TEST(TaskRecords, StampIsTheCurrentLocalOrUniversalTime) {
    // A zone five and a half hours from UTC tells the two apart.
    setenv("TZ", "Asia/Kolkata", 1);
    // localtime_r need not reread TZ by itself, so the new zone is loaded explicitly.
    tzset();
    for (int utc : {0, 1}) {
        TaskLists lists;
        lists.use_utc = utc;
        // Stamps taken before and after the call bracket the record's own, so the test holds even
        // if the second changes in between, while a stamp in the wrong zone lies 5.5 hours
        // outside.
        const std::string before = stamp_now(utc);
        TriggeredTask* t = task_trig_add(nullptr, lists);
        const std::string after = stamp_now(utc);
        // The string comparisons below match time order only while every stamp has the same width
        // and consists of digits.
        ASSERT_EQ(t->stamp.size(), 14u);
        EXPECT_TRUE(std::all_of(t->stamp.begin(), t->stamp.end(), ::isdigit));
        EXPECT_LE(before, t->stamp);
        EXPECT_LE(t->stamp, after);
    }
    // The environment belongs to the whole process, so the zone is dropped and reloaded before
    // other tests run.
    unsetenv("TZ");
    tzset();
}
