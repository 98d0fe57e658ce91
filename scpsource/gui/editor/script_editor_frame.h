// The script development environment: a window that edits one script file and runs it under the
// debugger. The script editor above, the debugger's execution log and variable watcher below.
#pragma once

#include <wx/fdrepdlg.h>
#include <wx/frame.h>
#include <wx/stc/stc.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scpsource/gui/debugger/script_debugger.h"

namespace panelgui {

class ScriptEditCtrl;

class ScriptEditorFrame : public wxFrame, public ScriptDebugHost {
public:
    // `owner_slot` is the creator's pointer to this window; it is cleared when the window goes.
    ScriptEditorFrame(wxWindow* parent, wxWindow** owner_slot);
    ~ScriptEditorFrame() override;

    // Opens a script file (a file that does not exist yet starts empty). Unsaved changes of the
    // current script are offered for saving first; false when the user kept them, or when the
    // file cannot be read (the current script then stays).
    bool LoadScript(const std::string& path);
    // Writes the text to the script file: true on success; a failure is shown.
    bool SaveScript();
    // Closes the window as the user does (a running script is stopped once the user agrees, unsaved
    // changes are offered for saving) and calls `closed` from the event loop once the window is gone:
    // false when the user kept it open.
    bool CloseThen(std::function<void()> closed);

    ScriptEditCtrl* editor() const { return editor_; }
    wxFindReplaceDialog* find_dialog() const { return findDialog_; }
    const wxFindReplaceData& find_data() const { return findData_; }
    ScriptDebugger& debugger() const { return *debugger_; }

    // ScriptDebugHost
    bool save_for_run() override;
    std::string script_path() const override { return scriptPath_; }
    std::vector<int> breakpoint_lines() const override;
    void set_breakpoint_marker(int line, bool on) override;
    void mark_current_line(int line) override;
    void mark_error_line(int line) override;
    void clear_line_markers() override;
    void set_status_text(const std::string& text) override;
    void run_state_changed() override;

private:
    // Layout (script_editor_layout.cpp).
    void CreateMenus();
    void CreateTools();
    void CreateLayout();

    // File and edit commands (script_editor_files.cpp).
    void OnSave(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnUndo(wxCommandEvent& event);
    void OnRedo(wxCommandEvent& event);
    void OnCut(wxCommandEvent& event);
    void OnCopy(wxCommandEvent& event);
    void OnPaste(wxCommandEvent& event);
    // Offers unsaved changes for saving: true when the text may be dropped now.
    bool ConfirmDiscard();
    // Asks before a running script is stopped to close the window: true when nothing runs, the user
    // agrees, or the run ends while the question is up (the question then goes by itself).
    bool ConfirmStopRun();

    // Search (script_editor_search.cpp).
    void OnFind(wxCommandEvent& event);
    void OnReplace(wxCommandEvent& event);
    void OnFindDialog(wxFindDialogEvent& event);
    void OpenSearchDialog(const wxString& title);
    bool FindNext(const wxString& text, int flags);
    void ReplaceSelection(const wxString& text, const wxString& replacement, int flags);
    void ReplaceAll(const wxString& text, const wxString& replacement, int flags);

    // Debugging, help and closing (script_editor_frame.cpp).
    void OnDebugCommand(wxCommandEvent& event);
    void OnDebugUpdate(wxUpdateUIEvent& event);
    void OnToggleBreakpoint(wxCommandEvent& event);
    void OnMarginClick(wxStyledTextEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void ToggleBreakpoint(int editor_line);

    wxWindow** ownerSlot_;
    std::string scriptPath_;
    ScriptEditCtrl* editor_ = nullptr;
    wxFindReplaceData findData_;
    wxFindReplaceDialog* findDialog_ = nullptr;
    std::unique_ptr<ScriptDebugger> debugger_;
    wxDialog* runQuestion_ = nullptr;  // the question of ConfirmStopRun while it is up
    bool closeConfirmed_ = false;
    std::function<void()> whenClosed_;  // called once the window is gone
    wxSize wantedSize_;                 // the client size the window was to have, before the screen cut it
};

// Whether a key asks to break the run: Shift+F5, or Ctrl+Break (which X delivers as Ctrl+Pause,
// and which a menu accelerator does not catch there).
bool gui_is_break_key(const wxKeyEvent& event);

// The script manual beside the installed program.
std::string gui_script_manual_page();

}  // namespace panelgui
