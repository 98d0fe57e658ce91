// The editor window's File and Edit commands: loading and saving the script, and the clipboard
// and undo commands.
#include <wx/msgdlg.h>

#include "scpsource/editor/line_end.h"
#include "scpsource/editor/script_file.h"
#include "scpsource/gui/editor/script_edit_ctrl.h"
#include "scpsource/gui/editor/script_editor_frame.h"
#include "scpsource/gui/gui_common.h"

namespace panelgui {

namespace {

int eol_mode(editor::LineEnd end) {
    switch (end) {
        case editor::LineEnd::CRLF: return wxSTC_EOL_CRLF;
        case editor::LineEnd::CR: return wxSTC_EOL_CR;
        default: return wxSTC_EOL_LF;
    }
}

}  // namespace

// The refusals come before the editor is touched, so a false return leaves the old text, path and
// markers in place, though ConfirmDiscard may have saved the text.
bool ScriptEditorFrame::LoadScript(const std::string& path) {
    if (path.empty()) return false;
    if (debugger_->running()) {
        gui_error_box(this, "Script running", "Stop the running script before opening another one.");
        return false;
    }
    if (!ConfirmDiscard()) return false;
    std::string bytes, error;
    const editor::ScriptRead read = editor::read_script_file(path, bytes, error);
    if (read == editor::ScriptRead::FAILED) {
        gui_error_box(this, "Script not opened", "The script " + path + " cannot be read: " + error);
        return false;
    }
    // A file that does not exist yet starts empty: the previous script's text never passes to it.
    editor_->ClearAll();
    // The length is given explicitly, so a zero byte in the file does not end the text early.
    editor_->AddTextRaw(bytes.data(), static_cast<int>(bytes.size()));
    // Sets the ending for lines typed from now on; the loaded text is not converted.
    editor_->SetEOLMode(eol_mode(editor::detect_line_end(bytes)));
    // Undo must not bring back the previous script, and the save point makes the loaded text count
    // as unmodified for ConfirmDiscard and OnSave.
    editor_->EmptyUndoBuffer();
    editor_->SetSavePoint();
    // -1 stands for all marker numbers, so the previous script's breakpoints go too.
    editor_->MarkerDeleteAll(-1);
    scriptPath_ = path;
    SetTitle(wx_text(path) + " - Tarvo FTP Script Development Environment");
    editor_->GotoPos(0);
    editor_->SetFocus();
    return true;
}

bool ScriptEditorFrame::SaveScript() {
    if (scriptPath_.empty()) {
        gui_error_box(this, "Script not saved", "No script file is open.");
        return false;
    }
    const wxCharBuffer text = editor_->GetTextRaw();
    std::string error;
    if (editor::write_script_file(scriptPath_, std::string(text.data(), text.length()), error) != 0) {
        gui_error_box(this, "Script not saved", "The script could not be saved to " + scriptPath_ + ": " + error);
        return false;
    }
    // Reached only after a successful write: a failed save leaves the text modified, so closing or
    // loading asks again.
    editor_->SetSavePoint();
    return true;
}

bool ScriptEditorFrame::ConfirmDiscard() {
    if (!editor_->IsModified()) return true;
    editor_->CancelPopups();
    wxMessageDialog ask(this, "The script " + wx_text(scriptPath_) + " has unsaved changes. Save them?",
                        "Unsaved changes", wxYES_NO | wxCANCEL | wxICON_QUESTION);
    switch (ask.ShowModal()) {
        // A save that fails counts as a refusal, so the caller does not drop the text.
        case wxID_YES: return SaveScript();
        case wxID_NO: return true;
        default: return false;
    }
}

void ScriptEditorFrame::OnSave(wxCommandEvent&) {
    // The result can be ignored because SaveScript shows a failure itself.
    if (editor_->IsModified() && !editor_->GetReadOnly()) SaveScript();
}

// Goes through the close event, so OnCloseWindow can still ask and veto.
void ScriptEditorFrame::OnExit(wxCommandEvent&) { Close(); }

void ScriptEditorFrame::OnUndo(wxCommandEvent&) {
    if (editor_->CanUndo()) editor_->Undo();
}

void ScriptEditorFrame::OnRedo(wxCommandEvent&) {
    if (editor_->CanRedo()) editor_->Redo();
}

void ScriptEditorFrame::OnCut(wxCommandEvent&) {
    if (!editor_->GetReadOnly() && editor_->GetSelectionStart() != editor_->GetSelectionEnd()) editor_->Cut();
}

void ScriptEditorFrame::OnCopy(wxCommandEvent&) {
    if (editor_->GetSelectionStart() != editor_->GetSelectionEnd()) editor_->Copy();
}

void ScriptEditorFrame::OnPaste(wxCommandEvent&) {
    // CanPaste is false for a read-only text, so the separate test of OnCut is not needed.
    if (editor_->CanPaste()) editor_->Paste();
}

}  // namespace panelgui
