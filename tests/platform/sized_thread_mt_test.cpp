// Threads with a stack of a chosen size.
#include "platform/sized_thread.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace {

std::size_t own_stack_size() {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

TEST(SizedThread, RunsItsBodyOnAStackOfTheSizeAskedAndHandsItOnWhenMoved) {
    constexpr std::size_t STACK = 256 * 1024;
    std::atomic<std::size_t> seen{0};
    auto kept = std::make_shared<int>(7);  // the body's own copy goes with the thread
    SizedThread none;
    EXPECT_FALSE(none.joinable());
    SizedThread first(STACK, [&seen, kept] { seen = own_stack_size() + static_cast<std::size_t>(*kept - 7); });
    SizedThread moved = std::move(first);
    EXPECT_FALSE(first.joinable());
    ASSERT_TRUE(moved.joinable());
    moved.join();
    EXPECT_FALSE(moved.joinable());
    // ThreadSanitizer raises small stacks to a floor of its own (under 1 MiB): far from the default 8 MiB.
    EXPECT_GE(seen.load(), STACK);
    EXPECT_LT(seen.load(), 1024u * 1024);
    EXPECT_EQ(kept.use_count(), 1);
    // Another thread after it, as a socket manager's next worker.
    moved = SizedThread(STACK, [&seen] { seen = 1; });
    moved.join();
    EXPECT_EQ(seen.load(), 1u);
}

}  // namespace
