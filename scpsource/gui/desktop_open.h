// Opening a file with the desktop's default application: xdg-open, found on PATH, with the file
// as its one argument (no shell). The program runs on; when it cannot be started, or it ends
// with an error, the caller learns why on the GUI thread.
#pragma once

#include <functional>
#include <string>

namespace panelgui {

struct OpenFailure {
    // True when there is no application to open the file with: no xdg-open at all, or none that
    // xdg-open found for this kind of file (for a web page: no browser).
    bool no_application = false;
    std::string reason;  // a phrase: "no desktop opener (xdg-open) is installed", ...
};

// Starts xdg-open for `path`; `failed` is called (at most once, on the GUI thread, possibly
// before this returns) when the file could not be opened.
void gui_launch_opener(const std::string& path, std::function<void(const OpenFailure&)> failed);

}  // namespace panelgui
