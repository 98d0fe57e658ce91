// The scheduler thread with a clock and a launcher of the test's own and a real task store: due
// starts in order, run slots, catch-up, waits, the task manager's deferral, reloads that are never
// lost, retries that back off, one run at a time for folder events, and the stop.
#include "schedsource/sched_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "sched_fixture.h"
#include "schedsource/folder_monitor.h"
#include "base/password_protect.h"
#include "taskstore/store_file.h"
#include "taskstore/store_format.h"

using namespace sched;
using namespace taskstore;
using namespace std::chrono_literals;

namespace {

// Runs that end when the test releases them (or the service stops).
class FakeLauncher {
public:
    explicit FakeLauncher(SchedContext& context) {
        context.start_run = [this](RunRecord& r) {
            if (fail) return false;
            {
                std::lock_guard lock(mutex_);
                started_.push_back(r.def->name + (r.triggered ? " " + r.file->name() : ""));
            }
            if (on_start) on_start(r);
            const bool short_of_descriptors = fail_passing.fetch_sub(1) > 0;
            r.thread = std::thread([this, &r, short_of_descriptors] {
                const std::string name = r.def->name;
                if (short_of_descriptors) {  // as the real launcher says when its pipes cannot be made
                    r.status = RUN_FAILED;
                    r.passing_error = EMFILE;
                    SchedContext* owner = r.ctx;
                    r.ended = true;
                    owner->wake.set();
                    return;
                }
                while (!r.ctx->stop.is_set()) {
                    {
                        std::lock_guard lock(mutex_);
                        if (released_.count(name)) break;
                    }
                    std::this_thread::sleep_for(5ms);
                }
                r.status = status;
                r.exit_code = exit_code;
                r.signal = signal;
                SchedContext* owner = r.ctx;
                r.ended = true;
                owner->wake.set();
            });
            return true;
        };
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    void release(const std::string& name) {
        std::lock_guard lock(mutex_);
        released_.insert(name);
    }
    std::atomic<bool> fail{false};
    std::atomic<int> fail_passing{0};  // so many runs start but find no descriptor free
    std::function<void(const RunRecord&)> on_start;  // on the scheduler thread, as each run starts
    std::atomic<int> status{RUN_OK};
    std::atomic<int> exit_code{0};
    std::atomic<int> signal{0};

private:
    std::mutex mutex_;
    std::vector<std::string> started_;
    std::set<std::string> released_;
};

using Names = std::vector<std::string>;

class Scheduler : public SchedTest {
protected:
    void SetUp() override {
        SchedTest::SetUp();
        ctx.clock = &clock;
    }
    void TearDown() override {
        sched_stop(ctx);
        SchedTest::TearDown();
    }
    // Adds a scheduled task "name" due at the reading.
    static void add(TaskLists& lists, const std::string& name, const std::string& at, int repeat = 0,
                    int unit = SCHED_UNIT_DAY, int count = 1) {
        TaskDefinition def;
        def.name = name;
        def.program = "/bin/true";
        add_task(lists, def, at, repeat, unit, count);
    }
    // Adds a triggered task "name" watching an empty folder for deletions: its events are the test's own. Tasks
    // take their ids in the order of the store, scheduled ones first.
    void watcher(TaskLists& lists, const std::string& name, int one_at_a_time = 0) {
        TaskDefinition def;
        def.name = name;
        def.program = "/bin/true";
        def.folder = quiet.path();
        def.event_mask = TRIG_DELETE;
        def.one_at_a_time = one_at_a_time;
        ASSERT_NE(task_trig_add(&def, lists), nullptr);
    }
    static Names stored() { return stored_tasks(); }
    void start(const std::string& now) {
        clock.set(now);
        store_reload_reset(ctx.store);  // the test's own saves before the start
        ASSERT_TRUE(sched_start(ctx));
        ASSERT_TRUE(wait_for([&] { return has_line("NOTE Scheduler init file has been loaded"); }));
    }
    void tick(const std::string& now) {
        clock.set(now);
        sched_poke(ctx);
    }

    TestClock clock;
    FakeLauncher launcher{ctx};
    testsupport::TempDir quiet;  // the folder of the watchers
};

TEST_F(Scheduler, DueEntriesStartInOrderAndMoveOn) {
    TaskLists lists;
    add(lists, "once", "20300101100000");
    add(lists, "daily", "20300101100000", 1);
    add(lists, "later", "20300101100001");
    save_as_panel(lists);
    start("20300101095959");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(launcher.started(), Names{});
    tick("20300101100000");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 2; }));
    EXPECT_EQ(launcher.started(), (Names{"once", "daily"}));
    EXPECT_TRUE(wait_for([&] { return stored() == Names{"later 20300101100001", "daily 20300102100000"}; }));
    // One save for both, noted once it is written.
    EXPECT_TRUE(wait_for([&] { return count_lines("NOTE Scheduler init file updated after task execution...") == 1; }));
    EXPECT_TRUE(has_line("NOTE Scheduler task once has started execution"));

    launcher.exit_code = 3;
    launcher.release("once");
    EXPECT_TRUE(wait_for([&] {
        return has_line(
            "NOTE Scheduler task once (ri=0 of 2) has finished execution. Status: Started and ran, but failed "
            "with exit code 3");
    })) << log_text();
    // The pass that reaped it is over (its last act writes the last runs), so the next run to end is
    // numbered in a list without it. The one-time task has left the store: its run is not kept.
    ASSERT_TRUE(wait_for([&] { return last_runs_written(); })) << log_text();
    EXPECT_FALSE(last_run_recorded("once"));
    launcher.status = RUN_LOGON_FAILED;
    launcher.release("daily");
    EXPECT_TRUE(wait_for([&] {
        return has_line("NOTE Scheduler task daily (ri=0 of 1) has finished execution. Status: Could not run as user ");
    })) << log_text();
    launcher.status = RUN_OK;
    launcher.exit_code = 128 + 9;
    launcher.signal = 9;
    tick("20300101100001");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 3; }));
    launcher.release("later");
    EXPECT_TRUE(wait_for([&] {
        return has_line(
            "NOTE Scheduler task later (ri=0 of 1) has finished execution. Status: Started and ran, but failed: "
            "ended by signal 9");
    }));
}

TEST_F(Scheduler, AFullSetOfSlotsHoldsDueEntriesUntilARunEnds) {
    ctx.task_limit = 2;
    TaskLists lists;
    add(lists, "a", "20300101100000");
    add(lists, "b", "20300101100000");
    add(lists, "c", "20300101100000");
    save_as_panel(lists);
    start("20300101100000");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 2; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(launcher.started(), (Names{"a", "b"}));
    launcher.release("b");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 3; }));
    EXPECT_EQ(launcher.started().back(), "c");
    EXPECT_TRUE(has_line("NOTE Scheduler task b (ri=1 of 2) has finished execution. Status: Success"));
}

TEST_F(Scheduler, AnOverdueEntryRunsOnceAndAFarEntryWaitsWithoutSpinning) {
    TaskLists lists;
    add(lists, "daily", "20300101100000", 1);
    add(lists, "far", "20300210100000");
    save_as_panel(lists);
    start("20300104093000");  // three days late
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 1; }));
    EXPECT_TRUE(wait_for([&] { return stored() == Names{"daily 20300104100000", "far 20300210100000"}; }));
    const std::uint64_t turns = ctx.loop_turns;
    std::this_thread::sleep_for(2s);
    EXPECT_LE(ctx.loop_turns - turns, 2u);
    EXPECT_EQ(launcher.started(), Names{"daily"});
    // The clock set forward past both.
    tick("20300215000000");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 3; }));
    EXPECT_TRUE(wait_for([&] { return stored() == Names{"daily 20300215100000"}; }));
}

TEST_F(Scheduler, TheTaskManagerDefersStartsAndReloadsWithoutSpinning) {
    TaskLists lists;
    add(lists, "due", "20300101100000");
    save_as_panel(lists);
    start("20300101090000");

    StoreContext panel;  // the task manager opens
    std::string error;
    ASSERT_EQ(store_open(panel, STORE_ROLE_PANEL, &error), 0) << error;
    {
        StoreLockGuard lock(panel, &error);
        TaskLists edited;
        add(edited, "due", "20300101100000");
        add(edited, "added", "20300101100000");
        ASSERT_EQ(store_save(panel, edited, &error), 0) << error;  // sets the reload signal
    }
    tick("20300101100000");
    std::this_thread::sleep_for(300ms);
    const std::uint64_t turns = ctx.loop_turns;
    std::this_thread::sleep_for(3s);
    EXPECT_LE(ctx.loop_turns - turns, 5u) << "a deferred reload must not spin";
    EXPECT_EQ(launcher.started(), Names{});
    EXPECT_FALSE(has_line("NOTE Scheduler init file has been reloaded"));

    store_close(panel);  // the task manager closes
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 2; }, 15000));
    EXPECT_TRUE(has_line("NOTE Scheduler init file has been reloaded"));
    EXPECT_EQ(launcher.started(), (Names{"due", "added"}));
}

TEST_F(Scheduler, AReloadSignalledDuringADueStartIsReadBeforeTheStoreIsWritten) {
    TaskLists lists;
    add(lists, "daily", "20300101100000", 1);
    save_as_panel(lists);
    start("20300101095959");

    // The control panel holds the store lock when the entry comes due: the scheduler waits for it.
    StoreContext panel;
    std::string error;
    ASSERT_EQ(store_open(panel, STORE_ROLE_PANEL, &error), 0) << error;
    ASSERT_EQ(store_lock(panel, &error), 0) << error;
    tick("20300101100000");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(launcher.started(), Names{});
    TaskLists edited;
    add(edited, "daily", "20300101100000", 1);
    add(edited, "new task", "20300301100000");
    ASSERT_EQ(store_save(panel, edited, &error), 0) << error;
    store_close(panel);  // its last save, then the lock and the task manager go at once

    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 1; }));
    EXPECT_TRUE(wait_for([&] {
        return stored() == Names{"daily 20300102100000", "new task 20300301100000"};
    })) << "the control panel's edit was lost";
    const Names lines = log_lines();
    const auto reloaded = std::find(lines.begin(), lines.end(), "NOTE Scheduler init file has been reloaded");
    const auto started = std::find(lines.begin(), lines.end(), "NOTE Scheduler task daily has started execution");
    EXPECT_LT(reloaded, started);
}

// The runs of a task share the one definition of the load of the store, also once its entry moved on; a run that
// outlives a reload which changes its task keeps the definition it started with and ends under its own name, and the
// runs after the reload share the new one.
TEST_F(Scheduler, RunsShareTheirTasksDefinitionAndKeepItAcrossAReload) {
    TaskLists lists;
    add(lists, "minutely", "20300101100000", 1, SCHED_UNIT_MINUTE);
    save_as_panel(lists);
    std::mutex mutex;
    std::vector<TaskDefPtr> defs;
    launcher.on_start = [&](const RunRecord& r) {
        std::lock_guard lock(mutex);
        defs.push_back(r.def);
    };
    auto started = [&](std::size_t n) {
        return wait_for([&] {
            std::lock_guard lock(mutex);
            return defs.size() == n;
        });
    };
    start("20300101095959");
    tick("20300101100000");
    ASSERT_TRUE(started(1));
    tick("20300101100100");
    ASSERT_TRUE(started(2));

    TaskLists edited;
    TaskDefinition def;
    def.name = "renamed";
    def.program = "/bin/false";
    add_task(edited, def, "20300101100200", 1, SCHED_UNIT_MINUTE);
    save_as_panel(edited);
    ASSERT_TRUE(wait_for([&] { return has_line("NOTE Scheduler init file has been reloaded"); }));
    tick("20300101100200");
    ASSERT_TRUE(started(3));
    launcher.release("minutely");
    EXPECT_TRUE(wait_for([&] { return count_lines("NOTE Scheduler task minutely (ri=") == 2; })) << log_text();
    for (const std::string& line : log_lines()) {
        if (line.rfind("NOTE Scheduler task minutely (ri=", 0) == 0) {
            EXPECT_NE(line.find("Status: Success"), line.npos) << line;
        }
    }
    sched_stop(ctx);
    launcher.on_start = nullptr;
    ASSERT_EQ(defs.size(), 3u);
    EXPECT_EQ(defs[0], defs[1]);
    EXPECT_EQ(defs[1]->name, "minutely");
    EXPECT_EQ(defs[1]->program, "/bin/true");
    EXPECT_NE(defs[2], defs[1]);
    EXPECT_EQ(defs[2]->name, "renamed");
    EXPECT_EQ(defs[2]->program, "/bin/false");
}

// A store put in place by hand, without the reload signal: read before the service writes the store,
// so the edit is not lost, and said in the log.
TEST_F(Scheduler, AStoreReplacedWithoutTheReloadSignalIsReadBeforeItIsWritten) {
    TaskLists lists;
    add(lists, "old", "20300101100000");
    save_as_panel(lists);
    start("20300101090000");

    TaskLists edited;
    add(edited, "edited", "20300101100000", 1, SCHED_UNIT_DAY, 1);
    const std::string temp = data / "edited.ssi";
    write_store_by_hand(temp, edited);
    ASSERT_EQ(::rename(temp.c_str(), (data / "tarvosched.ssi").c_str()), 0);

    tick("20300101100000");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 1; }));
    EXPECT_EQ(launcher.started(), Names{"edited"});
    EXPECT_TRUE(wait_for([&] { return stored() == Names{"edited 20300102100000"}; })) << log_text();
    EXPECT_TRUE(
        has_line("WARN The task store was changed without the reload signal: it is read again before it is "
                 "written"));
    EXPECT_EQ(count_lines("NOTE Scheduler init file has been reloaded"), 1);
}

// A store that is incomplete when the service reads it (cut to nothing, then half written in place) is neither acted
// on nor written over: the tasks are held, the log says which file and what is wrong, and once the store is whole
// again it is read, and no task runs twice because of it.
TEST_F(Scheduler, AnIncompleteStoreIsNeitherUsedNorWrittenOver) {
    TaskLists lists;
    add(lists, "daily", "20300101100000", 1);
    add(lists, "later", "20300101100005");
    save_as_panel(lists);
    start("20300101095959");
    tick("20300101100000");
    ASSERT_TRUE(wait_for([&] { return stored() == Names{"later 20300101100005", "daily 20300102100000"}; }));
    const std::string store = data / "tarvosched.ssi";
    const std::string whole = testsupport::read_file(store);
    const std::string incomplete = "The task store " + store + " is incomplete: ";

    ASSERT_EQ(::truncate(store.c_str(), 0), 0);
    tick("20300101100005");
    ASSERT_TRUE(wait_for([&] { return count_lines("WARN " + incomplete + "it is empty") == 1; })) << log_text();
    testsupport::write_file(store, whole.substr(0, whole.size() / 2));  // an edit in place, half way
    ASSERT_TRUE(wait_for([&] {
        return count_lines("WARN " + incomplete + "it does not end with its end marker") == 1;
    })) << log_text();
    tick("20300101100010");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(launcher.started(), Names{"daily"});
    EXPECT_EQ(testsupport::read_file(store), whole.substr(0, whole.size() / 2));  // not written over, not replaced
    EXPECT_EQ(count_lines("NOTE Scheduler init file has been reloaded"), 0);

    testsupport::write_file(store, whole);  // the edit is done
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 2; })) << log_text();
    EXPECT_TRUE(wait_for([&] { return stored() == Names{"daily 20300102100000"}; })) << log_text();
    EXPECT_EQ(launcher.started(), (Names{"daily", "later"}));
    EXPECT_EQ(count_lines("NOTE Scheduler init file has been reloaded"), 1);
}

// A store replaced by hand (no lock, no reload signal) while a batch of due tasks starts: the edit is read before
// the next start, or right before the store is written, and never written over; a task the batch started that the
// edit still holds due is moved on in it, not run again.
class HandEdit : public Scheduler {
protected:
    void replace_while_starting(const std::string& replaced_at, const Names& expected_starts) {
        TaskLists lists;
        for (const char* name : {"first", "second", "third"}) add(lists, name, "20300101100000", 1);
        save_as_panel(lists);
        TaskLists edited;
        add(edited, "first", "20300101100000", 1);
        add(edited, "by hand", "20300101110000", 1);
        const std::string hand = data / "by-hand.ssi";
        write_store_by_hand(hand, edited);
        launcher.on_start = [&](const RunRecord& r) {
            if (r.def->name == replaced_at) {
                EXPECT_EQ(::rename(hand.c_str(), (data / "tarvosched.ssi").c_str()), 0);
            }
        };
        start("20300101095959");
        tick("20300101100000");
        EXPECT_TRUE(wait_for([&] {
            return stored() == Names{"by hand 20300101110000", "first 20300102100000"};
        })) << log_text();
        EXPECT_EQ(launcher.started(), expected_starts);
        EXPECT_EQ(count_lines("WARN The task store was changed without the reload signal"), 1) << log_text();
        EXPECT_EQ(count_lines("NOTE Scheduler init file has been reloaded"), 1);
        tick("20300101100500");
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(launcher.started(), expected_starts);  // "first" does not run twice
        sched_stop(ctx);
        launcher.on_start = nullptr;
    }
};

TEST_F(HandEdit, BeforeTheNextStartOfABatch) { replace_while_starting("second", Names{"first", "second"}); }

TEST_F(HandEdit, RightBeforeTheBatchIsWritten) { replace_while_starting("third", Names{"first", "second", "third"}); }

// A store edited from a copy a few seconds old (a copy put in place the README's way, or the lists of a control panel
// that kept the store open while its user edited) holds the next runs of the tasks that ran since the copy as they
// were before: each is moved on as a run just started is, not run again; a one-time task that ran leaves the store;
// the task the edit adds runs.
TEST_F(Scheduler, AStaleHandEditDoesNotRunAgainWhatRanSinceItsCopy) {
    TaskLists lists;
    for (int i = 0; i < 6; ++i)
        add(lists, "every minute " + std::to_string(i), "2030010110000" + std::to_string(i), 1, SCHED_UNIT_MINUTE);
    add(lists, "once", "20300101100004");
    save_as_panel(lists);
    start("20300101095959");
    TaskLists copy;
    for (int second = 0; second < 6; ++second) {
        const std::string at = "2030010110000" + std::to_string(second);
        tick(at);
        const std::string moved = "every minute " + std::to_string(second) + " 2030010110010" + std::to_string(second);
        ASSERT_TRUE(wait_for([&] {
            const Names now = stored();
            return std::find(now.begin(), now.end(), moved) != now.end();
        })) << log_text();
        if (second == 2) {  // the copy: taken with the store's lock, as a control panel reads it
            StoreContext panel;
            std::string error;
            ASSERT_EQ(store_open(panel, STORE_ROLE_PANEL, &error), 0) << error;
            StoreLockGuard lock(panel, &error);
            ASSERT_EQ(store_read(panel, copy, &error), 0) << error;
        }
    }
    ASSERT_EQ(launcher.started().size(), 7u);
    add(copy, "added", "20300101100006");
    save_as_panel(copy);  // lock, replace, reload signal
    ASSERT_TRUE(wait_for([&] { return has_line("NOTE Scheduler init file has been reloaded"); })) << log_text();
    tick("20300101100006");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 8; })) << log_text();
    tick("20300101100030");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(launcher.started(), (Names{"every minute 0", "every minute 1", "every minute 2", "every minute 3",
                                         "every minute 4", "once", "every minute 5", "added"}));
    EXPECT_TRUE(wait_for([&] {
        return stored() == Names{"every minute 0 20300101100100", "every minute 1 20300101100101",
                                 "every minute 2 20300101100102", "every minute 3 20300101100103",
                                 "every minute 4 20300101100104", "every minute 5 20300101100105"};
    })) << log_text();
    EXPECT_TRUE(has_line(
        "NOTE Scheduler task every minute 3 is due at 20300101100003 in the store read, at or before its last start at "
        "20300101100003: it is moved on as a run just started is"))
        << log_text();
    EXPECT_EQ(count_lines("NOTE Scheduler task once is due at 20300101100004"), 1);
    EXPECT_EQ(count_lines("NOTE Scheduler task every minute 2 is due"), 0);  // the copy had it moved on already
}

TEST_F(Scheduler, AnEntryThatCannotStartIsRetriedAfterGrowingPauses) {
    launcher.fail = true;
    TaskLists lists;
    add(lists, "broken", "20300101100000");
    add(lists, "fine", "20300101100000");
    save_as_panel(lists);
    start("20300101100000");
    std::this_thread::sleep_for(3500ms);
    const int failures = count_lines("FAIL Scheduler task broken could not be started");
    EXPECT_GE(failures, 2);
    EXPECT_LE(failures, 3);  // at 0, 1 and 3 seconds
    launcher.fail = false;
    EXPECT_TRUE(wait_for([&] { return launcher.started().size() == 2; }, 10000));
}

TEST_F(Scheduler, FolderEventsOfAOneAtATimeTaskWaitForThePreviousRun) {
    TaskLists lists;
    watcher(lists, "watch", 1);     // id 1
    watcher(lists, "parallel", 0);  // id 2
    save_as_panel(lists);
    start("20300101000000");
    TaskDefinition def;
    def.name = "watch";
    trig_queue_event("a.txt", ctx, TRIG_ADD, 1, def);
    trig_queue_event("b.txt", ctx, TRIG_ADD, 1, def);
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(launcher.started(), Names{"watch a.txt"});
    EXPECT_TRUE(wait_for([&] { return has_line("NOTE Monitored event triggered task watch has started execution"); }));
    launcher.release("watch");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 2; }));
    EXPECT_EQ(launcher.started().back(), "watch b.txt");

    def.name = "parallel";  // others run side by side
    trig_queue_event("c.txt", ctx, TRIG_MODIFY, 2, def);
    trig_queue_event("d.txt", ctx, TRIG_DELETE, 2, def);
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 4; }));
}

// A triggered run that did not start for want of descriptors (the service stopped while it waited for one) loses no
// event: it goes back to the queue in its place, in the order the runs started, and starts again.
TEST_F(Scheduler, ARunThatFindsNoDescriptorFreeGoesBackInItsPlace) {
    testsupport::TempDir watched;
    TaskLists lists;
    TaskDefinition def;
    def.name = "watch";
    def.folder = watched.path();
    def.event_mask = TRIG_ADD;
    def.one_at_a_time = 0;
    ASSERT_NE(task_trig_add(&def, lists), nullptr);  // id 1 in every load
    save_as_panel(lists);
    launcher.fail_passing = 2;
    start("20300101000000");
    trig_queue_event("a.txt", ctx, TRIG_ADD, 1, def);
    trig_queue_event("b.txt", ctx, TRIG_ADD, 1, def);
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 4; })) << log_text();
    // The first two starts found no descriptor: a.txt's and b.txt's, or a.txt's twice when the scheduler took
    // a.txt up before b.txt was queued. Either way each event then started once more, and only once.
    const Names started = launcher.started();
    EXPECT_EQ(started.front(), "watch a.txt");
    EXPECT_EQ(std::multiset<std::string>(started.begin() + 2, started.end()),
              (std::multiset<std::string>{"watch a.txt", "watch b.txt"}));
    launcher.release("watch");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(launcher.started().size(), 4u);
}

TEST_F(Scheduler, AFolderEventWaitingForASlotStartsWhenAScheduledRunEnds) {
    ctx.task_limit = 1;
    TaskLists lists;
    add(lists, "scheduled", "20300101100000");  // id 1
    watcher(lists, "watch");                    // id 2
    save_as_panel(lists);
    start("20300101100000");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 1; }));
    TaskDefinition def;
    def.name = "watch";
    trig_queue_event("a.txt", ctx, TRIG_ADD, 2, def);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(launcher.started(), Names{"scheduled"});
    launcher.release("scheduled");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 2; }));
    EXPECT_EQ(launcher.started().back(), "watch a.txt");
}

// More folder events wait than there are slots when a task falls due: the first slot that frees goes to the task,
// and the events take the rest, all of them in turn.
TEST_F(Scheduler, ADueTaskTakesTheFirstFreeSlotHoweverManyFolderEventsWait) {
    ctx.task_limit = 2;
    TaskLists lists;
    add(lists, "minutely", "20300101100000", 1, SCHED_UNIT_MINUTE, 1);  // id 1
    watcher(lists, "watch");                                            // id 2
    save_as_panel(lists);
    start("20300101095930");
    TaskDefinition def;
    def.name = "watch";
    for (int i = 0; i < 10; ++i) trig_queue_event(std::to_string(i), ctx, TRIG_ADD, 2, def);
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 2; }));
    tick("20300101100000");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(launcher.started(), (Names{"watch 0", "watch 1"}));  // every slot is taken: the task waits
    launcher.release("watch");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 11; })) << launcher.started().size();
    EXPECT_EQ(launcher.started()[2], "minutely");
    EXPECT_TRUE(wait_for([&] { return stored() == Names{"minutely 20300101100100"}; }));
}

TEST_F(Scheduler, RepeatsThatCannotBeComputedAreReportedAndRunOnce) {
    TaskLists lists;
    add(lists, "zero", "20300101100000", 1, SCHED_UNIT_DAY, 0);
    add(lists, "unit", "20300101100000", 1, 42, 1);
    save_as_panel(lists);
    start("20300101100000");
    EXPECT_TRUE(has_line("WARN Scheduler task zero repeats every 0 units of kind 13, which cannot be: it runs once"));
    EXPECT_TRUE(has_line("WARN Scheduler task unit repeats every 1 units of kind 42, which cannot be: it runs once"));
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 2; }));
    EXPECT_TRUE(wait_for([&] { return stored().empty(); }));
}

TEST_F(Scheduler, TheStopEndsEveryRun) {
    TaskLists lists;
    add(lists, "long", "20300101100000");
    save_as_panel(lists);
    start("20300101100000");
    ASSERT_TRUE(wait_for([&] { return launcher.started().size() == 1; }));
    sched_stop(ctx);
    EXPECT_FALSE(ctx.thread.joinable());
    ASSERT_EQ(ctx.runs.count, 1);
    EXPECT_TRUE(ctx.runs.first->ended);
}

}  // namespace
