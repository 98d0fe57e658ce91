// Whole scenarios of the real tarvoschedscp, driven from outside with real key presses beside
// the running service (in console mode) on one data folder: the task wizard adds, edits and
// deletes tasks, the Task Manager saves them, the store file holds them and the service reloads.
// Each window and dialog is saved as SCREENSHOT_DIR/scenario_*.png for a person to look at.
// Before each key that acts on a control the test waits until the panel records that this control
// has the keyboard (its focus record), so no key lands on a page that is still being replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "gui_main.h"
#include "peers/peer_process.h"
#include "peers/x_driver.h"
#include "support/temp_dir.h"
#include "taskstore/command_line.h"
#include "taskstore/store_context.h"
#include "taskstore/store_file.h"

using peers::FocusTrace;
using peers::x_key_until_changed;
using peers::x_keys;
using peers::x_type;
using peers::x_wait_window;
using peers::x_window_gone;

namespace {

const char* const MAIN_TITLE = "Tarvo Mervask control panel";
const char* const MANAGER_TITLE = "Tarvo Task Manager";
const char* const NEW_SCHEDULED_TITLE = "Mervask Scheduler Wizard";
const char* const EDIT_SCHEDULED_TITLE = "Mervask Scheduler Wizard - Edit Task";
const char* const NEW_TRIGGERED_TITLE = "Mervask Triggered Task Wizard";
const char* const SCRIPT_CHOOSER_TITLE = "Select the Tarvo FTP script to run";
const char* const FOLDER_CHOOSER_TITLE = "Select the folder to monitor";
const char* const RELOADED = "Scheduler init file has been reloaded";
// The controls that get the keyboard when a page of the task wizard opens.
const char* const TASK_TYPE_FIRST = "Run Tarvo FTP Script";
const char* const EXECUTION_FIRST = "check";  // the login check box, whose text is a label beside it
const char* const LOGGING_FIRST = "Save output to log file";
const char* const BROWSE = "Browse...";
const char* const NAME_FIELD = "text";  // the task name, the first field of a new wizard

// The store as the control panel reads it; the lists are emptied by the destructor.
struct StoredTasks {
    StoredTasks(const StoredTasks&) = delete;
    StoredTasks& operator=(const StoredTasks&) = delete;
    StoredTasks() {
        taskstore::StoreContext store;
        std::string error;
        EXPECT_EQ(taskstore::store_open(store, taskstore::STORE_ROLE_PANEL, &error), 0) << error;
        taskstore::StoreLockGuard lock(store, &error);
        EXPECT_TRUE(lock.locked()) << error;
        EXPECT_EQ(taskstore::store_read(store, lists, &error), 0) << error;
    }
    // The scheduled tasks: "name next-run" each.
    std::vector<std::string> scheduled() const {
        std::vector<std::string> out;
        for (const taskstore::ScheduledTask* t = lists.scheduled.first; t != nullptr; t = t->next)
            out.push_back(t->def.name + " " + t->next_run);
        return out;
    }
    ~StoredTasks() {
        taskstore::task_sched_clear(lists);
        taskstore::task_trig_clear(lists);
    }
    taskstore::TaskLists lists;
};

// One data folder and one service for the whole program; a control panel of its own for each
// scenario, on an empty store.
class PanelScenarios : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data = std::make_unique<testsupport::TempDir>();
        setenv("TARVO_DATA_DIR", data->path().c_str(), 1);
        mkdir((*data / "scripts").c_str(), 0700);  // where the script chooser opens
        // No blinking caret: a window's picture changes only when the program changes it.
        mkdir((*data / "config").c_str(), 0700);
        mkdir((*data / "config/gtk-3.0").c_str(), 0700);
        std::ofstream(*data / "config/gtk-3.0/settings.ini") << "[Settings]\ngtk-cursor-blink = false\n";
        // File choosers open in the current folder (the data folder), not in the recent files.
        mkdir((*data / "config/glib-2.0").c_str(), 0700);
        mkdir((*data / "config/glib-2.0/settings").c_str(), 0700);
        std::ofstream(*data / "config/glib-2.0/settings/keyfile")
            << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        setenv("XDG_CONFIG_HOME", (*data / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (*data / "share").c_str(), 1);  // the choosers' recent files
        setenv("XDG_CACHE_HOME", (*data / "cache").c_str(), 1);
        // The folder chooser of a task without a folder opens in the home folder.
        if (const char* home = std::getenv("HOME")) savedHome = home;
        setenv("HOME", data->path().c_str(), 1);
        service = std::make_unique<peers::PeerProcess>();
        ASSERT_TRUE(service->start({TARVOSCHED_PROGRAM, "-debug"}, data->path(), *data / "service.out"))
            << service->error();
        ASSERT_TRUE(wait_log("The Scheduler has started", 1)) << service_log();
    }
    static void TearDownTestSuite() {
        service.reset();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "GSETTINGS_BACKEND"})
            unsetenv(name);
        unsetenv("TARVO_DATA_DIR");
        setenv("HOME", savedHome.c_str(), 1);
        data.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(service->running()) << testsupport::read_file(*data / "service.out");
        save_empty_store();
        unlink(focus.path().c_str());
        setenv("TARVO_FOCUS_TRACE", focus.path().c_str(), 1);
        ASSERT_TRUE(panel.start({TARVOSCHEDSCP_PROGRAM}, data->path(), *data / "panel.out")) << panel.error();
        main_window = x_wait_window(MAIN_TITLE);
        ASSERT_FALSE(main_window.empty()) << testsupport::read_file(*data / "panel.out");
    }
    void TearDown() override {
        panel.stop();
        unsetenv("TARVO_FOCUS_TRACE");
        EXPECT_EQ(guitest::toolkit_complaints(testsupport::read_file(*data / "panel.out")), "");
    }

    static std::string service_log() {
        const std::string log = *data / "logs/tarvosched.log";
        return testsupport::file_exists(log) ? testsupport::read_file(log) : std::string();
    }
    static int log_count(const std::string& line) {
        const std::string log = service_log();
        int n = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
    // Waits until the service log holds the line `times` times.
    static bool wait_log(const std::string& line, int times) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (log_count(line) < times) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
    static void save_empty_store() {
        taskstore::StoreContext store;
        std::string error;
        ASSERT_EQ(taskstore::store_open(store, taskstore::STORE_ROLE_PANEL, &error), 0) << error;
        taskstore::StoreLockGuard lock(store, &error);
        ASSERT_TRUE(lock.locked()) << error;
        taskstore::TaskLists none;
        ASSERT_EQ(taskstore::store_save(store, none, &error), 0) << error;
    }

    static void shot(const std::string& window, const std::string& name) {
        mkdir(SCREENSHOT_DIR, 0755);
        const std::string path = std::string(SCREENSHOT_DIR) + "/scenario_" + name + ".png";
        EXPECT_TRUE(peers::x_screenshot(window, path)) << path;
    }

    // Presses the keys, then waits until the control labelled `label` has the keyboard; on
    // failure says where the keyboard is and saves the window's picture.
    bool to(const std::string& window, std::initializer_list<std::string> keys, const std::string& label) {
        if (keys.size() == 0) x_keys(window, {});  // gives the window the keyboard
        if (keys.size() == 0 ? focus.at(label) : focus.keys_to(window, keys, label)) return true;
        const std::string name = "failed_" + std::to_string(++failures);
        shot(window, name);
        ADD_FAILURE() << "waited for the keyboard to reach \"" << label << "\"; the panel's last focus records: "
                      << focus.last() << " (picture: scenario_" << name << ".png)";
        return false;
    }

    // The Task Manager from the main window's third button (the keyboard rests on it after the
    // first time).
    std::string open_task_manager() {
        if (manager_opened) {
            x_keys(main_window, {"space"});
        } else {
            shot(main_window, "main_window");
            if (!to(main_window, {"Tab", "Tab"}, "Setup Scheduled/Triggered Tasks...")) return std::string();
            x_keys(main_window, {"space"});
            manager_opened = true;
        }
        const std::string manager = x_wait_window(MANAGER_TITLE);
        EXPECT_FALSE(manager.empty()) << "no Task Manager";
        return manager;
    }
    // Save: the window closes and the service reloads the store.
    void save_and_see_reload(const std::string& manager) {
        const int reloads = log_count(RELOADED);
        x_keys(manager, {"alt+s"});
        ASSERT_TRUE(x_window_gone(MANAGER_TITLE)) << "the Task Manager stays open after Save";
        EXPECT_TRUE(wait_log(RELOADED, reloads + 1)) << service_log();
    }
    // A file chooser: a name in the folder it opens in typed in its location field, then Return.
    // (A whole path would pass through /tmp, where the field's completion list of the many
    // test folders can swallow keys.)
    void choose(const std::string& title, const std::string& path, const std::string& shot_name) {
        const std::string chooser = x_wait_window(title);
        ASSERT_FALSE(chooser.empty()) << "no file chooser \"" << title << "\"";
        // The location field first (typing into the file list opens it too, but drops what is
        // typed while it opens).
        ASSERT_TRUE(x_key_until_changed(chooser, "ctrl+l")) << "no location field";
        x_keys(chooser, {"ctrl+a"});
        x_type(chooser, path);
        shot(chooser, shot_name);
        x_keys(chooser, {"Return"});
        ASSERT_TRUE(x_window_gone(title)) << "the chooser stays open";
    }
    // Next to the last page (from the task type page) and Finish; the wizard closes.
    void finish_wizard(const std::string& wizard, const std::string& title, const std::string& shot_prefix) {
        shot(wizard, shot_prefix + "_task_type");
        ASSERT_TRUE(to(wizard, {"alt+n"}, EXECUTION_FIRST)) << "no execution page";
        shot(wizard, shot_prefix + "_execution");
        ASSERT_TRUE(to(wizard, {"alt+n"}, LOGGING_FIRST)) << "no logging page";
        shot(wizard, shot_prefix + "_logging");
        x_keys(wizard, {"alt+f"});
        ASSERT_TRUE(x_window_gone(title)) << "the wizard stays open after Finish";
    }

    static std::unique_ptr<testsupport::TempDir> data;
    static std::unique_ptr<peers::PeerProcess> service;
    static std::string savedHome;
    peers::PeerProcess panel;
    FocusTrace focus{*data / "focus.trace"};
    std::string main_window;
    bool manager_opened = false;
    int failures = 0;
};

std::unique_ptr<testsupport::TempDir> PanelScenarios::data;
std::unique_ptr<peers::PeerProcess> PanelScenarios::service;
std::string PanelScenarios::savedHome;

}  // namespace

TEST_F(PanelScenarios, ScheduledTaskIsAddedEditedAndDeleted) {
    const std::string script = *data / "scripts/up load.fscr";
    std::ofstream(script) << "print \"up\";\n";

    // Add: name, a date in the future and 11:45:00 PM typed field by field, a script chosen.
    std::string manager = open_task_manager();
    ASSERT_FALSE(manager.empty());
    shot(manager, "task_manager_empty");
    ASSERT_TRUE(to(manager, {"Tab"}, "Add task (Scheduled) ..."));  // from the task list
    x_keys(manager, {"space"});
    std::string wizard = x_wait_window(NEW_SCHEDULED_TITLE);
    ASSERT_FALSE(wizard.empty()) << "no task wizard";
    ASSERT_TRUE(to(wizard, {}, NAME_FIELD));
    x_type(wizard, "nightly upload");  // over the suggested name, which is selected
    x_keys(wizard, {"Tab", "ctrl+a"});
    x_type(wizard, "12/31/2030");
    x_keys(wizard, {"Tab", "1", "1", "Right", "4", "5", "Right", "0", "0", "Right", "p"});
    shot(wizard, "wizard_schedule");
    ASSERT_TRUE(to(wizard, {"alt+n"}, TASK_TYPE_FIRST)) << "no task type page";
    ASSERT_TRUE(to(wizard, {"Tab"}, BROWSE));  // the script's, past its read-only field
    x_keys(wizard, {"space"});
    choose(SCRIPT_CHOOSER_TITLE, "up load.fscr", "script_chooser");
    finish_wizard(wizard, NEW_SCHEDULED_TITLE, "wizard");
    shot(manager, "task_manager_with_scheduled_task");
    save_and_see_reload(manager);
    {
        StoredTasks stored;
        ASSERT_EQ(stored.scheduled(), std::vector<std::string>{"nightly upload 20301231234500"});
        std::vector<std::string> argv;
        const taskstore::ScheduledTask* task = taskstore::task_sched_at(stored.lists, 0);
        ASSERT_EQ(taskstore::task_command_argv(task->def, argv), 0);
        ASSERT_GE(argv.size(), 3u);
        EXPECT_EQ(argv[1], "-script");
        EXPECT_EQ(argv[2], script);
    }

    // Edit: another name, and the hour one up (11 PM to 12 PM, which is noon).
    manager = open_task_manager();
    ASSERT_FALSE(manager.empty());
    ASSERT_TRUE(to(manager, {"Tab", "Tab"}, "Edit task ..."));  // of the selected first task
    x_keys(manager, {"space"});
    wizard = x_wait_window(EDIT_SCHEDULED_TITLE);
    ASSERT_FALSE(wizard.empty()) << "no task wizard";
    ASSERT_TRUE(to(wizard, {}, NAME_FIELD));
    x_keys(wizard, {"ctrl+a"});
    x_type(wizard, "weekly upload");
    x_keys(wizard, {"Tab", "Tab", "Up"});
    shot(wizard, "wizard_edit_schedule");
    ASSERT_TRUE(to(wizard, {"alt+n"}, TASK_TYPE_FIRST)) << "no task type page";
    finish_wizard(wizard, EDIT_SCHEDULED_TITLE, "wizard_edit");
    save_and_see_reload(manager);
    EXPECT_EQ(StoredTasks().scheduled(), std::vector<std::string>{"weekly upload 20301231124500"});

    // Delete.
    manager = open_task_manager();
    ASSERT_FALSE(manager.empty());
    ASSERT_TRUE(to(manager, {"Tab", "Tab", "Tab"}, "Delete task"));
    x_keys(manager, {"space"});
    shot(manager, "task_manager_task_deleted");
    save_and_see_reload(manager);
    StoredTasks stored;
    EXPECT_EQ(stored.lists.scheduled.count, 0);
    EXPECT_EQ(stored.lists.triggered.count, 0);
}

TEST_F(PanelScenarios, TriggeredTaskIsAddedAndTheServiceWatchesItsFolder) {
    const std::string watched = *data / "incoming";
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0);
    const std::string script = *data / "scripts/on event.fscr";
    std::ofstream(script) << "print \"event\";\n";

    const std::string manager = open_task_manager();
    ASSERT_FALSE(manager.empty());
    ASSERT_TRUE(to(manager, {"Tab", "Tab", "Tab"}, "Add task (Triggered) ..."));  // past the empty list
    x_keys(manager, {"space"});
    const std::string wizard = x_wait_window(NEW_TRIGGERED_TITLE);
    ASSERT_FALSE(wizard.empty()) << "no task wizard";
    ASSERT_TRUE(to(wizard, {}, NAME_FIELD));
    x_type(wizard, "incoming files");
    ASSERT_TRUE(to(wizard, {"Tab"}, BROWSE));  // the folder's, past its read-only field
    x_keys(wizard, {"space"});
    choose(FOLDER_CHOOSER_TITLE, "incoming/", "folder_chooser");
    ASSERT_TRUE(to(wizard, {}, BROWSE));  // back from the chooser
    ASSERT_TRUE(to(wizard, {"Tab"}, "Run task if a file is added to the monitored folder or subfolder(s)"));
    x_keys(wizard, {"space"});
    shot(wizard, "wizard_trigger");
    ASSERT_TRUE(to(wizard, {"alt+n"}, TASK_TYPE_FIRST)) << "no task type page";
    ASSERT_TRUE(to(wizard, {"Tab"}, BROWSE));  // the script's, past its read-only field
    x_keys(wizard, {"space"});
    choose(SCRIPT_CHOOSER_TITLE, "on event.fscr", "trigger_script_chooser");
    finish_wizard(wizard, NEW_TRIGGERED_TITLE, "wizard_trigger");
    shot(manager, "task_manager_with_triggered_task");
    const int events = log_count("Monitored event triggered task incoming files has started execution");
    save_and_see_reload(manager);
    {
        StoredTasks stored;
        EXPECT_EQ(stored.lists.scheduled.count, 0);
        ASSERT_EQ(stored.lists.triggered.count, 1);
        const taskstore::TriggeredTask* task = taskstore::task_trig_at(stored.lists, 0);
        EXPECT_EQ(task->def.name, "incoming files");
        EXPECT_EQ(task->def.folder, watched);
        EXPECT_EQ(task->def.event_mask, taskstore::TRIG_ADD);
    }

    // The service watches the folder now: a new file there starts the task.
    std::ofstream(watched + "/report.csv") << "1,2\n";
    EXPECT_TRUE(wait_log("Monitored event triggered task incoming files has started execution", events + 1))
        << service_log();
}
