// Folder-trigger monitors on real folders: complete files only, the writes of a copy suppressed,
// deletes and moves, new folders, files that vanish before they were complete, bursts, the monitor
// budget and folders that cannot be watched.
#include "schedsource/folder_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "schedsource/event_takeup.h"
#include "no_free_descriptors.h"
#include "sched_fixture.h"
#include "support/local_neighbour.h"

using namespace sched;
using namespace std::chrono_literals;
using testsupport::write_file;

namespace {

using Events = std::vector<std::string>;

class Monitors : public SchedTest {
protected:
    void TearDown() override {
        trig_monitors_stop(ctx);
        SchedTest::TearDown();
    }
    void watch(const std::string& where, int mask, const std::string& name = "watcher") {
        taskstore::TaskDefinition def;
        def.name = name;
        def.folder = where;
        def.event_mask = mask;
        ASSERT_NE(taskstore::task_trig_add(&def, ctx.lists), nullptr);
    }
    // The sanitizers check the first use of each polymorphic type (a monitor's thread, its promise) through a pipe,
    // which takes two descriptors: one first used while none is free fails that check. A test that leaves no
    // descriptor free runs a monitor once before.
    void run_a_monitor_once() {
        const testsupport::TempDir other;
        watch(other.path(), taskstore::TRIG_ADD, "before");
        trig_monitors_start(ctx.task_limit, ctx);
        ASSERT_TRUE(wait_for([&] { return has_line("NOTE Scheduler task before has started execution"); }))
            << log_text();
        trig_monitors_stop(ctx);
        taskstore::task_trig_clear(ctx.lists);
    }
    void start() {
        trig_monitors_start(ctx.task_limit, ctx);
        std::this_thread::sleep_for(100ms);  // the watches are placed
    }
    // Takes the queued events: "add sub/a.txt" (the path is checked against the folder).
    Events take() {
        Events out;
        std::lock_guard lock(ctx.queue_lock);
        for (TriggerEvent* e = ctx.queue.first; e; e = e->next) {
            EXPECT_EQ(e->file->path(), folder.path() + "/" + e->file->name());
            out.push_back(std::string(trig_event_text(e->type)) + " " + e->file->name());
        }
        trig_queue_clear(ctx.queue);
        ctx.queue_event.reset();
        return out;
    }
    // The events of the next moments (until none came for the quiet time).
    Events settle(std::chrono::milliseconds quiet = 1500ms) {
        Events out;
        auto last_change = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - last_change < quiet) {
            std::this_thread::sleep_for(50ms);
            Events batch = take();
            if (!batch.empty()) last_change = std::chrono::steady_clock::now();
            out.insert(out.end(), batch.begin(), batch.end());
        }
        return out;
    }
    std::string path(const std::string& name) const { return folder / name; }
    // Waits for the first queued event and makes `run` its run, as the scheduler thread does: the one task's, holding
    // the event's record.
    bool run_of_first_event(RunRecord& run) {
        return wait_for([&] {
            std::lock_guard lock(ctx.queue_lock);
            const TriggerEvent* e = ctx.queue.first;
            if (!e) return false;
            run.def = ctx.defs.triggered(*ctx.lists.triggered.first);
            run.triggered = 1;
            run.file = e->file;
            return true;
        });
    }

    testsupport::TempDir folder;
    testsupport::TempDir outside;
};

constexpr int ALL = taskstore::TRIG_ADD | taskstore::TRIG_MODIFY | taskstore::TRIG_DELETE;

TEST_F(Monitors, ASlowCopyIsAddedOnceWhenItIsComplete) {
    watch(folder.path(), ALL);
    start();
    const int fd = open(path("slow.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'c');
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_EQ(take(), Events{});  // nothing while it is written
    close(fd);
    EXPECT_EQ(settle(), Events{"add slow.bin"});
    // An edit after the suppression window is a modification.
    write_file(path("slow.bin"), "edited");
    EXPECT_EQ(settle(), Events{"mod slow.bin"});
}

// The service says a task started once its watch is in place: a file dropped right after is seen, even in a
// tree whose watch takes a while to set up.
TEST_F(Monitors, AFileDroppedAsSoonAsTheTaskStartedIsSeen) {
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(mkdir(path("d" + std::to_string(i)).c_str(), 0755), 0);
    std::string deep = "n";  // the last folder of a long chain is the last one watched
    ASSERT_EQ(mkdir(path(deep).c_str(), 0755), 0);
    for (int i = 0; i < 60; ++i) {
        deep += "/n";
        ASSERT_EQ(mkdir(path(deep).c_str(), 0755), 0);
    }
    watch(folder.path(), ALL);
    trig_monitors_start(ctx.task_limit, ctx);
    ASSERT_TRUE(has_line("NOTE Scheduler task watcher has started execution"));
    write_file(path(deep + "/first.txt"), "at once");
    EXPECT_EQ(settle(), Events{"add " + deep + "/first.txt"});
}

TEST_F(Monitors, OnlyTheEventsOfTheMask) {
    watch(folder.path(), taskstore::TRIG_MODIFY);
    start();
    write_file(path("a.txt"), "new");
    EXPECT_EQ(settle(), Events{});  // writing a new file is no modification
    std::this_thread::sleep_for(1s);
    write_file(path("a.txt"), "edited two seconds later");
    EXPECT_EQ(settle(), Events{"mod a.txt"});
    ASSERT_EQ(unlink(path("a.txt").c_str()), 0);
    EXPECT_EQ(settle(), Events{});
}

TEST_F(Monitors, DeletesRenamesAndMovesInTheWholeTree) {
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    write_file(path("sub/a.txt"), "a");
    watch(folder.path(), ALL);
    start();
    ASSERT_EQ(unlink(path("sub/a.txt").c_str()), 0);
    EXPECT_EQ(settle(), Events{"del sub/a.txt"});
    write_file(path("b.txt"), "b");
    EXPECT_EQ(settle(), Events{"add b.txt"});
    ASSERT_EQ(rename(path("b.txt").c_str(), path("sub/c.txt").c_str()), 0);
    EXPECT_EQ(settle(), Events{});  // a rename is no event
    write_file(outside / "in.txt", "in");
    ASSERT_EQ(rename((outside / "in.txt").c_str(), path("sub/in.txt").c_str()), 0);
    EXPECT_EQ(settle(), Events{"add sub/in.txt"});
    ASSERT_EQ(rename(path("sub/in.txt").c_str(), (outside / "out.txt").c_str()), 0);
    EXPECT_EQ(settle(), Events{"del sub/in.txt"});
    // A folder made now and written into at once.
    ASSERT_EQ(mkdir(path("new").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("new/deeper").c_str(), 0755), 0);
    write_file(path("new/deeper/d.txt"), "d");
    EXPECT_EQ(settle(), Events{"add new/deeper/d.txt"});
}

// Events that wait end when their files leave the tree, alone or with their folder: a file moved back is one new
// file, with one event.
TEST_F(Monitors, EventsOfFilesThatLeaveTheTreeAndComeBackWaitOnce) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    watch(folder.path(), taskstore::TRIG_ADD);
    start();
    for (const char* name : {"d/a.txt", "d/b.txt", "c.txt"}) write_file(path(name), "x");
    const auto queued = [&] {
        std::lock_guard lock(ctx.queue_lock);
        return ctx.queue.count;
    };
    ASSERT_TRUE(wait_for([&] { return queued() == 3; })) << log_text();
    ASSERT_EQ(rename(path("d").c_str(), (outside / "d").c_str()), 0);
    ASSERT_EQ(rename(path("c.txt").c_str(), (outside / "c.txt").c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return queued() == 0; })) << log_text();
    ASSERT_EQ(rename((outside / "d").c_str(), path("d").c_str()), 0);
    ASSERT_EQ(rename((outside / "c.txt").c_str(), path("c.txt").c_str()), 0);
    Events seen = settle();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Events{"add c.txt", "add d/a.txt", "add d/b.txt"})) << log_text();
}

TEST_F(Monitors, AFileDeletedBeforeItWasCompleteIsDropped) {
    watch(folder.path(), ALL);
    start();
    const int fd = open(path("temp.part").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(1500ms);  // re-tested meanwhile: still open for writing
    ASSERT_EQ(unlink(path("temp.part").c_str()), 0);
    close(fd);
    EXPECT_EQ(settle(), Events{"del temp.part"});
    // The name is not held back for good: a new file of that name, and its later edit, count.
    write_file(path("temp.part"), "whole");
    EXPECT_EQ(settle(), Events{"add temp.part"});
    write_file(path("temp.part"), "edited");
    EXPECT_EQ(settle(), Events{"mod temp.part"});
}

// A writer may rename its file before it closes it: the file is added once, under its new name, when it is
// complete; the same when its folder is renamed, and when the new name replaced another file still written. A
// writer may also rename it once it closed it: the event names the file where it is.
TEST_F(Monitors, AFileRenamedBeforeItWasCompleteIsAddedUnderItsNewName) {
    ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
    watch(folder.path(), ALL);
    start();
    const int upload = open(path("upload.part").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int other = open(path("in/other.part").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int replaced = open(path("in/b.dat").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(upload, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(replaced, 0);
    std::this_thread::sleep_for(1500ms);  // re-tested meanwhile: still open for writing
    ASSERT_EQ(rename(path("upload.part").c_str(), path("in/a.dat").c_str()), 0);
    ASSERT_EQ(rename(path("in/other.part").c_str(), path("in/b.dat").c_str()), 0);
    ASSERT_EQ(rename(path("in").c_str(), path("ready").c_str()), 0);
    EXPECT_EQ(settle(), Events{});  // still written
    ASSERT_EQ(write(upload, "rest", 4), 4);
    close(upload);
    close(other);
    close(replaced);
    Events got = settle();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Events{"add ready/a.dat", "add ready/b.dat"}));

    // A whole file renamed while its event waits to start: the event names it where it is now.
    write_file(path("whole.tmp"), "whole");
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(ctx.queue_lock);
        return ctx.queue.first != nullptr;
    }));
    ASSERT_EQ(rename(path("whole.tmp").c_str(), path("ready/whole.dat").c_str()), 0);
    EXPECT_EQ(settle(), Events{"add ready/whole.dat"});
}

// A writer that closes its file and renames it at once (rsync and its temporary name): no event comes before the
// rename, and the one that comes names the file where it ends.
TEST_F(Monitors, AFileRenamedAtOnceAfterItsCloseIsAddedOnceUnderItsLastName) {
    watch(folder.path(), ALL);
    start();
    write_file(path(".a.txt.AbC123"), "whole");
    const auto closed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(TRIG_NAME_SETTLE_MS / 2));
    const Events before = take();
    const bool in_time = std::chrono::steady_clock::now() - closed < std::chrono::milliseconds(TRIG_NAME_SETTLE_MS);
    ASSERT_EQ(rename(path(".a.txt.AbC123").c_str(), path("a.txt").c_str()), 0);
    if (in_time) {
        EXPECT_EQ(before, Events{});  // a slow machine may have passed the time
    }
    EXPECT_EQ(settle(), Events{"add a.txt"});
}

// A file changed and renamed at once, before its monitor looked at it: the change is the file's under its new name,
// not a change of nothing (that of a file changed and removed at once is; the removal is said).
TEST_F(Monitors, AFileChangedThenRenamedAtOnceIsChangedUnderItsNewName) {
    constexpr int FILES = 20;
    for (int i = 0; i < FILES; ++i) write_file(path("f" + std::to_string(i)), "a");
    write_file(path("gone"), "a");
    watch(folder.path(), ALL);
    start();
    Events expected;
    for (int i = 0; i < FILES; ++i) {
        write_file(path("f" + std::to_string(i)), "b");
        ASSERT_EQ(rename(path("f" + std::to_string(i)).c_str(), path("g" + std::to_string(i)).c_str()), 0);
        expected.push_back("mod g" + std::to_string(i));
    }
    write_file(path("gone"), "b");
    ASSERT_EQ(unlink(path("gone").c_str()), 0);
    Events events = settle();
    std::erase(events, "mod gone");  // read before the removal: changed, then removed
    std::sort(events.begin(), events.end());
    expected.push_back("del gone");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);
}

TEST_F(Monitors, ABurstOfFilesIsConfirmedInOnePass) {
    watch(folder.path(), taskstore::TRIG_ADD);
    start();
    // All are open for writing at once, then closed together.
    std::vector<int> fds;
    for (int i = 0; i < 200; ++i) {
        fds.push_back(open(path("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_GE(fds.back(), 0);
        ASSERT_EQ(write(fds.back(), "x", 1), 1);
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(take(), Events{});
    for (int fd : fds) close(fd);
    const auto closed = std::chrono::steady_clock::now();
    std::set<std::string> added;
    while (added.size() < 200 && std::chrono::steady_clock::now() - closed < 10s) {
        for (const std::string& e : take()) added.insert(e);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(added.size(), 200u);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s);
}

TEST_F(Monitors, TheBudgetAndFoldersThatCannotBeWatched) {
    for (int i = 1; i <= 20; ++i) watch(folder.path(), ALL, "t" + std::to_string(i));
    watch(folder.path() + "/missing", ALL, "lost");
    start();
    EXPECT_EQ(ctx.monitors.count, 16);
    for (int i = 1; i <= 16; ++i)
        EXPECT_TRUE(has_line("NOTE Scheduler task t" + std::to_string(i) + " has started execution"));
    for (const char* name : {"t17", "t18", "t19", "t20", "lost"})
        EXPECT_TRUE(has_line(std::string("WARN Folder monitoring task ") + name +
                             " is not started: the service monitors at most 16 folders"));
    trig_monitors_stop(ctx);
    EXPECT_EQ(ctx.monitors.count, 0);

    taskstore::task_trig_clear(ctx.lists);
    watch(folder.path() + "/missing", ALL, "lost");
    start();
    EXPECT_TRUE(wait_for([&] {
        return has_line("FAIL Could not start monitoring folder " + folder.path() +
                        "/missing [2] (path incorrect or permission denied)");
    }));
    trig_monitors_stop(ctx);
    // The watched folder goes away while it is watched.
    taskstore::task_trig_clear(ctx.lists);
    ASSERT_EQ(mkdir(path("gone").c_str(), 0755), 0);
    watch(path("gone"), ALL, "gone");
    start();
    ASSERT_EQ(rmdir(path("gone").c_str()), 0);
    EXPECT_TRUE(wait_for([&] {
        return has_line("FAIL Could not monitor folder " + path("gone") + " [2] (path incorrect or permission denied)");
    }));
}

// A monitor watches at most its limit of folders and says so once; the files of the folders past it are found by a
// scan now and then, each once.
TEST_F(Monitors, FoldersPastTheWatchLimitAreScanned) {
    ctx.monitor_limits.watches = 3;
    ctx.monitor_limits.unwatched_scan_ms = 300;
    for (const char* name : {"a", "b", "c", "d"}) ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
    watch(folder.path(), ALL);
    start();
    EXPECT_TRUE(wait_for([&] {
        return count_lines("WARN Folder monitoring of " + folder.path() +
                           " for task watcher watches at most 3 folders") == 1;
    })) << log_text();
    for (const char* name : {"top.txt", "a/1.txt", "b/2.txt", "c/3.txt", "d/4.txt"}) write_file(path(name), "x");
    ASSERT_EQ(mkdir(path("e").c_str(), 0755), 0);
    write_file(path("e/5.txt"), "x");
    Events seen = settle();
    std::sort(seen.begin(), seen.end());
    // The files of the watched folders come with their writes (a modification the second after is suppressed).
    std::erase_if(seen, [](const std::string& e) { return e.rfind("mod ", 0) == 0; });
    EXPECT_EQ(seen, (Events{"add a/1.txt", "add b/2.txt", "add c/3.txt", "add d/4.txt", "add e/5.txt", "add top.txt"}));
    EXPECT_EQ(count_lines("WARN Folder monitoring of " + folder.path() + " for task watcher watches at most"), 1);
}

// A monitor that cannot start for want of descriptors says why and is tried again; once the limit is raised it
// watches every folder and takes as added what came meanwhile. While it runs, a change it cannot look at for the
// same want waits, and a new folder it cannot watch is scanned: no file is lost. (Files come by rename, which
// needs no descriptor.)
TEST_F(Monitors, ALowDescriptorLimitRaisedLaterLosesNothing) {
    ctx.monitor_limits.retry_ms = 1000;
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    for (const char* name : {"early.txt", "sub-early.txt", "late.txt", "new-late.txt", "sub-late.txt"})
        write_file(outside / name, "x");
    ASSERT_EQ(mkdir((outside / "new").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(run_a_monitor_once());
    watch(folder.path(), ALL);
    {
        NoFreeDescriptors none;
        trig_monitors_start(ctx.task_limit, ctx);  // returns once its first try failed
        ASSERT_EQ(rename((outside / "early.txt").c_str(), path("early.txt").c_str()), 0);
        ASSERT_EQ(rename((outside / "sub-early.txt").c_str(), path("sub/early.txt").c_str()), 0);
        none.release();
        EXPECT_TRUE(wait_for([&] {
            return has_line("NOTE Monitoring of folder " + folder.path() +
                            " for task watcher has started: the files changed while it could not start are taken as "
                            "added");
        })) << log_text();
    }
    EXPECT_TRUE(has_line("FAIL Could not start monitoring folder " + folder.path() +
                         " [24] (the process has no file descriptor free (EMFILE)): it is tried again every 1 seconds"))
        << log_text();
    Events seen = settle();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Events{"add early.txt", "add sub/early.txt"}));

    const std::string shortage = "WARN Folder monitoring of " + folder.path() +
                                 " for task watcher could not look at a change: the process has no file descriptor "
                                 "free (EMFILE)";
    const int log = open((data / "logs/tarvosched.log").c_str(), O_RDONLY | O_CLOEXEC);  // read while none is free
    ASSERT_GE(log, 0);
    {
        NoFreeDescriptors none;
        ASSERT_EQ(rename((outside / "late.txt").c_str(), path("late.txt").c_str()), 0);
        ASSERT_EQ(rename((outside / "sub-late.txt").c_str(), path("sub/late.txt").c_str()), 0);
        ASSERT_EQ(rename((outside / "new").c_str(), path("new").c_str()), 0);
        ASSERT_EQ(rename((outside / "new-late.txt").c_str(), path("new/late.txt").c_str()), 0);
        // The monitor meets the changes while no descriptor is free.
        EXPECT_TRUE(wait_for([&] { return read_open_file(log).find(shortage.substr(5)) != std::string::npos; }));
    }
    close(log);
    seen = settle(2500ms);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Events{"add late.txt", "add new/late.txt", "add sub/late.txt"})) << log_text();
    EXPECT_EQ(count_lines(shortage), 1) << log_text();
}

// A monitor that never started for want of descriptors before a stop: its folder's table keeps when its task began to
// watch, and the next start takes as added what came after that, not what was there before.
TEST_F(Monitors, FilesThatCameWhileAMonitorCouldNotStartAreAddedAtTheNextStart) {
    ctx.monitor_limits.retry_ms = 600000;  // not tried again before the stop
    write_file(path("before.txt"), "there before the watch");
    struct stat before {};
    ASSERT_EQ(stat(path("before.txt").c_str(), &before), 0);
    const std::int64_t before_ns = before.st_ctim.tv_sec * 1000000000LL + before.st_ctim.tv_nsec;
    ASSERT_TRUE(wait_for([&] { return trig_file_clock_ns() > before_ns; }));
    ASSERT_NO_FATAL_FAILURE(run_a_monitor_once());

    std::vector<JournalEvent> left;
    TrackedTables tables;
    std::string error;
    ASSERT_EQ(ctx.events.open(ctx.state, left, &error, nullptr, &tables), 0) << error;
    watch(folder.path(), ALL);
    {
        NoFreeDescriptors none;
        trig_monitors_start(ctx.task_limit, ctx);  // returns once its first try failed
    }
    ASSERT_TRUE(wait_for([&] { return count_lines("FAIL Could not start monitoring folder " + folder.path()) == 1; }))
        << log_text();
    write_file(path("came.txt"), "came while no monitor watched");
    trig_monitors_stop(ctx);
    ctx.events.close();

    ASSERT_EQ(ctx.events.open(ctx.state, left, &error, nullptr, &tables), 0) << error;
    trig_take_up(ctx, left, tables, trig_file_clock_ns());
    EXPECT_EQ(settle(), Events{"add came.txt"}) << log_text();
}

// With one descriptor free, the watched folder opens but a file being written cannot be tested once its writer closes
// it: that wait is said once, as with none free, and the file is added once the shortage ends.
TEST_F(Monitors, AFileMetWithOneDescriptorFreeSaysItsWaitOnce) {
    ctx.monitor_limits.retry_ms = 500;
    watch(folder.path(), ALL);
    trig_monitors_start(ctx.task_limit, ctx);
    ASSERT_TRUE(wait_for([&] { return has_line("NOTE Scheduler task watcher has started execution"); })) << log_text();
    const int writer = open(path("one.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(writer, 0);
    write_file(path("marker.txt"), "x");  // its event comes after one.txt's: one.txt is pending by then
    EXPECT_EQ(settle(), Events{"add marker.txt"});
    const std::string shortage = "WARN Folder monitoring of " + folder.path() +
                                 " for task watcher could not look at a change: the process has no file descriptor "
                                 "free (EMFILE)";
    const int log = open((data / "logs/tarvosched.log").c_str(), O_RDONLY | O_CLOEXEC);  // read while none is free
    ASSERT_GE(log, 0);
    {
        NoFreeDescriptors one(1);
        EXPECT_EQ(write(writer, "data", 4), 4);
        close(writer);
        EXPECT_TRUE(wait_for([&] { return read_open_file(log).find(shortage.substr(5)) != std::string::npos; }));
        EXPECT_EQ(take(), Events{});
    }
    close(log);
    EXPECT_EQ(settle(), Events{"add one.txt"}) << log_text();
    EXPECT_EQ(count_lines(shortage), 1) << log_text();
}

// A change met while no descriptor was free, whose name is a folder by the time it can be looked at, has no event:
// that is no want of descriptors, and it is not waited on (the shortage is said once, and not again).
TEST_F(Monitors, ANameThatBecameAFolderDuringAShortageIsNotWaitedOn) {
    ctx.monitor_limits.retry_ms = 300;
    write_file(path("m.txt"), "first");
    watch(folder.path(), ALL);
    trig_monitors_start(ctx.task_limit, ctx);
    ASSERT_TRUE(wait_for([&] { return has_line("NOTE Scheduler task watcher has started execution"); })) << log_text();
    const std::string shortage = "WARN Folder monitoring of " + folder.path() +
                                 " for task watcher could not look at a change: the process has no file descriptor "
                                 "free (EMFILE)";
    const int log = open((data / "logs/tarvosched.log").c_str(), O_RDONLY | O_CLOEXEC);  // read while none is free
    const int writer = open(path("m.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log, 0);
    ASSERT_GE(writer, 0);
    {
        NoFreeDescriptors none;
        EXPECT_EQ(write(writer, "more", 4), 4);
        close(writer);
        ASSERT_EQ(unlink(path("m.txt").c_str()), 0);
        ASSERT_EQ(mkdir(path("m.txt").c_str(), 0755), 0);
        EXPECT_TRUE(wait_for([&] { return read_open_file(log).find(shortage.substr(5)) != std::string::npos; }));
    }
    close(log);
    EXPECT_EQ(settle(), Events{"del m.txt"});
    // Held, the change would be tried again at every turn, each time taken for a new shortage, said again.
    EXPECT_FALSE(wait_for([&] { return count_lines(shortage) > 1; }, 3000)) << log_text();
}

// Changes met while the watched folder cannot be opened are kept only up to a limit, as the kernel keeps its queue:
// past it they are dropped, and the folder is scanned once it opens again. No file is lost.
TEST_F(Monitors, ChangesPastTheLimitWhileTheFolderCannotBeOpenedAreFoundByAScan) {
    ctx.monitor_limits.retry_ms = 1000;
    ctx.monitor_limits.unhandled = 0;  // none kept
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(outside / name, "x");
    watch(folder.path(), ALL);
    start();
    const std::string shortage = "Folder monitoring of " + folder.path() +
                                 " for task watcher could not look at a change: the process has no file descriptor "
                                 "free (EMFILE)";
    const int log = open((data / "logs/tarvosched.log").c_str(), O_RDONLY | O_CLOEXEC);  // read while none is free
    ASSERT_GE(log, 0);
    {
        NoFreeDescriptors none;
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            ASSERT_EQ(rename((outside / name).c_str(), path(name).c_str()), 0);
        EXPECT_TRUE(wait_for([&] { return read_open_file(log).find(shortage) != std::string::npos; }));
    }
    close(log);
    Events seen = settle(2500ms);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Events{"add a.txt", "add b.txt", "add c.txt"})) << log_text();
    EXPECT_GE(count_lines("WARN Folder monitoring of " + folder.path() + " lost changes (too many at once)"), 1)
        << log_text();
}

// A link (also to a file) or a special file is never handed to a task as an added file: another local user who can
// write the folder could point a link at any file, which a task running as root would then send.
TEST_F(Monitors, LinksAndSpecialFilesAreNeverHandedToATask) {
    watch(folder.path(), ALL);
    start();
    write_file(outside / "private", "private");
    ASSERT_EQ(symlink((outside / "private").c_str(), path("report.csv").c_str()), 0);
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    write_file(path("real.csv"), "real");
    EXPECT_EQ(settle(), Events{"add real.csv"});
    EXPECT_TRUE(wait_for([&] {
        return has_line("WARN Skipping " + path("report.csv") +
                        ": links to folders and special files are not followed");
    }));
    EXPECT_TRUE(has_line("WARN Skipping " + path("pipe") + ": links to folders and special files are not followed"));
}

// A watched folder reached through a link that another account owns, or that stands in a folder another account
// can change, is not watched: that account could point it at any folder of root's. A link of root's in root's own
// folder is followed as before.
TEST_F(Monitors, AWatchedFolderThatIsALinkAnotherAccountCouldHavePutIsRefused) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    const peers::TestUser& user = peers::test_user();
    ASSERT_EQ(chmod(outside.path().c_str(), 0755), 0);
    const std::string home = outside / "u";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(testsupport::wait_child(testsupport::as_other_user(
                  [&] { return symlink(folder.path().c_str(), (home + "/outbox").c_str()); })),
              0);
    ASSERT_EQ(symlink(folder.path().c_str(), (outside / "roots").c_str()), 0);
    watch(home + "/outbox", ALL, "theirs");
    watch(outside / "roots", ALL, "roots");
    start();
    EXPECT_TRUE(wait_for([&] {
        return has_line("FAIL Folder monitoring task theirs is refused: cannot watch " + home +
                        "/outbox: it is a symbolic link that another account owns, which is not followed");
    })) << log_text();
    write_file(path("a.txt"), "a");
    ASSERT_TRUE(wait_for([&] { return ctx.queue_event.is_set(); }));
    std::lock_guard lock(ctx.queue_lock);
    const int roots = ctx.lists.triggered.first->next->id;
    for (TriggerEvent* e = ctx.queue.first; e; e = e->next) EXPECT_EQ(e->task_id, roots);  // root's link only
}

// At a run's start the name its file's record holds must still lead, from the watched folder and through no link, to
// the very file the monitor saw: a file put in its place, or a folder on its way swapped for a link, refuses the run;
// the very file renamed inside the watched folder, while its event waits or runs, is named where it is now by its
// monitor (also where the file system keeps no birth time).
TEST_F(Monitors, ARunStartsOnlyOnTheFileItsEventSaw) {
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    watch(folder.path(), taskstore::TRIG_ADD);
    start();
    write_file(path("sub/a.txt"), "a");
    RunRecord run;
    ASSERT_TRUE(run_of_first_event(run));
    EXPECT_TRUE(run.file->id_known());
    std::string why;
    EXPECT_TRUE(trig_run_file_unchanged(run, &why)) << why;

    // The very file, renamed inside the watched folder since (by its writer, once it closed it): the run acts on it
    // where it is now.
    ASSERT_EQ(rename(path("sub/a.txt").c_str(), path("a.done").c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return run.file->name() == "a.done"; })) << run.file->name();
    EXPECT_EQ(run.file->path(), path("a.done"));
    EXPECT_TRUE(trig_run_file_unchanged(run, &why)) << why;
    ASSERT_EQ(rename(path("a.done").c_str(), path("sub/a.txt").c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return run.file->name() == "sub/a.txt"; })) << run.file->name();

    // The very file, reached through a link (its folder moved out of the watched folder): refused.
    ASSERT_EQ(rename(path("sub").c_str(), (outside / "sub").c_str()), 0);
    ASSERT_EQ(symlink((outside / "sub").c_str(), path("sub").c_str()), 0);
    EXPECT_FALSE(trig_run_file_unchanged(run, &why));
    EXPECT_EQ(why, "the file " + path("sub/a.txt") + " is no longer the file its folder event saw");
    ASSERT_EQ(unlink(path("sub").c_str()), 0);
    ASSERT_EQ(rename((outside / "sub").c_str(), path("sub").c_str()), 0);
    EXPECT_TRUE(trig_run_file_unchanged(run, &why)) << why;
    // An event that does not say which file it saw: refused, though its name leads to a file.
    RunRecord nameless;
    nameless.def = run.def;
    nameless.triggered = 1;
    nameless.file = std::make_shared<WatchedFile>(folder.path(), "sub/a.txt");
    EXPECT_FALSE(trig_run_file_unchanged(nameless, &why));
    EXPECT_EQ(why, "its folder event does not say which file " + path("sub/a.txt") + " was");
    // Another file under its name: refused.
    write_file(path("other.txt"), "other");
    ASSERT_EQ(rename(path("other.txt").c_str(), path("sub/a.txt").c_str()), 0);
    EXPECT_FALSE(trig_run_file_unchanged(run, &why));
    // A refusal carries no error number, whatever errno held before; a folder that cannot be opened for want of
    // descriptors carries its own, for the run to be tried again later. (The monitor is stopped first: a descriptor it
    // closes meanwhile would let the folder open.)
    trig_monitors_stop(ctx);
    int error = -1;
    errno = EMFILE;
    EXPECT_FALSE(trig_run_file_unchanged(run, &why, &error));
    EXPECT_EQ(error, 0);
    {
        NoFreeDescriptors none;
        EXPECT_FALSE(trig_run_file_unchanged(run, &why, &error));
    }
    EXPECT_EQ(error, EMFILE) << why;
    // So also when the folder opens but a folder below it cannot: the file is not refused for a look that failed.
    error = 0;
    {
        NoFreeDescriptors two(2);
        EXPECT_FALSE(trig_run_file_unchanged(run, &why, &error));
    }
    EXPECT_EQ(error, EMFILE) << why;
    // No file under its name, nor anywhere in the tree: it left before its run, which ends unrun (ENOENT).
    ASSERT_EQ(unlink(path("sub/a.txt").c_str()), 0);
    EXPECT_FALSE(trig_run_file_unchanged(run, &why, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(why, "the file " + path("sub/a.txt") + " left the watched folder before its run");
}

// Whatever renames the file of an event, the one record of it that the queue and the run hold names it where it is:
// a rename of the file or of its folder inside the tree, while its event waits or while it runs; a rename whose change
// the kernel dropped (found by the scan); a rename while no monitor watched (a reload). The file gets no event again.
TEST_F(Monitors, TheRecordOfAnEventsFileFollowsEveryRename) {
    ctx.monitor_limits.retry_ms = 1000;
    ctx.monitor_limits.unhandled = 0;  // a change met while the folder cannot be opened is dropped
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    watch(folder.path(), ALL);
    start();
    write_file(path("a.txt"), "a");
    WatchedFilePtr file;
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(ctx.queue_lock);
        if (ctx.queue.first) file = ctx.queue.first->file;
        return file != nullptr;
    }));
    const bool born = file->id().born_ns != 0;
    auto moves_to = [&](const std::string& from, const std::string& to, const std::string& named) {
        ASSERT_EQ(rename(path(from).c_str(), path(to).c_str()), 0);
        EXPECT_TRUE(wait_for([&] { return file->name() == named; })) << from << " -> " << to << ": " << file->name();
        EXPECT_EQ(file->path(), path(named));
    };
    moves_to("a.txt", "sub/b.txt", "sub/b.txt");  // the file, while its event waits
    moves_to("sub", "moved", "moved/b.txt");      // its folder
    {
        // Its event runs now: the run holds the record the queue held.
        std::lock_guard lock(ctx.queue_lock);
        ASSERT_EQ(ctx.queue.count, 1u);
        file->set_state(FileState::Running);
        trig_queue_clear(ctx.queue);
        ctx.queue_event.reset();
    }
    moves_to("moved/b.txt", "c.txt", "c.txt");
    file->set_state(FileState::Waiting);
    if (born) {
        // The kernel's report of the rename is dropped (the folder cannot be opened meanwhile and no change is kept):
        // the scan finds the file by its identity.
        {
            NoFreeDescriptors none;
            ASSERT_EQ(rename(path("c.txt").c_str(), path("d.txt").c_str()), 0);
            std::this_thread::sleep_for(200ms);  // read while none is free
        }
        EXPECT_TRUE(wait_for([&] { return file->name() == "d.txt"; })) << file->name() << "\n" << log_text();
        // Renamed while no monitor watched: the next monitor names it where it is before it says it watches.
        StoppedMonitors stopped;
        trig_monitors_pause(ctx, stopped);
        ASSERT_EQ(rename(path("d.txt").c_str(), path("e.txt").c_str()), 0);
        trig_monitors_resume(ctx.task_limit, ctx, stopped, trig_file_clock_ns());
        EXPECT_EQ(file->name(), "e.txt");
    }
    EXPECT_EQ(settle(), Events{});  // no rename is an event
}

// A rename its monitor has not read yet when the run starts (the monitor busy, here stopped): the run finds the very
// file by its identity, where the file system keeps birth times, and acts on it where it is.
TEST_F(Monitors, ARunFindsItsFileRenamedBeforeItsMonitorReadTheRename) {
    watch(folder.path(), taskstore::TRIG_ADD);
    start();
    write_file(path("a.txt"), "a");
    RunRecord run;
    ASSERT_TRUE(run_of_first_event(run));
    if (run.file->id().born_ns == 0) GTEST_SKIP() << "the file system keeps no birth times";
    StoppedMonitors stopped;
    trig_monitors_pause(ctx, stopped);
    ASSERT_EQ(rename(path("a.txt").c_str(), path("b.txt").c_str()), 0);
    std::string why;
    EXPECT_TRUE(trig_run_file_unchanged(run, &why)) << why;
    EXPECT_EQ(run.file->name(), "b.txt");
}

// A new file whose intake found no identity (the file a scan took under a name reported before it led to a file)
// gets one when its event is queued: from then on its renames are followed as any other file's.
TEST_F(Monitors, AFileThatHadNoIdentityBeforeItsEventIsFollowedOnceItIsQueued) {
    watch(folder.path(), ALL);
    write_file(path("a.txt"), "a");
    trig_monitors_start(ctx.task_limit, ctx, [&](taskstore::TriggeredTask&, FolderMonitor& m) {
        PendingFile* p = m.pending.push_back(std::make_unique<PendingFile>());
        p->file = std::make_shared<WatchedFile>(folder.path(), "a.txt");
        p->written = true;
    });
    WatchedFilePtr file;
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(ctx.queue_lock);
        if (ctx.queue.first) file = ctx.queue.first->file;
        return file != nullptr;
    }));
    EXPECT_TRUE(file->id_known());
    ASSERT_EQ(rename(path("a.txt").c_str(), path("b.txt").c_str()), 0);
    EXPECT_TRUE(wait_for([&] { return file->name() == "b.txt"; }, 3000)) << file->name();
}

TEST_F(Monitors, StoppingEmptiesTheQueue) {
    watch(folder.path(), ALL);
    start();
    write_file(path("x"), "x");
    EXPECT_TRUE(wait_for([&] { return ctx.queue_event.is_set(); }));
    trig_monitors_stop(ctx);
    EXPECT_TRUE(ctx.queue.empty());
    EXPECT_FALSE(ctx.queue_event.is_set());
}

TEST(PendingFiles, SuppressionAndPurge) {
    PendingList list;
    auto add = [&](const std::string& name) {
        PendingFile* p = list.push_back(std::make_unique<PendingFile>());
        p->file = std::make_shared<WatchedFile>("/srv/in", name);
        return p;
    };
    PendingFile* a = add("a.txt");
    EXPECT_EQ(a->file->path(), "/srv/in/a.txt");
    EXPECT_EQ(trig_modify_suppressed("a.txt", 5000, list), 1);  // unconfirmed
    EXPECT_EQ(trig_modify_suppressed("A.TXT", 5000, list), 0);  // names are case-sensitive
    a->confirmed = 1;
    a->confirm_tick = 5000;
    EXPECT_EQ(trig_modify_suppressed("a.txt", 5000, list), 1);
    EXPECT_EQ(trig_modify_suppressed("a.txt", 5999, list), 1);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(trig_modify_suppressed("a.txt", 6000, list), 0);
    EXPECT_EQ(list.count, 1);  // 1000 ms after: no longer suppressed, not yet purged
    trig_pending_purge(list, 6001);
    EXPECT_EQ(list.count, 0);
}

}  // namespace
