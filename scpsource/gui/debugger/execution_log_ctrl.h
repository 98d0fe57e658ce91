// The execution log of the script editor window: a read-only text that shows each line of a run in
// the colour of its category.
#pragma once

#include <string>

#include <wx/textctrl.h>

namespace panelgui {

class ExecutionLogCtrl : public wxTextCtrl {
public:
    explicit ExecutionLogCtrl(wxWindow* parent);
    // Appends a text in the colour of its category; a whole line ends with a line feed, a fragment
    // is continued by the next text.
    void append_line(const std::string& text, int category, bool whole_line);
};

// A run's text for display: UTF-8, or, where it is not valid UTF-8 (bytes from a server), Latin-1,
// so that no line or value shows as empty.
wxString debug_display_text(const std::string& text);

// The text colour of a log category: 101 dark green, 102 maroon, 103 red, 104 slate blue,
// 105 forest green, any other black.
wxColour log_category_colour(int category);

}  // namespace panelgui
