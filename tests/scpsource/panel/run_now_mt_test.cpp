#include "scpsource/panel/run_now.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/temp_dir.h"

using panel::RunNow;

// A program that prints far more than a pipe holds and then reads its input must not stall:
// its input is the null device and its output is drained.
TEST(RunNow, NoisyProgramsThatReadTheirInputEnd) {
    testsupport::TempDir dir;
    std::atomic<int> reports{0};
    RunNow runs([&reports](const std::string&) { ++reports; });
    taskstore::TaskDefinition def;
    def.program = "\"/bin/sh\"";
    def.arguments = "-c \"head -c 4194304 /dev/zero; cat; echo done > " + (dir / "done") + "\"";
    std::string error;
    ASSERT_EQ(runs.start(def, &error), 0);
    runs.wait_all();
    EXPECT_EQ(testsupport::read_file(dir / "done"), "done\n");
    EXPECT_EQ(reports, 0);
}

TEST(RunNow, FailuresAreReportedAndClosingStopsRuns) {
    std::atomic<int> reports{0};
    std::string last;
    const auto start = std::chrono::steady_clock::now();
    {
        RunNow runs([&](const std::string& text) {
            ++reports;
            last = text;
        });
        taskstore::TaskDefinition missing;
        missing.program = "\"/nonexistent/program\"";
        std::string error;
        ASSERT_EQ(runs.start(missing, &error), 0);
        runs.wait_all();
        EXPECT_EQ(reports, 1);
        EXPECT_NE(last.find("/nonexistent/program could not be started"), std::string::npos) << last;

        taskstore::TaskDefinition none;
        EXPECT_EQ(runs.start(none, &error), 1);
        EXPECT_FALSE(error.empty());

        taskstore::TaskDefinition sleeper;
        sleeper.program = "/bin/sleep";
        sleeper.arguments = "600";
        ASSERT_EQ(runs.start(sleeper, &error), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(reports, 1);
}
