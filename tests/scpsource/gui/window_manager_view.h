// The window manager's stacking of the toplevel windows, read on an X connection of the test's own
// (the display of DISPLAY): kept apart from the window tests, whose toolkit headers do not mix with
// Xlib's.
#pragma once

#include <string>
#include <vector>

#include "peers/peer_process.h"
#include "support/temp_dir.h"

namespace guitest {

// openbox managing the test's display until the object goes.
class WindowManager {
public:
    // Starts it and waits until it manages the screen; ok() tells whether it does.
    WindowManager();
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    testsupport::TempDir dir_;
    peers::PeerProcess process_;
    std::string error_;
};

class WindowManagerView {
public:
    WindowManagerView();
    ~WindowManagerView();
    WindowManagerView(const WindowManagerView&) = delete;
    WindowManagerView& operator=(const WindowManagerView&) = delete;

    // The titles of the managed windows from the bottom up (empty without a window manager).
    std::vector<std::string> stack() const;
    // Whether the window titled `upper` is stacked above the one titled `lower`.
    bool above(const std::string& upper, const std::string& lower) const;

private:
    void* display_;
};

}  // namespace guitest
