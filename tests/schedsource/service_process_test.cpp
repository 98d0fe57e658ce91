// tarvosched as a program: its command line with a unit folder and a recording systemctl of the
// test's own (checked by systemd-analyze), the data folder commands, and the service in the
// foreground running real tarvoftp tasks at their times and on a file copied slowly into a watched
// folder, then stopped by SIGINT or its stop signal with every task's processes ended.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_session.h"
#include "platform/secure_folder.h"
#include "sched_fixture.h"
#include "service_program.h"
#include "support/small_disk.h"
#include "platform/signal_fifo.h"
#include "platform/tree_files.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"
#include "support/throwaway_user.h"
#include "taskstore/command_line.h"
#include "taskstore/run_status.h"
#include "taskstore/store_context.h"
#include "taskstore/store_file.h"

using namespace std::chrono_literals;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

using namespace servicetest;

struct Result {
    int status = -1;
    std::string out;
};

Result run(std::vector<std::string> args) {
    args.insert(args.begin(), tarvosched());
    Result r;
    r.out = testsupport::run_output(args, &r.status);
    return r;
}

// True once the file at `path` has kept its size for two and a half seconds (longer than the second between two
// rewrites of a journal that waits for room), within a minute.
bool wait_for_steady_size(const std::string& path) {
    off_t size = -1;
    int same = 0;
    return wait_for(
        [&] {
            struct stat st {};
            const off_t now = ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
            same = now == size ? same + 1 : 0;
            size = now;
            std::this_thread::sleep_for(100ms);
            return same >= 25;
        },
        60s);
}

using Program = ServiceProgramTest;

// The names of the folder events in the service's list that are complete and not yet done: those a start takes up as
// events, not as files still being written.
std::set<std::string> complete_events(const std::string& journal) {
    std::map<std::string, std::pair<bool, std::string>> alive;  // by number: complete, name
    const std::string text = file_exists(journal) ? read_file(journal) : "";
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string> fields;
        for (std::size_t from = start, tab; from <= end; from = tab + 1) {
            tab = std::min(text.find('\t', from), end);
            fields.push_back(text.substr(from, tab - from));
        }
        if (fields[0] == "E" && fields.size() >= 7) alive[fields[1]] = {fields[2] == "Q", fields[6]};
        if (fields[0] == "C" && fields.size() == 2 && alive.count(fields[1])) alive[fields[1]].first = true;
        if (fields[0] == "D" && fields.size() == 2) alive.erase(fields[1]);
    }
    std::set<std::string> names;
    for (const auto& [seq, event] : alive)
        if (event.first) names.insert(event.second);
    return names;
}

// Saves a store whose one task runs sh with the arguments for each file added to the folder, or each event of the
// mask ($1 is the FMEVENT_TYPE option, $5 the file's FMEVENT_ABSFILE: the folder-event options follow the arguments).
void save_shell_watcher(const std::string& name, const std::string& folder, const std::string& arguments,
                        int mask = taskstore::TRIG_ADD) {
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.name = name;
    def.program = "sh";
    def.run_as_user = 0;
    def.runner = 1;
    def.event_mask = mask;
    def.folder = folder;
    def.arguments = arguments;
    ASSERT_NE(taskstore::task_trig_add(&def, lists), nullptr);
    save_as_panel(lists);
}

// A systemctl that records its calls; "is-active" answers from a file, and any command named in
// the file "fail" fails.
void fake_systemctl(const std::string& bin, const std::string& calls) {
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    write_file(bin + "/systemctl",
               "#!/bin/sh\n"
               "echo \"$@\" >> \"" +
                   calls +
                   "\"\n"
                   "[ -f \"" +
                   bin + "/fail\" ] && grep -qx \"$1\" \"" + bin +
                   "/fail\" && { echo \"$1 failed\" >&2; exit 1; }\n"
                   "if [ \"$1\" = is-active ]; then\n"
                   "  n=$(cat \"" +
                   bin +
                   "/active\" 2>/dev/null || echo 0)\n"
                   "  [ \"$n\" -gt 0 ] && { echo $((n - 1)) > \"" +
                   bin +
                   "/active\"; exit 0; }\n"
                   "  exit 3\n"
                   "fi\n"
                   "exit 0\n");
    ASSERT_EQ(chmod((bin + "/systemctl").c_str(), 0755), 0);
}

TEST_F(Program, InstallAndRemoveWithTheirExitCodes) {
    const std::string units = dir / "units", bin = dir / "bin", calls = dir / "calls";
    ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
    fake_systemctl(bin, calls);
    setenv("TARVO_SYSTEMD_UNIT_DIR", units.c_str(), 1);
    const std::string old_path = getenv("PATH");
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    const std::string unit = units + "/TarvoScheduler.service";
    auto calls_made = [&] {
        const std::string text = file_exists(calls) ? read_file(calls) : "";
        unlink(calls.c_str());
        return text;
    };

    EXPECT_EQ(run({"installauto"}).status, 0);  // no '-' or '/': nothing happens
    EXPECT_FALSE(file_exists(unit));
    EXPECT_EQ(run({"-bogus"}).status, 1);
    EXPECT_EQ(run({}).status, 1);  // not started by systemd

    // Without systemd (its manager does not answer) nothing is written, and -debug is offered instead; a
    // failure after the unit was written takes the unit and the new data folder back.
    const std::string fresh = dir / "fresh";
    setenv("TARVO_DATA_DIR", fresh.c_str(), 1);
    for (const char* failing : {"show-environment", "enable"}) {
        write_file(bin + "/fail", std::string(failing) + "\n");
        Result r;  // with what it says on standard error
        r.out = testsupport::run_output({"sh", "-c", "\"$0\" -installauto 2>&1", tarvosched()}, &r.status);
        EXPECT_EQ(r.status, 1) << failing;
        if (std::string(failing) == "show-environment") {
            EXPECT_NE(r.out.find("it needs systemd, which does not run here"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("tarvosched -debug"), std::string::npos) << r.out;
        }
        EXPECT_FALSE(file_exists(unit)) << failing;
        EXPECT_FALSE(file_exists(fresh)) << failing;
    }
    unlink((bin + "/fail").c_str());
    calls_made();
    setenv("TARVO_DATA_DIR", data.c_str(), 1);

    Result r = run({"-INSTALLAUTO"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(calls_made(), "show-environment\ndaemon-reload\nenable TarvoScheduler.service\n");
    const std::string text = read_file(unit);
    EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(text.find("ExecStart=\"" + tarvosched() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Environment=\"TARVO_DATA_DIR=" + data + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("KillMode=mixed\n"), std::string::npos);
    EXPECT_NE(text.find("Description=Tarvo Scheduler Service\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_mode & 07777, 02770u);
    }
    // systemd's own check of the unit that was written.
    int status = -1;
    const std::string verify = testsupport::run_output({"systemd-analyze", "verify", unit}, &status);
    EXPECT_EQ(status, 0) << verify;

    EXPECT_EQ(run({"/installman"}).status, 0);
    EXPECT_EQ(calls_made(), "show-environment\ndaemon-reload\n");

    write_file(bin + "/fail", "daemon-reload\n");  // systemctl fails: so does the install, and the unit is kept
    EXPECT_EQ(run({"-installman"}).status, 1);
    EXPECT_EQ(read_file(unit), text) << "a unit that was there before is put back as it was";
    unlink((bin + "/fail").c_str());
    calls_made();

    write_file(bin + "/active", "3");  // running: stopped, then polled until it is no longer active
    EXPECT_EQ(run({"-remove"}).status, 0);
    EXPECT_EQ(calls_made(),
              "is-active --quiet TarvoScheduler.service\nstop --no-block TarvoScheduler.service\n"
              "is-active --quiet TarvoScheduler.service\nis-active --quiet TarvoScheduler.service\n"
              "is-active --quiet TarvoScheduler.service\ndisable TarvoScheduler.service\ndaemon-reload\n");
    EXPECT_FALSE(file_exists(unit));
    EXPECT_EQ(run({"-remove"}).status, 1);  // not installed
    EXPECT_EQ(calls_made(), "");

    setenv("PATH", old_path.c_str(), 1);
    unsetenv("TARVO_SYSTEMD_UNIT_DIR");
}

TEST_F(Program, HelpAndUnknownOptionsShowTheUsage) {
    for (const char* arg : {"-h", "--help", "/?", "-HELP"}) {
        const Result r = run({arg});
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out.rfind("Usage: tarvosched", 0), 0u) << arg << "\n" << r.out;
    }
    // On standard error, with a non-zero exit.
    int status = -1;
    const std::string err =
        testsupport::run_output({"sh", "-c", "\"$0\" -bogus 2>&1 >/dev/null", tarvosched()}, &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(err.rfind("Unknown option -bogus\nUsage: tarvosched", 0), 0u) << err;
}

TEST_F(Program, TheDataFolderCommands) {
    if (geteuid() != 0) GTEST_SKIP() << "a redirect is honoured for root's folders";
    const std::string base = dir / "base", other = dir / "other";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    const std::string parent = dir.path() + "/";

    EXPECT_EQ(run({"-getconfpath"}).out, "Full Conf Path: " + data + "/\nBase Conf Path: " + parent + "\n");
    Result r = run({"-setconfbasepath", "\"" + base + "\""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "New Conf Base Path: " + base + "\nNew Conf Full Path: " + base + "/TarvoAutomation/\n");
    EXPECT_EQ(read_file(data + "/tarvosched.redir"), "REDIRPATH+!~*#$\r\n" + base + "/\r\n");
    EXPECT_EQ(run({"-getconfpath"}).out,
              "Full Conf Path: " + base + "/TarvoAutomation/\nBase Conf Path: " + base + "/\n");

    r = run({"-setconfbasepath", dir / "missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Conf Base Path Invalid: " + dir / "missing" + "\n");
    EXPECT_EQ(read_file(data + "/tarvosched.redir"), "REDIRPATH+!~*#$\r\n" + base + "/\r\n");
    r = run({"-setconfbasepath"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Conf Base Path not specified\n");

    // The data in force (the redirected folder) is copied, and the redirect follows it.
    write_file(base + "/TarvoAutomation/tarvosched.ssi", "INIVER+!~*#$\r\n4\r\nEOF+!~*#$\r\n");
    r = run({"-transferconfdata", other});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Conf Data Transferred to Base Path " + other + "\nNew Conf Base Path: " + other +
                         "\nNew Conf Full Path: " + other + "/TarvoAutomation/\n");
    EXPECT_EQ(read_file(other + "/TarvoAutomation/tarvosched.ssi"), "INIVER+!~*#$\r\n4\r\nEOF+!~*#$\r\n");
    r = run({"-transferconfdata", other + "/TarvoAutomation"});  // into the data folder itself
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Could not transfer Conf Data to Base Path " + other + "/TarvoAutomation\n");
    EXPECT_EQ(read_file(data + "/tarvosched.redir"), "REDIRPATH+!~*#$\r\n" + other + "/\r\n");
    EXPECT_EQ(run({"-transferconfdata"}).out, "Conf Data destination Base Path not specified\n");

    r = run({"-resetconfpath"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Full Conf Path Reset to: " + data + "/\n");
    EXPECT_EQ(run({"-resetconfpath"}).out, "Current Full Conf Path: " + data + "/\n");
}

TEST_F(Program, RunsTasksAtTheirTimesAndOnFolderEventsUntilStopped) {
    if (tarvoftp().empty()) GTEST_SKIP() << "TARVOFTP is not set";
    const std::string watched = dir / "watched", out = dir / "events.txt", ticks = dir / "ticks.txt";
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0);
    write_file(dir / "event.fscr",
               "getenvvar ~out, \"EVENT_OUT\";\nfileopen append, ~out;\nfilewriteline ~FMEVENT_TYPE;\n"
               "filewriteline ~FMEVENT_FILE;\nfilewriteline ~FMEVENT_ABSFILE;\nfileclose;\n");
    write_file(dir / "tick.fscr",
               "getenvvar ~out, \"TICK_OUT\";\ngetenvvar ~what, \"WHAT\";\nfileopen append, ~out;\n"
               "filewriteline ~what;\nfileclose;\n");

    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = taskstore::cmdline_quote(tarvoftp());
    def.run_as_user = 0;
    def.name = "once";
    def.arguments = "-script " + taskstore::cmdline_quote(dir / "tick.fscr") +
                    " -set TICK_OUT=" + taskstore::cmdline_quote(ticks) + " -set WHAT=\"once\"";
    add_task(lists, def, stamp_in(2), 0, taskstore::SCHED_UNIT_SECOND, 0);
    def.name = "every two seconds";
    def.arguments = "-script " + taskstore::cmdline_quote(dir / "tick.fscr") +
                    " -set TICK_OUT=" + taskstore::cmdline_quote(ticks) + " -set WHAT=\"repeat\"";
    add_task(lists, def, stamp_in(1), 1, taskstore::SCHED_UNIT_SECOND, 2);
    def.name = "sleeper";
    def.program = "sh";
    def.arguments = "-c \"sleep 100 & echo $! > " + dir / "pids" + "; sleep 100\"";
    add_task(lists, def, stamp_in(1), 0, taskstore::SCHED_UNIT_SECOND, 0);
    def.name = "watcher";
    def.program = taskstore::cmdline_quote(tarvoftp());
    def.arguments =
        "-script " + taskstore::cmdline_quote(dir / "event.fscr") + " -set EVENT_OUT=" + taskstore::cmdline_quote(out);
    def.folder = watched;
    def.event_mask = taskstore::TRIG_ADD | taskstore::TRIG_MODIFY | taskstore::TRIG_DELETE;
    ASSERT_NE(taskstore::task_trig_add(&def, lists), nullptr);
    save_as_panel(lists);

    Foreground service(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] The Scheduler has started") == 1; })) << log_text();
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watcher has started execution") == 1; }));

    // A file with an awkward name, copied slowly into a subfolder.
    const std::string name = "-a \"b\" =c d \xc3\xa9\"";
    ASSERT_EQ(mkdir((watched + "/sub").c_str(), 0755), 0);
    std::this_thread::sleep_for(200ms);
    const int fd = open((watched + "/sub/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(write(fd, "chunk of data\n", 14), 14);
        std::this_thread::sleep_for(150ms);
    }
    close(fd);
    ASSERT_TRUE(wait_for([&] { return file_exists(out) && read_file(out).size() > 10; })) << log_text();
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] Task process watcher has completed") == 1; })) << log_text();
    EXPECT_EQ(read_file(out), "add\r\nsub/" + name + "\r\n" + watched + "/sub/" + name + "\r\n");
    // Its start is noted once the run is under way: waited for, as every line the service writes.
    EXPECT_TRUE(wait_for([&] {
        return count("[NOTE] Monitored event triggered task watcher has started execution") == 1;
    })) << log_text();

    // The one-time task once, the repeating one at least twice.
    ASSERT_TRUE(wait_for([&] {
        const std::string t = file_exists(ticks) ? read_file(ticks) : "";
        return t.find("once") != std::string::npos && t.find("repeat\r\nrepeat") != std::string::npos;
    })) << log_text();
    EXPECT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task once has started execution") == 1; })) << log_text();
    ASSERT_TRUE(wait_for([&] { return file_exists(dir / "pids"); }));
    const pid_t background = std::stoi(read_file(dir / "pids"));

    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(count("[NOTE] The Scheduler has stopped"), 1);
    EXPECT_EQ(count("[NOTE] Task process sleeper has been terminated"), 1);
    EXPECT_TRUE(wait_for([&] { return kill(background, 0) != 0; }, 5s)) << "a task's process outlived the service";
    // The values given with -set are not in the log.
    EXPECT_EQ(log_text().find("WHAT=repeat"), std::string::npos);
    EXPECT_EQ(log_text().find(ticks), std::string::npos);
    EXPECT_EQ(count("-set TICK_OUT=(not displayed) -set WHAT=(not displayed)"), count("has started execution") - 3)
        << log_text();
}

// A service killed outright while its runs go on: the runs end with it, and after the restart each run
// that was cut short, of a one-time task and of a repeating one alike, runs once more to its end, and
// only once.
TEST_F(Program, RunsCutShortByAKillRunAgainOnceAfterTheRestart) {
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = "sh";
    def.run_as_user = 0;
    const std::string due = stamp_in(1);  // both due in the same second: they start in one turn, with one save
    for (const char* name : {"once", "hourly"}) {
        def.name = name;
        const std::string mark = dir / name;
        // Each run notes its start and its shell's process id, then ends once the test lets it.
        def.arguments = "-c \"echo $$ > " + mark + ".pid; echo started >> " + mark + ".starts; until [ -e " +
                        dir / "release" + " ]; do sleep 0.05; done; touch " + mark + ".done\"";
        add_task(lists, def, due, def.name == "hourly" ? 1 : 0, taskstore::SCHED_UNIT_HOUR, 1);
    }
    save_as_panel(lists);
    const auto starts = [&](const char* name) {
        const std::string path = dir / (std::string(name) + ".starts");
        return file_exists(path) ? static_cast<int>(read_file(path).size() / 8) : 0;
    };
    const auto done = [&](const char* name) { return file_exists(dir / (std::string(name) + ".done")); };
    {
        Foreground service(dir / "console.txt");
        ASSERT_TRUE(wait_for([&] { return starts("once") == 1 && starts("hourly") == 1; })) << log_text();
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler init file updated after task execution") == 1; }));
        service.signal(SIGKILL);
        service.wait();
    }
    // The runs died with the service.
    for (const char* name : {"once", "hourly"}) {
        const pid_t shell = std::stoi(read_file(dir / (std::string(name) + ".pid")));
        EXPECT_TRUE(wait_for([&] { return kill(shell, 0) != 0; }, 5s)) << name << " outlived the service";
        EXPECT_FALSE(done(name));
    }
    EXPECT_TRUE(file_exists(data + "/state/tarvosched.runs"));
    write_file(dir / "release", "");
    const std::vector<std::string> moved_on = stored_tasks();
    ASSERT_EQ(moved_on.size(), 1u);  // the one-time task has left the store, the repeating one moved on

    {
        Foreground service(dir / "console2.txt");
        ASSERT_TRUE(wait_for([&] { return done("once") && done("hourly"); })) << log_text();
        EXPECT_EQ(count("[WARN] Scheduler task once did not finish before the service ended: it runs again"), 1);
        EXPECT_EQ(count("[WARN] Scheduler task hourly did not finish before the service ended: it runs again"), 1);
        ASSERT_TRUE(wait_for([&] { return count("has finished execution") == 2; })) << log_text();
        service.signal(SIGINT);
        EXPECT_EQ(service.wait(), 0);
    }
    EXPECT_EQ(stored_tasks(), moved_on);
    {
        Foreground service(dir / "console3.txt");
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler init file has been loaded") == 3; })) << log_text();
        service.signal(SIGINT);
        EXPECT_EQ(service.wait(), 0);
    }
    EXPECT_EQ(starts("once"), 2);
    EXPECT_EQ(starts("hourly"), 2);
    EXPECT_EQ(count("did not finish before the service ended"), 2);
}

// The data folder on a small disk of its own, the log on another that never fills. A start on the full disk waits
// until it is written down, said once for every task that waits; scheduled runs that ended on the full disk, whose
// next runs the store could not take, do not run again after a kill: each task runs once.
TEST_F(Program, OnAFullDiskAScheduledRunStartsOnceWrittenDownAndNeverRunsTwiceAfterAKill) {
    SmallDataDisk small(data);
    if (!small.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
    testsupport::SmallDisk& disk = small.disk();
    std::string error;
    const std::string ran = dir / "ran.txt";
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = "sh";
    def.run_as_user = 0;
    // Each run notes its task's name; the repeating tasks' next runs are an hour away.
    const auto add = [&](const std::string& name, const std::string& at, bool hourly) {
        def.name = name;
        def.arguments = "-c \"echo " + name + " >> " + ran + "\"";
        add_task(lists, def, at, hourly ? 1 : 0, taskstore::SCHED_UNIT_HOUR, 1);
    };
    for (int i = 0; i < 4; ++i) add("first" + std::to_string(i), stamp_in(-60), i % 2 == 1);
    save_as_panel(lists);
    const auto runs_of = [&] {
        std::map<std::string, int> runs;
        for (const std::string& line : lines_of(ran)) ++runs[line];
        return runs;
    };
    const std::string waits = "[WARN] Scheduled tasks wait unrun until their starts can be written down";
    {
        // A disk full before the service's first start: the list of the runs cannot be written at all.
        write_file(data + "/spare", std::string(256 * 1024, 's'));
        disk.fill();
        Foreground service(dir / "console.txt");
        ASSERT_TRUE(wait_for([&] { return count(waits) == 1; })) << log_text();
        EXPECT_EQ(count("has started execution"), 0) << log_text();
        ASSERT_EQ(::unlink((data + "/spare").c_str()), 0);
        ASSERT_TRUE(wait_for([&] { return count("has finished execution") == 4; })) << log_text();
        EXPECT_EQ(count("[NOTE] The starts of scheduled tasks are written down again"), 1) << log_text();
        // New tasks due at once, saved with the room of a spare file while the task manager is open (the service
        // waits for it to close): the disk is full again when they run.
        write_file(data + "/spare", std::string(256 * 1024, 's'));
        disk.fill();
        ASSERT_EQ(::unlink((data + "/spare").c_str()), 0);
        taskstore::task_sched_clear(lists);
        for (int i = 0; i < 10; ++i) add("second" + std::to_string(i), stamp_in(-60), i % 2 == 1);
        {
            taskstore::StoreContext task_manager;
            ASSERT_EQ(taskstore::store_open(task_manager, taskstore::STORE_ROLE_PANEL, &error), 0) << error;
            save_as_panel(lists);
            disk.fill();
        }
        ASSERT_TRUE(wait_for([&] { return count("has finished execution") == 14; })) << log_text();
        ASSERT_GE(count("[WARN] Scheduler init file could not be updated after task execution"), 1) << log_text();
        service.signal(SIGKILL);
        service.wait();
    }
    {
        Foreground service(dir / "console2.txt");
        // The tasks of the runs that ended are moved on before anything starts.
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler init file has been loaded") == 2; })) << log_text();
        EXPECT_EQ(count("it is moved on as a run just started is"), 10) << log_text();
        service.signal(SIGINT);
        EXPECT_EQ(service.wait(), 0);
    }
    EXPECT_EQ(count(waits), 1) << log_text();
    EXPECT_EQ(count("did not finish before the service ended"), 0) << log_text();
    const std::map<std::string, int> runs = runs_of();
    EXPECT_EQ(runs.size(), 14u);
    for (const auto& [name, times] : runs) EXPECT_EQ(times, 1) << name << "\n" << log_text();
}

// Running: there, and neither a zombie nor dead (an orphan that ended may wait for a reaper).
// A service killed outright while its runs' workers ignore SIGTERM: the runs' programs die with it, the workers go
// on in the runs' process groups, and the next start ends them before the runs it cut short run again - those of a
// task run as the service's user and of one that logs on as a user alike.
TEST_F(Program, WhatAKilledServiceLeftRunningIsEndedBeforeItsRunsRunAgain) {
    constexpr const char* PASSWORD = "Leftover 5$pass";
    std::unique_ptr<testsupport::ThrowawayUser> user;
    if (geteuid() == 0) {
        ASSERT_EQ(testsupport::install_runas_pam_service(), "");
        user = std::make_unique<testsupport::ThrowawayUser>(PASSWORD);
        ASSERT_TRUE(user->ok()) << user->error();
    }
    struct Task {
        std::string name, folder;  // the folder holds its script and the list of its workers
    };
    std::vector<Task> tasks{{"system", dir.path()}};
    if (user) tasks.push_back({"as user", user->home()});
    taskstore::TaskLists lists;
    const std::string due = stamp_in(1);  // all due in the same second: they start in one turn, with one save
    for (const Task& t : tasks) {
        // Each run starts a worker that ignores SIGTERM (as the shell itself does), notes it, and waits for it.
        write_file(t.folder + "/run.sh", "trap '' TERM\nsleep 1000 &\necho $! >> \"" + t.folder + "/workers\"\nwait\n");
        ASSERT_EQ(chmod((t.folder + "/run.sh").c_str(), 0644), 0);
        taskstore::TaskDefinition def;
        def.name = t.name;
        def.program = "sh";
        def.arguments = taskstore::cmdline_quote(t.folder + "/run.sh");
        def.run_as_user = t.name == "as user";
        if (def.run_as_user) {
            def.user = user->name();
            def.password = PASSWORD;
        }
        add_task(lists, def, due);
    }
    save_as_panel(lists);
    const auto workers = [&](const Task& t) {
        std::vector<pid_t> pids;
        const std::string path = t.folder + "/workers";
        const std::string text = file_exists(path) ? read_file(path) : "";
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            pids.push_back(std::stoi(text.substr(start, end - start)));
        return pids;
    };
    // Whatever a failure leaves running is ended with the test.
    struct EndWorkers {
        std::function<void()> end;
        ~EndWorkers() { end(); }
    } end_workers{[&] {
        for (const Task& t : tasks)
            for (pid_t worker : workers(t))
                if (running(worker)) kill(worker, SIGKILL);
    }};
    const auto all_workers = [&](std::size_t each) {
        return std::all_of(tasks.begin(), tasks.end(), [&](const Task& t) { return workers(t).size() == each; });
    };
    const int n = static_cast<int>(tasks.size());
    {
        Foreground service(dir / "console.txt");
        // Killed once the store shows the runs started (else they are simply due again).
        ASSERT_TRUE(wait_for([&] {
            return all_workers(1) && count("[NOTE] Successfully launched task") == n &&
                   count("[NOTE] Scheduler init file updated after task execution") == 1;
        })) << log_text();
        service.signal(SIGKILL);
        service.wait();
    }
    // The fault guarded against: the workers outlive the service.
    for (const Task& t : tasks) EXPECT_TRUE(running(workers(t)[0])) << t.name;

    Foreground service(dir / "console2.txt");
    const std::string ended = "[WARN] Processes left running by a run that the end of the service cut short are ended";
    ASSERT_TRUE(wait_for([&] { return count(ended) == n && count("it runs again") == n; })) << log_text();
    for (const Task& t : tasks) {
        EXPECT_FALSE(running(workers(t)[0])) << t.name;
        EXPECT_EQ(count("[WARN] Scheduler task " + t.name + " did not finish before the service ended: it runs again"),
                  1);
    }
    const std::string log = log_text();
    EXPECT_LT(log.rfind(ended), log.find("it runs again")) << log;
    EXPECT_EQ(count("1 ended (1 by SIGKILL)"), n) << log;
    ASSERT_TRUE(wait_for([&] { return all_workers(2); })) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    for (const Task& t : tasks)
        for (pid_t worker : workers(t)) EXPECT_TRUE(wait_for([&] { return !running(worker); }, 10s)) << t.name;
    EXPECT_FALSE(file_exists(data + "/state/tarvosched.groups"));
}

// Files made while the service is stopped (SIGSTOP: the kernel holds their changes, the service takes none in),
// then a kill: the next start finds and runs each of them once, and a file that had run before and was renamed
// meanwhile does not run again. The stop comes right after that file's run ended, which may be before the journal
// records the folder as taken in past the file's birth.
TEST_F(Program, FilesAKilledServiceHadNotTakenInRunOnceAtTheNextStart) {
    constexpr int FILES = 200;
    const std::string in = dir / "in", done = dir / "done";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    save_shell_watcher("watch", in, "-c \"echo \\\"$5\\\" >> " + done + "\"");
    auto done_lines = [&] { return lines_of(done); };
    auto line_of = [&](const std::string& path) { return "\"FMEVENT_ABSFILE=\"" + path + "\"\""; };
    std::vector<std::string> expected{line_of(in + "/before.txt")};
    {
        Foreground service(dir / "console.txt");
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch has started execution") == 1; }))
            << log_text();
        write_file(in + "/before.txt", "data\n");
        ASSERT_TRUE(wait_for([&] { return count("has finished execution") == 1; })) << log_text();
        service.signal(SIGSTOP);
        ASSERT_TRUE(wait_for([&] { return service.stopped(); }));
        ASSERT_EQ(rename((in + "/before.txt").c_str(), (in + "/renamed.txt").c_str()), 0);
        for (int i = 0; i < FILES; ++i) {
            const std::string path = in + "/file " + std::to_string(i) + ".txt";
            write_file(path, "data\n");
            expected.push_back(line_of(path));
        }
        service.signal(SIGKILL);
        service.wait();
    }
    Foreground service(dir / "console2.txt");
    ASSERT_TRUE(wait_for([&] { return done_lines().size() >= expected.size(); }, 120s)) << log_text();
    ASSERT_TRUE(wait_for([&] { return count("has finished execution") == static_cast<int>(expected.size()); }))
        << log_text();
    EXPECT_EQ(count("found " + std::to_string(FILES) +
                    " new files for task watch that the service before this one had "
                    "not taken in"),
              1)
        << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(sorted(done_lines()), sorted(expected)) << log_text();  // each file once; the renamed one not again
}

// The journal as a kill leaves it: the folder's table of tracked files holds a file whose run ended and one renamed
// since. The next start runs neither; a file the table does not hold runs, and so does, once, a file whose rename
// left it two entries.
TEST_F(Program, AFileWhoseRunEndedJustBeforeAKillDoesNotRunAgain) {
    const std::string in = dir / "in", done = dir / "done";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    save_shell_watcher("watch", in, "-c \"echo \\\"$5\\\" >> " + done + "\"");
    {
        Foreground service(dir / "console.txt");  // makes the service's state folder
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler init file has been loaded") == 1; })) << log_text();
        service.signal(SIGINT);
        ASSERT_EQ(service.wait(), 0);
    }
    write_file(in + "/ran.txt", "data\n");
    write_file(in + "/before.txt", "data\n");
    write_file(in + "/new.txt", "data\n");
    std::string journal = "TRIGEVENTS 1\nT\t1\t1\twatch\t" + in + "\nV\t1\n";
    std::uint64_t seq = 0;
    const UniqueFd folder(::open(in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char* name : {"ran.txt", "before.txt"}) {
        FileIdentity id;
        ASSERT_EQ(tree_name_kind_at(folder.get(), name, &id), NameKind::File);
        if (id.born_ns == 0) GTEST_SKIP() << "the file system keeps no birth times";
        const std::string n = std::to_string(++seq), identity = std::to_string(id.device) + "\t" +
                                                                 std::to_string(id.inode) + "\t" +
                                                                 std::to_string(id.born_ns);
        journal += "E\t" + n + "\tQ\t1\twatch\t" + in + "\t" + name + "\t" + in + "/" + name + "\t" + identity +
                   "\nK\t1\t" + identity + "\t" + name + "\nS\t" + n + "\nD\t" + n + "\n";
    }
    ASSERT_EQ(rename((in + "/before.txt").c_str(), (in + "/renamed.txt").c_str()), 0);
    // A rename the service wrote down as a new entry, killed before it wrote off the old one: the file runs once.
    write_file(in + "/twice.txt", "data\n");
    FileIdentity twice;
    ASSERT_EQ(tree_name_kind_at(folder.get(), "twice.txt", &twice), NameKind::File);
    for (const char* name : {"twice.part", "twice.txt"})
        journal += "E\t" + std::to_string(++seq) + "\tQ\t1\twatch\t" + in + "\t" + name + "\t" + in + "/" + name +
                   "\t" + std::to_string(twice.device) + "\t" + std::to_string(twice.inode) + "\t" +
                   std::to_string(twice.born_ns) + "\n";
    const std::string events = data + "/state/tarvosched.events";
    write_file(events, journal);
    ASSERT_EQ(chmod(events.c_str(), 0600), 0);
    Foreground service(dir / "console2.txt");
    ASSERT_TRUE(wait_for([&] { return count("has finished execution") == 2; })) << log_text();
    EXPECT_EQ(count("found 1 new files for task watch that the service before this one had not taken in"), 1)
        << log_text();
    EXPECT_EQ(count("[NOTE] Monitored event triggered task watch has started execution"), 2) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(sorted(lines_of(done)), sorted(std::vector<std::string>{"\"FMEVENT_ABSFILE=\"" + in + "/new.txt\"\"",
                                                                      "\"FMEVENT_ABSFILE=\"" + in + "/twice.txt\"\""}))
        << log_text();
}

// A flood of renames of the files of a watched folder, more than the kernel's queue holds, while the service is
// stopped and while it runs: the scans after the overflows know each file under its new name, and no rename is
// taken as a file added or deleted; only the files' own arrivals run the task, each once.
TEST_F(Program, AFloodOfRenamesRunsNoFileAgain) {
    const std::string limit_file = "/proc/sys/fs/inotify/max_queued_events";
    const int queue_size = file_exists(limit_file) ? std::atoi(read_file(limit_file).c_str()) : 0;
    if (queue_size <= 0 || queue_size > 1000000)
        GTEST_SKIP() << "the kernel's queue holds " << queue_size << " changes";
    constexpr int FILES = 8;
    const std::string watched = dir / "watched", done = dir / "done";
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0);
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.name = "flood";
    def.program = "sh";
    def.run_as_user = 0;
    def.runner = 1;  // $1 is the event's type, $5 its file
    def.event_mask = taskstore::TRIG_ADD | taskstore::TRIG_DELETE;
    def.folder = watched;
    def.arguments = "-c \"echo \\\"$1 $5\\\" >> " + done + "\"";
    ASSERT_NE(taskstore::task_trig_add(&def, lists), nullptr);
    save_as_panel(lists);
    auto name = [&](int file, int round) {
        return watched + "/file " + std::to_string(file) + "." + std::to_string(round);
    };
    auto runs_ended = [&](int n) {
        return count("has finished execution") == n &&
               count("[NOTE] Monitored event triggered task flood has started execution") == n;
    };
    Foreground service(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task flood has started execution") == 1; }))
        << log_text();
    for (int i = 0; i < FILES; ++i) write_file(name(i, 0), "data\n");
    ASSERT_TRUE(wait_for([&] { return runs_ended(FILES); })) << log_text();

    // Each rename is two changes: the queue overflows while the service is stopped, maybe again while it runs.
    const int rounds = queue_size / FILES + 1;
    int round = 0;
    auto rename_all = [&] {
        for (int r = 0; r < rounds; ++r, ++round)
            for (int i = 0; i < FILES; ++i) ASSERT_EQ(rename(name(i, round).c_str(), name(i, round + 1).c_str()), 0);
    };
    service.signal(SIGSTOP);
    ASSERT_TRUE(wait_for([&] { return service.stopped(); }));
    rename_all();
    service.signal(SIGCONT);
    rename_all();
    // A file made after the flood runs once its changes are all handled.
    write_file(watched + "/after.txt", "data\n");
    ASSERT_TRUE(wait_for([&] { return read_file(done).find("after.txt") != std::string::npos; }, 120s)) << log_text();
    ASSERT_TRUE(wait_for([&] { return runs_ended(FILES + 1); })) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    const std::vector<std::string> lines = lines_of(done);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(FILES + 1)) << read_file(done);
    for (const std::string& line : lines) EXPECT_NE(line.find("FMEVENT_TYPE=\"add\""), std::string::npos) << line;
    // No renamed file is new to a scan; only after.txt may be, when it came while the last overflow waited.
    const std::string scan_says = " lost changes (too many at once); a scan of the folder found ";
    const std::string text = log_text();
    int scans = 0, found = 0;
    for (std::size_t at = text.find(scan_says); at != std::string::npos; at = text.find(scan_says, at + 1)) {
        ++scans;
        found += std::atoi(text.c_str() + at + scan_says.size());
    }
    EXPECT_GE(scans, 1) << text;
    EXPECT_LE(found, 1) << text;
}

// One record follows each file whatever became of its name: a file its writer renames at once after closing it (as
// rsync does with its temporary name) runs once, under the name it ends with; a file that ran and is renamed while
// no service runs does not run again; files moved in from a sibling folder while no service runs, after a clean
// stop and after a kill, each run once at the next start, though they were born before any of it.
TEST_F(Program, EachFileRunsOnceUnderTheNameItEndsWithWhateverCameWhileNoServiceRan) {
    const std::string in = dir / "in", side = dir / "side", done = dir / "done";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(side.c_str(), 0755), 0);
    save_shell_watcher("watch", in, "-c \"echo \\\"$5\\\" >> " + done + "\"");
    auto line_of = [&](const std::string& name) { return "\"FMEVENT_ABSFILE=\"" + in + "/" + name + "\"\""; };
    for (const char* phase : {"stopped", "killed"})
        for (int i = 0; i < 10; ++i) write_file(side + "/" + phase + std::to_string(i) + ".txt", "data\n");
    std::vector<std::string> expected;
    int starts = 0;
    for (const bool kill : {false, true}) {
        const std::string phase = kill ? "killed" : "stopped";
        {
            Foreground service(dir / ("console-" + phase + ".txt"));
            ++starts;
            ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch has started execution") == starts; }))
                << log_text();
            for (int i = 0; i < 20; ++i) {
                const std::string name = phase + "-" + std::to_string(i) + ".txt";
                write_file(in + "/." + name + ".AbC123", "data\n");
                ASSERT_EQ(rename((in + "/." + name + ".AbC123").c_str(), (in + "/" + name).c_str()), 0);
                expected.push_back(line_of(name));
            }
            const int runs = static_cast<int>(expected.size());
            ASSERT_TRUE(wait_for([&] { return count("has finished execution") == runs; })) << log_text();
            service.signal(kill ? SIGKILL : SIGINT);
            service.wait();
        }
        ASSERT_EQ(rename((in + "/" + phase + "-0.txt").c_str(), (in + "/" + phase + "-0.renamed").c_str()), 0);
        for (int i = 0; i < 10; ++i) {
            const std::string name = phase + std::to_string(i) + ".txt";
            ASSERT_EQ(rename((side + "/" + name).c_str(), (in + "/" + name).c_str()), 0);
            expected.push_back(line_of(name));
        }
    }
    Foreground service(dir / "console-last.txt");
    const int runs = static_cast<int>(expected.size());
    ASSERT_TRUE(wait_for([&] { return count("has finished execution") == runs; })) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(sorted(lines_of(done)), sorted(expected)) << log_text();
}

// A copy as rsync makes it: each file written under a temporary dot name, closed, given its mode and times, and
// renamed to its own name a moment later, batch after batch. Each file runs once, under its own name; none runs
// under its temporary one.
TEST_F(Program, AFileClosedThenGivenItsModeAndTimesAndRenamedRunsOnceUnderItsOwnName) {
    const std::string in = dir / "in", done = dir / "done";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    save_shell_watcher("watch", in, "-c \"echo \\\"$5\\\" >> " + done + "\"");
    Foreground service(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch has started execution") == 1; }))
        << log_text();
    std::vector<std::string> expected;
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (int batch = 0; batch < 4; ++batch) {
        std::vector<std::string> names;
        for (int i = 0; i < 10; ++i) {
            const std::string name = "x_" + std::to_string(batch) + std::to_string(i) + ".txt";
            const std::string temp = in + "/." + name + ".AbC123";
            write_file(temp, std::string(4096, 'd'));
            ASSERT_EQ(chmod(temp.c_str(), 0644), 0);
            ASSERT_EQ(utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
            names.push_back(name);
        }
        // Renamed one after another, the last ones some 100 ms after their close: well after the monitor has read
        // the close, and well inside the time a new file must keep its name before it is added.
        for (const std::string& name : names) {
            std::this_thread::sleep_for(10ms);
            ASSERT_EQ(rename((in + "/." + name + ".AbC123").c_str(), (in + "/" + name).c_str()), 0);
            expected.push_back("\"FMEVENT_ABSFILE=\"" + in + "/" + name + "\"\"");
        }
    }
    const int runs = static_cast<int>(expected.size());
    ASSERT_TRUE(wait_for([&] { return count("has finished execution") >= runs; })) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(sorted(lines_of(done)), sorted(expected)) << log_text();
}

// The disk of the journal of folder events fills (its room kept ahead used up) while files keep coming: the files
// whose events it took run, the others wait in the folder unrun, and a line says so once, not once per run. A clean
// stop, or a kill, then a start on the still full disk runs none of them twice; once there is room, every file has
// run once.
TEST_F(Program, OnAFullDiskNewEventsWaitInTheirFolderAndEveryFileRunsOnce) {
    const std::string in = dir / "in", done = dir / "done";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    save_shell_watcher("watch", in, "-c \"echo \\\"$5\\\" >> " + done + "\"");
    testsupport::SmallDisk disk(256 * 1024, data + "/state", 0700);
    if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
    auto line_of = [&](const std::string& name) { return "\"FMEVENT_ABSFILE=\"" + in + "/" + name + "\"\""; };
    const std::string waits = "[WARN] New folder events wait unrun in their folders";
    std::vector<std::string> expected;
    int starts = 0;
    for (const bool kill : {false, true}) {
        Foreground service(dir / ("console-" + std::to_string(starts) + ".txt"));
        ++starts;
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch has started execution") == starts; }))
            << log_text();
        disk.fill();
        // Long names: the room kept ahead holds a few dozen of their events.
        for (int i = 0; i < 150; ++i) {
            const std::string name = std::to_string(starts) + "-" + std::to_string(i) + std::string(200, 'n');
            write_file(in + "/" + name, "data\n");
            expected.push_back(line_of(name));
        }
        ASSERT_TRUE(wait_for([&] { return count(waits) >= starts; })) << log_text();
        service.signal(kill ? SIGKILL : SIGINT);
        service.wait();
    }
    Foreground service(dir / "console-last.txt");
    ++starts;
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch has started execution") == starts; }))
        << log_text();
    disk.empty();
    // Counted by what the runs wrote, not by the log: the kill may come as a run's program ends. A run whose end the
    // service had seen is done, though its line in the log was never written; one whose end it had not seen runs
    // again, as the next start says, and so writes its file twice.
    auto ran_files = [&] {
        const std::vector<std::string> lines = lines_of(done);
        return std::set<std::string>(lines.begin(), lines.end());
    };
    ASSERT_TRUE(wait_for([&] { return ran_files().size() >= expected.size(); }, 60s)) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    const std::set<std::string> ran = ran_files();
    EXPECT_EQ(std::vector<std::string>(ran.begin(), ran.end()), sorted(expected)) << log_text();
    std::size_t again = 0;  // the runs the starts said run again
    const std::string log = log_text();
    const std::string cut = " monitored events for task watch did not finish before the service ended";
    for (std::size_t at = log.find(cut); at != std::string::npos; at = log.find(cut, at + 1)) {
        std::size_t digits = at;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(log[digits - 1]))) --digits;
        again += std::stoul(log.substr(digits, at - digits));
    }
    EXPECT_LE(lines_of(done).size(), expected.size() + again) << log;
    EXPECT_LE(count("[WARN]"), 4 * starts) << log_text();  // a few for each start, none for each run
}

// A file changed while the journal's disk is full: its event waits in memory, unwritten, and the file is renamed
// meanwhile. Once there is room the event runs, once, under the name the file has then (it was dropped, its file gone
// from the name it had).
TEST_F(Program, AChangeThatWaitsForRoomFollowsItsFileRenamedMeanwhile) {
    const std::string in = dir / "in", done = dir / "done", release = dir / "release";
    // Names longer than those of the files added below: once the journal cannot take their events, it cannot take
    // this one's either.
    const std::string name = "m" + std::string(250, 'm'), renamed = "r" + std::string(250, 'r');
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    write_file(in + "/" + name, "old\n");
    // Runs wait for the release: none ends before it, so the journal gives back no room of ended events meanwhile.
    save_shell_watcher("watch", in,
                       "-c \"echo \\\"$1 $5\\\" >> " + done + "; while [ ! -f " + release + " ]; do sleep 0.05; done\"",
                       taskstore::TRIG_ADD | taskstore::TRIG_MODIFY);
    testsupport::SmallDisk disk(256 * 1024, data + "/state", 0700);
    if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
    Foreground service(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch has started execution") == 1; }))
        << log_text();
    disk.fill();
    constexpr int ADDED = 150;
    for (int i = 0; i < ADDED; ++i) write_file(in + "/" + std::to_string(i) + std::string(200, 'n'), "data\n");
    ASSERT_TRUE(wait_for([&] { return count("[WARN] New folder events wait unrun in their folders") == 1; }))
        << log_text();
    // The journal takes what its room kept ahead and a rewrite give it, then nothing more.
    ASSERT_TRUE(wait_for_steady_size(data + "/state/tarvosched.events")) << log_text();
    write_file(in + "/" + name, "new\n");
    std::this_thread::sleep_for(1500ms);  // the change is read, and waits through a try or more
    for (const std::string& line : lines_of(done))
        ASSERT_EQ(line.find("FMEVENT_TYPE=\"mod\""), std::string::npos) << "the change waits for room" << log_text();
    ASSERT_EQ(rename((in + "/" + name).c_str(), (in + "/" + renamed).c_str()), 0);
    disk.empty();
    write_file(release, "");
    ASSERT_TRUE(wait_for([&] { return count("has finished execution") == ADDED + 1; }, 60s)) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    std::vector<std::string> changes;
    for (const std::string& line : lines_of(done))
        if (line.find("FMEVENT_TYPE=\"mod\"") != std::string::npos) changes.push_back(line);
    ASSERT_EQ(changes.size(), 1u) << log_text();
    EXPECT_NE(changes[0].find("=\"" + in + "/" + renamed + "\""), std::string::npos) << changes[0];
}

// Files changed while the journal's disk is full: their events wait unwritten, and a stop or a kill comes meanwhile.
// The next start finds them changed (their size and modification time are not those its table kept): each change
// runs once.
TEST_F(Program, AChangeThatWaitsForRoomRunsOnceAfterAStopOrAKill) {
    const std::string in = dir / "in", done = dir / "done", release = dir / "release";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    std::vector<std::string> changed;
    for (const char* cycle : {"stop", "kill"})
        for (int i = 0; i < 3; ++i) {
            changed.push_back(std::string(cycle) + "-" + std::to_string(i) + ".txt");
            write_file(in + "/" + changed.back(), "old\n");
        }
    // Runs wait for the release: none ends before it, so the journal gives back no room of ended events meanwhile (and
    // a run that a stop or a kill cuts short, which runs again, writes nothing).
    save_shell_watcher("watch", in,
                       "-c \"while [ ! -f " + release + " ]; do sleep 0.05; done; echo \\\"$1 $5\\\" >> " + done +
                           "\"",
                       taskstore::TRIG_ADD | taskstore::TRIG_MODIFY | taskstore::TRIG_DELETE);
    testsupport::SmallDisk disk(256 * 1024, data + "/state", 0700);
    if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
    const std::string journal = data + "/state/tarvosched.events";
    auto changes_of = [&](const std::string& name) {
        const std::vector<std::string> lines = lines_of(done);
        return std::count(lines.begin(), lines.end(),
                          "\"FMEVENT_TYPE=\"mod\"\" \"FMEVENT_ABSFILE=\"" + in + "/" + name + "\"\"");
    };
    int starts = 0;
    for (const bool kill : {false, true}) {
        // Each start says the events wait (the journal may find room as the start rewrites it, say so, and lose it).
        const int waits_said = count("[WARN] New folder events wait unrun in their folders");
        Foreground service(dir / ("console-" + std::to_string(starts) + ".txt"));
        ++starts;
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch has started execution") == starts; }))
            << log_text();
        disk.fill();
        // Long names: the room kept ahead holds a few dozen of their events.
        for (int i = 0; i < 150; ++i)
            write_file(in + "/" + std::to_string(starts) + "-" + std::to_string(i) + std::string(200, 'n'), "data\n");
        ASSERT_TRUE(
            wait_for([&] { return count("[WARN] New folder events wait unrun in their folders") > waits_said; }))
            << log_text();
        // The journal takes what its room kept ahead and a rewrite give it, then nothing more.
        ASSERT_TRUE(wait_for_steady_size(journal)) << log_text();
        for (int i = 0; i < 3; ++i) write_file(in + "/" + changed[(kill ? 3 : 0) + i], "new, and longer\n");
        service.signal(kill ? SIGKILL : SIGINT);
        service.wait();
        disk.empty();
    }
    write_file(release, "");
    Foreground service(dir / "console-last.txt");
    ASSERT_TRUE(wait_for([&] {
        return std::all_of(changed.begin(), changed.end(), [&](const std::string& name) { return changes_of(name); });
    }, 60s)) << log_text();
    // Every added file runs too (a change found twice would have come before them).
    ASSERT_TRUE(wait_for([&] { return lines_of(done).size() >= 300 + changed.size(); }, 60s)) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    for (const std::string& name : changed) EXPECT_EQ(changes_of(name), 1) << name << "\n" << log_text();
}

// A file whose event waits (its task runs one at a time) is renamed while the journal's disk is full: the journal
// cannot name it anew, so its old entry stays. The service stops, and at the next start the event follows the file by
// its identity: it runs once, under its new name.
TEST_F(Program, AWaitingFileRenamedOnAFullDiskRunsOnceAfterAStop) {
    const std::string in = dir / "in", done = dir / "done", release = dir / "release";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    {
        taskstore::TaskLists lists;
        taskstore::TaskDefinition def;
        def.name = "watch";
        def.program = "sh";
        def.run_as_user = 0;
        def.runner = 1;
        def.one_at_a_time = 1;
        def.event_mask = taskstore::TRIG_ADD;
        def.folder = in;
        def.arguments = "-c \"echo \\\"$5\\\" >> " + done + "; while [ ! -f " + release + " ]; do sleep 0.1; done\"";
        ASSERT_NE(taskstore::task_trig_add(&def, lists), nullptr);
        save_as_panel(lists);
    }
    testsupport::SmallDisk disk(256 * 1024, data + "/state", 0700);
    if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
    auto line_of = [&](const std::string& name) { return "\"FMEVENT_ABSFILE=\"" + in + "/" + name + "\"\""; };
    auto runs_of = [&](const std::string& name) {
        const std::vector<std::string> lines = lines_of(done);
        return std::count(lines.begin(), lines.end(), line_of(name));
    };
    {
        Foreground service(dir / "console-1.txt");
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch has started execution") == 1; }))
            << log_text();
        write_file(in + "/a.txt", "data\n");
        ASSERT_TRUE(wait_for([&] { return runs_of("a.txt") == 1; })) << log_text();
        write_file(in + "/b.txt", "data\n");
        const std::string journal = data + "/state/tarvosched.events";
        ASSERT_TRUE(wait_for([&] { return complete_events(journal).count("b.txt") == 1; })) << log_text();
        disk.fill();
        // Long names: the room kept ahead holds a few dozen of their events.
        for (int i = 0; i < 150; ++i) write_file(in + "/" + std::to_string(i) + std::string(200, 'n'), "data\n");
        ASSERT_TRUE(wait_for([&] { return count("[WARN] New folder events wait unrun in their folders") == 1; }))
            << log_text();
        ASSERT_EQ(rename((in + "/b.txt").c_str(), (in + "/b2.txt").c_str()), 0);
        // A stop handles what the kernel reported before it: the rename too.
        service.signal(SIGINT);
        EXPECT_EQ(service.wait(), 0);
    }
    disk.empty();
    write_file(release, "");
    Foreground service(dir / "console-2.txt");
    ASSERT_TRUE(wait_for([&] { return runs_of("b2.txt") >= 1; }, 60s)) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(runs_of("b2.txt"), 1) << log_text();
    EXPECT_EQ(runs_of("b.txt"), 0) << log_text();
}

// The events taken up after a kill start their runs only while their names still lead to the files they were
// about, as live ones do: a file replaced while no service ran is not handed to the event of the file it replaced
// (that run fails with its reason), and the new file runs as the new file it is.
TEST_F(Program, AnEventTakenUpAfterAKillRunsOnlyOnTheFileItSaw) {
    const std::string in = dir / "in", hold = dir / "hold", done = dir / "done";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    // Each run waits while the test holds the runs back, then notes its file.
    save_shell_watcher("watch", in,
                       "-c \"while [ -e " + hold + " ]; do sleep 0.02; done; echo \\\"$5\\\" >> " + done + "\"");
    auto line_of = [&](const std::string& name) { return "\"FMEVENT_ABSFILE=\"" + in + "/" + name + "\"\""; };
    write_file(hold, "");
    {
        Foreground service(dir / "console.txt");
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch has started execution") == 1; }))
            << log_text();
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(in + "/" + name, "old\n");
        // a.txt's run waits; the events of b.txt and c.txt, complete, are queued behind it.
        ASSERT_TRUE(wait_for([&] {
            const std::set<std::string> queued = complete_events(data + "/state/tarvosched.events");
            return count("[NOTE] Monitored event triggered task watch has started execution") == 1 &&
                   queued.count("b.txt") && queued.count("c.txt");
        })) << log_text();
        service.signal(SIGKILL);
        service.wait();
    }
    write_file(in + "/b.new", "new\n");
    ASSERT_EQ(rename((in + "/b.new").c_str(), (in + "/b.txt").c_str()), 0);
    ::unlink(hold.c_str());
    Foreground service(dir / "console2.txt");
    ASSERT_TRUE(wait_for([&] { return lines_of(done).size() >= 3 && count("Failed to launch task watch") == 1; }))
        << log_text();
    ASSERT_TRUE(wait_for([&] { return count("has finished execution") == 4; })) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    // b.txt once: as the new file the start-up walk found, not for the event of the file it replaced.
    EXPECT_EQ(sorted(lines_of(done)), sorted({line_of("a.txt"), line_of("b.txt"), line_of("c.txt")})) << log_text();
    EXPECT_EQ(count("found 1 new files for task watch that the service before this one had not taken in"), 1)
        << log_text();
}

// A root-owned file under the name of the list of process groups that the service did not leave there (here one
// that others may read), naming the group of a process the service never started: the service sets it aside, says
// so, and ends nothing; so also for such a file in the data folder, where an earlier version kept the list.
TEST_F(Program, AStateFileTheServiceDidNotWriteIsSetAsideAndEndsNothing) {
    const pid_t victim = fork();
    if (victim == 0) {
        setsid();
        execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(victim, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reap{victim};
    ProcessStamp stamp;
    ASSERT_TRUE(wait_for([&] {
        return process_stamp(victim, stamp) == 0 && read_file("/proc/" + std::to_string(victim) + "/comm") == "sleep\n";
    }));
    const std::string list =
        "RUNGROUPS 1\n" + std::to_string(stamp.pid) + " " + std::to_string(stamp.start) + " " + stamp.boot + "\n";
    int starts = 0;
    for (const std::string& folder : {data, data + "/state"}) {
        SCOPED_TRACE(folder);
        ++starts;
        write_file(folder + "/tarvosched.groups", list);
        ASSERT_EQ(chmod((folder + "/tarvosched.groups").c_str(), 0644), 0);
        {
            Foreground service(dir / "console.txt");
            ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler init file has been loaded") == starts; }))
                << log_text();
            service.signal(SIGINT);
            EXPECT_EQ(service.wait(), 0);
        }
        EXPECT_EQ(
            count(folder + "/tarvosched.groups has mode 0644, not 0600: it is set aside as tarvosched.groups.bad"), 1)
            << log_text();
        EXPECT_TRUE(file_exists(folder + "/tarvosched.groups.bad"));
        EXPECT_EQ(count("Processes left running"), 0) << log_text();
        EXPECT_TRUE(running(victim));
    }
}

// A triggered task acts on every file that comes after its Save, also one dropped before the service has
// read the store (here the Task Manager stays open after the Save, which holds the reload back), never on a
// file that was there before, and never twice on one file, also when a later Save reloads the store.
TEST_F(Program, ATriggeredTaskActsOnEveryFileDroppedAfterItsSave) {
    if (tarvoftp().empty()) GTEST_SKIP() << "TARVOFTP is not set";
    const std::string watched = dir / "watched", other = dir / "other", out = dir / "events.txt";
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    write_file(watched + "/old.txt", "there before the save\n");
    write_file(dir / "event.fscr",
               "getenvvar ~out, \"EVENT_OUT\";\nfileopen append, ~out;\nfilewriteline ~FMEVENT_FILE;\nfileclose;\n");
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = taskstore::cmdline_quote(tarvoftp());
    def.run_as_user = 0;
    def.name = "watcher";
    def.arguments =
        "-script " + taskstore::cmdline_quote(dir / "event.fscr") + " -set EVENT_OUT=" + taskstore::cmdline_quote(out);
    def.folder = watched;
    def.event_mask = taskstore::TRIG_ADD;
    ASSERT_NE(taskstore::task_trig_add(&def, lists), nullptr);
    auto runs = [&] { return count("[NOTE] Task process watcher has completed"); };
    auto events = [&] { return file_exists(out) ? read_file(out) : std::string(); };

    Foreground service(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler init file has been loaded") == 1; })) << log_text();
    // Save, then a file at once, while the Task Manager is still open.
    auto save_and_drop = [&](const std::string& file) {
        taskstore::StoreContext panel;
        std::string error;
        ASSERT_EQ(taskstore::store_open(panel, taskstore::STORE_ROLE_PANEL, &error), 0) << error;
        save_as_panel(lists);
        write_file(watched + "/" + file, "data\n");
    };
    save_and_drop("new.txt");
    ASSERT_TRUE(wait_for([&] { return runs() == 1; })) << log_text();
    EXPECT_EQ(events(), "new.txt\r\n");

    // Another Save (with one more task): the watcher's files are neither lost nor acted on again.
    def.name = "second";
    def.folder = other;
    ASSERT_NE(taskstore::task_trig_add(&def, lists), nullptr);
    save_and_drop("third.txt");
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler init file has been reloaded") == 2; })) << log_text();
    write_file(watched + "/fourth.txt", "data\n");
    ASSERT_TRUE(wait_for([&] { return runs() == 3; })) << log_text();
    EXPECT_EQ(events(), "new.txt\r\nthird.txt\r\nfourth.txt\r\n");
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(count("[NOTE] Monitored event triggered task watcher has started execution"), 3);
}

// A service killed outright during a burst of folder events, and started again: every file dropped is acted on,
// none twice. The events that waited are queued again, a run the kill cut short runs again, a run that ended is
// not repeated, and a file that was still being written when the service died is acted on once it is complete,
// under the name its writer gave it meanwhile; files renamed while no service ran are acted on under their new names.
TEST_F(Program, FolderEventsSurviveAKillOfTheServiceAndRunOnceEach) {
    constexpr int FILES = 150;  // in each of two folders
    const std::string hold = dir / "hold", done = dir / "done";
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = "sh";
    def.run_as_user = 0;
    def.runner = 1;  // the folder-event options follow the arguments: $5 is FMEVENT_ABSFILE
    def.event_mask = taskstore::TRIG_ADD;
    // Each run waits while the test holds the runs back, then notes its file.
    def.arguments = "-c \"while [ -e " + hold + " ]; do sleep 0.02; done; echo \\\"$5\\\" >> " + done + "\"";
    for (const char* folder : {"first", "second"}) {
        ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
        def.name = std::string("watch ") + folder;
        def.folder = dir / folder;
        ASSERT_NE(taskstore::task_trig_add(&def, lists), nullptr);
    }
    save_as_panel(lists);
    auto done_lines = [&] { return lines_of(done); };
    std::vector<std::string> expected;
    {
        Foreground service(dir / "console.txt");
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch second has started execution") == 1; }))
            << log_text();
        for (int i = 0; i < FILES; ++i)
            for (const char* folder : {"first", "second"}) {
                const std::string path = dir / folder + "/file " + std::to_string(i) + ".txt";
                write_file(path, "data\n");
                expected.push_back("\"FMEVENT_ABSFILE=\"" + path + "\"\"");
            }
        ASSERT_TRUE(wait_for([&] { return done_lines().size() >= 40; })) << log_text();
        // The runs are held back: once every ended run was seen to end, each task has one run waiting.
        write_file(hold, "");
        ASSERT_TRUE(wait_for([&] {
            const int ended = count("has finished execution");
            return ended == static_cast<int>(done_lines().size()) &&
                   count("[NOTE] Monitored event triggered task") == ended + 2;
        })) << log_text();
        // A file still being written when the service dies, renamed by its writer meanwhile.
        const int slow = ::open((dir / "first/slow.part").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(slow, 0);
        ASSERT_EQ(::write(slow, "part\n", 5), 5);
        const std::string events = data + "/state/tarvosched.events";
        ASSERT_TRUE(
            wait_for([&] { return file_exists(events) && read_file(events).find("slow.part") != std::string::npos; }));
        ASSERT_EQ(::rename((dir / "first/slow.part").c_str(), (dir / "first/slow.txt").c_str()), 0);
        // Once the service has taken in every file (each ran, or its list of folder events names it): the monitor of
        // the second folder reads its changes apart from the first's.
        EXPECT_TRUE(wait_for([&] {
            if (!file_exists(events)) return false;
            const std::string text = read_file(events);
            const std::vector<std::string> ran = done_lines();
            for (int i = 0; i < FILES; ++i)
                for (const char* folder : {"first", "second"}) {
                    const std::string path = dir / folder + "/file " + std::to_string(i) + ".txt";
                    if (text.find("\t" + path) == std::string::npos &&
                        std::find(ran.begin(), ran.end(), "\"FMEVENT_ABSFILE=\"" + path + "\"\"") == ran.end())
                        return false;
                }
            return text.find("slow.txt") != std::string::npos;
        }));
        service.signal(SIGKILL);
        service.wait();
        ASSERT_EQ(::write(slow, "rest\n", 5), 5);
        ::close(slow);
        expected.push_back("\"FMEVENT_ABSFILE=\"" + dir / "first/slow.txt" + "\"\"");
    }
    const std::size_t before_the_kill = done_lines().size();
    ASSERT_LT(before_the_kill, expected.size() - 10);
    // Files renamed while no service runs: a waiting event and the half-written file follow their files (where the
    // file system keeps birth times, which tell a file apart from one made later with its inode).
    FileIdentity slow_id;
    const UniqueFd first(::open((dir / "first").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool births = tree_name_kind_at(first.get(), "slow.txt", &slow_id) == NameKind::File && slow_id.born_ns != 0;
    std::string slow_name = "slow.txt";
    if (births) {
        const std::vector<std::string> ran = done_lines();
        for (int i = FILES - 1; i >= 0; --i) {
            const std::string path = dir / "second/file " + std::to_string(i) + ".txt";
            const std::string line = "\"FMEVENT_ABSFILE=\"" + path + "\"\"";
            if (std::find(ran.begin(), ran.end(), line) != ran.end()) continue;
            const std::string to = dir / "second/moved " + std::to_string(i) + ".txt";
            ASSERT_EQ(::rename(path.c_str(), to.c_str()), 0);
            *std::find(expected.begin(), expected.end(), line) = "\"FMEVENT_ABSFILE=\"" + to + "\"\"";
            break;
        }
        slow_name = "slow final.txt";
        ASSERT_EQ(::rename((dir / "first/slow.txt").c_str(), (dir / ("first/" + slow_name)).c_str()), 0);
        expected.back() = "\"FMEVENT_ABSFILE=\"" + dir / ("first/" + slow_name) + "\"\"";
    }
    ::unlink(hold.c_str());

    Foreground service(dir / "console2.txt");
    ASSERT_TRUE(wait_for([&] { return done_lines().size() >= expected.size(); }, 120s)) << log_text();
    // Said with a count, one line for each task and kind.
    EXPECT_EQ(counted("did not finish before the service ended: they run again"), 2) << log_text();
    EXPECT_EQ(count("did not finish before the service ended: they run again"), 2) << log_text();
    EXPECT_EQ(counted("were waiting when the service ended: they are queued again"),
              static_cast<int>(expected.size() - before_the_kill - 3));
    EXPECT_LE(count("were waiting when the service ended: they are queued again"), 2);
    EXPECT_EQ(count("1 files for task watch first were not yet complete when the service ended"), 1);
    EXPECT_EQ(counted("while the service was not running: their events follow them"), births ? 2 : 0) << log_text();
    ASSERT_TRUE(wait_for([&] { return count("has finished execution") == static_cast<int>(expected.size()); }))
        << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(sorted(done_lines()), sorted(expected));  // each file once
}

// A burst of changes larger than the kernel's queue, made while the service reads none of them: the new files whose
// changes were lost are found by a scan of the watched tree and each runs the task once; a file that ran before the
// burst, the files that were there before the service, and a file renamed meanwhile do not run; folders made or
// renamed meanwhile are watched under their names.
TEST_F(Program, ABurstOfChangesLargerThanTheKernelsQueueRunsEveryNewFileOnce) {
    const std::string limit_file = "/proc/sys/fs/inotify/max_queued_events";
    const int queue_size = file_exists(limit_file) ? std::atoi(read_file(limit_file).c_str()) : 0;
    if (queue_size <= 0 || queue_size > 1000000)
        GTEST_SKIP() << "the kernel's queue holds " << queue_size << " changes";
    constexpr int NEW_FILES = 100;  // in the folder, and in a folder made during the burst
    const std::string watched = dir / "watched", done = dir / "done";
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((watched + "/sub").c_str(), 0755), 0);
    for (const char* name : {"/before.txt", "/sub/before.txt", "/noise a", "/noise b"})
        write_file(watched + name, "there before the service\n");
    save_shell_watcher("burst", watched, "-c \"echo \\\"$5\\\" >> " + done + "\"");
    auto done_lines = [&] {
        std::vector<std::string> lines = lines_of(done);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    std::vector<std::string> expected;
    auto add = [&](const std::string& name) {
        write_file(watched + "/" + name, "data\n");
        expected.push_back("\"FMEVENT_ABSFILE=\"" + watched + "/" + name + "\"\"");
        std::sort(expected.begin(), expected.end());
    };
    // The folder events of the service's list that it is not done with.
    auto events_alive = [&] {
        std::set<std::string> alive;
        const std::string text = read_file(data + "/state/tarvosched.events");
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            const std::size_t tab = line.find('\t', 2);
            if (line.rfind("E\t", 0) == 0) alive.insert(line.substr(2, tab - 2));
            if (line.rfind("D\t", 0) == 0) alive.erase(line.substr(2));
        }
        return alive.size();
    };
    // Every run has ended and no folder event waits.
    auto idle = [&] {
        return done_lines() == expected && events_alive() == 0 &&
               count("has finished execution") == count("[NOTE] Monitored event triggered task burst has started");
    };

    Foreground service(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task burst has started execution") == 1; }))
        << log_text();
    add("first.txt");
    ASSERT_TRUE(wait_for(idle)) << log_text();
    service.signal(SIGSTOP);
    ASSERT_TRUE(wait_for([&] { return service.stopped(); }));
    // Writes of two files in turn (the kernel joins a change to the one before only when they are alike) fill the
    // queue; what follows is lost.
    for (int i = 0; i <= queue_size; ++i) {
        const int fd = ::open((watched + (i % 2 ? "/noise a" : "/noise b")).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_EQ(mkdir((watched + "/made").c_str(), 0755), 0);
    ASSERT_EQ(rename((watched + "/sub/before.txt").c_str(), (watched + "/sub/renamed.txt").c_str()), 0);
    ASSERT_EQ(rename((watched + "/sub").c_str(), (watched + "/sub2").c_str()), 0);
    for (int i = 0; i < NEW_FILES; ++i) {
        add("new " + std::to_string(i) + ".txt");
        add("made/new " + std::to_string(i) + ".txt");
    }
    service.signal(SIGCONT);
    ASSERT_TRUE(wait_for(idle, 300s)) << done_lines().size() << " of " << expected.size() << "\n" << log_text();
    EXPECT_EQ(count("[WARN] Folder monitoring of " + watched +
                    " lost changes (too many at once); a scan of the folder found " + std::to_string(2 * NEW_FILES) +
                    " new files for task burst"),
              1)
        << log_text();
    // The folders made and renamed are watched under their names now.
    add("made/after.txt");
    add("sub2/after.txt");
    ASSERT_TRUE(wait_for(idle)) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(done_lines(), expected);
}

// A stop of the service ends the run of a folder event before its end: that run runs again at the next start, once,
// as after a kill.
TEST_F(Program, AFolderEventRunThatAStopCutShortRunsAgainOnceAtTheNextStart) {
    const std::string watched = dir / "watched", starts = dir / "starts", ends = dir / "ends";
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0);
    save_shell_watcher("watch", watched,
                       "-c \"echo \\\"$5\\\" >> " + starts + "; until [ -e " + dir / "release" +
                           " ]; do sleep 0.05; done; echo \\\"$5\\\" >> " + ends + "\"");
    const auto lines = [&](const std::string& path) {
        const std::string text = file_exists(path) ? read_file(path) : "";
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    {
        Foreground service(dir / "console.txt");
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch has started execution") == 1; }))
            << log_text();
        write_file(watched + "/a.txt", "data\n");
        ASSERT_TRUE(wait_for([&] { return lines(starts) == 1; })) << log_text();
        service.signal(SIGINT);
        EXPECT_EQ(service.wait(), 0);
        EXPECT_EQ(count("[NOTE] Task process watch has been terminated"), 1);
    }
    {
        Foreground service(dir / "console2.txt");
        ASSERT_TRUE(wait_for([&] { return lines(starts) == 2; })) << log_text();
        EXPECT_EQ(count("[WARN] 1 monitored events for task watch did not finish before the service ended: they run "
                        "again"),
                  1);
        write_file(dir / "release", "");
        ASSERT_TRUE(wait_for([&] { return count("has finished execution") == 1; })) << log_text();
        service.signal(SIGINT);
        EXPECT_EQ(service.wait(), 0);
    }
    {
        Foreground service(dir / "console3.txt");
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task watch has started execution") == 3; }))
            << log_text();
        service.signal(SIGINT);
        EXPECT_EQ(service.wait(), 0);
    }
    EXPECT_EQ(lines(starts), 2);
    EXPECT_EQ(read_file(ends), "\"FMEVENT_ABSFILE=\"" + watched + "/a.txt\"\"\n");
}

// What the Task Manager reads about the last run of each task: a logon that was refused and a program
// that cannot be started say why, a run that failed gives its exit code.
TEST_F(Program, TheLastRunOfEachTaskWithTheReasonIsWhatThePanelReads) {
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.run_as_user = 0;
    struct Case {
        const char* name;
        const char* program;
        const char* arguments;
        int run_as_user;
        const char* result;  // the start of the result
    };
    const Case cases[] = {
        {"logon refused", "sh", "-c \"exit 0\"", 1, "Could not start: could not log in as user root: "},
        {"no program", "/nonexistent/program", "", 0,
         "Could not start: the program /nonexistent/program cannot be started: No such file or directory"},
        {"fails", "sh", "-c \"exit 3\"", 0, "Failed with exit code 3"},
        {"works", "sh", "-c \"exit 0\"", 0, "Success"},
    };
    for (const Case& c : cases) {
        def.name = c.name;
        def.program = c.program;
        def.arguments = c.arguments;
        def.run_as_user = c.run_as_user;
        def.user = c.run_as_user ? "root" : "";
        def.password = c.run_as_user ? "not the password" : "";
        add_task(lists, def, stamp_in(1), 1, taskstore::SCHED_UNIT_HOUR, 1);
    }
    save_as_panel(lists);

    Foreground service(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return count("has finished execution") == 4; })) << log_text();
    // As the Task Manager reads it when it opens (which pauses the service).
    taskstore::StoreContext panel;
    std::string error;
    ASSERT_EQ(taskstore::store_open(panel, taskstore::STORE_ROLE_PANEL, &error), 0) << error;
    taskstore::RunStatusList runs;
    ASSERT_EQ(taskstore::run_status_read(panel, runs, &error), 0) << error;
    ASSERT_EQ(runs.size(), 4u);
    for (const Case& c : cases) {
        const taskstore::ScheduledTask* task = lists.scheduled.first;
        while (task && task->def.name != c.name) task = task->next;
        ASSERT_NE(task, nullptr);
        const taskstore::TaskRunStatus* status =
            taskstore::run_status_find(runs, lists, taskstore::RUN_STATUS_SCHEDULED, task->def);
        ASSERT_NE(status, nullptr) << c.name;
        EXPECT_EQ(status->result.rfind(c.result, 0), 0u) << c.name << ": " << status->result;
        EXPECT_EQ(status->started.size(), 14u);
    }
    // Readable by the store's readers, and holding no password.
    struct stat st;
    ASSERT_EQ(stat((data + "/tarvosched.lastrun").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, geteuid() == 0 ? 0640u : 0600u);
    EXPECT_EQ(read_file(data + "/tarvosched.lastrun").find("not the password"), std::string::npos);
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
}

// The last runs of the tasks, read as the Task Manager reads them; its context is open only meanwhile (the service
// defers its starts while it is).
taskstore::RunStatusList panel_last_runs() {
    taskstore::StoreContext panel;
    std::string error;
    EXPECT_EQ(taskstore::store_open(panel, taskstore::STORE_ROLE_PANEL, &error), 0) << error;
    taskstore::RunStatusList runs;
    EXPECT_EQ(taskstore::run_status_read(panel, runs, &error), 0) << error;
    return runs;
}

// What the Task Manager shows for each scheduled task of the lists: the result of its last run ("" when none).
std::map<std::string, std::string> shown_results(const taskstore::TaskLists& lists) {
    const taskstore::RunStatusList runs = panel_last_runs();
    std::map<std::string, std::string> out;
    for (const taskstore::ScheduledTask* t = lists.scheduled.first; t; t = t->next) {
        const taskstore::TaskRunStatus* status =
            taskstore::run_status_find(runs, lists, taskstore::RUN_STATUS_SCHEDULED, t->def);
        out[t->def.name] = status ? status->result : "";
    }
    return out;
}

// Every task of a store larger than a few hundred keeps its last run where the Task Manager reads it; an edited
// task keeps its own, a task that leaves the store (deleted, or renamed into another) takes its along, and the
// values the tasks are given are not in the file.
TEST_F(Program, EveryTaskOfALargeStoreKeepsItsLastRunThroughAnEditAndLosesItWithTheTask) {
    constexpr int TASKS = 300;
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = "sh";
    def.run_as_user = 0;
    def.arguments = "-c \"exit 0\" -set PASSWORD=\"s3cr3t\"";
    for (int i = 0; i < TASKS; ++i) {
        def.name = "task " + std::to_string(i);
        add_task(lists, def, stamp_in(1), 1, taskstore::SCHED_UNIT_DAY, 1);
    }
    save_as_panel(lists);

    Foreground service(dir / "console.txt");
    // 300 starts by a sanitizer build on two busy cores take minutes: the wait is a bound, not a pace.
    ASSERT_TRUE(wait_for([&] { return panel_last_runs().size() == TASKS; }, 300s)) << log_text();
    taskstore::TaskLists stored;
    {
        taskstore::StoreContext panel;
        std::string error;
        ASSERT_EQ(taskstore::store_open(panel, taskstore::STORE_ROLE_PANEL, &error), 0) << error;
        taskstore::StoreLockGuard lock(panel, &error);
        ASSERT_EQ(taskstore::store_read(panel, stored, &error), 0) << error;
        for (const auto& [name, result] : shown_results(stored)) EXPECT_EQ(result, "Success") << name;
        // The Task Manager's edits, saved with the Task Manager closed: the service reloads the store.
        for (taskstore::ScheduledTask* t = stored.scheduled.first; t;) {
            taskstore::ScheduledTask* next = t->next;
            if (t->def.name == "task 0") t->def.arguments = "-c \"exit 1\"";
            if (t->def.name == "task 2") t->def.name = "task 3";  // now two tasks of one name: one never ran
            if (t->def.name == "task 1") taskstore::task_sched_remove(stored, t);
            t = next;
        }
        ASSERT_EQ(taskstore::store_save(panel, stored, &error), 0) << error;
    }
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler init file has been reloaded") == 1; })) << log_text();
    ASSERT_TRUE(wait_for([&] { return panel_last_runs().size() == TASKS - 2; })) << log_text();
    const std::map<std::string, std::string> now = shown_results(stored);
    EXPECT_EQ(now.size(), static_cast<std::size_t>(TASKS - 2));
    for (const auto& [name, result] : now)
        EXPECT_TRUE(name == "task 3" || result == "Success") << name << ": " << result;
    int of_task_3 = 0;
    for (const taskstore::ScheduledTask* t = stored.scheduled.first; t; t = t->next) {
        if (t->def.name != "task 3") continue;
        const taskstore::TaskRunStatus* status =
            taskstore::run_status_find(panel_last_runs(), stored, taskstore::RUN_STATUS_SCHEDULED, t->def);
        of_task_3 += status != nullptr;
    }
    EXPECT_EQ(of_task_3, 1);
    const std::string file = read_file(data + "/tarvosched.lastrun");
    EXPECT_EQ(file.find("s3cr3t"), std::string::npos);
    EXPECT_NE(file.find("-c \"exit 0\" -set PASSWORD=(not displayed)\r\n"), std::string::npos);
    EXPECT_NE(file.find("-c \"exit 1\"\r\n"), std::string::npos);  // the edited task's entry, as it is now
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
}

// Tasks due in one second are moved on in one second: each keeps its creation stamp (and two that share one, as
// tasks made in one second do, are still told apart), so that a task renamed while the service was stopped keeps its
// last run at the next start, and so does the task beside it.
TEST_F(Program, TasksDueInOneSecondKeepTheirLastRunsThroughARenameAndARestart) {
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = "sh";
    def.run_as_user = 0;
    def.arguments = "-c \"exit 0\"";
    const std::map<std::string, std::string> stamps = {{"own a", "20260101000001"},
                                                       {"own b", "20260101000002"},
                                                       {"shared a", "20260101000003"},
                                                       {"shared b", "20260101000003"}};
    const std::string due = stamp_in(2);
    for (const auto& [name, stamp] : stamps) {
        def.name = name;
        add_task(lists, def, due, 1, taskstore::SCHED_UNIT_DAY, 1);
    }
    for (taskstore::ScheduledTask* t = lists.scheduled.first; t; t = t->next) t->stamp = stamps.at(t->def.name);
    save_as_panel(lists);
    {
        Foreground service(dir / "console.txt");
        ASSERT_TRUE(wait_for([&] { return panel_last_runs().size() == stamps.size(); })) << log_text();
        service.signal(SIGINT);
        EXPECT_EQ(service.wait(), 0);
    }
    taskstore::TaskLists stored;
    {
        taskstore::StoreContext panel;
        std::string error;
        ASSERT_EQ(taskstore::store_open(panel, taskstore::STORE_ROLE_PANEL, &error), 0) << error;
        taskstore::StoreLockGuard lock(panel, &error);
        ASSERT_EQ(taskstore::store_read(panel, stored, &error), 0) << error;
        for (taskstore::ScheduledTask* t = stored.scheduled.first; t; t = t->next)
            if (t->def.name.back() == 'a') t->def.name += " renamed";
        ASSERT_EQ(taskstore::store_save(panel, stored, &error), 0) << error;
    }
    Foreground service(dir / "console2.txt");
    ASSERT_TRUE(wait_for([&] { return count("Scheduler init file has been loaded") == 2; })) << log_text();
    // The last runs are written again at the start, following the tasks: the entries take the new names.
    auto names = [&] {
        std::vector<std::string> out;
        for (const taskstore::TaskRunStatus& run : panel_last_runs()) out.push_back(run.name);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> renamed = {"own a renamed", "own b", "shared a renamed", "shared b"};
    EXPECT_TRUE(wait_for([&] { return names() == renamed; })) << testing::PrintToString(names());
    const std::map<std::string, std::string> expected = {
        {"own a renamed", "Success"}, {"own b", "Success"}, {"shared a renamed", "Success"}, {"shared b", "Success"}};
    EXPECT_EQ(shown_results(stored), expected);
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
}

// A store replaced by hand (no lock, no reload signal) while the service starts a long row of due tasks: the
// service reads it as an edit, starts nothing of the old store after that, and never writes over it. The edit
// is found when the store is next written after a batch of starts; one more task of the old store is due well
// after the row, so that a write follows the edit also when the row was done before the test got to it (a busy
// machine).
TEST_F(Program, AStoreReplacedByHandWhileTasksStartIsReadAndKept) {
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = "sh";
    def.run_as_user = 0;
    def.arguments = "-c \"sleep 0.2\"";
    for (int i = 0; i < 300; ++i) {
        def.name = "task " + std::to_string(i);
        add_task(lists, def, stamp_in(1), 1, taskstore::SCHED_UNIT_DAY, 1);
    }
    def.name = "late";
    add_task(lists, def, stamp_in(30), 1, taskstore::SCHED_UNIT_DAY, 1);
    save_as_panel(lists);
    taskstore::TaskLists edited;
    def.name = "by hand";
    add_task(edited, def, "20391231120000", 1, taskstore::SCHED_UNIT_DAY, 1);
    const std::string hand = dir / "by-hand.ssi";
    write_store_by_hand(hand, edited);
    const std::string written_by_hand = read_file(hand);

    Foreground service(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler task task 40 has started execution") == 1; }, 60s))
        << log_text();
    ASSERT_EQ(::rename(hand.c_str(), (data + "/tarvosched.ssi").c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return count("changed without the reload signal") == 1; }, 60s)) << log_text();
    const int started = count("has started execution");
    ASSERT_TRUE(wait_for([&] { return count("has finished execution") == started; }, 60s)) << log_text();
    EXPECT_EQ(count("has started execution"), started);
    EXPECT_TRUE(wait_for([&] { return count("[NOTE] Scheduler init file has been reloaded") == 1; })) << log_text();
    EXPECT_EQ(read_file(data + "/tarvosched.ssi"), written_by_hand);
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(read_file(data + "/tarvosched.ssi"), written_by_hand);
}

TEST_F(Program, TheStopSignalEndsAForegroundService) {
    Foreground service(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return count("[NOTE] The Scheduler has started") == 1; })) << log_text();
    int folder = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string error;
    ASSERT_TRUE(wait_for([&] { return signal_fifo_has_listener(folder, "TarvoScheduler_event_", &error) == 1; }));
    EXPECT_EQ(signal_fifo_send(folder, "TarvoScheduler_event_", &error), SIGNAL_SENT) << error;
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(count("[NOTE] The Scheduler has stopped"), 1);
    EXPECT_EQ(signal_fifo_has_listener(folder, "TarvoScheduler_event_", &error), 0);
    close(folder);
}

// Eight tasks, and the service started under a limit of open descriptors so low that the watches of some cannot start:
// they fail for want of descriptors and are tried again, in vain. The files dropped meanwhile into the folders of the
// tasks whose watch never started each run once at the next start without the limit, after a clean stop as after a
// kill; the files that were there before the tasks first watched, or that ran before, do not run. What the service
// needs depends on the build: the limit is the lowest under which it starts its tasks, found by starting it under
// one limit after another.
TEST_F(Program, FilesDroppedWhileAWatchCouldNotStartForWantOfDescriptorsRunOnceAtTheNextStart) {
    constexpr int TASKS = 8, FILES = 3;
    const std::string done = dir / "done";
    taskstore::TaskLists lists;
    const FileRecorders recorders(dir.path(), done);
    ASSERT_NO_FATAL_FAILURE(recorders.add(lists, TASKS));
    const auto folder_of = [&](int task) { return recorders.folder_of(task); };
    for (int task = 0; task < TASKS; ++task)
        write_file(folder_of(task) + "/before.txt", "there before the tasks watched\n");
    save_as_panel(lists);
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    const auto line_of = FileRecorders::recorded_line;
    std::vector<std::string> expected;
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed" : "stopped");
        std::unique_ptr<Foreground> service;
        std::map<std::string, int> at;  // the count of a log line as the service under the limit started
        auto since = [&](const std::string& text) { return count(text) - at[text]; };
        const std::string loaded = "[NOTE] Scheduler init file has been loaded", retried = "it is tried again every";
        const std::string started = "has started execution";
        const std::vector<std::string> journal_lost{"Folder events cannot be kept",
                                                    "A state file of the service cannot",
                                                    "The folder events of the service before this one are not"};
        // Under each limit the service waits (short of descriptors for its own objects, its state files or its
        // store, said in its log or, before that is open, on its standard error), or starts without its journal of
        // folder events, or starts with it: the first start whose watches did not all start is kept.
        const std::string waits = "The Scheduler runs nothing until", cannot_start = "could not be started";
        for (rlim_t limit = 8;; ++limit) {
            ASSERT_LT(limit, 1024u) << log_text();
            for (const std::string& text : {loaded, retried, started, waits}) at[text] = count(text);
            for (const std::string& text : journal_lost) at[text] = count(text);
            const std::string console = dir / ("console-" + std::to_string(limit) + ".txt");
            const auto on_console = [&](const std::string& text) {
                return file_exists(console) && read_file(console).find(text) != std::string::npos;
            };
            service = std::make_unique<Foreground>(console, limit);
            ASSERT_TRUE(wait_for(
                [&] {
                    return since(loaded) > 0 || since(waits) > 0 || on_console(waits) || on_console(cannot_start) ||
                           !running(service->pid());
                },
                60s))
                << log_text();
            const bool kept = std::none_of(journal_lost.begin(), journal_lost.end(),
                                           [&](const std::string& text) { return since(text) > 0; });
            if (since(loaded) > 0 && kept && since(started) == TASKS && since(retried) > 0) break;
            service->signal(SIGKILL);
            service->wait();
        }
        // Frozen, no watch can start while files are dropped into the folders of the tasks whose watch never did.
        service->signal(SIGSTOP);
        ASSERT_TRUE(wait_for([&] { return service->stopped(); }));
        int unwatched = 0;
        for (int task = 0; task < TASKS; ++task) {
            const std::string folder = folder_of(task);
            if (since("Could not start monitoring folder " + folder + " [") == 0 ||
                since("Monitoring of folder " + folder + " for task") > 0)
                continue;
            ++unwatched;
            for (int i = 0; i < FILES; ++i) {
                const std::string path = folder + "/" + (kill ? "killed" : "stopped") + std::to_string(i) + ".txt";
                write_file(path, "data\n");
                expected.push_back(line_of(path));
            }
        }
        ASSERT_GT(unwatched, 0) << log_text();
        if (kill) {
            service->signal(SIGKILL);
            service->wait();
        } else {
            // The sanitizers' check of an object's type reads its memory through a pipe of their own: with no
            // descriptor free they take it for a wrong one. The limit is raised for the stop, which they check.
            ASSERT_EQ(prlimit(service->pid(), RLIMIT_NOFILE, &own, nullptr), 0);
            service->signal(SIGINT);
            service->signal(SIGCONT);
            EXPECT_EQ(service->wait(), 0) << log_text();
        }
        service.reset();
        Foreground unlimited(dir / (std::string("console-") + (kill ? "killed" : "stopped") + ".txt"));
        ASSERT_TRUE(wait_for([&] { return lines_of(done).size() >= expected.size(); }, 60s)) << log_text();
        ASSERT_TRUE(wait_for([&] { return count("has finished execution") == static_cast<int>(expected.size()); }))
            << log_text();
        unlimited.signal(SIGINT);
        EXPECT_EQ(unlimited.wait(), 0);
        EXPECT_EQ(sorted(lines_of(done)), sorted(expected)) << log_text();
        EXPECT_EQ(complete_events(data + "/state/tarvosched.events"), std::set<std::string>()) << log_text();
    }
}

}  // namespace
