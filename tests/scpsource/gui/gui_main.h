// The main of the control panel's in-process GUI tests: a virtual display of their own, the
// toolkit set up on it, toolkit assertions reported as test failures, and screenshots.
#pragma once

#include <string>

namespace guitest {

// Saves the screen as SCREENSHOT_DIR/name.png (after the pending events were handled).
void screenshot(const std::string& name);
// Handles pending events, a few rounds.
void settle();

}  // namespace guitest
