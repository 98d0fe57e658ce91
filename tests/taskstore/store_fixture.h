// A data folder of its own for each store test, and small helpers that save and load whole
// stores through contexts of their own, as the service and the control panel do.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/program_data_folder.h"
#include "support/temp_dir.h"
#include "taskstore/store_context.h"
#include "base/file_object.h"
#include "taskstore/store_file.h"
#include "taskstore/store_format.h"
#include "taskstore/task_records.h"

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARVO_DATA_DIR", dir.path().c_str(), 1);
        unsetenv("TARVO_SHARED_GROUP");
    }
    void TearDown() override {
        testsupport::restore_program_data_folder();
        taskstore::store_set_save_hook(nullptr);
    }
    std::string path(const std::string& name) const { return dir / name; }

    testsupport::TempDir dir;
};

// Whether the file at `path` reads as a complete store; false when it does not open.
inline bool store_complete_at(const std::string& path) {
    engine::FileObject file;
    engine::file_init(file, path);
    if (engine::file_open(file, engine::FILE_MODE_READ) != 0) return false;
    const bool complete = taskstore::store_file_is_complete(file);
    engine::file_close(file);
    return complete;
}

// The password the first task of fill_tasks gets (protecting one costs a key derivation).
inline std::string password_of(const std::string& name, bool first) { return first ? "pw of " + name : ""; }

// Scheduled tasks with these names (next runs in list order) and one triggered task "watch".
inline void fill_tasks(taskstore::TaskLists& lists, const std::vector<std::string>& names) {
    int day = 1;
    for (const std::string& name : names) {
        taskstore::TaskDefinition def;
        def.name = name;
        def.user = "alice";
        def.password = password_of(name, day == 1);
        taskstore::EnvVar* v = taskstore::task_env_append(def.environment);
        v->name = "JOB";
        v->value = name;
        EXPECT_NE(taskstore::task_sched_add(lists, 2030, 1, day++, 12, 0, 0, 1, 1, taskstore::SCHED_UNIT_DAY, &def),
                  nullptr);
    }
    taskstore::task_trig_new(lists)->def.name = "watch";
}

inline std::vector<std::string> sched_names(const taskstore::TaskLists& lists) {
    std::vector<std::string> out;
    for (const taskstore::ScheduledTask* t = lists.scheduled.first; t; t = t->next) {
        EXPECT_EQ(t->def.password, password_of(t->def.name, t == lists.scheduled.first));
        out.push_back(t->def.name);
    }
    return out;
}

// Saves the tasks through a context of the role: the result of store_save.
inline int save_tasks(const std::vector<std::string>& names, int role = taskstore::STORE_ROLE_SERVICE,
                      std::string* error = nullptr) {
    taskstore::StoreContext store;
    std::string e;
    EXPECT_EQ(taskstore::store_open(store, role, &e), 0) << e;
    taskstore::StoreLockGuard lock(store, &e);
    EXPECT_TRUE(lock.locked()) << e;
    taskstore::TaskLists lists;
    fill_tasks(lists, names);
    return taskstore::store_save(store, lists, error);
}

// Loads the store through a panel context: the scheduled names, *rc the result of store_read.
inline std::vector<std::string> load_names(int* rc = nullptr, std::string* error = nullptr) {
    taskstore::StoreContext store;
    std::string e;
    EXPECT_EQ(taskstore::store_open(store, taskstore::STORE_ROLE_PANEL, &e), 0) << e;
    taskstore::StoreLockGuard lock(store, &e);
    EXPECT_TRUE(lock.locked()) << e;
    taskstore::TaskLists lists;
    int r = taskstore::store_read(store, lists, error);
    if (rc) *rc = r;
    return sched_names(lists);
}

// Waits up to timeout_ms for one byte on fd: the byte, or 0 when none came.
inline char read_byte(int fd, int timeout_ms) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return 0;
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
}
