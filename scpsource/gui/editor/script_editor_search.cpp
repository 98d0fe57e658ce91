// The editor window's search: the modeless find-and-replace dialog, finding forward from the
// end of the selection (so that find-next moves on from a match) or backward from its start,
// replacing the selected match, and replacing every match.
#include "scpsource/gui/editor/script_edit_ctrl.h"
#include "scpsource/gui/editor/script_editor_frame.h"

namespace panelgui {

namespace {

// Only the whole-word and match-case bits carry over; the direction is no search flag here,
// FindNext expresses it by the order of the target's two ends.
int search_flags(int dialog_flags) {
    return ((dialog_flags & wxFR_WHOLEWORD) ? wxSTC_FIND_WHOLEWORD : 0) |
           ((dialog_flags & wxFR_MATCHCASE) ? wxSTC_FIND_MATCHCASE : 0);
}

}  // namespace

void ScriptEditorFrame::OpenSearchDialog(const wxString& title) {
    // At most one search dialog is kept: asking again replaces the open one, and findData_, which
    // outlives it, hands its texts and flags to the next.
    if (findDialog_) findDialog_->Destroy();
    editor_->CancelPopups();
    findDialog_ = new wxFindReplaceDialog(this, &findData_, title, wxFR_REPLACEDIALOG);
    findDialog_->Show();
}

void ScriptEditorFrame::OnFind(wxCommandEvent&) {
    findData_.SetFlags(wxFR_DOWN);
    OpenSearchDialog("Find in Script");
}

void ScriptEditorFrame::OnReplace(wxCommandEvent&) { OpenSearchDialog("Replace in Script"); }

void ScriptEditorFrame::OnFindDialog(wxFindDialogEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_FIND_CLOSE) {
        // A dialog that has already been replaced may still report its close; it must not clear
        // the pointer to its successor.
        if (findDialog_ == event.GetDialog()) findDialog_ = nullptr;
        event.GetDialog()->Destroy();
        return;
    }
    const wxString text = event.GetFindString();
    // ReplaceAll counts on this: its loop ends only because each match uses up some text, which an
    // empty one would not.
    if (text.empty()) return;
    const int flags = event.GetFlags();
    if (type == wxEVT_FIND || type == wxEVT_FIND_NEXT)
        FindNext(text, flags);
    else if (type == wxEVT_FIND_REPLACE)
        ReplaceSelection(text, event.GetReplaceString(), flags);
    else if (type == wxEVT_FIND_REPLACE_ALL)
        ReplaceAll(text, event.GetReplaceString(), flags);
}

bool ScriptEditorFrame::FindNext(const wxString& text, int flags) {
    const bool down = (flags & wxFR_DOWN) != 0;
    editor_->SetSearchFlags(search_flags(flags));
    // A target whose start lies behind its end makes the editor search backward. A hit shrinks the
    // target to the match, which is what gets selected below.
    if (down)
        editor_->SetTargetRange(editor_->GetSelectionEnd(), editor_->GetLength());
    else
        editor_->SetTargetRange(editor_->GetSelectionStart(), 0);
    bool wrapped = false;
    if (editor_->SearchInTarget(text) < 0) {
        // Not found before the end (or the start): the search goes on from the other end.
        if (down)
            editor_->SetTargetRange(0, editor_->GetLength());
        else
            editor_->SetTargetRange(editor_->GetLength(), 0);
        // The second pass covers the whole script, so a match that is already selected and is the
        // only one is found again and counts as success.
        wrapped = true;
        if (editor_->SearchInTarget(text) < 0) {
            SetStatusText("\"" + text + "\" not found");
            return false;
        }
    }
    editor_->SetSelection(editor_->GetTargetStart(), editor_->GetTargetEnd());
    editor_->EnsureCaretVisible();
    SetStatusText(wrapped ? (down ? "Search went on from the start" : "Search went on from the end") : "");
    return true;
}

void ScriptEditorFrame::ReplaceSelection(const wxString& text, const wxString& replacement, int flags) {
    const int start = editor_->GetSelectionStart();
    const int end = editor_->GetSelectionEnd();
    editor_->SetTargetRange(start, end);
    editor_->SetSearchFlags(search_flags(flags));
    // Replaces only when the selection is exactly one match under the current flags: with "foo"
    // sought and "foobar" selected, the match ends too early and nothing changes. The first press
    // therefore merely finds.
    if (start != end && editor_->SearchInTarget(text) == start && editor_->GetTargetEnd() == end) {
        // With "cat" at 10 replaced by "horse", length is 5: downward the search resumes at 15,
        // upward at 10, so neither meets the new text.
        const int length = editor_->ReplaceTarget(replacement);
        // Down: on from the replacement; up: on from its start.
        if (flags & wxFR_DOWN)
            editor_->SetSelection(start + length, start + length);
        else
            editor_->SetSelection(start, start);
    }
    FindNext(text, flags);
}

void ScriptEditorFrame::ReplaceAll(const wxString& text, const wxString& replacement, int flags) {
    editor_->SetSearchFlags(search_flags(flags));
    editor_->SetTargetRange(0, editor_->GetLength());
    int count = 0;
    // Groups the replacements so that a single undo takes them all back.
    editor_->BeginUndoAction();
    while (editor_->SearchInTarget(text) >= 0) {
        const int length = editor_->ReplaceTarget(replacement);
        const int next = editor_->GetTargetStart() + length;
        // Continuing behind the inserted text lets "a" become "aa" without matching its own
        // result; the length is read anew because each replacement may change it.
        editor_->SetTargetRange(next, editor_->GetLength());
        ++count;
    }
    editor_->EndUndoAction();
    SetStatusText(wxString::Format("%d replaced", count));
}

}  // namespace panelgui
