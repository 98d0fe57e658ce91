// A text field that shows a suggested value (a default task or log name) and empties itself the
// first time the user presses a mouse button in it, so that a name of one's own can be typed at
// once. A value the program puts in for an existing task is not a suggestion: it is kept.
#pragma once

#include <wx/textctrl.h>

class ClearOnClickTextCtrl : public wxTextCtrl {
public:
    ClearOnClickTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxString());
    // Shows a real value (an existing task's): the first click no longer clears it.
    void SetRealValue(const wxString& value);
    int cleared = 0;

private:
    void OnClick(wxMouseEvent& event);
};
