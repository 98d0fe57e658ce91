// tarvosched started short of what it needs: under a limit of open descriptors at which it cannot open its own
// objects, its state, its store or its watches, it says what it waits for and goes on once the limit is raised, with
// the files that came meanwhile; what it can never use ends it with a non-zero status.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sched_fixture.h"
#include "service_program.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

using namespace servicetest;

using Program = ServiceProgramTest;

// The service started under each limit of open descriptors, from the lowest up to the lowest under which it starts as
// it does without one. Under the lowest it cannot take its stop signal, and ends at once with 1, saying why. From
// the first limit at which it stays, it says what it cannot open for want of descriptors (on its standard error until
// its log is open) and waits. At the first limit of each such wait, the limit is raised while it runs: a file dropped
// into each watched folder meanwhile runs once, so does one dropped after, the scheduled task runs, and a stop ends
// the service with 0 (a limit that waits as one below it did is left at its start). The limits are found as the
// service starts under them, so the table fits whatever the build needs.
TEST_F(Program, AStartShortOfDescriptorsSaysWhatItWaitsForAndGoesOnOnceTheLimitIsRaised) {
    constexpr int TASKS = 3;
    const std::string done = dir / "done", ticks = dir / "ticks";
    taskstore::TaskLists lists;
    const FileRecorders recorders(dir.path(), done);
    ASSERT_NO_FATAL_FAILURE(recorders.add(lists, TASKS));
    const auto folder_of = [&](int task) { return recorders.folder_of(task); };
    const auto line_of = FileRecorders::recorded_line;
    taskstore::TaskDefinition def;
    def.program = "sh";
    def.run_as_user = 0;
    def.name = "tick";
    def.arguments = "-c \"echo tick >> " + ticks + "\"";
    add_task(lists, def, stamp_in(1), 1, taskstore::SCHED_UNIT_SECOND, 2);
    save_as_panel(lists);
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);

    std::vector<std::string> expected;  // the files that ran, as the tasks write them
    std::set<std::string> waits_seen;   // what the service waited for under the limits so far
    bool ended_below = true;            // every start so far ended at once
    for (rlim_t limit = 3;; ++limit) {
        ASSERT_LT(limit, 256u) << log_text();
        SCOPED_TRACE("limit " + std::to_string(limit));
        std::map<std::string, int> at;
        for (const char* text : {"has been loaded", "has started execution"}) at[text] = count(text);
        const std::size_t log_at = log_text().size();
        const std::size_t ticks_at = lines_of(ticks).size();
        const std::string console = dir / ("console-" + std::to_string(limit) + ".txt");
        // What the service said since it started under this limit: on its standard error (before its log is open),
        // then in its log.
        const auto said = [&] { return (file_exists(console) ? read_file(console) : "") + log_text().substr(log_at); };
        // The runs of the folder events that ended since the start under this limit.
        const auto ended = [&] {
            const std::string text = said(), run_end = "[NOTE] Task process watch ";
            int n = 0;
            for (std::size_t i = text.find(run_end); i != std::string::npos; i = text.find(run_end, i + 1)) ++n;
            return n;
        };
        // Whatever it waits for (its own objects, its state, its store, a watch), it says it tries again; a run
        // waits for its start. What it waits for: the first such line, without its time and with its numbers as #.
        const auto waits_for = [&] {
            const std::string text = said();
            for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
                std::string line = text.substr(start, end - start);
                if (line.find("tried again every") == std::string::npos &&
                    line.find("cannot start now") == std::string::npos)
                    continue;
                if (const std::size_t tag = line.find("] "); tag != std::string::npos) line.erase(0, tag + 2);
                for (char& c : line)
                    if (std::isdigit(static_cast<unsigned char>(c))) c = '#';
                return line;
            }
            return std::string();
        };
        const auto waits = [&] { return !waits_for().empty(); };
        const auto normal = [&] {
            return count("has been loaded") > at["has been loaded"] &&
                   count("has started execution") - at["has started execution"] >= TASKS &&
                   lines_of(ticks).size() > ticks_at;
        };
        Foreground service(console, limit);
        ASSERT_TRUE(wait_for([&] { return !running(service.pid()) || waits() || normal(); }, 60s)) << log_text();
        if (!running(service.pid())) {
            ASSERT_TRUE(ended_below) << "a start under a higher limit stayed: " << read_file(console);
            EXPECT_NE(service.wait(), 0);
            EXPECT_NE(read_file(console), "") << "it ended without a word";
            continue;
        }
        ended_below = false;
        if (!waits()) {
            // It runs as without a limit: the table ends here.
            service.signal(SIGINT);
            EXPECT_EQ(service.wait(), 0);
            break;
        }
        if (!waits_seen.insert(waits_for()).second) {
            service.signal(SIGKILL);
            service.wait();
            continue;
        }
        for (int task = 0; task < TASKS; ++task) {
            const std::string path = folder_of(task) + "/meanwhile" + std::to_string(limit) + ".txt";
            write_file(path, "data\n");
            expected.push_back(line_of(path));
        }
        ASSERT_EQ(prlimit(service.pid(), RLIMIT_NOFILE, &own, nullptr), 0);
        ASSERT_TRUE(wait_for([&] { return lines_of(done).size() >= expected.size(); }, 60s))
            << read_file(console) << log_text();
        // Every watch is in place now: a file dropped after runs too.
        const std::string after = folder_of(0) + "/after" + std::to_string(limit) + ".txt";
        write_file(after, "data\n");
        expected.push_back(line_of(after));
        ASSERT_TRUE(wait_for([&] { return lines_of(done).size() >= expected.size(); })) << log_text();
        ASSERT_TRUE(wait_for([&] { return lines_of(ticks).size() > ticks_at; })) << log_text();
        // Each run has ended (a run the stop cut short would run again at the next start).
        ASSERT_TRUE(wait_for([&] { return ended() == TASKS + 1; })) << log_text();
        service.signal(SIGINT);
        EXPECT_EQ(service.wait(), 0) << read_file(console);
    }
    EXPECT_FALSE(waits_seen.empty());
    EXPECT_EQ(sorted(lines_of(done)), sorted(expected)) << log_text();
}

// A state folder the service can neither use nor set aside (a file system mounted there, with another mode): the
// service says so and ends with 1, and runs nothing.
TEST_F(Program, AStateFolderThatCanNeverBeUsedEndsTheServiceWithAFailure) {
    ASSERT_EQ(mkdir((data + "/state").c_str(), 0700), 0);
    testsupport::SmallDisk disk(1 << 20, data + "/state", 0755);
    if (!disk.ok()) GTEST_SKIP() << "a file system cannot be mounted here";
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.name = "never";
    def.program = "sh";
    def.run_as_user = 0;
    def.arguments = "-c \"exit 0\"";
    add_task(lists, def, stamp_in(0), 1, taskstore::SCHED_UNIT_SECOND, 1);
    save_as_panel(lists);
    Foreground service(dir / "console.txt");
    EXPECT_EQ(service.wait(), 1) << log_text();
    EXPECT_EQ(count("[FAIL] The service's state folder cannot be used: The folder " + data +
                    "/state has mode 0755, not 0700, and it cannot be set aside"),
              1)
        << log_text();
    EXPECT_EQ(count("The Scheduler cannot run without it, and ends"), 1) << log_text();
    EXPECT_EQ(count("has started execution"), 0) << log_text();
    EXPECT_EQ(count("[NOTE] The Scheduler has stopped"), 1) << log_text();
}

}  // namespace
