/*
 * Finds windows by title, sends them keys and watches for the effect, running xdotool and import
 * as separate programs for each step. A caller first gets a window id from x_wait_window() and
 * passes it to the functions that press keys or take pictures. The waits poll until a condition
 * holds or a deadline passes, and test the condition before the clock, so even a zero limit gets
 * one look. FocusTrace uses the same key presses but reads their effect from a file the driven
 * program writes.
 */
#include "peers/x_driver.h"

#include <chrono>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace peers {

namespace {

constexpr auto POLL = std::chrono::milliseconds(100);
constexpr auto KEY_PAUSE = std::chrono::milliseconds(150);

// The title as an anchored pattern of xdotool's search: every character taken literally.
std::string exact_title(const std::string& title) {
    // "Save (1)" becomes "^Save \(1\)$". Without the anchors a search for "Save" would also find
    // "Save as".
    std::string out = "^";
    for (char c : title) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out + "$";
}

std::string search(const std::string& title) {
    int status = -1;
    const std::string out =
        testsupport::run_output("xdotool", {"search", "--onlyvisible", "--name", exact_title(title)}, &status);
    // xdotool prints one id per line and the first is taken; without a line break find() gives
    // npos and substr() keeps the whole text. A failing status, as when nothing matches, gives an
    // empty id.
    return status == 0 ? out.substr(0, out.find('\n')) : std::string();
}

void focus(const std::string& window) { testsupport::run_output("xdotool", {"windowfocus", "--sync", window}); }

std::string picture(const std::string& window) {
    // Raw pixels without a file header, so two pictures of an unchanged window compare equal as
    // strings.
    return testsupport::run_output("import", {"-window", window, "rgb:-"});
}

}  // namespace

std::string x_wait_window(const std::string& title, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string id = search(title);
        if (!id.empty() || std::chrono::steady_clock::now() > end) return id;
        std::this_thread::sleep_for(POLL);
    }
}

bool x_window_gone(const std::string& title, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (search(title).empty()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(POLL);
    }
}

void x_keys(const std::string& window, std::initializer_list<std::string> keys) {
    // The keys below are sent without a window id and go to whichever window has the keyboard, so
    // the focus must be set first; --sync waits for it to arrive.
    focus(window);
    for (const std::string& key : keys) {
        testsupport::run_output("xdotool", {"key", key});
        std::this_thread::sleep_for(KEY_PAUSE);
    }
}

void x_type(const std::string& window, const std::string& text) {
    focus(window);
    testsupport::run_output("xdotool", {"type", "--delay", "20", text});
    std::this_thread::sleep_for(KEY_PAUSE);
}

bool x_key_until_changed(const std::string& window, const std::string& key, std::chrono::milliseconds limit) {
    // Taken before the key is pressed; a later picture could already show the change, and the wait
    // would then run to its limit.
    const std::string before = picture(window);
    x_keys(window, {key});
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (picture(window) != before) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(POLL);
    }
}

namespace {

std::vector<std::string> trace_lines(const std::string& path) {
    std::vector<std::string> lines;
    if (!testsupport::file_exists(path)) return lines;
    const std::string text = testsupport::read_file(path);
    std::size_t start = 0;
    // A line counts once its line break is written: "a\nb" gives just "a", and the unfinished "b"
    // is left for the next poll.
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string label_of(const std::string& line) {
    // The label is the last field, so the last tab marks its start; a line without a tab is
    // returned whole.
    const std::size_t tab = line.rfind('\t');
    return tab == std::string::npos ? line : line.substr(tab + 1);
}

}  // namespace

bool FocusTrace::keys_to(const std::string& window, std::initializer_list<std::string> keys, const std::string& label,
                         std::chrono::milliseconds limit) const {
    // Counted before the keys are sent, so a record already naming the label cannot satisfy the
    // wait; at least one new line must follow.
    const std::size_t before = trace_lines(path_).size();
    x_keys(window, keys);
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::vector<std::string> lines = trace_lines(path_);
        if (lines.size() > before && label_of(lines.back()) == label) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(POLL);
    }
}

bool FocusTrace::at(const std::string& label, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::vector<std::string> lines = trace_lines(path_);
        if (!lines.empty() && label_of(lines.back()) == label) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(POLL);
    }
}

std::string FocusTrace::last() const {
    const std::vector<std::string> lines = trace_lines(path_);
    if (lines.empty()) return "(nothing recorded)";
    // The last few, oldest first: where the keyboard came from tells what went wrong.
    std::string out;
    // With six lines the loop starts at index 2 and shows four; with four or fewer it starts at 0.
    // The test keeps the unsigned subtraction from wrapping.
    for (std::size_t i = lines.size() > 4 ? lines.size() - 4 : 0; i < lines.size(); ++i)
        out += (out.empty() ? "" : " | ") + lines[i];
    return out;
}

bool x_screenshot(const std::string& window, const std::string& png_path) {
    int status = -1;
    testsupport::run_output("import", {"-window", window, png_path}, &status);
    return status == 0 && testsupport::file_exists(png_path);
}

}  // namespace peers
