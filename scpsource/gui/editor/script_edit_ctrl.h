// The text control of the script editor: line numbers, the script language's colours, breakpoint
// and current-line markers in a symbol margin, completion of words and of $item. and @list.
// members, and a command's call tip once its word is followed by a blank.
#pragma once

#include <wx/stc/stc.h>

#include <string>

namespace panelgui {

// The markers of the editor's lines.
enum EditorMarker : int {
    MARKER_BREAKPOINT = 0,
    MARKER_CURRENT_TWIN = 1,  // drawn with MARKER_CURRENT
    MARKER_ERROR = 2,
    MARKER_CURRENT = 4,
};
// The margin that shows the markers and takes clicks.
constexpr int SYMBOL_MARGIN = 1;

class ScriptEditCtrl : public wxStyledTextCtrl {
public:
    explicit ScriptEditCtrl(wxWindow* parent);

    // A completion request: with `interactive` (Ctrl+Space) the word and kind come from the
    // caret's line and an only candidate is completed in place.
    void ShowCompletion(const std::string& word, int kind, bool interactive);
    // The text of the caret's line up to the caret.
    std::string LineBeforeCaret();
    // Closes an open completion list and call tip: before another window comes over the editor, or
    // anything else moves the caret under them.
    void CancelPopups();

private:
    void SetupMarginsAndMarkers();
    void SetupStyles();
    void SetupVocabulary();
    void OnStyleNeeded(wxStyledTextEvent& event);
    void OnCharAdded(wxStyledTextEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnUpdateUI(wxStyledTextEvent& event);
};

}  // namespace panelgui
