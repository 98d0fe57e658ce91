// Contexts of one process on several threads: the store lock serialises their read, change and
// save, so no task is lost.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "store_fixture.h"

using namespace taskstore;

TEST_F(StoreTest, ThreadsWithContextsOfTheirOwnLoseNoTask) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            StoreContext store;
            std::string error;
            ASSERT_EQ(store_open(store, STORE_ROLE_PANEL, &error), 0) << error;
            for (int round = 0; round < ROUNDS; ++round) {
                StoreLockGuard lock(store, &error);
                ASSERT_TRUE(lock.locked()) << error;
                TaskLists lists;
                store_read(store, lists);  // the first read finds no store
                TriggeredTask* added = task_trig_new(lists);
                added->def.name = "thread " + std::to_string(t) + " round " + std::to_string(round);
                ASSERT_EQ(store_save(store, lists, &error), 0) << error;
            }
        });
    }
    for (auto& t : threads) t.join();

    StoreContext store;
    ASSERT_EQ(store_open(store, STORE_ROLE_SERVICE), 0);
    StoreLockGuard lock(store);
    TaskLists lists;
    ASSERT_EQ(store_read(store, lists), 0);
    EXPECT_EQ(lists.triggered.count, THREADS * ROUNDS);
}
