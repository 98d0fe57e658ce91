// The owner thread's wake-up: wake-ups from other threads run their kind's completions on the owner thread, none is
// lost however they race the owner, a watched descriptor is served (also while the owner's own completions keep
// waking it), and a deadline ends a wait that nothing ends.
#include "engine/api/owner_wake.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

using engine::OwnerWake;

namespace {

// Work items that worker threads queue and the owner's drain takes, the way a socket manager hands over steps.
struct Queue {
    std::mutex lock;
    int queued = 0;
    int taken = 0;  // owner thread only
    std::thread::id drained_on;
    void put() {
        std::lock_guard<std::mutex> guard(lock);
        ++queued;
    }
    void take() {
        std::lock_guard<std::mutex> guard(lock);
        taken += queued;
        queued = 0;
        drained_on = std::this_thread::get_id();
    }
};

TEST(OwnerWake, WakeUpsFromManyThreadsRunTheirKindOnTheOwnerThreadAndNoneIsLost) {
    Queue transfer, mail;
    OwnerWake owner({.transfer = [&] { transfer.take(); }, .mail = [&] { mail.take(); }});
    constexpr int THREADS = 4, EACH = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                Queue& q = t == 0 ? mail : transfer;
                q.put();
                (t == 0 ? OwnerWake::wake_mail : OwnerWake::wake_transfer)(&owner);
            }
        });
    const bool all = owner.wait([&] { return transfer.taken == (THREADS - 1) * EACH && mail.taken == EACH; });
    for (std::thread& w : workers) w.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(transfer.drained_on, std::this_thread::get_id());
    EXPECT_EQ(mail.drained_on, std::this_thread::get_id());
}

TEST(OwnerWake, AWakeUpBeforeTheWaitIsKeptAndOnlyItsKindRuns) {
    Queue transfer, mail;
    std::vector<std::thread::id> notified;
    OwnerWake owner({.transfer = [&] { transfer.take(); }, .mail = [&] { mail.take(); }});
    owner.set_notify([&] { notified.push_back(std::this_thread::get_id()); });
    std::thread worker([&] {
        transfer.put();
        OwnerWake::wake_transfer(&owner);
    });
    worker.join();
    EXPECT_EQ(transfer.taken, 0);  // nothing runs on the waking thread
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_NE(notified[0], std::this_thread::get_id());
    mail.put();  // queued without a wake-up: not the owner's to run
    EXPECT_TRUE(owner.wait_for([&] { return transfer.taken == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(mail.taken, 0);
    owner.run_pending();  // nothing pending any more
    EXPECT_EQ(transfer.taken, 1);
}

TEST(OwnerWake, AWatchedDescriptorIsServedAndADeadlineEndsAWaitThatNothingEnds) {
    OwnerWake owner(OwnerWake::Drains{});
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    int served = 0;
    engine::OwnerWaitLimits limits{.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60),
                                   .watch = {{fd, [&] {
                                                  eventfd_t value;
                                                  eventfd_read(fd, &value);
                                                  ++served;
                                              }}}};
    std::thread writer([fd] { eventfd_write(fd, 1); });
    EXPECT_TRUE(owner.wait([&] { return served == 1; }, limits));
    writer.join();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    EXPECT_FALSE(owner.wait([] { return false; }, {.deadline = deadline, .watch = limits.watch}));
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    EXPECT_EQ(served, 1);  // served only while readable
    // A condition that holds ends the wait before any deadline is looked at.
    EXPECT_TRUE(owner.wait([] { return true; }, {.deadline = deadline, .watch = {}}));
    close(fd);
}

// A completion that queues the next one (a script's statements) wakes the owner from the owner thread itself: each
// must run, a descriptor that becomes readable meanwhile (a stop signal) must still be served, and a wake-up left
// when the wait ends must be found by the next wait.
TEST(OwnerWake, SelfWakesRunAtOnceYetAWatchedDescriptorIsStillServed) {
    OwnerWake* self = nullptr;
    long ran = 0;
    bool chain = true;
    OwnerWake owner({.transfer = [&] {
                         ++ran;
                         if (chain) OwnerWake::wake_transfer(self);
                     },
                     .mail = {}});
    self = &owner;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    bool stopped = false;
    engine::OwnerWaitLimits limits{.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60),
                                   .watch = {{fd, [&] {
                                                  eventfd_t value;
                                                  eventfd_read(fd, &value);
                                                  stopped = true;
                                              }}}};
    OwnerWake::wake_transfer(&owner);
    // The signal comes once the chain is well under way.
    EXPECT_TRUE(owner.wait([&] {
        if (ran == 1000) eventfd_write(fd, 1);
        return stopped;
    }, limits));
    EXPECT_GT(ran, 1000);
    close(fd);

    // The chain's last wake-up is still pending when that wait ended: the next wait runs it without other help.
    chain = false;
    const long before = ran;
    EXPECT_TRUE(owner.wait_for([&] { return ran == before + 1; }, std::chrono::seconds(60)));
}

}  // namespace
