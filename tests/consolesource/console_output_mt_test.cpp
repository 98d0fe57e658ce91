// The console sink under concurrent writers: every message stays whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "consolesource/console_output.h"
#include "support/temp_dir.h"

using namespace console;

// Eight threads write 500 numbered lines each through the one sink. The file is then cut at its
// line ends and each line is checked for its stamp and tag, its number and its length, so a torn,
// merged, lost or repeated message shows up.
TEST(ConsoleOutputThreads, ConcurrentMessagesNeverInterleave) {
    testsupport::TempDir dir;
    SinkSettings s;
    s.log_file = dir / "mt.log";
    s.timestamps = true;
    ASSERT_EQ(con_sink_open(s), 0);
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i);
                con_write_message(LOG_SENT, text + std::string(static_cast<size_t>(i % 50), '#'), true);
            }
        });
    // All writers must have ended before the sink is closed, or late lines would miss the file.
    for (auto& th : threads) th.join();
    con_sink_close();

    std::string text = testsupport::read_file(dir / "mt.log");
    // The number expected next from each thread. Threads may alternate in any way, but within one
    // thread the numbers must rise by one.
    std::vector<int> next(kThreads, 0);
    size_t pos = 0, lines = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        // The stamp varies in length, so the tag is searched for and the scan starts there.
        size_t tag = line.find(": [CMD] thread ");
        ASSERT_NE(tag, std::string::npos) << line;
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + tag, ": [CMD] thread %d line %d", &t, &i), 2) << line;
        // Checked before t is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << "lines of one thread keep their order";
        EXPECT_EQ(std::count(line.begin(), line.end(), '#'), i % 50) << line;
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}
