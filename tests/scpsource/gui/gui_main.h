// The main of the control panel's in-process GUI tests: a virtual display of their own, the
// toolkit set up on it, toolkit assertions reported as test failures, and screenshots.
#pragma once

#include <gtest/gtest.h>

#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/wizard.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace guitest {

// Saves the screen as SCREENSHOT_DIR/name.png (after the pending events were handled).
void screenshot(const std::string& name);
// Handles pending events, a few rounds.
void settle();
// Handles events until `done` holds; false after `seconds`.
bool wait_for(const std::function<bool()>& done, int seconds = 60);
// Waits (bounded) until the window is on the screen with the size it asked for.
void wait_shown(wxWindow* w);
// The lines of a program's output in which GLib or GTK warns or complains ("Gtk-WARNING **",
// "GLib-GObject-CRITICAL **"); empty when there are none. (In this process the main fails the test
// that runs when they come.)
std::string toolkit_complaints(const std::string& output);

// Runs the test `name` ("Suite.Test") in a program of its own, with its own virtual display, and
// the environment variables `set` (the toolkit reads them when it starts: TARVO_TEST_SCREEN,
// GDK_SCALE, TARVO_TEST_FONT; TARVO_TEST_CONFIG names the folder of the user's settings, shared
// with that program); fails the calling test when that one fails.
void run_alone(const std::string& name, std::initializer_list<std::pair<const char*, std::string>> set);

// Answers the next message box (for wxTEST_DIALOG) after checking its caption: the toolkit's own
// or the program's error box. Its text is kept in *text when given, and `shown` is called while
// the box is up (to look at the windows behind it, or to learn that a box from an event came).
class MessageBoxAnswer : public wxExpectModalBase<wxMessageDialogBase, MessageBoxAnswer> {
public:
    explicit MessageBoxAnswer(const char* caption, int answer = wxID_OK, std::string* text = nullptr,
                              std::function<void()> shown = nullptr)
        : caption_(caption), answer_(answer), text_(text), shown_(std::move(shown)) {}

protected:
    int OnInvoked(wxMessageDialogBase* box) const override {
        EXPECT_EQ(box->GetTitle().utf8_string(), caption_);
        if (text_ != nullptr) *text_ = box->GetMessage().utf8_string();
        if (shown_) shown_();
        return answer_;
    }

private:
    std::string caption_;
    int answer_;
    std::string* text_;
    std::function<void()> shown_;
};

// Presses the wizard's Finish button (it must be on its last page), as the user does: true when
// the wizard ended, false when it stayed open (its checks found problems).
bool press_finish(wxWizard* wizard);
// Whether the wizard's Back button can be pressed.
bool back_enabled(wxWizard* wizard);

// An xdg-open of the test's own first on PATH (until the object goes): it writes the arguments it
// was started with into a file, one a line, and ends with `status`.
class StubOpener {
public:
    explicit StubOpener(int status = 0);
    ~StubOpener();
    StubOpener(const StubOpener&) = delete;
    StubOpener& operator=(const StubOpener&) = delete;
    // Waits (handling events) until the opener was started; its arguments, empty when it was not.
    std::string wait_for_arguments();

private:
    testsupport::TempDir dir_;
    std::string savedPath_;
};

}  // namespace guitest
