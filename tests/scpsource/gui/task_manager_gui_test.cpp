// The Task Manager, the task wizard and the variable dialog driven in-process: real windows,
// real events, modal boxes answered by the toolkit's test hooks, outcomes checked on the store
// file and the widgets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/calctrl.h>  // before the generic calendar, which builds on it
#include <wx/generic/calctrlg.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/uiaction.h>
#include <wx/wizard.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>

#include "gui_main.h"
#include "wizard_kit.h"
#include "peers/peer_process.h"
#include "scpsource/gui/env_var_dialog.h"
#include "scpsource/gui/main_window.h"
#include "scpsource/gui/task_manager.h"
#include "scpsource/gui/task_wizard.h"
#include "scpsource/panel/task_wizard_state.h"
#include "support/temp_dir.h"
#include "taskstore/command_line.h"
#include "taskstore/run_status.h"
#include "taskstore/store_file.h"

using taskstore::StoreContext;
using taskstore::TaskLists;

namespace {

// Answers the wizard: `fill` sets the pages, then, for wxID_OK, Finish is pressed on the last page
// (the wizard ends with OK when its checks let it end, else with Cancel); for wxID_CANCEL the wizard
// ends with Cancel.
class WizardAnswer : public wxExpectModalBase<TaskWizard, WizardAnswer> {
public:
    WizardAnswer(std::function<void(TaskWizard*)> fill, int result = wxID_OK)
        : fill_(std::move(fill)), result_(result) {}

protected:
    int OnInvoked(TaskWizard* wizard) const override {
        fill_(wizard);
        if (result_ != wxID_OK) return result_;
        if (wizard->GetCurrentPage() != wizard->loggingPage) wizard->ShowPage(wizard->loggingPage);
        guitest::press_finish(wizard);
        return wizard->GetCurrentPage() == nullptr ? wxID_OK : wxID_CANCEL;
    }

private:
    std::function<void(TaskWizard*)> fill_;
    int result_;
};

class EnvVarAnswer : public wxExpectModalBase<AddEnvVarDialog, EnvVarAnswer> {
public:
    EnvVarAnswer(const char* name, const char* value) : name_(name), value_(value) {}

protected:
    int OnInvoked(AddEnvVarDialog* dialog) const override {
        dialog->nameCtrl->ChangeValue(name_);
        dialog->valueCtrl->ChangeValue(value_);
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        dialog->GetEventHandler()->ProcessEvent(ok);  // copies the fields (not modal here: no end)
        return wxID_OK;
    }

private:
    const char* name_;
    const char* value_;
};

// An error box with this caption, answered with OK.
using ErrorBox = guitest::MessageBoxAnswer;

// The Task Manager, saved as it opened.
class SaveAnswer : public wxExpectModalBase<TaskManagerDialog, SaveAnswer> {
protected:
    int OnInvoked(TaskManagerDialog* dialog) const override {
        wxCommandEvent save(wxEVT_BUTTON, wxID_SAVE);
        dialog->GetEventHandler()->ProcessEvent(save);  // writes the store (not modal here: no end)
        return wxID_OK;
    }
};

void click(wxWindow* window, int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

std::string read_log(const std::string& path) {
    return testsupport::file_exists(path) ? testsupport::read_file(path) : std::string();
}

class TaskManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARVO_DATA_DIR", dir.path().c_str(), 1);
        ASSERT_EQ(taskstore::store_open(store, taskstore::STORE_ROLE_PANEL), 0);
    }
    void TearDown() override {
        taskstore::store_close(store);
        unsetenv("TARVO_DATA_DIR");
    }
    // Saves tasks as the store, as an earlier session of the panel would have.
    void save(TaskLists& lists) {
        ASSERT_EQ(taskstore::store_lock(store), 0);
        ASSERT_EQ(taskstore::store_save(store, lists), 0);
        taskstore::store_unlock(store);
    }
    void load(TaskLists& lists) {
        ASSERT_EQ(taskstore::store_lock(store), 0);
        ASSERT_EQ(taskstore::store_read(store, lists), 0);
        taskstore::store_unlock(store);
    }
    static void add_task(TaskLists& lists, int kind, const char* name) {
        panel::TaskWizardState s = panel::task_wizard_new(kind, "/d/", "root", 1893456000);
        s.name = name;
        s.script_file = "/s.fscr";
        s.folder = "/in";
        s.on_add = true;
        panel::TaskWizardError error;
        ASSERT_EQ(panel::task_wizard_apply(s, "\"/bin/tarvoftp\"", lists, {}, error), 0);
    }
    testsupport::TempDir dir;
    StoreContext store;
};

}  // namespace

TEST_F(TaskManagerTest, OpensWithTheFirstTasksSelected) {
    TaskLists lists;
    add_task(lists, panel::TASK_KIND_SCHEDULED, "first");
    add_task(lists, panel::TASK_KIND_SCHEDULED, "second");
    add_task(lists, panel::TASK_KIND_TRIGGERED, "watch");
    TaskManagerDialog dialog(nullptr, &lists, &store, nullptr, store.data_folder);
    EXPECT_EQ(dialog.selectedScheduled, 0);
    EXPECT_EQ(dialog.selectedTriggered, 0);
    EXPECT_EQ(dialog.scheduledList->GetItemCount(), 2);
    EXPECT_EQ(dialog.scheduledList->SelectedRow(), 0);
    EXPECT_EQ(dialog.scheduledList->GetItemText(0, 0), "first");
    for (wxListCtrl* list : std::initializer_list<wxListCtrl*>{dialog.scheduledList, dialog.triggeredList}) {
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT);
        ASSERT_TRUE(list->GetColumn(0, column));
        EXPECT_EQ(column.GetText(), "Task name");
    }
    for (wxButton* b : {dialog.editScheduledButton, dialog.deleteScheduledButton, dialog.runNowButton,
                        dialog.editTriggeredButton, dialog.deleteTriggeredButton})
        EXPECT_TRUE(b->IsEnabled());
    dialog.Show();
    guitest::screenshot("task_manager");

    // Deleting the only triggered task leaves its buttons disabled; the store is untouched.
    click(&dialog, dialog.deleteTriggeredButton->GetId());
    EXPECT_EQ(lists.triggered.count, 0);
    EXPECT_EQ(dialog.selectedTriggered, -1);
    EXPECT_FALSE(dialog.editTriggeredButton->IsEnabled());
    EXPECT_FALSE(dialog.deleteTriggeredButton->IsEnabled());
    EXPECT_TRUE(dialog.changed);
    EXPECT_FALSE(testsupport::file_exists(dir / "tarvosched.ssi"));

    TaskLists none;
    TaskManagerDialog empty(nullptr, &none, &store, nullptr, store.data_folder);
    EXPECT_EQ(empty.selectedScheduled, -1);
    EXPECT_FALSE(empty.runNowButton->IsEnabled());
    EXPECT_FALSE(empty.editTriggeredButton->IsEnabled());
}

// The last run of each task, as the service recorded it, is shown with the reason when it could not start, also
// for a task edited since.
TEST_F(TaskManagerTest, ShowsTheLastRunOfEachTask) {
    TaskLists lists;
    add_task(lists, panel::TASK_KIND_SCHEDULED, "first");
    add_task(lists, panel::TASK_KIND_SCHEDULED, "never ran");
    add_task(lists, panel::TASK_KIND_TRIGGERED, "watch");
    taskstore::RunStatusList runs;
    taskstore::run_status_record(runs, taskstore::RUN_STATUS_SCHEDULED, lists.scheduled.first->def, "20261214161500",
                                 "Could not start: could not log in as user root: Authentication failure");
    taskstore::run_status_record(runs, taskstore::RUN_STATUS_TRIGGERED, lists.triggered.first->def, "20261214090102",
                                 "Failed with exit code 2");
    ASSERT_EQ(taskstore::run_status_write(store, runs), 0);
    lists.triggered.first->def.arguments += " -set EDITED=\"1\"";  // an edit since its run keeps the run shown

    TaskManagerDialog dialog(nullptr, &lists, &store, nullptr, store.data_folder);
    EXPECT_EQ(dialog.scheduledList->GetItemText(0, 4),
              "12/14/2026 4:15:00 PM: Could not start: could not log in as user root: Authentication failure");
    EXPECT_EQ(dialog.scheduledList->GetItemText(1, 4), "");
    EXPECT_EQ(dialog.triggeredList->GetItemText(0, 4), "12/14/2026 9:01:02 AM: Failed with exit code 2");
}

// "Run task now" shows the run once it has ended, in place of an older run the service recorded,
// and a Task Manager opened later still shows it.
TEST_F(TaskManagerTest, RunTaskNowShowsTheRunWhenItEnds) {
    TaskLists lists;
    add_task(lists, panel::TASK_KIND_SCHEDULED, "exits");
    taskstore::TaskDefinition& def = lists.scheduled.first->def;
    taskstore::RunStatusList service;
    taskstore::run_status_record(service, taskstore::RUN_STATUS_SCHEDULED, def, "20000101000500", "Success");
    ASSERT_EQ(taskstore::run_status_write(store, service), 0);
    def.program = "/bin/sh";
    def.arguments = "-c \"exit 3\"";
    panel::RunNow runs([](const std::string&) {},
                       [] { wxTheApp->CallAfter([] { gui_task_manager_runs_ended(); }); });
    const auto shown = [](TaskManagerDialog& manager) {
        return manager.scheduledList->GetItemText(0, 4).utf8_string();
    };
    {
        TaskManagerDialog dialog(nullptr, &lists, &store, &runs, store.data_folder);
        EXPECT_EQ(shown(dialog), "1/1/2000 12:05:00 AM: Success");
        click(&dialog, dialog.runNowButton->GetId());
        EXPECT_TRUE(guitest::wait_for([&] { return shown(dialog).ends_with(": Failed with exit code 3"); }))
            << shown(dialog);
    }
    TaskManagerDialog again(nullptr, &lists, &store, &runs, store.data_folder);
    EXPECT_TRUE(shown(again).ends_with(": Failed with exit code 3")) << shown(again);
    runs.wait_all();
    guitest::settle();
    taskstore::task_sched_clear(lists);
}

// A task added through the wizard is saved in the store and the running service reloads it.
TEST_F(TaskManagerTest, WizardTaskIsSavedAndTheServicePicksItUp) {
    peers::PeerProcess service;
    ASSERT_TRUE(service.start({TARVOSCHED_PROGRAM, "-debug"}, dir.path(), dir / "service.out",
                              {"TARVO_DATA_DIR=" + dir.path()}))
        << service.error();
    const std::string service_log = dir / "logs/tarvosched.log";
    ASSERT_TRUE(guitest::wait_for([&] { return read_log(service_log).find("started") != std::string::npos; }))
        << read_log(service_log);

    TaskLists lists;
    TaskManagerDialog dialog(nullptr, &lists, &store, nullptr, store.data_folder);
    dialog.Show();
    auto fill = [this](TaskWizard* w) {
        EXPECT_EQ(w->GetTitle(), "Mervask Scheduler Wizard");
        EXPECT_EQ(w->FirstPage(), w->schedulePage);
        EXPECT_EQ(w->schedulePage->taskName->GetValue(), "MyScript");
        EXPECT_TRUE(w->typePage->scriptFile->IsEnabled());
        EXPECT_FALSE(w->typePage->program->IsEnabled());
        EXPECT_TRUE(w->executionPage->runAsUser->GetValue());
        EXPECT_EQ(w->loggingPage->logPath->GetValue(), wxString::FromUTF8(store.data_folder + "tasklogs/"));
        w->schedulePage->taskName->ChangeValue("upload");
        w->schedulePage->startDate->SetDate(wxDateTime(31, wxDateTime::Dec, 2030));
        w->schedulePage->startTime->text->ChangeValue("11:59:59 PM");
        w->typePage->scriptFile->ChangeValue("/jobs/up load.fscr");
        w->executionPage->variables = {{"TARGET", "value with \"quotes\""}};
        // Through the pages as Next does, with a screenshot of each; Finish on the last one.
        w->Show();
        int shot = 0;
        for (wxWizardPage* page = w->FirstPage(); page != nullptr; page = page->GetNext()) {
            if (page != w->GetCurrentPage()) w->ShowPage(page);
            guitest::screenshot("wizard_page_" + std::to_string(++shot));
        }
        EXPECT_EQ(shot, 4);
        EXPECT_EQ(w->GetCurrentPage(), w->loggingPage);
        w->Hide();
    };
    wxTEST_DIALOG(click(&dialog, 10005), WizardAnswer(fill));
    ASSERT_EQ(lists.scheduled.count, 1);
    EXPECT_TRUE(dialog.changed);
    EXPECT_EQ(dialog.scheduledList->GetItemText(0, 2), "12/31/2030 11:59:59 PM");
    guitest::screenshot("task_manager_with_task");

    click(&dialog, wxID_SAVE);
    EXPECT_FALSE(dialog.changed);
    EXPECT_TRUE(testsupport::file_exists(dir / "tasklogs"));
    taskstore::store_close(store);  // the Task Manager is closed: the service may reload

    TaskLists saved;
    ASSERT_EQ(taskstore::store_open(store, taskstore::STORE_ROLE_PANEL), 0);
    load(saved);
    ASSERT_EQ(saved.scheduled.count, 1);
    const taskstore::ScheduledTask* task = taskstore::task_sched_at(saved, 0);
    EXPECT_EQ(task->def.name, "upload");
    EXPECT_EQ(task->next_run, "20301231235959");
    std::vector<std::string> argv;
    ASSERT_EQ(taskstore::task_command_argv(task->def, argv), 0);
    ASSERT_GE(argv.size(), 5u);
    EXPECT_EQ(argv[1], "-script");
    EXPECT_EQ(argv[2], "/jobs/up load.fscr");
    EXPECT_EQ(argv[3], "-set");
    taskstore::store_close(store);
    EXPECT_TRUE(guitest::wait_for([&] {
        return read_log(service_log).find("Scheduler init file has been reloaded") != std::string::npos;
    })) << read_log(service_log);
    service.stop();
}

// Every problem that Finish finds is listed in one box; the wizard stays open on the page of the
// first, its field focused, with everything that was entered.
TEST_F(TaskManagerTest, AFailedCheckKeepsTheWizardOpenOnTheFirstProblem) {
    TaskLists lists;
    TaskManagerDialog dialog(nullptr, &lists, &store, nullptr, store.data_folder);
    std::string problems;
    auto fill = [&problems](TaskWizard* w) {
        EXPECT_EQ(w->FirstPage(), w->triggerPage);
        w->triggerPage->taskName->ChangeValue("watch in");
        w->typePage->ShowType(panel::TaskType::Program);  // and no program chosen
        w->executionPage->password->ChangeValue("");
        w->executionPage->userName->ChangeValue("nobody-here");
        w->ShowPage(w->loggingPage);  // Finish is on the last page
        EXPECT_FALSE(guitest::press_finish(w));
        EXPECT_NE(problems.find("The path of the folder to be monitored is missing"), std::string::npos) << problems;
        EXPECT_NE(problems.find("No event is chosen to run the task"), std::string::npos) << problems;
        EXPECT_NE(problems.find("The name of the external program to be run is missing"), std::string::npos);
        EXPECT_NE(problems.find("logs on as user nobody-here"), std::string::npos);
        EXPECT_EQ(w->GetCurrentPage(), w->triggerPage);
        EXPECT_EQ(wxWindow::FindFocus(), w->triggerPage->folderBrowse);
        EXPECT_EQ(w->triggerPage->taskName->GetValue(), "watch in");
        w->ShowPage(w->typePage);
        EXPECT_TRUE(guitest::back_enabled(w));  // the task type can be changed by going back
        w->triggerPage->folder->ChangeValue("/srv/in");
        w->triggerPage->onAdd->SetValue(true);
        w->typePage->ShowType(panel::TaskType::Script);
        w->typePage->scriptFile->ChangeValue("/w.fscr");
        w->executionPage->runAsUser->SetValue(false);
    };
    wxTEST_DIALOG(click(&dialog, 10072), WizardAnswer(fill), ErrorBox("Task wizard entry error", wxID_OK, &problems));
    ASSERT_EQ(lists.triggered.count, 1);
    EXPECT_EQ(dialog.triggeredList->GetItemText(0, 2), "Add");

    // Editing keeps the name on the first click; Cancel in the wizard changes nothing.
    auto edit = [](TaskWizard* w) {
        EXPECT_EQ(w->GetTitle(), "Mervask Triggered Task Wizard - Edit Task");
        EXPECT_EQ(w->triggerPage->taskName->cleared, 1);
        EXPECT_EQ(w->triggerPage->folder->GetValue(), "/srv/in");
    };
    dialog.changed = false;
    wxTEST_DIALOG(click(&dialog, 10073), WizardAnswer(edit, wxID_CANCEL));
    EXPECT_FALSE(dialog.changed);
    EXPECT_EQ(lists.triggered.count, 1);
}

TEST_F(TaskManagerTest, CancelWithChangesAsksAndNeverWrites) {
    TaskLists stored;
    add_task(stored, panel::TASK_KIND_SCHEDULED, "keep");
    save(stored);
    const std::string before = testsupport::read_file(dir / "tarvosched.ssi");
    TaskLists lists;
    load(lists);
    TaskManagerDialog dialog(nullptr, &lists, &store, nullptr, store.data_folder);
    click(&dialog, dialog.deleteScheduledButton->GetId());
    EXPECT_EQ(lists.scheduled.count, 0);
    wxTEST_DIALOG(click(&dialog, wxID_CANCEL), ErrorBox("Discard changes", wxID_NO));
    EXPECT_TRUE(dialog.changed);
    wxTEST_DIALOG(click(&dialog, wxID_CANCEL), ErrorBox("Discard changes", wxID_YES));
    EXPECT_EQ(testsupport::read_file(dir / "tarvosched.ssi"), before);
}

TEST_F(TaskManagerTest, AStoreThatCannotBeReadIsNeitherShownNorOverwritten) {
    ASSERT_EQ(symlink("elsewhere", (dir / "tarvosched.ssi").c_str()), 0);  // never followed
    taskstore::store_close(store);
    wxTEST_DIALOG(gui_setup_tasks(nullptr, nullptr), ErrorBox("Task store cannot be read"));
    char target[64] = {};
    EXPECT_EQ(readlink((dir / "tarvosched.ssi").c_str(), target, sizeof target - 1), 9);
}

// A stored password that the panel cannot read (its line damaged) is named when the Task Manager opens, and Save
// writes it back as it was stored, with the others.
TEST_F(TaskManagerTest, APasswordThatCannotBeReadIsNamedAndSavedAsStored) {
    TaskLists stored;
    add_task(stored, panel::TASK_KIND_SCHEDULED, "readable");
    add_task(stored, panel::TASK_KIND_TRIGGERED, "damaged");
    stored.scheduled.first->def.password = "first password";
    stored.triggered.first->def.password = "second password";
    save(stored);
    // The triggered task's password line (the 15th of its record) cut short.
    std::string content = testsupport::read_file(dir / "tarvosched.ssi");
    std::size_t at = content.find("TRIGTASK+!~*#$\r\n");
    for (int line = 0; line < 15 && at != std::string::npos; ++line) at = content.find("\r\n", at) + 2;
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = content.find("\r\n", at);
    ASSERT_GT(end - at, 130u);
    content.erase(at + 130, end - at - 130);
    testsupport::write_file(dir / "tarvosched.ssi", content);
    taskstore::store_close(store);

    std::string told;
    wxTEST_DIALOG(gui_setup_tasks(nullptr, nullptr), ErrorBox("Passwords cannot be read", wxID_OK, &told),
                  SaveAnswer());
    EXPECT_NE(told.find("\"damaged\""), std::string::npos) << told;
    EXPECT_EQ(told.find("readable"), std::string::npos) << told;
    EXPECT_EQ(testsupport::read_file(dir / "tarvosched.ssi"), content);
    ASSERT_EQ(taskstore::store_open(store, taskstore::STORE_ROLE_PANEL), 0);
}

TEST_F(TaskManagerTest, ABusyStoreIsReportedWithoutWaitingForever) {
    StoreContext other;
    ASSERT_EQ(taskstore::store_open(other, taskstore::STORE_ROLE_PANEL), 0);
    ASSERT_EQ(taskstore::store_lock(other), 0);
    TaskLists lists;
    TaskManagerDialog dialog(nullptr, &lists, &store, nullptr, store.data_folder);
    const auto start = std::chrono::steady_clock::now();
    bool locked = true;
    wxTEST_DIALOG(locked = gui_lock_store(&dialog, store, 300), ErrorBox("Task store busy"));
    EXPECT_FALSE(locked);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A save that cannot get the lock keeps the dialog and its changes.
    dialog.changed = true;
    wxTEST_DIALOG(click(&dialog, wxID_SAVE), ErrorBox("Task store busy"));
    EXPECT_TRUE(dialog.changed);
}

TEST(TaskWizardVariables, AddAndDelete) {
    TaskWizard* wizard = new TaskWizard(panel::TASK_KIND_SCHEDULED, nullptr, "w", "/d/");
    ExecutionOptionsPage* page = wizard->executionPage;
    auto add = [page] { click(page, 10083); };
    wxTEST_DIALOG(add(), EnvVarAnswer("", "x"), ErrorBox("Env Variable name empty error"));
    wxTEST_DIALOG(add(), EnvVarAnswer("A=B", "x"), ErrorBox("Env Variable name error"));
    EXPECT_TRUE(page->variables.empty());
    wxTEST_DIALOG(add(), EnvVarAnswer("ONE", ""));
    wxTEST_DIALOG(add(), EnvVarAnswer("\"TWO\"", " two "));
    wxTEST_DIALOG(add(), EnvVarAnswer("THREE", "3"));
    ASSERT_EQ(page->variables.size(), 3u);
    EXPECT_EQ(page->variables[1].second, " two ");  // blanks kept
    EXPECT_EQ(page->selectedVariable, 2);
    EXPECT_EQ(page->variableList->GetItemCount(), 3);

    page->variableList->RefreshRows(3, 0);
    page->selectedVariable = 0;
    click(page, 10084);  // the first row: the new first row is selected
    ASSERT_EQ(page->variables.size(), 2u);
    EXPECT_EQ(page->variables[0].first, "\"TWO\"");
    EXPECT_EQ(page->selectedVariable, 0);
    click(page, 10084);
    click(page, 10084);
    EXPECT_TRUE(page->variables.empty());
    EXPECT_EQ(page->selectedVariable, -1);
    click(page, 10084);  // nothing selected: nothing happens
    EXPECT_EQ(page->variableList->GetItemCount(), 0);
    wizard->Destroy();
    guitest::settle();
}

// The buttons follow the list as the user sees it: a click below the last row keeps the selection
// (and the buttons), taking the selection away disables them, and Delete then removes nothing.
TEST_F(TaskManagerTest, ButtonsFollowTheVisibleSelection) {
    TaskLists lists;
    add_task(lists, panel::TASK_KIND_SCHEDULED, "only");
    TaskManagerDialog dialog(nullptr, &lists, &store, nullptr, store.data_folder);
    dialog.Show();
    guitest::settle();
    wxUIActionSimulator sim;
    panelgui::ScheduledTaskListCtrl* list = dialog.scheduledList;
    const wxRect area = list->GetScreenRect();
    sim.MouseMove(area.GetLeft() + area.GetWidth() / 2, area.GetBottom() - 8);  // below the only row
    guitest::settle();
    sim.MouseClick();
    guitest::settle();
    EXPECT_EQ(list->SelectedRow(), 0);
    EXPECT_TRUE(dialog.deleteScheduledButton->IsEnabled());
    guitest::screenshot("task_manager_click_below_rows");

    sim.Char(' ', wxMOD_CONTROL);  // Ctrl+Space takes the selection away
    guitest::settle();
    ASSERT_EQ(list->SelectedRow(), -1);
    for (wxButton* b : {dialog.editScheduledButton, dialog.deleteScheduledButton, dialog.runNowButton})
        EXPECT_FALSE(b->IsEnabled());
    click(&dialog, dialog.deleteScheduledButton->GetId());
    EXPECT_EQ(lists.scheduled.count, 1);
    EXPECT_FALSE(dialog.changed);
    taskstore::task_sched_clear(lists);
}

// Every button of the main window and of the Task Manager has a key of its own (Alt and the
// underlined letter); the grey fields that only their Browse buttons fill are not on Tab's way,
// while their buttons are.
TEST_F(TaskManagerTest, ButtonsHaveKeysOfTheirOwnAndTabPassesTheGreyFields) {
    TaskLists lists;
    TaskManagerDialog dialog(nullptr, &lists, &store, nullptr, store.data_folder);
    auto* panel = new ControlPanelDialog(nullptr, nullptr);
    // The task manager: 7 task buttons, Save, Cancel; the control panel: 3 ways in, Close, Help.
    for (const auto& [window, buttons] :
         {std::pair<wxDialog*, std::size_t>{&dialog, 9}, std::pair<wxDialog*, std::size_t>{panel, 5}}) {
        std::map<wxUniChar, wxString> keys;
        std::function<void(wxWindow*)> walk = [&](wxWindow* parent) {
            for (wxWindow* child : parent->GetChildren()) {
                walk(child);
                auto* button = dynamic_cast<wxButton*>(child);
                if (button == nullptr) continue;
                const wxString label = button->GetLabel();
                const int at = label.Find('&');
                ASSERT_TRUE(at != wxNOT_FOUND && at + 1 < static_cast<int>(label.size())) << label;
                const auto [known, fresh] = keys.emplace(wxToupper(label[at + 1]), label);
                EXPECT_TRUE(fresh) << label << " and " << known->second;
            }
        };
        walk(window);
        EXPECT_EQ(keys.size(), buttons) << window->GetTitle();
    }
    panel->Destroy();

    auto* wizard = new TaskWizard(panel::TASK_KIND_TRIGGERED, nullptr, "w", "/d/");
    const struct {
        wxTextCtrl* field;
        wxButton* browse;
    } grey[] = {{wizard->triggerPage->folder, wizard->triggerPage->folderBrowse},
                {wizard->typePage->scriptFile, wizard->typePage->scriptBrowse},
                {wizard->typePage->commandFile, wizard->typePage->commandListBrowse},
                {wizard->typePage->program, wizard->typePage->programBrowse},
                {wizard->loggingPage->logPath, wizard->loggingPage->logPathBrowse}};
    for (const auto& g : grey) {
        EXPECT_FALSE(g.field->AcceptsFocusFromKeyboard()) << g.browse->GetId();
        EXPECT_TRUE(g.field->AcceptsFocus()) << g.browse->GetId();  // a click still selects its text
        EXPECT_TRUE(g.browse->AcceptsFocusFromKeyboard()) << g.browse->GetId();
    }
    wizard->Destroy();
    guitest::settle();
}

// The watched folder's chooser opens in the task's folder (or the nearest folder above it, when it
// is gone), else in the home folder, never on the chooser's list of recent files; the folder
// chosen there fills the field.
TEST(TaskWizardBrowse, TheFolderChooserOpensInTheTasksFolder) {
    testsupport::TempDir dir;
    ASSERT_EQ(mkdir((dir / "watched").c_str(), 0700), 0);
    const std::string home = wxGetHomeDir().utf8_string();
    auto* wizard = new TaskWizard(panel::TASK_KIND_TRIGGERED, nullptr, "w", "/d/");
    TriggerTaskPage* page = wizard->triggerPage;
    const struct {
        std::string field, start;
    } cases[] = {{"", home},
                 {dir / "watched", dir / "watched"},
                 {dir / "watched/", dir / "watched"},
                 {dir / "watched/gone/deeper", dir / "watched"},
                 {"relative/name", home}};
    for (const auto& c : cases) {
        page->folder->ChangeValue(wxString::FromUTF8(c.field));
        wxTEST_DIALOG(click(page, page->folderBrowse->GetId()),
                      wizardtest::DirAnswer("Select the folder to monitor", dir / "chosen", wxID_OK, c.start));
        EXPECT_EQ(page->folder->GetValue().utf8_string(), dir / "chosen") << c.field;
    }
    wizard->Destroy();
    guitest::settle();
}

// Escape in the open start-date calendar closes the calendar, not the wizard; Cancel with values
// entered asks first and keeps the wizard on No; with nothing entered it leaves at once.
TEST(TaskWizardLeaving, EscapeClosesTheCalendarAndCancelAsksFirst) {
    TaskWizard* wizard = new TaskWizard(panel::TASK_KIND_SCHEDULED, nullptr, "w", "/d/");
    wizard->SetState(panel::task_wizard_new(panel::TASK_KIND_SCHEDULED, "/d/", "root", 1893456000), false);
    wizard->ShowPage(wizard->schedulePage);
    wizard->Show();
    guitest::settle();
    panelgui::DateField* calendar = wizard->schedulePage->startDate;
    calendar->ShowPopup();
    guitest::settle();
    ASSERT_TRUE(calendar->IsPopupShown());
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    wxWindow* popup = calendar->GetPopupControl()->GetControl();
    escape.SetEventObject(popup);
    popup->GetEventHandler()->ProcessEvent(escape);  // travels up to the wizard
    guitest::settle();
    EXPECT_FALSE(calendar->IsPopupShown());
    EXPECT_TRUE(wizard->IsShown());

    EXPECT_FALSE(wizard->Changed());
    wizard->schedulePage->taskName->ChangeValue("nightly");
    EXPECT_TRUE(wizard->Changed());
    wxTEST_DIALOG(click(wizard, wxID_CANCEL), ErrorBox("Discard task entries", wxID_NO));
    EXPECT_TRUE(wizard->IsShown());
    EXPECT_EQ(wizard->schedulePage->taskName->GetValue(), "nightly");
    wxTEST_DIALOG(click(wizard, wxID_CANCEL), ErrorBox("Discard task entries", wxID_YES));
    EXPECT_FALSE(wizard->IsShown());
    wizard->Destroy();
    guitest::settle();
}

// The wizard as the user has it, shown and modal: the problem found at Finish is shown over the
// wizard, which stays on the screen, opens on the page of the problem with Back usable, and ends
// with the task added once it is put right.
TEST(TaskWizardFinish, TheShownWizardStaysUnderTheBoxOfItsProblem) {
    TaskLists lists;
    auto* wizard = new TaskWizard(panel::TASK_KIND_SCHEDULED, nullptr, "w", "/d/");
    bool wizard_behind_box = false;
    wizard->CallAfter([&, wizard] {  // in the wizard's own modal loop
        ASSERT_TRUE(guitest::wait_for([wizard] { return wizard->IsShownOnScreen(); }));
        wizard->typePage->ShowType(panel::TaskType::Script);
        wizard->typePage->scriptFile->ChangeValue("");
        wizard->executionPage->runAsUser->SetValue(false);
        wizard->ShowPage(wizard->loggingPage);
        wxTEST_DIALOG(EXPECT_FALSE(guitest::press_finish(wizard)),
                      ErrorBox("Script file name missing", wxID_OK, nullptr,
                               [&] { wizard_behind_box = wizard->IsShownOnScreen() && wizard->IsModal(); }));
        EXPECT_TRUE(wizard_behind_box);
        EXPECT_EQ(wizard->GetCurrentPage(), wizard->typePage);
        EXPECT_TRUE(guitest::back_enabled(wizard));
        wizard->typePage->scriptFile->ChangeValue("/w.fscr");
        wizard->ShowPage(wizard->loggingPage);
        EXPECT_TRUE(guitest::press_finish(wizard));
    });
    int changed = 0;
    gui_run_task_wizard(wizard, &changed, &lists, nullptr, nullptr);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(lists.scheduled.count, 1);
    taskstore::task_sched_clear(lists);
    guitest::settle();
}

// The start-date calendar under real keys and clicks: Alt+Down opens it, the arrow keys move the
// day, Return takes it; one click on a day takes that day; both close the calendar. A date may also
// be typed.
TEST(TaskWizardStartDate, TheCalendarTakesADayByKeysOrOneClick) {
    TaskWizard* wizard = new TaskWizard(panel::TASK_KIND_SCHEDULED, nullptr, "w", "/d/");
    wizard->SetState(panel::task_wizard_new(panel::TASK_KIND_SCHEDULED, "/d/", "root", 1893456000), false);
    wizard->ShowPage(wizard->schedulePage);
    wizard->Show();
    panelgui::DateField* date = wizard->schedulePage->startDate;
    ASSERT_TRUE(guitest::wait_for([date] { return date->IsShownOnScreen(); }));
    date->SetDate(wxDateTime(10, wxDateTime::Mar, 2031));
    wxUIActionSimulator sim;
    sim.MouseMove(date->GetScreenPosition() + wxPoint(5, 5));  // X gives the keys to the window under it
    date->SetFocus();
    ASSERT_TRUE(guitest::wait_for([date] { return wxWindow::FindFocus() == date; }));
    sim.KeyDown(WXK_DOWN, wxMOD_ALT);
    sim.KeyUp(WXK_DOWN, wxMOD_ALT);
    ASSERT_TRUE(guitest::wait_for([date] { return date->IsPopupShown(); }));
    guitest::screenshot("task_wizard_calendar");
    for (int key : {WXK_RIGHT, WXK_RIGHT, WXK_DOWN}) sim.Char(key);
    ASSERT_TRUE(guitest::wait_for([date] {
        return date->Calendar()->GetDate() == wxDateTime(19, wxDateTime::Mar, 2031);
    })) << date->Calendar()->GetDate().FormatISODate();
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(guitest::wait_for([date] { return !date->IsPopupShown(); }));
    EXPECT_EQ(date->GetDate(), wxDateTime(19, wxDateTime::Mar, 2031));
    EXPECT_EQ(wizard->GetCurrentPage(), wizard->schedulePage);  // Return took the day; it did not turn the page

    date->ShowPopup();
    ASSERT_TRUE(guitest::wait_for([date] { return date->IsPopupShown(); }));
    wxGenericCalendarCtrl* calendar = date->Calendar();
    // The place of the 25th on the shown calendar.
    wxPoint at(-1, -1);
    for (int y = 0; y < calendar->GetClientSize().GetHeight() && at.x < 0; y += 5)
        for (int x = 0; x < calendar->GetClientSize().GetWidth() && at.x < 0; x += 5) {
            wxDateTime day;
            if (calendar->HitTest(wxPoint(x, y), &day) == wxCAL_HITTEST_DAY && day.GetDay() == 25) at = wxPoint(x, y);
        }
    ASSERT_GE(at.x, 0);
    sim.MouseMove(calendar->ClientToScreen(at + wxPoint(3, 3)));
    guitest::settle();
    sim.MouseClick();
    ASSERT_TRUE(guitest::wait_for([date] { return !date->IsPopupShown(); }));
    EXPECT_EQ(date->GetDate(), wxDateTime(25, wxDateTime::Mar, 2031));
    EXPECT_EQ(wizard->GetState().day, 25);

    // A date typed in the locale's way is taken; a text that is no date leaves the date as it was.
    date->SetDate(wxDateTime(5, wxDateTime::Apr, 2032));
    const wxString typed = date->GetValue();
    date->SetDate(wxDateTime(25, wxDateTime::Mar, 2031));
    sim.MouseMove(date->GetScreenPosition() + wxPoint(5, 5));
    date->SetFocus();
    ASSERT_TRUE(guitest::wait_for([date] { return wxWindow::FindFocus() == date; }));
    date->GetTextCtrl()->SelectAll();
    sim.Text(typed.utf8_string().c_str());
    ASSERT_TRUE(guitest::wait_for([date, typed] { return date->GetValue() == typed; }));
    EXPECT_EQ(date->GetDate(), wxDateTime(5, wxDateTime::Apr, 2032));
    date->GetTextCtrl()->SelectAll();
    sim.Text("31/31/x");
    ASSERT_TRUE(guitest::wait_for([date] { return date->GetValue() == "31/31/x"; }));
    EXPECT_EQ(date->GetDate(), wxDateTime(5, wxDateTime::Apr, 2032));
    wizard->Destroy();
    guitest::settle();
}
