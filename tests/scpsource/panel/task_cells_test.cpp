/*
 * Tests the text shown in the cells of the panel's task and variable lists. A cell function takes
 * an entry and a column number and builds the text from the stored fields, so the tests set fields
 * on one entry and ask again. A null entry or a column past the last one gives an empty text
 * instead of an error.
 */
#include "scpsource/panel/task_cells.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

using namespace taskstore;

// The stamp is year, month, day, hour, minute and second without separators. Hour 14 becomes 2 PM,
// 00 becomes 12 AM and 12 stays 12 PM; month, day and hour lose their leading zero. A stamp that
// is too short gives an empty cell.
TEST(TaskCells, NextRunTextUsesATwelveHourClock) {
    const struct {
        const char* stamp;
        const char* text;
    } cases[] = {
        {"20260315143005", "3/15/2026 2:30:05 PM"},   {"20261231120000", "12/31/2026 12:00:00 PM"},
        {"20260101000500", "1/1/2026 12:05:00 AM"},    {"20261005235959", "10/5/2026 11:59:59 PM"},
        {"20261110110000", "11/10/2026 11:00:00 AM"}, {"2026", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::next_run_text(c.stamp), c.text) << c.stamp;
}

TEST(TaskCells, ScheduledColumns) {
    TaskLists lists;
    ScheduledTask* t = task_sched_new(lists);
    t->def.program = "\"/opt/tarvo/bin/tarvoftp\"";
    t->def.arguments = "-script \"/s.fscr\"";
    t->next_run = "20300101120000";
    EXPECT_EQ(panel::sched_cell_text(t, 0), "tarvoftp");  // no name: the program's file name, unquoted
    EXPECT_EQ(panel::sched_cell_text(t, 1), "run ftp script");
    EXPECT_EQ(panel::sched_cell_text(t, 2), "1/1/2030 12:00:00 PM");
    EXPECT_EQ(panel::sched_cell_text(t, 3), "one time");
    EXPECT_EQ(panel::sched_cell_text(t, 4), "");
    EXPECT_EQ(panel::sched_cell_text(nullptr, 0), "");
    // The name is what follows the last slash of the first word, quotes removed. A quoted second
    // word does not count, so "/bin/a" "x/y" gives a, and a program without a slash gives nothing.
    for (const auto& [program, shown] :
         std::initializer_list<std::pair<const char*, const char*>>{{"/usr/bin/rsync", "rsync"},
                                                                    {"\"/opt/my tools/sync\"", "sync"},
                                                                    {"\"/bin/a\" \"x/y\"", "a"},
                                                                    {"\"no-folder\"", ""},
                                                                    {"\"", ""},
                                                                    {"", ""}}) {
        TaskDefinition d;
        d.program = program;
        EXPECT_EQ(panel::task_name_text(d), shown) << program;
    }

    t->def.name = "nightly";
    // The start of the arguments decides the type shown: -script is an ftp script, -s: a command
    // list.
    t->def.arguments = "-s:\"/c.txt\"";
    t->repeat = 1;
    t->repeat_count = 3;
    EXPECT_EQ(panel::sched_cell_text(t, 0), "nightly");
    EXPECT_EQ(panel::sched_cell_text(t, 1), "run cmd list");
    // An unknown unit, such as 9, still shows the count but no unit name, which leaves the space
    // at the end.
    const struct {
        int unit;
        const char* text;
    } units[] = {{SCHED_UNIT_YEAR, "every 3 year(s)"},
                 {SCHED_UNIT_MONTH, "every 3 month(s)"},
                 {SCHED_UNIT_WEEK, "every 3 week(s)"},
                 {SCHED_UNIT_DAY, "every 3 day(s)"},
                 {SCHED_UNIT_HOUR, "every 3 hour(s)"},
                 {SCHED_UNIT_MINUTE, "every 3 minute(s)"},
                 {SCHED_UNIT_SECOND, "every 3 second(s)"},
                 {9, "every 3 "},
                 {17, "every 3 "}};
    for (const auto& u : units) {
        t->repeat_unit = u.unit;
        EXPECT_EQ(panel::sched_cell_text(t, 3), u.text) << u.unit;
    }
    // The arguments still start with -s:, but with runner 0 they are not looked at.
    t->def.runner = 0;
    EXPECT_EQ(panel::sched_cell_text(t, 1), "run program");
    t->def.program = "noslash";
    t->def.name.clear();
    EXPECT_EQ(panel::sched_cell_text(t, 0), "");
}

TEST(TaskCells, TriggeredAndVariableColumns) {
    TaskLists lists;
    TriggeredTask* t = task_trig_new(lists);
    t->def.name = "watch";
    t->def.folder = "/srv/in";
    // The mask is a sum of bits: 1 is Add, 2 is Mod and 4 is Del, so 5 gives "Add/Del". The order
    // of the words is fixed.
    for (auto [mask, text] :
         {std::pair{0, ""}, std::pair{6, "Mod/Del"}, std::pair{7, "Add/Mod/Del"}, std::pair{5, "Add/Del"}}) {
        t->def.event_mask = mask;
        EXPECT_EQ(panel::trig_cell_text(t, 2), text) << mask;
    }
    EXPECT_EQ(panel::trig_cell_text(t, 0), "watch");
    EXPECT_EQ(panel::trig_cell_text(t, 3), "/srv/in");

    // The spaces around the value belong to it and must show unchanged.
    const std::pair<std::string, std::string> v{"A", " b "};
    EXPECT_EQ(panel::env_cell_text(&v, 0), "A");
    EXPECT_EQ(panel::env_cell_text(&v, 1), " b ");
    EXPECT_EQ(panel::env_cell_text(&v, 2), "");
    EXPECT_EQ(panel::env_cell_text(nullptr, 0), "");
}
