// Task runs that find no descriptor free: they wait for one instead of failing, take turns in the order they came,
// and the shortage is said once, with a line when it ends; a real run started with no descriptor free starts once
// one is.
#include "schedsource/launch_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "no_free_descriptors.h"
#include "sched_fixture.h"
#include "schedsource/service_log.h"
#include "schedsource/task_launcher.h"

using namespace sched;
using namespace std::chrono_literals;

namespace {

class Gate : public ::testing::Test {
protected:
    void SetUp() override {
        gate.say_to([this](int kind, const std::string& text) {
            std::lock_guard lock(mutex);
            lines.push_back((kind == SLOG_NOTE ? "NOTE " : "WARN ") + text);
        });
    }
    std::vector<std::string> said() {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::vector<std::string> started_in_order() {
        std::lock_guard lock(mutex);
        return started;
    }
    // A run that starts once `free` allows (counting its tries), as a program's start that needs descriptors.
    int run(const std::string& name, std::atomic<int>& tries) {
        return gate.pass(stop, "Task " + name, [&, name](const std::function<void()>& begun) {
            ++tries;
            if (free <= 0) return EMFILE;
            --free;
            {
                std::lock_guard lock(mutex);
                started.push_back(name);
            }
            begun();
            return 0;
        });
    }
    static bool wait_for(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    LaunchGate gate;
    PollEvent stop;
    std::atomic<int> free{0};
    std::mutex mutex;
    std::vector<std::string> lines, started;
};

// The first run finds no descriptor and waits; the runs that come meanwhile wait behind it without trying; once
// descriptors free, they start in the order they came, each once. One line says the shortage, one its end.
TEST_F(Gate, RunsWaitForDescriptorsInTheOrderTheyCame) {
    std::atomic<int> tries_a{0}, tries_b{0}, tries_c{0};
    int rc_a = -1, rc_b = -1, rc_c = -1;
    std::thread a([&] { rc_a = run("a", tries_a); });
    ASSERT_TRUE(wait_for([&] { return tries_a >= 2; }));  // it tried again, after a short while
    std::thread b([&] { rc_b = run("b", tries_b); });
    ASSERT_TRUE(wait_for([&] { return tries_a >= 4; }));
    std::thread c([&] { rc_c = run("c", tries_c); });
    ASSERT_TRUE(wait_for([&] { return tries_a >= 6; }));
    EXPECT_EQ(tries_b + tries_c, 0) << "a run that waits behind another tries nothing";
    free = 3;
    gate.freed();  // a run ended
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(rc_a, 0);
    EXPECT_EQ(rc_b, 0);
    EXPECT_EQ(rc_c, 0);
    EXPECT_EQ(started_in_order(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(tries_b + tries_c, 2);
    EXPECT_EQ(said(), (std::vector<std::string>{
                          "WARN Task a cannot start now: the process has no file descriptor free (EMFILE). Task runs "
                          "wait for descriptors and memory to free, and start in the order they came",
                          "NOTE Task runs start again without waiting: 3 waited for descriptors or memory"}));
    // A run that comes now finds descriptors at once: nothing is said.
    std::atomic<int> tries_d{0};
    free = 1;
    EXPECT_EQ(run("d", tries_d), 0);
    EXPECT_EQ(tries_d, 1);
    EXPECT_EQ(said().size(), 2u);
}

// The service's stop ends a wait: the run that waited gives the want it met, and one that waited for its turn behind
// it never tried (ECANCELED).
TEST_F(Gate, TheStopEndsTheWait) {
    std::atomic<int> tries_a{0}, tries_b{0};
    int rc_a = -1;
    std::thread a([&] { rc_a = run("a", tries_a); });
    ASSERT_TRUE(wait_for([&] { return tries_a >= 1; }));
    int rc_b = -1;
    std::thread b([&] {
        rc_b = gate.pass(stop, "Task b", [&](const std::function<void()>&) {
            ++tries_b;
            return 0;
        });
    });
    ASSERT_TRUE(wait_for([&] { return tries_a >= 3; }));
    stop.set();
    a.join();
    b.join();
    EXPECT_EQ(rc_a, EMFILE);
    EXPECT_EQ(rc_b, ECANCELED);
    EXPECT_EQ(tries_b, 0);
    EXPECT_TRUE(started_in_order().empty());
}

class RunWithNoDescriptor : public SchedTest {};

// A real run started while the service has no descriptor free: it says so once and waits (no failure), and runs once
// descriptors free.
TEST_F(RunWithNoDescriptor, StartsOnceADescriptorIsFree) {
    const std::string out = data / "ran";
    // A run's thread starts with a virtual call that the undefined-behaviour sanitizer checks the first time it meets
    // it, through a pipe of its own: with no descriptor free that look fails and it reports a false "invalid vptr". A
    // run made before, with descriptors free, has the sanitizer know that call already.
    {
        RunRecord* first = run_record_append(ctx.runs);
        first->ctx = &ctx;
        def_of(*first).name = "first";
        def_of(*first).program = "true";
        def_of(*first).run_as_user = 0;
        ASSERT_TRUE(run_task_start(*first));
        ASSERT_TRUE(wait_for([&] { return first->ended.load(); })) << log_text();
        first->thread.join();
    }
    RunRecord* r = run_record_append(ctx.runs);
    r->ctx = &ctx;
    taskstore::TaskDefinition& def = def_of(*r);
    def.name = "job";
    def.program = "sh";
    def.arguments = "-c \"echo ran > " + out + "\"";
    def.run_as_user = 0;
    const std::string waits = " [WARN] Task job cannot start now: ";
    const int log = open((data / "logs/tarvosched.log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(log, 0);
    {
        NoFreeDescriptors none;
        ASSERT_TRUE(run_task_start(*r));
        EXPECT_TRUE(wait_for([&] { return read_open_file(log).find(waits) != std::string::npos; }));
    }
    close(log);
    ASSERT_TRUE(wait_for([&] { return r->ended.load(); })) << log_text();
    r->thread.join();
    EXPECT_EQ(r->status, RUN_OK);
    EXPECT_EQ(r->passing_error, 0);
    EXPECT_EQ(testsupport::read_file(out), "ran\n");
    EXPECT_EQ(count_lines("FAIL"), 0) << log_text();
    EXPECT_TRUE(has_line("WARN Task job cannot start now: the process has no file descriptor free (EMFILE). Task runs "
                         "wait for descriptors and memory to free, and start in the order they came"))
        << log_text();
    EXPECT_TRUE(has_line("NOTE Task runs start again without waiting: 1 waited for descriptors or memory"))
        << log_text();
}

}  // namespace
