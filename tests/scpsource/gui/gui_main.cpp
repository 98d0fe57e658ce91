/*
 * Runs the GUI tests in one process on a virtual X display and supplies the helpers they drive
 * windows with. The entry point prepares display, environment and log and assertion handlers
 * before it starts the toolkit, then runs the tests and tears down in reverse. It starts no event
 * loop of its own, so the helpers handle events by yielding: the waiting ones poll a condition
 * between yields and settle afterwards. Tests that need other start-up settings run in a second
 * copy of this same program, since the toolkit is set up once per process.
 */
#include "gui_main.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "peers/xvfb_display.h"
#include "scpsource/gui/modal_windows.h"

namespace {

// Made at the start of main and reset only after the toolkit is cleaned up, because the toolkit's
// connection depends on it; screenshot() uses it in between.
std::unique_ptr<peers::XvfbDisplay> display;
// The user's own settings of the windows (their sizes) live here while the tests run.
std::unique_ptr<testsupport::TempDir> config;

void on_assert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

// GLib's and GTK's warnings and criticals (a widget used after it is gone, a size that GTK cannot
// give) fail the test that is running when they come; their other messages are written as usual.
GLogWriterOutput on_toolkit_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    // The level is a set of bits, so a warning that carries further flags is still caught.
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0)
        return g_log_writer_default(level, fields, count, data);
    std::string domain, message;
    for (gsize i = 0; i < count; ++i) {
        if (fields[i].value == nullptr) continue;
        const auto* text = static_cast<const char*>(fields[i].value);
        // GLib marks a zero-terminated string with a negative length; otherwise the length counts
        // the bytes, and no terminator may follow them.
        const std::string value = fields[i].length < 0 ? std::string(text) : std::string(text, fields[i].length);
        const std::string key = fields[i].key;
        if (key == "GLIB_DOMAIN") domain = value;
        if (key == "MESSAGE") message = value;
    }
    ADD_FAILURE() << "the toolkit said: " << domain << ": " << message;
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

namespace guitest {

void settle() {
    // Handling one event can queue others, or need an answer from the X server, so five rounds
    // with 20 ms pauses give these time, at least 100 ms in all. Yield(true) returns quietly when
    // a yield is already running, where a plain one would raise an assertion.
    for (int i = 0; i < 5; ++i) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string toolkit_complaints(const std::string& output) {
    std::string found;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        if (line.find("-WARNING **") != std::string::npos || line.find("-CRITICAL **") != std::string::npos)
            found += line + "\n";
        // A last line without a newline ends the loop too: for "a\nb" start goes 0, 2, then 4,
        // which is past the size of 3.
        start = end + 1;
    }
    return found;
}

bool wait_for(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition comes before the deadline, so one that already holds succeeds even with 0
    // seconds. The deadline is looked at only between rounds and cannot interrupt a slow condition
    // or event handler.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    settle();
    return true;
}

void wait_shown(wxWindow* w) {
    wait_for([w] { return w->IsShownOnScreen(); });
    // The size counts as final once it is unchanged after a settle. With 400x300 and then 420x300,
    // the first round stores 400, the second stores 420, and the loop ends; a size that keeps
    // changing stops it after 20 rounds.
    wxSize last;
    for (int i = 0; i < 20 && w->GetSize() != last; ++i) {
        last = w->GetSize();
        settle();
    }
}

bool press_finish(wxWizard* wizard) {
    EXPECT_NE(wizard->GetCurrentPage(), nullptr);
    EXPECT_EQ(wizard->GetCurrentPage() ? wizard->GetCurrentPage()->GetNext() : nullptr, nullptr) << "not the last page";
    wxWindow* button = wizard->FindWindow(wxID_FORWARD);
    if (button == nullptr) return false;
    // The event goes straight to the button's handler and is processed before the call returns, so
    // the page can be checked right after. It names the button as its source, as a real click
    // does.
    wxCommandEvent click(wxEVT_BUTTON, wxID_FORWARD);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    return wizard->GetCurrentPage() == nullptr;
}

bool back_enabled(wxWizard* wizard) {
    wxWindow* button = wizard->FindWindow(wxID_BACKWARD);
    return button != nullptr && button->IsEnabled();
}

StubOpener::StubOpener(int status) {
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    // Written under another name and moved into place, so that the opener is never seen half written.
    testsupport::write_file(dir_ / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                                   dir_ / "args.tmp" + "\"\nmv \"" + dir_ / "args.tmp" + "\" \"" +
                                                   dir_ / "args" + "\"\nexit " + std::to_string(status) + "\n");
    chmod((dir_ / "xdg-open").c_str(), 0755);
    // The old PATH stays behind the stub's folder because the script itself needs mv from it.
    setenv("PATH", (dir_.path() + ":" + savedPath_).c_str(), 1);
}

StubOpener::~StubOpener() { setenv("PATH", savedPath_.c_str(), 1); }

std::string StubOpener::wait_for_arguments() {
    // An empty result can also mean that the opener was started without arguments, as the script
    // then writes an empty file.
    if (!wait_for([this] { return testsupport::file_exists(dir_ / "args"); })) return std::string();
    return testsupport::read_file(dir_ / "args");
}

void run_alone(const std::string& name, std::initializer_list<std::pair<const char*, std::string>> set) {
    // Set in this process so that the child inherits them, and removed once it has ended, so that
    // later tests do not see them.
    for (const auto& [variable, value] : set) setenv(variable, value.c_str(), 1);
    int status = -1;
    const std::string output = testsupport::run_output({"/proc/self/exe", "--gtest_filter=" + name}, &status);
    for (const auto& [variable, value] : set) unsetenv(variable);
    EXPECT_EQ(status, 0) << output;
}

void screenshot(const std::string& name) {
    settle();
    mkdir(SCREENSHOT_DIR, 0755);
    const std::string path = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(display->screenshot(path)) << path;
}

}  // namespace guitest

int main(int argc, char** argv) {
    // Takes the test flags out of argv before the toolkit parses the rest.
    testing::InitGoogleTest(&argc, argv);
    // A screen of the size the test asks for (a small one, to see the windows fit it), else a large one.
    const char* screen = std::getenv("TARVO_TEST_SCREEN");
    display = screen != nullptr ? std::make_unique<peers::XvfbDisplay>(screen) : std::make_unique<peers::XvfbDisplay>();
    if (!display->ok()) {
        std::fprintf(stderr, "no virtual display: %s\n", display->error().c_str());
        return 1;
    }
    // These must be set before wxEntryStart, when GTK chooses its backend and connects; the x11
    // backend keeps it off a Wayland session of the desktop.
    setenv("DISPLAY", display->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // The settings of a program started by run_alone may be the caller's.
    config = std::make_unique<testsupport::TempDir>();
    const char* shared = std::getenv("TARVO_TEST_CONFIG");
    setenv("XDG_CONFIG_HOME", shared != nullptr ? shared : config->path().c_str(), 1);
    // The desktop's font for every window of the toolkit, when the test asks for one.
    if (const char* font = std::getenv("TARVO_TEST_FONT")) {
        mkdir((*config / "gtk-3.0").c_str(), 0700);
        testsupport::write_file(*config / "gtk-3.0/settings.ini",
                                std::string("[Settings]\ngtk-font-name=") + font + "\n");
    }
    g_log_set_writer_func(on_toolkit_message, nullptr, nullptr);
    wxSetAssertHandler(on_assert);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the toolkit cannot be set up on %s\n", display->display().c_str());
        return 1;
    }
    panelgui::gui_keep_modal_windows_on_top();  // as the program does
    const int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    display.reset();
    config.reset();
    return rc;
}
