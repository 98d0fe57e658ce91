/*
 * Empties the field on the first mouse press, whichever button it is, unless SetRealValue has
 * already set the shared flag.
 */
#include "scpsource/gui/clear_on_click.h"

ClearOnClickTextCtrl::ClearOnClickTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value)
    : wxTextCtrl(parent, id, value, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "text") {
    for (const auto& type : {wxEVT_LEFT_DOWN, wxEVT_MIDDLE_DOWN, wxEVT_RIGHT_DOWN, wxEVT_LEFT_DCLICK,
                             wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DCLICK})
        Bind(type, &ClearOnClickTextCtrl::OnClick, this);
}

void ClearOnClickTextCtrl::SetRealValue(const wxString& value) {
    ChangeValue(value);
    cleared = 1;
}

void ClearOnClickTextCtrl::OnClick(wxMouseEvent& event) {
    if (cleared == 0) {
        cleared = 1;
        Clear();
    }
    // Without Skip the native control would not see the press and could not place the caret.
    event.Skip();
}
