// Tab goes the way a window is drawn: top to bottom, and left to right along a row.
#pragma once

class wxWindow;

namespace panelgui {

// Puts the children of `parent` (and those of its panels and group boxes) in the tab order of
// their places in the sizers: the order in which the sizers draw them. Windows in no sizer keep
// their places after those.
void gui_tab_in_drawn_order(wxWindow* parent);

// When the keyboard is on a radio button inside `within` that is not the chosen one of its group
// (the toolkit gives a page's first control the focus), it goes to the chosen one, where the
// arrow keys start from.
void gui_focus_chosen_radio(wxWindow* within);

}  // namespace panelgui
