// The panel's modal windows (message boxes, dialogs, wizards, file choosers) on the screen. While
// one is open GTK lets no other window of the program take input, not only its owner: the window
// manager is told so, and keeps a modal window above the windows it holds up. Switching to the
// main window (Alt+Tab, a click) while the script editor asks about its unsaved changes thus
// leaves the question in sight instead of hiding it behind the window that waits for it; and a
// box or chooser over the task wizard stays above the wizard, and the wizard above the Task
// Manager, whichever of them the user brings forward.
#pragma once

namespace panelgui {

// From now on, every modal window that comes on the screen stays above what it holds up: one
// opened over another modal window stays transient for that owner (the wizard over the Task
// Manager, a box or chooser over the wizard); one over an ordinary window (the main window, the
// script editor) or over none is made transient for the program's whole group of windows (owned
// by the root window, as the desktop conventions say), since it holds up every window of the
// program. Only on X; elsewhere nothing changes. Called once, when the toolkit is up.
void gui_keep_modal_windows_on_top();

}  // namespace panelgui
