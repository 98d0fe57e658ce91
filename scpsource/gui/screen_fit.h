// The panel's windows on a small screen (a large desktop scale or font, a small display): every
// window opens within the screen it opens on.
#pragma once

#include <wx/gdicmn.h>

class wxTopLevelWindow;
class wxWindow;

namespace panelgui {

// The room of the screen that `window` is on, without the desktop's panels (the first screen for
// a window that is not on one yet).
wxRect gui_screen_area(const wxWindow* window);
// The largest client area that `window` can have on its screen: the screen's room less the frame
// around the client area, as far as it is known.
wxSize gui_screen_room(const wxTopLevelWindow* window);

// Keeps `window` within the screen it opens on. A dialog whose content needs more room than the
// screen has gets its content in a scrolled window, the row of its buttons (OK, Save, Cancel,
// Close, Help; a wizard's Back, Next and Cancel) outside it; once shown, a window larger than the
// screen (with the window manager's frame, which is known only then) is made as large as the
// screen and moved onto it. Called once the window has its content, before it is shown; a window
// that fits is left as it is.
void gui_fit_screen(wxTopLevelWindow* window);

}  // namespace panelgui
