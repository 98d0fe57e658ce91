// A virtual X display for the tests of graphical programs: Xvfb on a display number that no
// other display uses, stopped when the object dies.
#pragma once

#include <string>

#include "peers/peer_process.h"

namespace peers {

class XvfbDisplay {
public:
    // Starts Xvfb with one screen of `size` pixels ("WIDTHxHEIGHT", 24-bit colour) and waits until it
    // accepts clients.
    explicit XvfbDisplay(const std::string& size = "1280x1024");
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // ":N", the value of DISPLAY for its clients.
    const std::string& display() const { return display_; }
    // Saves the whole screen as a PNG file (ImageMagick's import): true when written.
    bool screenshot(const std::string& png_path) const;

private:
    PeerProcess process_;
    std::string display_;
    std::string error_;
    std::string log_;
};

}  // namespace peers
