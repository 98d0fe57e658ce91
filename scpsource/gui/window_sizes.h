// The sizes the user gives the panel's resizable windows, kept between runs in the user's own
// settings file (panel_settings_file): a window opens at the size it had when it was last closed.
#pragma once

#include <wx/gdicmn.h>

class wxTopLevelWindow;

namespace panelgui {

// Gives `window` the size it was last closed with under `name` (as far as the screen allows), or
// else `first` (as far as the screen allows); maximised again when it was.
void gui_restore_size(wxTopLevelWindow* window, const char* name, const wxSize& first);
// Keeps the window's size under `name` (a minimised window keeps the size it had before).
void gui_remember_size(const wxTopLevelWindow* window, const char* name);

}  // namespace panelgui
