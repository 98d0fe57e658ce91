// The task wizard: one scheduled task (a date and time, optionally repeated) or one
// folder-triggered task, collected in four pages: when or what triggers it, what it runs, under
// which account and with which environment variables, and where its output is logged. The pages
// only hold values; panel/task_wizard_state.h turns them into a task.
#pragma once

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/sizer.h>
#include <wx/wizard.h>

#include <string>

#include "scpsource/gui/clear_on_click.h"
#include "scpsource/gui/date_field.h"
#include "scpsource/gui/task_list_views.h"
#include "scpsource/gui/time_picker.h"
#include "scpsource/panel/task_wizard_state.h"
#include "scpsource/panel/wizard_pages.h"

class TaskWizard;

class TaskWizardPage : public wxWizardPage {
public:
    TaskWizardPage(TaskWizard* owner, panel::WizardPage which);
    wxWizardPage* GetPrev() const override;
    wxWizardPage* GetNext() const override;
    TaskWizard* wizard;

protected:
    // The page's group box with its title and text; controls go into `box`.
    wxStaticBoxSizer* Group(const char* title, const char* text);
    wxWindow* box = nullptr;

private:
    panel::WizardPage which_;
};

class ScheduleTaskPage : public TaskWizardPage {
public:
    explicit ScheduleTaskPage(TaskWizard* owner);
    ClearOnClickTextCtrl* taskName;
    panelgui::DateField* startDate;
    vlwxTimePickerCtrl* startTime;
    wxCheckBox* repeat;
    wxSpinCtrl* repeatCount;
    wxChoice* repeatUnit;
};

class TriggerTaskPage : public TaskWizardPage {
public:
    explicit TriggerTaskPage(TaskWizard* owner);
    ClearOnClickTextCtrl* taskName;
    wxTextCtrl* folder;
    wxButton* folderBrowse;
    wxCheckBox* onAdd;
    wxCheckBox* onModify;
    wxCheckBox* onDelete;

private:
    void OnBrowseFolder(wxCommandEvent& event);
};

class TaskTypePage : public TaskWizardPage {
public:
    explicit TaskTypePage(TaskWizard* owner);
    // Enables the fields of the chosen type and disables the others.
    void ShowType(panel::TaskType type);
    wxRadioButton* scriptChoice;
    wxRadioButton* commandListChoice;
    wxRadioButton* programChoice;
    wxTextCtrl* scriptFile;
    wxTextCtrl* commandFile;
    wxTextCtrl* program;
    wxTextCtrl* parameters;
    wxButton* scriptBrowse;
    wxButton* commandListBrowse;
    wxButton* programBrowse;

private:
    void OnBrowse(wxCommandEvent& event);
};

class ExecutionOptionsPage : public TaskWizardPage {
public:
    explicit ExecutionOptionsPage(TaskWizard* owner);
    // Shows `variables` again and selects `selectedVariable`.
    void RefreshVariables();
    wxCheckBox* runAsUser;
    wxTextCtrl* userName;
    wxTextCtrl* password;
    panelgui::EnvVarListCtrl* variableList;
    panelgui::EnvVarRows variables;
    int selectedVariable = -1;

    void OnAddVariable(wxCommandEvent& event);
    void OnDeleteVariable(wxCommandEvent& event);
};

class LoggingOptionsPage : public TaskWizardPage {
public:
    explicit LoggingOptionsPage(TaskWizard* owner);
    wxCheckBox* saveOutput;
    ClearOnClickTextCtrl* logName;
    wxTextCtrl* logPath;
    wxButton* logPathBrowse;
    wxCheckBox* append;
    wxCheckBox* rollover;
    wxSpinCtrl* rollSize;

private:
    void OnBrowseLogPath(wxCommandEvent& event);
};

class TaskWizard : public wxWizard {
public:
    // kind: panel::TASK_KIND_SCHEDULED or panel::TASK_KIND_TRIGGERED; data_folder ends in '/'.
    TaskWizard(int kind, wxWindow* parent, const wxString& title, const std::string& data_folder);

    // Shows the values (edited: they are an existing task's, and its name is kept on the first
    // click) and reads them back.
    void SetState(const panel::TaskWizardState& state, bool edited);
    panel::TaskWizardState GetState() const;
    // The page of a place in the page order.
    wxWizardPage* Page(panel::WizardPage which) const;
    // The control that puts a field right: the field, or the Browse button of a field that is
    // chosen rather than typed (null for none).
    wxWindow* FieldWindow(panel::TaskField field) const;
    wxWizardPage* FirstPage() const;
    // True when the pages hold other values than SetState showed (the user entered something).
    bool Changed() const;

    int kind;
    std::string dataFolder;
    taskstore::TaskLists* lists = nullptr;
    taskstore::ScheduledTask* editedScheduled = nullptr;
    taskstore::TriggeredTask* editedTriggered = nullptr;
    ScheduleTaskPage* schedulePage;
    TriggerTaskPage* triggerPage;
    TaskTypePage* typePage;
    ExecutionOptionsPage* executionPage;
    LoggingOptionsPage* loggingPage;

private:
    void OnCharHook(wxKeyEvent& event);
    void OnCancel(wxWizardEvent& event);
    panel::TaskWizardState shown_;
    std::string passwordKept_;  // the stored form of a password that could not be read
};

// Fills the wizard from the task to edit (or with a new task's values), runs it and puts the
// task into the lists in place of the edited one. The problems that Finish finds are shown over
// the wizard, which stays open on the page of the first with everything entered. *changed is 1
// when the lists changed. The wizard is destroyed before the call returns.
void gui_run_task_wizard(TaskWizard* wizard, int* changed, taskstore::TaskLists* lists,
                         taskstore::ScheduledTask* scheduled, taskstore::TriggeredTask* triggered);

// The current user's account name (empty when it cannot be found).
std::string gui_default_user_name();
