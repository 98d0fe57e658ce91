// A record of where the keyboard goes, for programs that drive the windows from outside (the
// tests under Xvfb): with TARVO_FOCUS_TRACE naming a file, every control that gets the keyboard
// appends one line to it,
//     <title of its window> TAB <kind of control> TAB <its label, or its name when it has none>
// so that a driver can wait for the control it means to use instead of guessing how long a page
// takes to appear. Without the variable nothing is recorded.
#pragma once

#include <memory>

class wxEventFilter;

namespace panelgui {

// Starts the record when the variable is set (else returns null); it lasts as long as the
// returned filter, which must end before the toolkit does.
std::unique_ptr<wxEventFilter> gui_focus_trace_start();

}  // namespace panelgui
