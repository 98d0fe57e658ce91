// tarvosched's scheduled runs as users meet them: a late run in the second of its next due time runs once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sched_fixture.h"
#include "service_program.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testsupport::read_file;

namespace {

using ScheduledRuns = ServiceProgramTest;

// The starts ("YYYYMMDDhhmmss") of the R records of the record of the scheduled runs.
std::vector<std::string> recorded_starts(const std::string& record) {
    std::vector<std::string> starts;
    for (const std::string& line : lines_of(record)) {
        const std::size_t seq_end = line.find('\t', 2);
        if (line.rfind("R\t", 0) != 0 || seq_end == std::string::npos) continue;
        starts.push_back(line.substr(seq_end + 1, 14));
    }
    return starts;
}

// A task due every second, whose runs go on (so that each start stays in the record of the runs), due long ago when
// the service starts and due again while the service is held: each late run stands for every due time up to its own
// second, and the next run comes in a later second.
TEST_F(ScheduledRuns, ALateRunInTheSecondOfItsNextDueTimeRunsOnce) {
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.name = "every second";
    def.program = "sh";
    def.run_as_user = 0;
    def.arguments = "-c \"sleep 60\"";
    add_task(lists, def, stamp_in(-30), 1, taskstore::SCHED_UNIT_SECOND, 1);
    save_as_panel(lists);
    const std::string record = data + "/state/tarvosched.runs";
    Foreground service(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return recorded_starts(record).size() >= 2; })) << log_text();
    service.signal(SIGSTOP);
    ASSERT_TRUE(wait_for([&] { return service.stopped(); }));
    std::this_thread::sleep_for(2500ms);  // held past two due times
    const std::size_t before = recorded_starts(record).size();
    service.signal(SIGCONT);
    ASSERT_TRUE(wait_for([&] { return recorded_starts(record).size() >= before + 2; })) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    const std::vector<std::string> starts = recorded_starts(record);
    EXPECT_EQ(std::set<std::string>(starts.begin(), starts.end()).size(), starts.size())
        << "two starts in one second:\n" << read_file(record);
}

}  // namespace
