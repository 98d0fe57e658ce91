// A data folder of its own for each scheduler test, with the service's context open on it, and
// helpers that read the service log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "schedsource/sched_context.h"
#include "support/temp_dir.h"

class SchedTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARVO_DATA_DIR", data.path().c_str(), 1);
        std::string error;
        ASSERT_EQ(sched::sched_context_create(ctx, &error), 0) << error;
        ctx.task_limit = sched::SCHED_TASK_LIMIT;
    }
    void TearDown() override {
        sched::sched_context_destroy(ctx);
        unsetenv("TARVO_DATA_DIR");
    }

    std::string log_text() const { return testsupport::read_file(data / "logs/tarvosched.log"); }
    // The texts of the log lines (after the time and the tag), with their tags: "NOTE text".
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        const std::string text = log_text();
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = text.substr(start, end - start);
            const std::size_t tag = line.find(" [");
            if (tag == std::string::npos || line.size() < tag + 8) continue;
            out.push_back(line.substr(tag + 2, 4) + " " + line.substr(tag + 8));
        }
        return out;
    }
    bool has_line(const std::string& line) const {
        for (const std::string& l : log_lines())
            if (l == line) return true;
        return false;
    }
    int count_lines(const std::string& prefix) const {
        int n = 0;
        for (const std::string& l : log_lines())
            if (l.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
    // Waits up to the time for the condition.
    static bool wait_for(const std::function<bool()>& done, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    testsupport::TempDir data;
    sched::SchedContext ctx;
};
