// The panel's modal windows (message boxes, dialogs, wizards, file choosers) on the screen. While
// one is open GTK lets no other window of the program take input, not only its parent: the window
// manager is told so, and keeps a modal window above every window of the program. Switching to
// the main window (Alt+Tab, a click) while the script editor asks about its unsaved changes thus
// leaves the question in sight instead of hiding it behind the window that waits for it.
#pragma once

namespace panelgui {

// From now on, every modal window that comes on the screen is transient for the program's whole
// group of windows (owned by the root window, as the desktop conventions say) instead of only for
// its parent. Only on X; elsewhere nothing changes. Called once, when the toolkit is up.
void gui_keep_modal_windows_on_top();

}  // namespace panelgui
