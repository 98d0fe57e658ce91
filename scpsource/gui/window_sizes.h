// The sizes the user gives the panel's resizable windows, kept between runs in the user's own
// settings file (panel_settings_file): a window opens at the size it had when it was last closed.
// The size kept is that of the client area: the window manager's frame around it is known only
// once the window is on the screen, and may differ from one session to the next.
#pragma once

#include <wx/gdicmn.h>

class wxTopLevelWindow;

namespace panelgui {

// Gives `window` the size it was last closed with under `name` (as far as the screen allows), or
// else the window size `first` (as far as the screen allows); maximised again when it was. Called
// once the window has its menus, tools and status line. Returns the client size the window was to
// have before the screen was taken into account, for gui_remember_size.
wxSize gui_restore_size(wxTopLevelWindow* window, const char* name, const wxSize& first);
// Keeps the window's size under `name` (a minimised window keeps the size it had before). Only a
// size the user chose is kept: a side as long as the screen allows and shorter than `wanted` (what
// gui_restore_size returned) was cut to fit this screen, and keeps what was kept for it before (or
// nothing), so that the window opens at its own size again on a larger screen.
void gui_remember_size(const wxTopLevelWindow* window, const char* name, const wxSize& wanted);

}  // namespace panelgui
