/*
 * Tests how the panel gets at the shared task store: a lock wait that ends, loading a store that
 * may be missing, the one-panel-per-folder lock, and starting and stopping the real service. Each
 * test works in its own temporary data folder, which the fixture announces through TARVO_DATA_DIR,
 * so the variable has to be set before a store or lock is opened.
 */
#include "scpsource/panel/store_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "scpsource/panel/service_control.h"
#include "support/temp_dir.h"
#include "taskstore/store_file.h"

using namespace panel;
using taskstore::StoreContext;
using taskstore::TaskLists;

class PanelStoreTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TARVO_DATA_DIR", dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("TARVO_DATA_DIR"); }
    testsupport::TempDir dir;
};

TEST_F(PanelStoreTest, TheStoreLockWaitEnds) {
    // Two contexts in one process play two programs; the lock belongs to the context, so the
    // second is refused while the first holds it.
    StoreContext holder;
    StoreContext panel_ctx;
    ASSERT_EQ(taskstore::store_open(holder, taskstore::STORE_ROLE_PANEL), 0);
    ASSERT_EQ(taskstore::store_open(panel_ctx, taskstore::STORE_ROLE_PANEL), 0);
    ASSERT_EQ(taskstore::store_lock(holder), 0);
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    EXPECT_EQ(store_lock_within(panel_ctx, 200, &error), LockResult::Busy);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // ends, however busy the machine
    // busy tells whether this context holds the lock itself, not whether another one does: 0 after
    // the failed wait, 1 once it is locked.
    EXPECT_EQ(panel_ctx.busy, 0);
    taskstore::store_unlock(holder);
    EXPECT_EQ(store_lock_within(panel_ctx, 200, &error), LockResult::Locked);
    EXPECT_EQ(panel_ctx.busy, 1);
}

TEST_F(PanelStoreTest, AMissingStoreIsEmptyAndAnUnreadableOneIsAnError) {
    StoreContext ctx;
    ASSERT_EQ(taskstore::store_open(ctx, taskstore::STORE_ROLE_PANEL), 0);
    ASSERT_EQ(taskstore::store_lock(ctx), 0);
    TaskLists lists;
    std::string error;
    EXPECT_EQ(store_load_existing(ctx, lists, &error), 0);
    EXPECT_EQ(lists.scheduled.count, 0);

    // A store that is there but cannot be read (here: a link, which is never followed).
    ASSERT_EQ(symlink("elsewhere", (dir / "tarvosched.ssi").c_str()), 0);
    TaskLists again;
    // Nothing named "elsewhere" exists here, so following the link would look like a missing store
    // and give 0 with empty lists. The 1 shows that the link itself is noticed.
    EXPECT_EQ(store_load_existing(ctx, again, &error), 1);
    EXPECT_FALSE(error.empty());
}

TEST_F(PanelStoreTest, OneControlPanelPerDataFolder) {
    // Starts as true so that the check below proves the call wrote it.
    bool held = true;
    std::string error;
    const int first = panel_instance_lock(&held, &error);
    ASSERT_GE(first, 0) << error;
    EXPECT_FALSE(held);
    EXPECT_EQ(panel_instance_lock(&held, &error), -1);
    EXPECT_TRUE(held);
    // The lock lasts as long as the descriptor is open; closing it lets the next panel in.
    close(first);
    const int again = panel_instance_lock(&held, &error);
    EXPECT_GE(again, 0);
    close(again);
}

// The direct way, with the real service in the foreground: start, find it running, stop it.
TEST_F(PanelStoreTest, StartsAndStopsTheServiceDirectly) {
    auto control = service_control_direct(TARVOSCHED_PROGRAM);
    // usleep counts in microseconds, hence the factor 1000.
    auto sleep = [](int ms) { usleep(static_cast<useconds_t>(ms) * 1000); };
    EXPECT_TRUE(control->is_stopped());
    std::string error;
    ASSERT_EQ(service_change(*control, true, sleep, &error), 0) << error;
    EXPECT_TRUE(control->is_running());
    ASSERT_EQ(service_change(*control, false, sleep, &error), 0) << error;
    EXPECT_TRUE(control->is_stopped());
    // Asked directly, without service_change: a stop with nothing to stop is an error with its own
    // text.
    EXPECT_EQ(control->stop(&error), 1);
    EXPECT_EQ(error, "The scheduler service is not running");
}
