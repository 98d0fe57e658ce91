// The way into the script editor window from the control panel: its one editor window, made on
// first use and reused after that.
#pragma once

#include <functional>
#include <string>

class ControlPanelDialog;

namespace panelgui {

class ScriptEditorFrame;

// Opens `path` in the panel's editor window, making and showing the window when there is none
// (an existing window is neither shown again nor raised). The window in which the script is
// open (it may refuse a new file while the user keeps unsaved changes); none for an empty path.
ScriptEditorFrame* open_script_editor(ControlPanelDialog* panel, const std::string& path);

// Closes the panel's editor window the way the user closes it (a running script is stopped once
// the user agrees, unsaved changes are offered for saving): true when there is no editor window
// any more or it is closing, false when the user kept it open. `closed` is called once the window
// is gone (at once when there is none; from the event loop when it closes after a run stopped).
bool close_script_editor(ControlPanelDialog* panel, std::function<void()> closed = nullptr);

}  // namespace panelgui
