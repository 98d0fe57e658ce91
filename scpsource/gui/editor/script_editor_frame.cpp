#include "scpsource/gui/editor/script_editor_frame.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>  // before the generic box, which builds on it
#include <wx/generic/msgdlgg.h>

#include "scpsource/gui/editor/about_debugger_dialog.h"
#include "scpsource/gui/editor/editor_images.h"
#include "scpsource/gui/editor/open_script_editor.h"
#include "scpsource/gui/editor/script_edit_ctrl.h"
#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/main_window.h"
#include "scpsource/gui/screen_fit.h"
#include "scpsource/gui/window_sizes.h"
#include "scpsource/panel/panel_verbs.h"

namespace panelgui {

namespace {

constexpr const char* TITLE = "Tarvo FTP Script Development Environment";
constexpr const char* SIZE_NAME = "ScriptEditor";
constexpr int DEBUG_COMMANDS[] = {ID_DEBUG_RUN, ID_DEBUG_STEP, ID_DEBUG_BREAK, ID_DEBUG_RESTART, ID_DEBUG_CONTINUE};

}  // namespace

std::string gui_script_manual_page() { return panel::panel_help_page("ftpscript"); }

ScriptEditorFrame::ScriptEditorFrame(wxWindow* parent, wxWindow** owner_slot)
    : wxFrame(parent, wxID_ANY, TITLE, wxDefaultPosition, wxSize(620, 460), wxDEFAULT_FRAME_STYLE,
              "Tarvo_Script_Editor"),
      ownerSlot_(owner_slot) {
    // wxGTK would hold the first show back until the window manager tells the frame's size, then
    // lay the window out once at the placeholder size it realised it with (two pixels wide): every
    // toolbar and scroll bar inside is given less than nothing. Shown at once, the window is laid
    // out at its own size, and the frame is added around the client area when it is known.
    m_deferShow = false;
    wxIcon icon;
    icon.CopyFromBitmap(gui_load_png("tarvoschededitor_icon"));
    SetIcon(icon);
    findData_.SetFlags(wxFR_DOWN);
    debugger_ = ScriptDebugger::create(this, *this);
    CreateMenus();
    CreateTools();
    CreateStatusBar(1, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
    // The size it was last closed with; the first time, room for twenty lines of script and more above
    // the log and the watch view.
    wantedSize_ = gui_restore_size(this, SIZE_NAME, wxSize(960, 760));
    CreateLayout();
    Centre(wxBOTH);
    gui_fit_screen(this);

    Bind(wxEVT_MENU, &ScriptEditorFrame::OnSave, this, wxID_SAVE);
    Bind(wxEVT_MENU, &ScriptEditorFrame::OnExit, this, wxID_EXIT);
    Bind(wxEVT_MENU, &ScriptEditorFrame::OnUndo, this, wxID_UNDO);
    Bind(wxEVT_MENU, &ScriptEditorFrame::OnRedo, this, wxID_REDO);
    Bind(wxEVT_MENU, &ScriptEditorFrame::OnCut, this, wxID_CUT);
    Bind(wxEVT_MENU, &ScriptEditorFrame::OnCopy, this, wxID_COPY);
    Bind(wxEVT_MENU, &ScriptEditorFrame::OnPaste, this, wxID_PASTE);
    Bind(wxEVT_MENU, &ScriptEditorFrame::OnFind, this, wxID_FIND);
    Bind(wxEVT_MENU, &ScriptEditorFrame::OnReplace, this, wxID_REPLACE);
    Bind(wxEVT_MENU, &ScriptEditorFrame::OnHelp, this, wxID_HELP);
    Bind(wxEVT_MENU, &ScriptEditorFrame::OnAbout, this, wxID_ABOUT);
    Bind(wxEVT_MENU, &ScriptEditorFrame::OnToggleBreakpoint, this, ID_DEBUG_BREAKPOINT);
    for (int id : DEBUG_COMMANDS) {
        Bind(wxEVT_MENU, &ScriptEditorFrame::OnDebugCommand, this, id);
        Bind(wxEVT_UPDATE_UI, &ScriptEditorFrame::OnDebugUpdate, this, id);
    }
    for (auto type : {wxEVT_FIND, wxEVT_FIND_NEXT, wxEVT_FIND_REPLACE, wxEVT_FIND_REPLACE_ALL, wxEVT_FIND_CLOSE})
        Bind(type, &ScriptEditorFrame::OnFindDialog, this);
    editor_->Bind(wxEVT_STC_MARGINCLICK, &ScriptEditorFrame::OnMarginClick, this);
    Bind(wxEVT_CHAR_HOOK, &ScriptEditorFrame::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &ScriptEditorFrame::OnCloseWindow, this);
}

ScriptEditorFrame::~ScriptEditorFrame() {
    if (ownerSlot_ && *ownerSlot_ == this) *ownerSlot_ = nullptr;
    if (findDialog_) findDialog_->Destroy();
    if (whenClosed_) wxTheApp->CallAfter(whenClosed_);
}

// Debug commands go to the debugger, which also says which of them may be chosen now (for the
// menu items and the tools alike). An open completion list or call tip is closed first: the run
// moves the caret and marks lines under it.
void ScriptEditorFrame::OnDebugCommand(wxCommandEvent& event) {
    if (!debugger_->enabled(event.GetId())) return;
    editor_->CancelPopups();
    debugger_->command(event.GetId());
}

void ScriptEditorFrame::OnDebugUpdate(wxUpdateUIEvent& event) { event.Enable(debugger_->enabled(event.GetId())); }

bool gui_is_break_key(const wxKeyEvent& event) {
    // X turns Ctrl+Pause into the key Break, which the toolkit passes on without a key code.
    constexpr unsigned X_KEY_BREAK = 0xff6b;
    const int key = event.GetKeyCode();
    const int mods = event.GetModifiers();
    if (key == WXK_F5 && mods == wxMOD_SHIFT) return true;
    if (mods != wxMOD_CONTROL) return false;
    return key == WXK_PAUSE || key == WXK_CANCEL || (key == WXK_NONE && event.GetRawKeyCode() == X_KEY_BREAK);
}

void ScriptEditorFrame::OnCharHook(wxKeyEvent& event) {
    if (gui_is_break_key(event)) {
        if (debugger_->enabled(ID_DEBUG_BREAK)) debugger_->command(ID_DEBUG_BREAK);
        return;
    }
    event.Skip();
}

void ScriptEditorFrame::ToggleBreakpoint(int editor_line) {
    const bool on = (editor_->MarkerGet(editor_line) & (1 << MARKER_BREAKPOINT)) == 0;
    set_breakpoint_marker(editor_line + 1, on);
}

void ScriptEditorFrame::OnToggleBreakpoint(wxCommandEvent&) { ToggleBreakpoint(editor_->GetCurrentLine()); }

void ScriptEditorFrame::OnMarginClick(wxStyledTextEvent& event) {
    if (event.GetMargin() == SYMBOL_MARGIN) ToggleBreakpoint(editor_->LineFromPosition(event.GetPosition()));
}

void ScriptEditorFrame::OnHelp(wxCommandEvent&) { gui_open_help_page(this, gui_script_manual_page()); }

void ScriptEditorFrame::OnAbout(wxCommandEvent&) {
    editor_->CancelPopups();
    AboutDebuggerDialog about(this);
    about.ShowModal();
}

bool ScriptEditorFrame::ConfirmStopRun() {
    if (!debugger_->running()) return true;
    editor_->CancelPopups();
    // A box of the toolkit's own drawing, which the end of the run can close (run_state_changed).
    wxGenericMessageDialog ask(this, "The script " + wx_text(scriptPath_) + " is still running. Stop it and close?",
                               "Script running", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    runQuestion_ = &ask;
    const int answer = ask.ShowModal();
    runQuestion_ = nullptr;
    return answer == wxID_YES;
}

// A run that ends (or holds) while the user is asked whether to stop it leaves nothing to stop: the
// question goes and the close goes on, as it does when nothing runs.
void ScriptEditorFrame::run_state_changed() {
    if (runQuestion_ != nullptr && runQuestion_->IsModal() && !debugger_->running()) runQuestion_->EndModal(wxID_YES);
}

bool ScriptEditorFrame::CloseThen(std::function<void()> closed) {
    whenClosed_ = std::move(closed);
    Close();
    if (closeConfirmed_) return true;
    whenClosed_ = nullptr;  // kept open
    return false;
}

// A running script is stopped once the user agrees, unsaved changes are offered for saving, and the
// run has stopped before the window goes.
void ScriptEditorFrame::OnCloseWindow(wxCloseEvent& event) {
    if (!closeConfirmed_) {
        if ((!ConfirmStopRun() || !ConfirmDiscard()) && event.CanVeto()) {
            event.Veto();
            return;
        }
        closeConfirmed_ = true;
        gui_remember_size(this, SIZE_NAME, wantedSize_);
    }
    if (!debugger_->stop_for_close([this] { Destroy(); })) {
        if (event.CanVeto()) event.Veto();
        return;
    }
    Destroy();
}

bool ScriptEditorFrame::save_for_run() {
    if (editor_->IsModified() || !wxFileExists(wx_text(scriptPath_))) return SaveScript();
    return true;
}

std::vector<int> ScriptEditorFrame::breakpoint_lines() const {
    std::vector<int> lines;
    for (int line = editor_->MarkerNext(0, 1 << MARKER_BREAKPOINT); line >= 0;
         line = editor_->MarkerNext(line + 1, 1 << MARKER_BREAKPOINT))
        lines.push_back(line + 1);
    return lines;
}

void ScriptEditorFrame::set_breakpoint_marker(int line, bool on) {
    if (line < 1 || line > editor_->GetLineCount()) return;
    if (on && (editor_->MarkerGet(line - 1) & (1 << MARKER_BREAKPOINT)) == 0)
        editor_->MarkerAdd(line - 1, MARKER_BREAKPOINT);
    else if (!on)
        editor_->MarkerDelete(line - 1, MARKER_BREAKPOINT);
}

void ScriptEditorFrame::mark_current_line(int line) {
    editor_->MarkerDeleteAll(MARKER_CURRENT);
    editor_->MarkerDeleteAll(MARKER_CURRENT_TWIN);
    if (line < 1 || line > editor_->GetLineCount()) return;
    editor_->MarkerAdd(line - 1, MARKER_CURRENT_TWIN);
    editor_->MarkerAdd(line - 1, MARKER_CURRENT);
    editor_->GotoLine(line - 1);
}

void ScriptEditorFrame::mark_error_line(int line) {
    if (line >= 1 && line <= editor_->GetLineCount()) editor_->MarkerAdd(line - 1, MARKER_ERROR);
}

void ScriptEditorFrame::clear_line_markers() {
    for (int marker : {MARKER_CURRENT, MARKER_CURRENT_TWIN, MARKER_ERROR}) editor_->MarkerDeleteAll(marker);
}

void ScriptEditorFrame::set_status_text(const std::string& text) { SetStatusText(wx_text(text)); }

ScriptEditorFrame* open_script_editor(ControlPanelDialog* panel, const std::string& path) {
    if (path.empty()) return nullptr;
    auto* frame = dynamic_cast<ScriptEditorFrame*>(panel->editorFrame);
    if (!frame) {
        frame = new ScriptEditorFrame(panel, &panel->editorFrame);
        panel->editorFrame = frame;
        frame->Show();
    }
    frame->LoadScript(path);
    return frame;
}

bool close_script_editor(ControlPanelDialog* panel, std::function<void()> closed) {
    auto* frame = dynamic_cast<ScriptEditorFrame*>(panel->editorFrame);
    if (frame == nullptr) {
        if (closed) closed();
        return true;
    }
    return frame->CloseThen(std::move(closed));
}

}  // namespace panelgui
