// The scheduler end to end with the real tarvoftp as its tasks' program, under a clock of the
// test's own for the long cases: a monthly task through month ends, a one-time task months ahead,
// catch-up after a long gap, and a folder-triggered task, each run leaving its line in a file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "sched_fixture.h"
#include "support/local_neighbour.h"
#include "schedsource/sched_thread.h"
#include "taskstore/command_line.h"
#include "taskstore/store_file.h"

using namespace sched;
using namespace taskstore;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

using Names_t = std::vector<std::string>;

class Runner : public SchedTest {
protected:
    void SetUp() override {
        const char* runner = getenv("TARVOFTP");
        if (!runner) GTEST_SKIP() << "TARVOFTP is not set";
        tarvoftp = runner;
        SchedTest::SetUp();
        ctx.clock = &clock;
        write_file(dir / "tick.fscr",
                   "getenvvar ~out, \"OUT\";\ngetenvvar ~what, \"WHAT\";\nfileopen append, ~out;\n"
                   "filewriteline ~what;\nfileclose;\n");
    }
    void TearDown() override {
        sched_stop(ctx);
        SchedTest::TearDown();
    }
    void task(TaskDefinition& def, const std::string& name, const std::string& what) {
        def.name = name;
        def.program = cmdline_quote(tarvoftp);
        def.arguments = "-script " + cmdline_quote(dir / "tick.fscr") + " -set OUT=" + cmdline_quote(dir / "out.txt") +
                        " -set WHAT=" + cmdline_quote(what);
        def.run_as_user = 0;
    }
    Names_t lines() const {
        Names_t out;
        if (!file_exists(dir / "out.txt")) return out;
        const std::string text = read_file(dir / "out.txt");
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            out.push_back(text.substr(start, end - start));
        return out;
    }
    static Names_t stored() { return stored_tasks(); }
    // Starts the service with one task, "watcher", run as root on the files added to `watched`: tarvoftp runs
    // dir/event.fscr with OUT set to `out`.
    void start_root_watcher(const std::string& watched, const std::string& out) {
        TaskLists lists;
        TaskDefinition def;
        def.name = "watcher";
        def.program = cmdline_quote(tarvoftp);
        def.arguments = "-script " + cmdline_quote(dir / "event.fscr") + " -set OUT=" + cmdline_quote(out);
        def.run_as_user = 0;
        def.runner = 1;
        def.folder = watched;
        def.event_mask = TRIG_ADD;
        ASSERT_NE(task_trig_add(&def, lists), nullptr);
        save_as_panel(lists);
        store_reload_reset(ctx.store);
        ASSERT_TRUE(sched_start(ctx));
        ASSERT_TRUE(wait_for([&] { return has_line("NOTE Scheduler task watcher has started execution"); }))
            << log_text();
    }
    // Moves the clock and waits until the runs so far have ended.
    void at(const std::string& now, std::size_t lines_expected) {
        clock.set(now);
        sched_poke(ctx);
        ASSERT_TRUE(wait_for([&] { return lines().size() >= lines_expected; }, 30000)) << log_text();
    }

    testsupport::TempDir dir;
    std::string tarvoftp;
    TestClock clock;
};

TEST_F(Runner, MonthlyOneTimeAndCatchUpRunsWithTheRealRunner) {
    TaskLists lists;
    TaskDefinition monthly, once;
    task(monthly, "monthly", "monthly");
    task(once, "once", "once in June");
    add_task(lists, monthly, "20300131100000", 1, SCHED_UNIT_MONTH, 1);
    add_task(lists, once, "20300601100000");
    save_as_panel(lists);
    store_reload_reset(ctx.store);
    clock.set("20300131095959");
    ASSERT_TRUE(sched_start(ctx));
    ASSERT_TRUE(wait_for([&] { return has_line("NOTE Scheduler init file has been loaded"); }));
    EXPECT_TRUE(lines().empty());

    at("20300131100000", 1);
    EXPECT_TRUE(wait_for([&] { return stored() == Names_t{"monthly 20300228235959", "once 20300601100000"}; }));
    at("20300228235959", 2);
    EXPECT_TRUE(wait_for([&] { return stored() == Names_t{"monthly 20300328235959", "once 20300601100000"}; }));
    // The service was down from March to June: the monthly task runs once, with the one-time task.
    at("20300601100000", 4);
    EXPECT_TRUE(wait_for([&] { return stored() == Names_t{"monthly 20300628235959"}; }));
    Names_t seen = lines();
    std::sort(seen.begin() + 2, seen.end());
    EXPECT_EQ(seen, (Names_t{"monthly", "monthly", "monthly", "once in June"}));
    EXPECT_TRUE(wait_for([&] { return count_lines("NOTE Scheduler task monthly (ri=") == 3; })) << log_text();
    EXPECT_TRUE(wait_for([&] { return count_lines("NOTE Scheduler task once (ri=") == 1; })) << log_text();
}

}  // namespace

namespace {

// A task as the task wizard writes it with "Save output to log file": the runner's -log is the
// task's output file. The runner's time-stamped lines and what the run printed outside its log both
// end in the file, each line whole, and nobody's open of the file fails.
TEST_F(Runner, ATaskWhoseRunnerLogsIntoItsOutputFileLogsCleanly) {
    write_file(dir / "hello.fscr", "print \"hello from the script\";\n");
    const std::string log = dir / "task.log", other = dir / "other.log";
    write_file(log, "kept line\n");
    TaskLists lists;
    TaskDefinition runner, shell;
    runner.name = "runner";
    runner.program = cmdline_quote(tarvoftp);
    runner.arguments = "-script " + cmdline_quote(dir / "hello.fscr") + " -log \"" + log + "\" -append";
    runner.run_as_user = 0;
    runner.save_output = 1;
    runner.append_output = 1;
    runner.output_file = log;
    // A program that writes into its -log file itself and prints a line outside it meanwhile, which
    // waits until it has ended; the task replaces its output, which the held line must not undo.
    shell.name = "shell";
    shell.program = "sh";
    shell.arguments = "-c \"echo printed; echo logged >> \\\"$1\\\"\" -log \"" + other + "\"";
    shell.run_as_user = 0;
    shell.save_output = 1;
    shell.output_file = other;
    add_task(lists, runner, "20300131100000");
    add_task(lists, shell, "20300131100000");
    save_as_panel(lists);
    store_reload_reset(ctx.store);
    clock.set("20300131100000");
    ASSERT_TRUE(sched_start(ctx));
    ASSERT_TRUE(wait_for([&] { return count_lines("NOTE Task process runner has completed") == 1; })) << log_text();
    ASSERT_TRUE(wait_for([&] { return count_lines("NOTE Task process shell has completed") == 1; })) << log_text();

    const std::string text = read_file(log);
    EXPECT_EQ(text.rfind("kept line\n", 0), 0u) << text;
    EXPECT_EQ(text.find("Could not open log file"), std::string::npos) << text;
    // "YYYY-MM-DD hh:mm:ss...: " or the like in front of the script's line.
    const std::size_t at = text.find("hello from the script");
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t line_start = text.rfind('\n', at) + 1;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[line_start]))) << text;
    EXPECT_EQ(read_file(other), "logged\nprinted\n");
    EXPECT_EQ(log_text().find("is not kept"), std::string::npos) << log_text();
}

// A root task reads and deletes the file of each folder event (FMEVENT_ABSFILE). The user who owns the watched
// folder swaps a folder for a link to a folder of root's that holds a file of the same name: right after writing
// the file, and while the service walks a folder just moved in. The task never reads or deletes root's files.
TEST_F(Runner, AFolderSwappedForALinkNeverLeadsAFolderEventTaskOutside) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    const peers::TestUser& user = peers::test_user();
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string secret = dir / "secret", watched = dir / "w", stage = dir / "stage", out = dir / "out.txt";
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((secret + "/deeper").c_str(), 0700), 0);
    write_file(secret + "/secret.txt", "ROOT SECRET\n");
    write_file(secret + "/deeper/secret.txt", "ROOT SECRET\n");
    for (const std::string& folder : {watched, stage}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), user.uid, user.gid), 0);
    }
    write_file(dir / "event.fscr",
               "getenvvar ~out, \"OUT\";\nfileopen read, ~FMEVENT_ABSFILE;\nfilereadline ~line;\nfileclose;\n"
               "fileopen append, ~out;\nfilewriteline ~line;\nfileclose;\nftpdelete local, file, ~FMEVENT_ABSFILE;\n");
    start_root_watcher(watched, out);

    // What the neighbour does, as paths made before it starts: the child of a process that runs threads makes only
    // system calls. Each round: a folder whose file is written, closed and at once swapped away; a folder moved in
    // whose subfolder is swapped while the service walks it.
    struct Round {
        std::string after, after_file, after_link, staged, staged_sub, staged_deeper, staged_file, moved, moved_sub,
            moved_link;
    };
    std::vector<Round> rounds;
    for (int i = 0; i < 8; ++i) {
        Round r;
        r.after = watched + "/a" + std::to_string(i);
        r.after_file = r.after + "/secret.txt";
        r.after_link = r.after + ".link";
        r.staged = stage + "/n" + std::to_string(i);
        r.staged_sub = r.staged + "/sub";
        r.staged_deeper = r.staged_sub + "/deeper";
        r.staged_file = r.staged_deeper + "/secret.txt";
        r.moved = watched + "/n" + std::to_string(i);
        r.moved_sub = r.moved + "/sub";
        r.moved_link = r.moved_sub + ".link";
        rounds.push_back(r);
    }
    const std::string done = watched + "/done.txt";
    const pid_t neighbour = testsupport::as_other_user([&] {
        int failed = 0;
        const auto put = [&](const std::string& path, const char* text) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            failed |= fd < 0 || write(fd, text, strlen(text)) < 0;
            if (fd >= 0) close(fd);
        };
        const auto exchange = [&](const std::string& folder, const std::string& link) {
            failed |= symlink(secret.c_str(), link.c_str()) != 0 ||
                      renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0;
        };
        for (const Round& r : rounds) {
            failed |= mkdir(r.after.c_str(), 0755) != 0;
            put(r.after_file, "user's\n");
            exchange(r.after, r.after_link);
            failed |= mkdir(r.staged.c_str(), 0755) != 0 || mkdir(r.staged_sub.c_str(), 0755) != 0 ||
                      mkdir(r.staged_deeper.c_str(), 0755) != 0;
            put(r.staged_file, "user's\n");
            failed |= rename(r.staged.c_str(), r.moved.c_str()) != 0;
            exchange(r.moved_sub, r.moved_link);
        }
        put(done, "done\n");
        return failed;
    });
    EXPECT_EQ(testsupport::wait_child(neighbour), 0);
    // Every run started has ended once the last file's run is done (runs start in the order of their events).
    ASSERT_TRUE(wait_for(
        [&] {
            const int started = count_lines("NOTE Monitored event triggered task watcher has started execution");
            return file_exists(out) && read_file(out).find("done") != std::string::npos &&
                   started == count_lines("NOTE Task process watcher has completed") +
                                  count_lines("FAIL Failed to launch task watcher");
        },
        60000))
        << log_text();
    EXPECT_EQ(read_file(out).find("ROOT SECRET"), std::string::npos) << read_file(out);
    EXPECT_TRUE(file_exists(secret + "/secret.txt"));
    EXPECT_TRUE(file_exists(secret + "/deeper/secret.txt"));
}

// A root task reads the file of each folder event. The user who owns the watched folder moves in a file of root's
// that only root may read (root's copy of it into the user's folder): the run is refused with a line naming it, and
// the user's own file after it runs.
TEST_F(Runner, ARootTaskDoesNotReadAFileTheFoldersOwnerCouldNot) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    const peers::TestUser& user = peers::test_user();
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string watched = dir / "w", stage = dir / "stage", out = dir / "out.txt";
    for (const std::string& folder : {watched, stage}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), user.uid, user.gid), 0);
    }
    write_file(stage + "/root.txt", "ROOT ONLY\n");
    ASSERT_EQ(chmod((stage + "/root.txt").c_str(), 0600), 0);
    write_file(dir / "event.fscr",
               "getenvvar ~out, \"OUT\";\nfileopen read, ~FMEVENT_ABSFILE;\nfilereadline ~line;\nfileclose;\n"
               "fileopen append, ~out;\nfilewriteline ~line;\nfileclose;\n");
    start_root_watcher(watched, out);
    const std::string moved = watched + "/root.txt", mine = watched + "/mine.txt";
    EXPECT_EQ(testsupport::wait_child(testsupport::as_other_user([&] {
                  if (rename((stage + "/root.txt").c_str(), moved.c_str()) != 0) return 1;
                  const int fd = open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                  const bool written = fd >= 0 && write(fd, "user's\n", 7) == 7;
                  if (fd >= 0) close(fd);
                  return written ? 0 : 2;
              })),
              0);
    const std::string refusal = "WARN Task watcher could not be started: the file " + moved +
                                " belongs to root and user " + user.name +
                                ", who may add files to its folder, could not read it: a task that runs as the "
                                "service's account does not take it";
    ASSERT_TRUE(wait_for(
        [&] { return has_line(refusal) && file_exists(out) && read_file(out).find("user's\r\n") != std::string::npos; },
        30000))
        << log_text();
    EXPECT_EQ(read_file(out), "user's\r\n");
}

}  // namespace
