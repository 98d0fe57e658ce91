// Drives the windows of another program from outside with xdotool (real key presses through
// XTest) on the display named by DISPLAY, and saves pictures of single windows (ImageMagick's
// import). Every wait has a time limit, long enough for a sanitizer build on a busy machine.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>

namespace peers {

// The id of the first window titled exactly `title`, waiting up to `limit`; empty if none came.
std::string x_wait_window(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(60));
// True once no window has the title; false when one is still there after `limit`.
bool x_window_gone(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(60));
// Gives the window the keyboard and presses the keys one after another (xdotool's key names:
// "Tab", "space", "alt+n"), with a short pause after each for the program to follow.
void x_keys(const std::string& window, std::initializer_list<std::string> keys);
// Gives the window the keyboard and types the text.
void x_type(const std::string& window, const std::string& text);
// Presses one key and waits until the window's picture changes (a dialog turns a page); false
// when nothing changed within `limit`.
bool x_key_until_changed(const std::string& window, const std::string& key,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));
// The program's record of where the keyboard goes (the file it writes when TARVO_FOCUS_TRACE
// names it): one "window title TAB kind of control TAB label" line per control that got it.
class FocusTrace {
public:
    explicit FocusTrace(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    // Presses the keys in the window, then waits until the program records that a control
    // labelled `label` got the keyboard after them (and still has it); false after `limit`.
    bool keys_to(const std::string& window, std::initializer_list<std::string> keys, const std::string& label,
                 std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Waits until the last record names a control labelled `label`; false after `limit`.
    bool at(const std::string& label, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // The last few records, for messages: which controls had the keyboard.
    std::string last() const;

private:
    std::string path_;
};

// Saves the window as a PNG file: true when written.
bool x_screenshot(const std::string& window, const std::string& png_path);

}  // namespace peers
