// The execution log's queue under eight threads that log at once while a reader takes lines: no
// line is lost, and each thread's lines arrive in the order it queued them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "scpsource/debugger/log_queue.h"

using debugger::LogLine;
using debugger::LogQueue;

TEST(LogQueue, EightWritersOneReaderNothingLostOrReordered) {
    constexpr int THREADS = 8;
    constexpr int LINES = 10000;
    LogQueue queue;
    std::atomic<int> notices{0};
    queue.set_notify([&notices] { notices.fetch_add(1, std::memory_order_relaxed); });
    std::vector<LogLine> taken;
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing.load()) {
            for (LogLine& l : queue.take()) taken.push_back(std::move(l));
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t)
        writers.emplace_back([&queue, t] {
            for (int i = 0; i < LINES; ++i)
                queue.push(std::to_string(t) + ":" + std::to_string(i), 101 + t % 5, i % 7 != 0);
        });
    for (auto& w : writers) w.join();
    writing = false;
    reader.join();
    for (LogLine& l : queue.take()) taken.push_back(std::move(l));

    ASSERT_EQ(taken.size(), static_cast<size_t>(THREADS * LINES));
    EXPECT_EQ(notices.load(), THREADS * LINES);  // one wake-up per line
    std::vector<int> next(THREADS, 0);
    for (const LogLine& l : taken) {
        size_t colon = l.text.find(':');
        int t = std::stoi(l.text.substr(0, colon));
        int i = std::stoi(l.text.substr(colon + 1));
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
        EXPECT_EQ(l.category, 101 + t % 5);
        EXPECT_EQ(l.whole_line, i % 7 != 0);
    }
    EXPECT_TRUE(queue.take().empty());
}
