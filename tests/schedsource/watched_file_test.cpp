// The list of the records a folder monitor follows: it keeps no memory of the records whose events ended, also in a
// folder where no file is ever renamed.
#include "schedsource/watched_file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

using sched::LiveFiles;
using sched::WatchedFile;
using sched::WatchedFilePtr;

namespace {

// Counts the blocks it holds: a record's block is given back only once no weak reference to it is left.
template <typename T>
struct CountingBlocks {
    using value_type = T;
    explicit CountingBlocks(std::ptrdiff_t* count) : held(count) {}
    template <typename U>
    CountingBlocks(const CountingBlocks<U>& other) : held(other.held) {}
    T* allocate(std::size_t n) {
        ++*held;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        --*held;
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const CountingBlocks<U>& other) const {
        return held == other.held;
    }
    std::ptrdiff_t* held;
};

TEST(LiveFiles, TheRecordsOfEndedEventsAreForgottenAsNewOnesCome) {
    std::ptrdiff_t held = 0;
    LiveFiles live;
    std::vector<WatchedFilePtr> running;  // every hundredth event still runs
    for (int i = 0; i < 10000; ++i) {
        auto file =
            std::allocate_shared<WatchedFile>(CountingBlocks<WatchedFile>(&held), "/in", "f" + std::to_string(i));
        live.add(file);
        if (i % 100 == 0) running.push_back(file);
    }
    EXPECT_LE(held, 2 * static_cast<std::ptrdiff_t>(running.size()) + 64);
    std::set<std::string> followed;
    live.each([&](const WatchedFile& f) { followed.insert(f.name()); });
    std::set<std::string> expected;
    for (const WatchedFilePtr& f : running) expected.insert(f->name());
    EXPECT_EQ(followed, expected);
}

}  // namespace
