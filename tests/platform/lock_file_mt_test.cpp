// Lock files: threads of one process exclude each other like processes do, shared holders
// coexist, a waiting acquisition can be cancelled and reports a long wait.
#include "platform/lock_file.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tests/platform/open_folder.h"

using testsupport::TempDir;

// Four threads take the same exclusive lock in turn and count overlaps, two shared holders are
// watched by a probe, and a blocked waiter is cancelled through an eventfd. Each test works in a
// folder of its own and passes its descriptor with a lock name. An acquired lock is a descriptor
// of 0 or more, a failed one is -1, and lock_file_release both frees it and resets the variable.
TEST(LockFile, ThreadsOfOneProcessExcludeEachOther) {
    TempDir dir;
    int folder = open_folder(dir);
    std::atomic<int> inside{0};  // how many threads hold the lock: never more than one
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                std::string error;
                int fd = lock_file_acquire(folder, "x.lock", LOCK_FILE_EXCLUSIVE, 0640, LockWait{}, &error);
                ASSERT_GE(fd, 0) << error;
                // fetch_add returns the count before this thread came in, so anything but 0 means
                // another thread was inside at the same time.
                if (inside.fetch_add(1) != 0) ++overlaps;
                std::this_thread::yield();
                // The count drops before the release. The other way round, the next holder could
                // still find 1 and report an overlap that never happened.
                --inside;
                lock_file_release(fd);
                EXPECT_EQ(fd, -1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(inside.load(), 0);
    close(folder);
}

TEST(LockFile, SharedHoldersCoexistAndAProbeSeesThem) {
    TempDir dir;
    int folder = open_folder(dir);
    EXPECT_EQ(lock_file_is_held(folder, "m.lock", nullptr), 0);  // missing: not held
    int a = lock_file_acquire(folder, "m.lock", LOCK_FILE_SHARED, 0640, LockWait{}, nullptr);
    int b = lock_file_acquire(folder, "m.lock", LOCK_FILE_SHARED, 0640, LockWait{}, nullptr);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(lock_file_is_held(folder, "m.lock", nullptr), 1);
    lock_file_release(a);
    // One shared holder is gone but b still holds, so the probe must keep answering 1 until the
    // last release.
    EXPECT_EQ(lock_file_is_held(folder, "m.lock", nullptr), 1);
    lock_file_release(b);
    EXPECT_EQ(lock_file_is_held(folder, "m.lock", nullptr), 0);
    close(folder);
}

TEST(LockFile, ALongWaitIsReportedAndCanBeCancelled) {
    TempDir dir;
    int folder = open_folder(dir);
    int holder = lock_file_acquire(folder, "s.lock", LOCK_FILE_EXCLUSIVE, 0640, LockWait{}, nullptr);
    ASSERT_GE(holder, 0);
    const int cancel = eventfd(0, EFD_CLOEXEC);
    std::atomic<int> notices{0};
    std::string last_notice;
    std::string error;
    int got = 0;
    std::thread waiter([&] {
        LockWait wait;
        wait.notice_after_ms = 100;
        wait.notice_every_ms = 100;
        wait.notice = [&](const std::string& text) {
            // Only the first text is kept. The main thread reads it after join, so the string
            // needs no lock of its own.
            if (notices.fetch_add(1) == 0) last_notice = text;
        };
        wait.cancel_fd = cancel;
        got = lock_file_acquire(folder, "s.lock", LOCK_FILE_EXCLUSIVE, 0640, wait, &error);
    });
    while (notices.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An eventfd takes writes of exactly eight bytes, hence the 64-bit value.
    const uint64_t one = 1;
    ASSERT_EQ(write(cancel, &one, sizeof one), 8);
    waiter.join();
    EXPECT_EQ(got, -1);
    EXPECT_EQ(error, "Gave up waiting for the lock s.lock: a stop was requested");
    // The first notice comes after about 100 ms, which is 0 in whole seconds. The holder is this
    // very process, so its own pid is named.
    EXPECT_NE(last_notice.find("Waiting for the lock s.lock for 0 seconds; process " + std::to_string(getpid()) +
                               " holds it"),
              std::string::npos)
        << last_notice;
    lock_file_release(holder);
    close(cancel);
    close(folder);
}
