// A data folder of its own for each scheduler test, with the service's context open on it, and
// helpers that read the service log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_object.h"
#include "base/password_protect.h"
#include "platform/secure_folder.h"
#include "schedsource/sched_context.h"
#include "support/temp_dir.h"
#include "taskstore/run_status.h"
#include "taskstore/store_file.h"
#include "taskstore/store_format.h"

// A wall clock the test sets.
class TestClock : public sched::SchedClock {
public:
    std::string now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(const std::string& text) {
        std::lock_guard lock(mutex_);
        now_ = text;
    }

private:
    std::mutex mutex_;
    std::string now_ = "20300101000000";
};

// Adds a scheduled task with the definition, due at the reading "YYYYMMDDhhmmss".
inline void add_task(taskstore::TaskLists& lists, const taskstore::TaskDefinition& def, const std::string& at,
                     int repeat = 0, int unit = taskstore::SCHED_UNIT_DAY, int count = 1) {
    auto f = [&](int pos, int len) { return std::stoi(at.substr(pos, len)); };
    ASSERT_NE(taskstore::task_sched_add(lists, f(0, 4), f(4, 2), f(6, 2), f(8, 2), f(10, 2), f(12, 2), repeat, count,
                                        unit, &def),
              nullptr);
}

// Saves the lists as the control panel does (which sets the service's reload signal).
inline void save_as_panel(const taskstore::TaskLists& lists) {
    taskstore::StoreContext panel;
    std::string error;
    ASSERT_EQ(taskstore::store_open(panel, taskstore::STORE_ROLE_PANEL, &error), 0) << error;
    taskstore::StoreLockGuard lock(panel, &error);
    ASSERT_TRUE(lock.locked()) << error;
    ASSERT_EQ(taskstore::store_save(panel, lists, &error), 0) << error;
}

// Writes the lists as a whole store file at the path, as a hand would (no lock, no reload signal).
inline void write_store_by_hand(const std::string& path, const taskstore::TaskLists& lists) {
    engine::FileObject file;
    engine::file_init(file, path);
    ASSERT_EQ(engine::file_open(file, engine::FILE_MODE_WRITE), 0);
    std::string error;
    ASSERT_EQ(taskstore::store_write(file, lists, engine::pw_fixed_key(), &error), 0) << error;
}

// The lists of the store as it stands, read as the control panel reads them.
inline taskstore::TaskLists read_store() {
    taskstore::StoreContext panel;
    std::string error;
    EXPECT_EQ(taskstore::store_open(panel, taskstore::STORE_ROLE_PANEL, &error), 0) << error;
    taskstore::StoreLockGuard lock(panel, &error);
    taskstore::TaskLists lists;
    EXPECT_EQ(taskstore::store_read(panel, lists, &error), 0) << error;
    return lists;
}

// The scheduled tasks of the store: "name next-run".
inline std::vector<std::string> stored_tasks() {
    const taskstore::TaskLists lists = read_store();
    std::vector<std::string> out;
    for (const taskstore::ScheduledTask* t = lists.scheduled.first; t; t = t->next)
        out.push_back(t->def.name + " " + t->next_run);
    return out;
}

// The local reading "YYYYMMDDhhmmss" of the time `t`.
inline std::string stamp_at(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

// ... of the time `seconds` from now.
inline std::string stamp_in(int seconds) { return stamp_at(time(nullptr) + seconds); }

// What may stand under the name of a file that the service alone writes and trusts, with the reason it is
// refused: a link (to a file with `content` beside it, named "elsewhere"), a FIFO, a file of another user (only
// root can make one: left out otherwise), one others may write and one with a second name ("elsewhere"), all
// with `content`.
struct ForeignFile {
    const char* what;
    std::function<void()> make;
    const char* reason;
};
inline std::vector<ForeignFile> foreign_files(const std::string& path, const std::string& elsewhere,
                                              const std::string& content) {
    std::vector<ForeignFile> out{
        {"link",
         [=] {
             testsupport::write_file(elsewhere, content);
             ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
         },
         "is a symbolic link"},
        {"fifo", [=] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "is not a regular file"},
        {"group-writable",
         [=] {
             testsupport::write_file(path, content);
             ASSERT_EQ(::chmod(path.c_str(), 0620), 0);
         },
         "has mode 0620, not 0600"},
        {"hard-linked",
         [=] {
             testsupport::write_file(elsewhere, content);
             ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
             ASSERT_EQ(::link(elsewhere.c_str(), path.c_str()), 0);
         },
         "has other links"},
    };
    if (::geteuid() == 0)
        out.push_back({"another user's",
                       [=] {
                           testsupport::write_file(path, content);
                           ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
                           ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                       },
                       "belongs to another user"});
    return out;
}

// A data folder of its own for a tarvosched process the test starts: shared as an installation
// makes it (with root's group for "tarvo") when the test runs as root, else a personal one.
class ServiceFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARVO_SHARED_GROUP", "root", 1);
        setenv("TARVO_DATA_DIR", data.c_str(), 1);
        if (geteuid() == 0) {
            std::string error;
            ASSERT_EQ(secure_folder_make_shared(data, &error), 0) << error;
        } else {
            ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
        }
    }
    void TearDown() override {
        unsetenv("TARVO_DATA_DIR");
        unsetenv("TARVO_SHARED_GROUP");
    }
    std::string log_text() const {
        const std::string path = data + "/logs/tarvosched.log";
        return testsupport::file_exists(path) ? testsupport::read_file(path) : "";
    }

    testsupport::TempDir dir;
    const std::string data = dir / "data";
};

class SchedTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARVO_DATA_DIR", data.path().c_str(), 1);
        std::string error;
        ASSERT_EQ(sched::sched_context_create(ctx, &error), 0) << error;
        ctx.task_limit = sched::SCHED_TASK_LIMIT;
        // As the scheduler thread opens it (which opens it again).
        std::vector<std::string> notes;
        ASSERT_EQ(ctx.state.open(ctx.store, {}, notes, &error), 0) << error;
    }
    void TearDown() override {
        sched::sched_context_destroy(ctx);
        unsetenv("TARVO_DATA_DIR");
    }

    std::string log_text() const { return testsupport::read_file(data / "logs/tarvosched.log"); }
    // The path of a file of the service's state folder.
    std::string state_file(const std::string& name) const {
        return data / (std::string(sched::STATE_FOLDER_NAME) + "/" + name);
    }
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
    // True once the service has recorded a run of the task in its last-run file, which it writes at
    // the end of the pass that reaps ended runs.
    bool last_runs_written() const { return testsupport::file_exists(data / taskstore::RUN_STATUS_NAME); }
    bool last_run_recorded(const std::string& task) const {
        const std::string path = data / taskstore::RUN_STATUS_NAME;
        return testsupport::file_exists(path) &&
               testsupport::read_file(path).find("\r\n" + task + "\r\n") != std::string::npos;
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

    // The definition of a run the test builds by hand, which the test fills in: made at its first use and shared with
    // the run, as the scheduler shares a task's definition with its runs.
    taskstore::TaskDefinition& def_of(sched::RunRecord& r) {
        std::shared_ptr<taskstore::TaskDefinition>& def = run_defs_[&r];
        if (!def) {
            def = std::make_shared<taskstore::TaskDefinition>();
            r.def = def;
        }
        return *def;
    }

    testsupport::TempDir data;
    sched::SchedContext ctx;

private:
    std::map<const sched::RunRecord*, std::shared_ptr<taskstore::TaskDefinition>> run_defs_;
};
