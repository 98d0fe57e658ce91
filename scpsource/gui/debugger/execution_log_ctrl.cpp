/*
 * Turns run output into display text and appends it to the log control in its category's colour.
 */
#include "scpsource/gui/debugger/execution_log_ctrl.h"

namespace panelgui {

wxString debug_display_text(const std::string& text) {
    wxString shown = wxString::FromUTF8(text.data(), text.size());
    // FromUTF8 returns an empty string for invalid input, so empty output from non-empty input
    // means failure. The single byte 0xE9, for example, then shows as é.
    if (shown.empty() && !text.empty()) shown = wxString(text.data(), wxConvISO8859_1, text.size());
    return shown;
}

wxColour log_category_colour(int category) {
    switch (category) {
        case 101: return wxColour(47, 79, 47);
        case 102: return wxColour(142, 35, 107);
        case 103: return wxColour(255, 0, 0);
        case 104: return wxColour(0, 127, 255);
        case 105: return wxColour(35, 142, 35);
        default: return wxColour(0, 0, 0);
    }
}

ExecutionLogCtrl::ExecutionLogCtrl(wxWindow* parent)
    : wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxBORDER_NONE, wxDefaultValidator, "text") {}

void ExecutionLogCtrl::append_line(const std::string& text, int category, bool whole_line) {
    wxString shown = debug_display_text(text);
    if (whole_line) shown += "\n";
    wxTextAttr style = GetDefaultStyle();
    style.SetTextColour(log_category_colour(category));
    // The default style applies to text appended from here on; earlier lines keep their colours.
    SetDefaultStyle(style);
    AppendText(shown);
    if (whole_line) ScrollLines(1);
}

}  // namespace panelgui
