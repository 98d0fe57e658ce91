/*
 * Leads the user through the pages that describe one task and puts the result into the task lists
 * in memory. gui_run_task_wizard fills the controls with SetState, runs the wizard, and on Finish
 * reads them back with GetState, so a TaskWizardState is the form in which entries travel between
 * the pages and the panel code. The pages for both kinds of task exist in every wizard; `kind`
 * decides which of them the user walks through. SetState also keeps a snapshot, against which
 * Changed later tells whether leaving would lose entries.
 */
#include "scpsource/gui/task_wizard.h"

#include <pwd.h>
#include <unistd.h>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <climits>
#include <ctime>
#include <utility>
#include <vector>

#include "scpsource/gui/env_var_dialog.h"
#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/screen_fit.h"
#include "scpsource/gui/program_pictures.h"
#include "scpsource/gui/tab_order.h"
#include "scpsource/gui/wizard_problems.h"
#include "scpsource/panel/panel_verbs.h"

using panel::TaskType;
using panel::TaskWizardState;
using panel::WizardPage;
using panelgui::std_text;
using panelgui::wx_text;

namespace {

// Buttons and radio buttons are told apart by these numbers: TaskTypePage uses one handler for
// three Browse buttons and one for three choices. They must stay different from each other.
enum {
    ID_REPEAT_UNIT = 10017,
    ID_BROWSE_FOLDER = 10076,
    ID_SCRIPT_CHOICE = 10077,
    ID_BROWSE_SCRIPT = 10078,
    ID_COMMAND_LIST_CHOICE = 10079,
    ID_BROWSE_COMMAND_LIST = 10080,
    ID_PROGRAM_CHOICE = 10081,
    ID_BROWSE_PROGRAM = 10082,
    ID_ADD_VARIABLE = 10083,
    ID_DELETE_VARIABLE = 10084,
    ID_VARIABLE_LIST = 10085,
    ID_BROWSE_LOG_PATH = 10086,
};

const wxColour GREY(192, 192, 192);

// A path that cannot be typed: its text is set by the program, from a chooser or from SetState.
// Because such a field is passed over by the keyboard, FieldWindow names the Browse button beside
// it when the path is wrong.
wxTextCtrl* read_only_field(wxWindow* parent) {
    auto* field = new wxTextCtrl(parent, wxID_ANY, wxString(), wxDefaultPosition, panelgui::gui_field_size(parent, 220),
                                 wxTE_READONLY);
    field->SetBackgroundColour(GREY);
    field->DisableFocusFromKeyboard();  // filled by its Browse button: Tab goes on to that button
    return field;
}

// Puts the label, the field and an optional control after it in one row. The field has proportion
// 1 and takes the spare width, while the others keep their own size. A null label is left out, as
// the task type page needs, where the radio button above serves as the label.
wxBoxSizer* labelled(wxWindow* parent, const char* label, wxWindow* field, wxWindow* after = nullptr) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    if (label != nullptr)
        row->Add(new wxStaticText(parent, wxID_STATIC, label), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    row->Add(field, 1, wxALIGN_CENTER_VERTICAL);
    if (after != nullptr) row->Add(after, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    return row;
}

}  // namespace

// ---- pages ------------------------------------------------------------------------------------

TaskWizardPage::TaskWizardPage(TaskWizard* owner, WizardPage which)
    : wxWizardPage(owner), wizard(owner), which_(which) {}

// The order of the pages comes from the panel code and depends on the kind of task, so it is
// looked up on each call instead of being linked page to page. A null page tells wxWizard that
// there is nothing before this one.
wxWizardPage* TaskWizardPage::GetPrev() const { return wizard->Page(panel::wizard_prev_page(wizard->kind, which_)); }

// A null page here marks the last one, where wxWizard shows Finish in place of Next.
wxWizardPage* TaskWizardPage::GetNext() const { return wizard->Page(panel::wizard_next_page(wizard->kind, which_)); }

// Also sets `box`, the parent of the page's controls. Each page constructor must therefore call
// this before it creates a control.
wxStaticBoxSizer* TaskWizardPage::Group(const char* title, const char* text) {
    return panelgui::gui_wizard_page_group(this, title, text, 400, &box);
}

// The values given to the controls here are only a start; SetState overwrites them before the
// wizard is shown.
ScheduleTaskPage::ScheduleTaskPage(TaskWizard* owner) : TaskWizardPage(owner, WizardPage::Schedule) {
    wxStaticBoxSizer* g = Group("Setup Scheduled Task",
                                "Tasks can be scheduled to run at a specific future date. Tasks may also be set to "
                                "automatically repeat at specific intervals.");
    taskName = new ClearOnClickTextCtrl(box, wxID_ANY);
    g->Add(labelled(box, "Task name:", taskName), 0, wxEXPAND | wxALL, 5);
    startDate = new panelgui::DateField(box, wxID_ANY);
    startTime = new vlwxTimePickerCtrl(box, wxID_ANY, vlwxTimePickerCtrl::NowText());
    g->Add(labelled(box, "Start date and time:", startDate, startTime), 0, wxEXPAND | wxALL, 5);
    repeat = new wxCheckBox(box, wxID_ANY, "Automatically reschedule this task after");
    g->Add(repeat, 0, wxALL, 5);
    repeatCount = new wxSpinCtrl(box, wxID_ANY, "1", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, INT_MAX, 1);
    repeatUnit = new wxChoice(box, ID_REPEAT_UNIT);
    // GetState hands on the position of the chosen unit and not its words, so the order of this
    // list carries meaning: moving or inserting an entry would change the interval of tasks
    // already stored.
    for (const char* unit : {"Second(s)", "Minute(s)", "Hour(s)", "Day(s)", "Week(s)", "Month(s)", "Year(s)"})
        repeatUnit->Append(unit);
    // Positions count from 0, so 3 is "Day(s)".
    repeatUnit->SetSelection(3);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(repeatCount, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    row->Add(repeatUnit, 0, wxALIGN_CENTER_VERTICAL);
    g->Add(row, 0, wxLEFT, 25);
}

// The three check boxes are independent, so one task may react to several kinds of change.
TriggerTaskPage::TriggerTaskPage(TaskWizard* owner) : TaskWizardPage(owner, WizardPage::Trigger) {
    wxStaticBoxSizer* g = Group("Setup Triggered Task",
                                "A specific folder can be monitored and tasks can be setup to run when a file is "
                                "added, modified, or deleted in the monitored folder.");
    taskName = new ClearOnClickTextCtrl(box, wxID_ANY);
    g->Add(labelled(box, "Task name:", taskName), 0, wxEXPAND | wxALL, 5);
    folder = read_only_field(box);
    folderBrowse = new wxButton(box, ID_BROWSE_FOLDER, "Browse...");
    g->Add(labelled(box, "Folder to Monitor:", folder, folderBrowse), 0, wxEXPAND | wxALL, 5);
    onAdd = new wxCheckBox(box, wxID_ANY, "Run task if a file is added to the monitored folder or subfolder(s)");
    onModify = new wxCheckBox(box, wxID_ANY, "Run task if a file is modified in the monitored folder or subfolder(s)");
    onDelete = new wxCheckBox(box, wxID_ANY, "Run task if a file is deleted from the monitored folder or subfolder(s)");
    for (wxCheckBox* c : {onAdd, onModify, onDelete}) g->Add(c, 0, wxALL, 3);
    Bind(wxEVT_BUTTON, &TriggerTaskPage::OnBrowseFolder, this, ID_BROWSE_FOLDER);
}

// The chooser's start is worked out from the folder now in the field and the user's home folder.
// Leaving the chooser without OK keeps the old folder.
void TriggerTaskPage::OnBrowseFolder(wxCommandEvent&) {
    wxDirDialog chooser(this, "Select the folder to monitor",
                        wx_text(panel::chooser_start_folder(std_text(folder->GetValue()), std_text(wxGetHomeDir()))));
    if (chooser.ShowModal() == wxID_OK) folder->ChangeValue(chooser.GetPath());
}

TaskTypePage::TaskTypePage(TaskWizard* owner) : TaskWizardPage(owner, WizardPage::TaskType) {
    wxStaticBoxSizer* g = Group("Select Task Type",
                                "The Tarvo command-line ftp program (tarvoftp) or any other external program can be "
                                "selected for execution. If the Tarvo ftp program is selected, either an FTP script "
                                "or a simple list of FTP commands can be executed.");
    // Builds one radio button with its path field and Browse button. The controls are passed as
    // references to pointers, so the page's own members are filled in by the call.
    auto choice = [&](wxRadioButton*& radio, int id, const char* label, long style, wxTextCtrl*& field,
                      wxButton*& browse, int browse_id) {
        radio = new wxRadioButton(box, id, label, wxDefaultPosition, wxDefaultSize, style);
        g->Add(radio, 0, wxALL, 3);
        field = read_only_field(box);
        browse = new wxButton(box, browse_id, "Browse...");
        g->Add(labelled(box, nullptr, field, browse), 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
        // One handler serves the three buttons and finds the type from the id of the event. It
        // captures only `this`, because the other names belong to the constructor and are gone
        // when the event comes.
        radio->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent& e) {
            ShowType(e.GetId() == ID_SCRIPT_CHOICE         ? TaskType::Script
                     : e.GetId() == ID_COMMAND_LIST_CHOICE ? TaskType::CommandList
                                                           : TaskType::Program);
        });
    };
    // Only the first button carries wxRB_GROUP; the two after it join its group, so choosing one
    // clears the others.
    choice(scriptChoice, ID_SCRIPT_CHOICE, "Run Tarvo FTP Script", wxRB_GROUP, scriptFile, scriptBrowse,
           ID_BROWSE_SCRIPT);
    choice(commandListChoice, ID_COMMAND_LIST_CHOICE, "Run FTP Command List", 0, commandFile, commandListBrowse,
           ID_BROWSE_COMMAND_LIST);
    choice(programChoice, ID_PROGRAM_CHOICE, "Run any other Program", 0, program, programBrowse, ID_BROWSE_PROGRAM);
    parameters = new wxTextCtrl(box, wxID_ANY);
    g->Add(labelled(box, "Parameters: ", parameters), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 20);
    for (int id : {ID_BROWSE_SCRIPT, ID_BROWSE_COMMAND_LIST, ID_BROWSE_PROGRAM})
        Bind(wxEVT_BUTTON, &TaskTypePage::OnBrowse, this, id);
    scriptChoice->SetValue(true);
    // Must come after every control of the page has been made, as ShowType touches them all, the
    // parameters field included.
    ShowType(TaskType::Script);
}

// The one place that sets the radio buttons and the enabled fields together, used by the
// constructor, the click handler and SetState. Fields of the types not chosen are disabled but not
// emptied, so their text is back when the user returns to that type.
void TaskTypePage::ShowType(TaskType type) {
    scriptChoice->SetValue(type == TaskType::Script);
    commandListChoice->SetValue(type == TaskType::CommandList);
    programChoice->SetValue(type == TaskType::Program);
    scriptFile->Enable(type == TaskType::Script);
    scriptBrowse->Enable(type == TaskType::Script);
    commandFile->Enable(type == TaskType::CommandList);
    commandListBrowse->Enable(type == TaskType::CommandList);
    program->Enable(type == TaskType::Program);
    programBrowse->Enable(type == TaskType::Program);
    parameters->Enable(type == TaskType::Program);
}

// Starts with the values for a script and replaces them when the event came from one of the other
// two buttons. A new kind of file needs its own branch here, otherwise its path would land in the
// script field.
void TaskTypePage::OnBrowse(wxCommandEvent& event) {
    wxString message = "Select the Tarvo FTP script to run";
    wxString folder = wx_text(panel::task_script_folder(wizard->dataFolder));
    // Text before the bar is shown to the user, and the patterns after it select the files. Both
    // spellings are listed because file names are case-sensitive.
    wxString wildcard = "FTP script files (*.fscr)|*.fscr;*.FSCR";
    wxTextCtrl* field = scriptFile;
    if (event.GetId() == ID_BROWSE_COMMAND_LIST) {
        message = "Select the command list file to run";
        // Only scripts have a folder of their own to start in; for the other kinds the chooser
        // decides where it opens.
        folder.clear();
        wildcard = "Cmd list files (*)|*";
        field = commandFile;
    } else if (event.GetId() == ID_BROWSE_PROGRAM) {
        message = "Select the external program to run";
        folder.clear();
        wildcard = "Executable files (*)|*";
        field = program;
    }
    wxFileDialog chooser(this, message, folder, wxString(), wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() == wxID_OK) field->ChangeValue(chooser.GetPath());
}

ExecutionOptionsPage::ExecutionOptionsPage(TaskWizard* owner) : TaskWizardPage(owner, WizardPage::Execution) {
    wxStaticBoxSizer* g = Group("Set Execution Options",
                                "Tasks need to be run under a specific user account. Environment variables may also "
                                "be set before a task is executed so that their values are available for use by the "
                                "executing FTP script.");
    runAsUser = new wxCheckBox(box, wxID_ANY, wxString());
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(runAsUser, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    row->Add(new wxStaticText(box, wxID_STATIC, "Login as the following user to run task: "), 0,
             wxALIGN_CENTER_VERTICAL);
    g->Add(row, 0, wxALL, 5);
    userName = new wxTextCtrl(box, wxID_ANY, wxString(), wxDefaultPosition, panelgui::gui_field_size(box, 130));
    password = new wxTextCtrl(box, wxID_ANY, wxString(), wxDefaultPosition, panelgui::gui_field_size(box, 130),
                              wxTE_PASSWORD);
    auto* account = new wxFlexGridSizer(2, 5, 5);
    // The grid has two columns and fills row by row, so the label must be added right before its
    // field.
    for (auto [label, field] : {std::pair{"Username: ", userName}, std::pair{"Password: ", password}}) {
        account->Add(new wxStaticText(box, wxID_STATIC, label), 0, wxALIGN_CENTER_VERTICAL);
        account->Add(field, 0, wxALIGN_CENTER_VERTICAL);
    }
    g->Add(account, 0, wxLEFT, 25);
    g->Add(new wxStaticText(box, wxID_STATIC, "Set the following environment variable(s) before executing task: "), 0,
           wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(box, ID_ADD_VARIABLE, "Add variable..."), 0, wxRIGHT, 5);
    buttons->Add(new wxButton(box, ID_DELETE_VARIABLE, "Delete variable"));
    g->Add(buttons, 0, wxLEFT, 5);
    // The list receives a pointer to the page's own `variables`, which is why a change to that
    // vector has to be followed by RefreshVariables: the control does not notice by itself that
    // rows came or went.
    variableList =
        new panelgui::EnvVarListCtrl(box, &variables, ID_VARIABLE_LIST, wxSize(280, 70), panelgui::TASK_LIST_STYLE);
    variableList->SetMinSize(wxSize(280, panelgui::gui_list_height(variableList, 3)));
    g->Add(variableList, 0, wxEXPAND | wxALL, 5);
    Bind(wxEVT_BUTTON, &ExecutionOptionsPage::OnAddVariable, this, ID_ADD_VARIABLE);
    Bind(wxEVT_BUTTON, &ExecutionOptionsPage::OnDeleteVariable, this, ID_DELETE_VARIABLE);
    // Only selections are followed. When a row loses its selection, selectedVariable keeps the old
    // number, and OnDeleteVariable falls back on it.
    variableList->Bind(wxEVT_LIST_ITEM_SELECTED,
                       [this](wxListEvent& e) { selectedVariable = static_cast<int>(e.GetIndex()); });
}

// Hands over the row count and the row to select; set selectedVariable before calling, with -1 for
// no row.
void ExecutionOptionsPage::RefreshVariables() {
    variableList->RefreshRows(static_cast<long>(variables.size()), selectedVariable);
}

void ExecutionOptionsPage::OnAddVariable(wxCommandEvent&) {
    AddEnvVarDialog dialog(this);
    if (dialog.ShowModal() != wxID_OK) return;
    if (dialog.name.empty()) {
        panelgui::gui_error_box(this, "Env Variable name empty error", "The Env Variable Name field must not be empty");
        return;
    }
    // One surrounding pair of quotes is dropped for the check only. A name typed as "MY_VAR" with
    // its quotes passes as MY_VAR, yet it is stored below just as it was typed.
    if (!panel::env_var_name_valid(panel::strip_one_quote_pair(dialog.name))) {
        panelgui::gui_error_box(this, "Env Variable name error",
                                "The Env Variable Name must begin with a letter or '_' and hold only letters, digits "
                                "and '_'");
        return;
    }
    variables.emplace_back(dialog.name, dialog.value);
    // The new variable is last and becomes the selected one: with three variables that is row 2.
    selectedVariable = static_cast<int>(variables.size()) - 1;
    RefreshVariables();
}

// The row shown as selected in the list goes first; if the list reports none, the remembered one
// is used. The bounds check then covers both an empty list and a number that no longer fits.
void ExecutionOptionsPage::OnDeleteVariable(wxCommandEvent&) {
    const long native = variableList->SelectedRow();
    if (native >= 0) selectedVariable = static_cast<int>(native);
    if (selectedVariable < 0 || static_cast<std::size_t>(selectedVariable) >= variables.size()) return;
    variables.erase(variables.begin() + selectedVariable);
    // The selection moves to the row above. Of three variables, deleting row 2 selects row 1;
    // deleting row 0 keeps row 0, now the former second variable; deleting the only one gives -1.
    selectedVariable = variables.empty() ? -1 : (selectedVariable > 0 ? selectedVariable - 1 : 0);
    RefreshVariables();
}

LoggingOptionsPage::LoggingOptionsPage(TaskWizard* owner) : TaskWizardPage(owner, WizardPage::Logging) {
    wxStaticBoxSizer* g = Group("Set Logging Options",
                                "The output from the executed FTP script can be saved to a specific log file. The log "
                                "file can be setup to rollover after a certain size. The output from multiple "
                                "executions of the script can also be appended to the same file.");
    saveOutput = new wxCheckBox(box, wxID_ANY, "Save output to log file");
    g->Add(saveOutput, 0, wxALL, 5);
    logName = new ClearOnClickTextCtrl(box, wxID_ANY);
    g->Add(labelled(box, "Log name:", logName), 0, wxEXPAND | wxALL, 5);
    logPath = read_only_field(box);
    // Reads dataFolder from the owner while the wizard itself is still being built; this works
    // because the wizard sets that member before it creates its pages.
    logPath->ChangeValue(wx_text(panel::task_log_folder(owner->dataFolder)));
    logPathBrowse = new wxButton(box, ID_BROWSE_LOG_PATH, "Browse");
    g->Add(labelled(box, "Log path:", logPath, logPathBrowse), 0, wxEXPAND | wxALL, 5);
    append = new wxCheckBox(box, wxID_ANY, "Append to log if file already exists");
    g->Add(append, 0, wxALL, 5);
    rollover = new wxCheckBox(box, wxID_ANY, "Rollover log file after");
    // The size is in bytes and held as an int, so the largest that can be entered is 2147483647.
    rollSize = new wxSpinCtrl(box, wxID_ANY, "0", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, INT_MAX, 0);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(rollover, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    row->Add(rollSize, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    row->Add(new wxStaticText(box, wxID_STATIC, "bytes"), 0, wxALIGN_CENTER_VERTICAL);
    g->Add(row, 0, wxALL, 5);
    Bind(wxEVT_BUTTON, &LoggingOptionsPage::OnBrowseLogPath, this, ID_BROWSE_LOG_PATH);
}

// Opens in the standard log folder each time, not in the one now in the field, unlike the chooser
// of the trigger page.
void LoggingOptionsPage::OnBrowseLogPath(wxCommandEvent&) {
    wxDirDialog chooser(this, "Select the folder to save log file",
                        wx_text(panel::task_log_folder(wizard->dataFolder)));
    if (chooser.ShowModal() == wxID_OK) logPath->ChangeValue(chooser.GetPath());
}

// ---- the wizard -------------------------------------------------------------------------------

TaskWizard::TaskWizard(int task_kind, wxWindow* parent, const wxString& title, const std::string& data_folder)
    : wxWizard(parent, wxID_ANY, title,
               panelgui::gui_wizard_picture(
                   task_kind == panel::TASK_KIND_TRIGGERED ? panelgui::WizardPicture::Triggered
                                                           : panelgui::WizardPicture::Scheduled,
                   task_kind == panel::TASK_KIND_TRIGGERED ? "trigwiz.png" : "schedwiz.png"),
               wxDefaultPosition, panelgui::CAPTION_ONLY),
      kind(task_kind),
      dataFolder(data_folder) {
    // Both first pages are made whatever the kind, so SetState, GetState and FieldWindow can use
    // every page without testing for null. `kind` and `dataFolder` are already set at this point,
    // which the logging page relies on.
    schedulePage = new ScheduleTaskPage(this);
    triggerPage = new TriggerTaskPage(this);
    typePage = new TaskTypePage(this);
    executionPage = new ExecutionOptionsPage(this);
    loggingPage = new LoggingOptionsPage(this);
    for (wxWizardPage* page :
         std::vector<wxWizardPage*>{schedulePage, triggerPage, typePage, executionPage, loggingPage}) {
        // Every page is added to the page area so that the wizard is sized for the largest of
        // them, not just for the one shown first. That includes the page of the other kind, which
        // the user does not get to see.
        GetPageAreaSizer()->Add(page);
        panelgui::gui_tab_in_drawn_order(page);
    }
    panelgui::gui_fit_screen(this);
    Bind(wxEVT_CHAR_HOOK, &TaskWizard::OnCharHook, this);
    Bind(wxEVT_WIZARD_CANCEL, &TaskWizard::OnCancel, this);
}

// Escape belongs to the open start-date calendar before the wizard: it closes the calendar only.
void TaskWizard::OnCharHook(wxKeyEvent& event) {
    // Returning without Skip ends the key press here. Passed on, the same Escape would also reach
    // the wizard and cancel it.
    if (event.GetKeyCode() == WXK_ESCAPE && schedulePage->startDate->IsPopupShown()) {
        schedulePage->startDate->Dismiss();
        return;
    }
    // Other keys must go on to the controls; without this line typing in the wizard would stop
    // working.
    event.Skip();
}

// Compares the entries themselves and does not record edits, so a value changed and then put back
// counts as unchanged.
bool TaskWizard::Changed() const { return !(GetState() == shown_); }

// Cancel, Escape or a close by the window manager: entries are not thrown away unasked.
void TaskWizard::OnCancel(wxWizardEvent& event) {
    // Returning without a veto lets the wizard close. With changes, any answer but Yes vetoes the
    // event and the wizard stays on its page.
    if (!Changed()) return;
    wxMessageDialog ask(this, "The entries of this task have not been saved. Leave the wizard and discard them?",
                        "Discard task entries", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    if (ask.ShowModal() != wxID_YES) event.Veto();
}

// Values that name no page give null, which GetPrev and GetNext pass on as the end of the way. A
// new page needs a case here, or the wizard would end in front of it.
wxWizardPage* TaskWizard::Page(WizardPage which) const {
    switch (which) {
        case WizardPage::Schedule: return schedulePage;
        case WizardPage::Trigger: return triggerPage;
        case WizardPage::TaskType: return typePage;
        case WizardPage::Execution: return executionPage;
        case WizardPage::Logging: return loggingPage;
        default: return nullptr;
    }
}

wxWizardPage* TaskWizard::FirstPage() const { return Page(panel::wizard_first_page(kind)); }

// Names the control to point the user to for a faulty entry. For the read-only paths that is the
// Browse button, since the user can correct them only there; for the events it is the first of the
// three check boxes. A field without a case gives null.
wxWindow* TaskWizard::FieldWindow(panel::TaskField field) const {
    using panel::TaskField;
    switch (field) {
        case TaskField::StartDate: return schedulePage->startDate;
        case TaskField::StartTime: return schedulePage->startTime->text;
        case TaskField::Folder: return triggerPage->folderBrowse;
        case TaskField::Events: return triggerPage->onAdd;
        case TaskField::ScriptFile: return typePage->scriptBrowse;
        case TaskField::CommandFile: return typePage->commandListBrowse;
        case TaskField::Program: return typePage->programBrowse;
        case TaskField::Variables: return executionPage->variableList;
        case TaskField::Password: return executionPage->password;
        case TaskField::LogName: return loggingPage->logName;
        case TaskField::LogPath: return loggingPage->logPathBrowse;
        default: return nullptr;
    }
}

// Fills the pages of both kinds, not just those the user will see. `edited` is true for an
// existing task, whose names go in with SetRealValue; the names proposed for a new task go in with
// ChangeValue.
void TaskWizard::SetState(const TaskWizardState& s, bool edited) {
    ClearOnClickTextCtrl* name = kind == panel::TASK_KIND_TRIGGERED ? triggerPage->taskName : schedulePage->taskName;
    if (edited)
        name->SetRealValue(wx_text(s.name));
    else
        name->ChangeValue(wx_text(s.name));
    wxDateTime date;
    // The state counts months from 1 and wxDateTime from 0, so March, 3 in the state, is passed as
    // 2. A date that turns out invalid leaves the date field as it was.
    date.Set(static_cast<wxDateTime::wxDateTime_t>(s.day), static_cast<wxDateTime::Month>(s.month - 1), s.year);
    if (date.IsValid()) schedulePage->startDate->SetDate(date);
    schedulePage->startTime->text->ChangeValue(wx_text(s.time_text));
    schedulePage->repeat->SetValue(s.repeat);
    schedulePage->repeatCount->SetValue(s.repeat_count);
    schedulePage->repeatUnit->SetSelection(s.repeat_position);
    triggerPage->folder->ChangeValue(wx_text(s.folder));
    triggerPage->onAdd->SetValue(s.on_add);
    triggerPage->onModify->SetValue(s.on_modify);
    triggerPage->onDelete->SetValue(s.on_delete);
    typePage->scriptFile->ChangeValue(wx_text(s.script_file));
    typePage->commandFile->ChangeValue(wx_text(s.command_file));
    typePage->program->ChangeValue(wx_text(s.program));
    typePage->parameters->ChangeValue(wx_text(s.parameters));
    typePage->ShowType(s.type);
    executionPage->runAsUser->SetValue(s.run_as_user);
    executionPage->userName->ChangeValue(wx_text(s.user));
    executionPage->password->ChangeValue(wx_text(s.password));
    // The kept password travels beside the text field and not in it; the user sees only a hint
    // that there is one. GetState returns it unchanged together with whatever is typed, so both
    // reach the code that applies the entries.
    passwordKept_ = s.password_kept;
    executionPage->password->SetHint(passwordKept_.empty() ? wxString() : wxString("(stored password kept)"));
    executionPage->variables = s.variables;
    // Set before the refresh, which passes this row on to the list. With no variables it is -1.
    executionPage->selectedVariable = s.variables.empty() ? -1 : 0;
    executionPage->RefreshVariables();
    loggingPage->saveOutput->SetValue(s.save_output);
    if (edited)
        loggingPage->logName->SetRealValue(wx_text(s.log_name));
    else
        loggingPage->logName->ChangeValue(wx_text(s.log_name));
    loggingPage->logPath->ChangeValue(wx_text(s.log_path));
    loggingPage->append->SetValue(s.append);
    loggingPage->rollover->SetValue(s.rollover);
    loggingPage->rollSize->SetValue(s.roll_size);
    // Must stay last. The snapshot is read back from the controls instead of copied from `s`,
    // because a control may hold something else than it was given: with an invalid date in `s` the
    // field keeps its own date, and a comparison with `s` would report a change nobody made.
    shown_ = GetState();
}

// Reads back what SetState writes; a new field has to be added to both, or an edit of it would be
// lost. The pages of the other kind are read as well, so the state also holds values that do not
// concern this task, and `kind` tells which ones count.
TaskWizardState TaskWizard::GetState() const {
    TaskWizardState s;
    s.kind = kind;
    const ClearOnClickTextCtrl* name =
        kind == panel::TASK_KIND_TRIGGERED ? triggerPage->taskName : schedulePage->taskName;
    s.name = std_text(name->GetValue());
    const wxDateTime date = schedulePage->startDate->GetDate();
    // Without a valid date the year, month and day keep the values a fresh TaskWizardState has.
    // The month is turned back to counting from 1.
    if (date.IsValid()) {
        s.year = date.GetYear();
        s.month = static_cast<int>(date.GetMonth()) + 1;
        s.day = date.GetDay();
    }
    s.time_text = std_text(schedulePage->startTime->text->GetValue());
    s.repeat = schedulePage->repeat->GetValue();
    s.repeat_count = schedulePage->repeatCount->GetValue();
    s.repeat_position = schedulePage->repeatUnit->GetSelection();
    s.folder = std_text(triggerPage->folder->GetValue());
    s.on_add = triggerPage->onAdd->GetValue();
    s.on_modify = triggerPage->onModify->GetValue();
    s.on_delete = triggerPage->onDelete->GetValue();
    // Script is the answer when neither of the other two buttons is set, so the state has a type
    // in every case.
    s.type = typePage->commandListChoice->GetValue() ? TaskType::CommandList
             : typePage->programChoice->GetValue()   ? TaskType::Program
                                                     : TaskType::Script;
    s.script_file = std_text(typePage->scriptFile->GetValue());
    s.command_file = std_text(typePage->commandFile->GetValue());
    s.program = std_text(typePage->program->GetValue());
    s.parameters = std_text(typePage->parameters->GetValue());
    s.run_as_user = executionPage->runAsUser->GetValue();
    s.user = std_text(executionPage->userName->GetValue());
    s.password = std_text(executionPage->password->GetValue());
    s.password_kept = passwordKept_;
    s.variables = executionPage->variables;
    s.save_output = loggingPage->saveOutput->GetValue();
    s.log_name = std_text(loggingPage->logName->GetValue());
    s.log_path = std_text(loggingPage->logPath->GetValue());
    s.append = loggingPage->append->GetValue();
    s.rollover = loggingPage->rollover->GetValue();
    s.roll_size = loggingPage->rollSize->GetValue();
    return s;
}

// The account the panel runs as, used as the user name proposed in the wizard. An account without
// an entry gives a result of 0 with `found` null, so both are tested. The outcome is then an empty
// string, as it is when the entry does not fit the buffer.
std::string gui_default_user_name() {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::string();
    // The name lies inside `buf`, which ends with this function; the returned string takes a copy
    // first.
    return pw.pw_name;
}

// Takes over the wizard and destroys it at the end, so it must have been created with new. At most
// one of `scheduled` and `triggered` is set; both null means a new task. `changed` must not be
// null, and it becomes 1 only when the entries have been put into the lists. Nothing is written to
// the store here.
void gui_run_task_wizard(TaskWizard* wizard, int* changed, taskstore::TaskLists* lists,
                         taskstore::ScheduledTask* scheduled, taskstore::TriggeredTask* triggered) {
    *changed = 0;
    wizard->lists = lists;
    wizard->editedScheduled = scheduled;
    wizard->editedTriggered = triggered;
    const std::string user = gui_default_user_name();
    if (scheduled != nullptr)
        wizard->SetState(panel::task_wizard_from(*scheduled, wizard->dataFolder, user), true);
    else if (triggered != nullptr)
        wizard->SetState(panel::task_wizard_from(*triggered, wizard->dataFolder, user), true);
    else
        wizard->SetState(
            panel::task_wizard_new(wizard->kind, wizard->dataFolder, user, std::time(nullptr), lists), false);
    // The check below holds this string by reference. That is sound because RunWizard does not
    // return until the wizard has ended, and the string lives on until the end of the function.
    const std::string runner = panel::gui_runner_path(panel::panel_program_folder());
    // Checks the entries of the whole task at Finish, not page by page. Each problem is given the
    // page and the control it belongs to, so the user can be led there; only an empty list lets
    // the wizard finish.
    panelgui::gui_check_before_finish(wizard, [wizard, &runner] {
        std::vector<panelgui::WizardProblem> shown;
        for (const panel::TaskWizardError& p : panel::task_wizard_problems(wizard->GetState(), runner))
            shown.push_back({p.caption, p.text, wizard->Page(p.page), wizard->FieldWindow(p.field)});
        panelgui::gui_show_wizard_problems(wizard, "Task wizard entry error", shown);
        return shown.empty();
    });
    // True only after Finish. After a cancel the lists have not been touched and `changed` stays
    // 0.
    if (wizard->RunWizard(wizard->FirstPage())) {
        panel::TaskWizardError error;
        if (panel::task_wizard_apply(wizard->GetState(), runner, *lists, {scheduled, triggered}, error) == 0)
            *changed = 1;
        else
            panelgui::gui_error_box(wizard, error.caption, error.text);  // not to be met: Finish checked the same
    }
    // Destroy is used instead of delete, because wxWidgets puts off deleting a top-level window
    // until its pending events are handled. The caller's pointer is of no use from here on.
    wizard->Destroy();
}
