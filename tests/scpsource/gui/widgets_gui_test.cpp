// The time picker, the clear-on-click field and the small dialogs under real key presses and
// mouse clicks (XTest) on the tests' virtual display.
#include <glib-object.h>
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "gui_main.h"
#include "scpsource/gui/clear_on_click.h"
#include "scpsource/gui/env_var_dialog.h"
#include "scpsource/gui/time_picker.h"
#include "scpsource/gui/wizard/rule_dialog.h"

namespace {

// A frame holding the windows of one test; the pointer rests on the window that gets the keys
// (without a window manager, X gives the keyboard to the window under the pointer).
class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "widgets", wxPoint(0, 0), wxSize(400, 200));
        sizer = new wxBoxSizer(wxVERTICAL);
        frame->SetSizer(sizer);
    }
    void TearDown() override {
        frame->Destroy();
        guitest::settle();
    }
    void show() {
        frame->Layout();
        frame->Show();
        guitest::settle();
    }
    void point_at(wxWindow* w) {
        sim.MouseMove(w->GetScreenPosition() + wxPoint(w->GetSize().GetWidth() / 2, w->GetSize().GetHeight() / 2));
        guitest::settle();
    }
    // A key as the toolkit delivers it to a window: key-down, then, unless that was handled, the
    // character.
    static void press(wxWindow* w, int code) {
        wxKeyEvent down(wxEVT_KEY_DOWN);
        down.m_keyCode = code;
        down.m_uniChar = code < WXK_START ? static_cast<wxChar>(code) : static_cast<wxChar>(WXK_NONE);
        down.SetEventObject(w);
        if (w->GetEventHandler()->ProcessEvent(down)) return;
        wxKeyEvent character(down);
        character.SetEventType(wxEVT_CHAR);
        w->GetEventHandler()->ProcessEvent(character);
    }
    wxFrame* frame = nullptr;
    wxBoxSizer* sizer = nullptr;
    wxUIActionSimulator sim;
};

}  // namespace

TEST_F(Frame, TimePickerEditsOneFieldByKeys) {
    auto* picker = new vlwxTimePickerCtrl(frame, wxID_ANY, "01:05:00 AM");
    sizer->Add(picker, 0, wxALL, 10);
    int notices = 0;
    picker->Bind(vlwxEVT_TIME_CHANGE, [&notices](wxCommandEvent&) { ++notices; });
    show();
    picker->text->SetSelection(3, 5);
    auto key = [picker](int code) { press(picker->text, code); };
    key('9');
    EXPECT_EQ(picker->text->GetValue(), "01:59:00 AM");
    key('9');
    EXPECT_EQ(picker->text->GetValue(), "01:09:00 AM");  // 99 is out of range
    key(WXK_UP);
    EXPECT_EQ(picker->text->GetValue(), "01:10:00 AM");
    key('x');
    EXPECT_EQ(picker->text->GetValue(), "01:10:00 AM");  // no other character changes the text
    key(WXK_TAB);
    key(WXK_TAB);  // to AM/PM
    key('p');
    EXPECT_EQ(picker->text->GetValue(), "01:10:00 PM");
    key(WXK_LEFT);
    key(WXK_LEFT);
    key(WXK_LEFT);  // back in the hour field, and no further
    key(WXK_DOWN);
    key(WXK_DOWN);
    EXPECT_EQ(picker->text->GetValue(), "12:10:00 PM");  // 01, 00, 12: the suffix stays
    EXPECT_GE(notices, 8);
    guitest::screenshot("time_picker");

    // The spin button steps the field under the caret.
    picker->text->SetSelection(6, 8);
    wxSpinEvent up(wxEVT_SPIN_UP, picker->spin->GetId());
    up.SetEventObject(picker->spin);
    picker->spin->GetEventHandler()->ProcessEvent(up);
    EXPECT_EQ(picker->text->GetValue(), "12:10:01 PM");

    picker->Enable(false);
    EXPECT_FALSE(picker->text->IsEnabled());
    EXPECT_FALSE(picker->spin->IsEnabled());
    picker->Show(false);
    EXPECT_FALSE(picker->text->IsShown());
    EXPECT_FALSE(picker->spin->IsShown());
}

// The same rules under real key presses (XTest): the toolkit's own text editing must never get a
// key first, so Backspace, Delete, Cut and typed characters change nothing but the field steps.
TEST_F(Frame, TimePickerUnderRealKeyPresses) {
    auto* picker = new vlwxTimePickerCtrl(frame, wxID_ANY, "04:37:02 AM");
    sizer->Add(picker, 0, wxALL, 10);
    show();
    point_at(picker->text);
    picker->text->SetFocus();
    guitest::settle();
    auto keys = [this](std::initializer_list<int> codes, int modifiers = wxMOD_NONE) {
        for (int code : codes) sim.Char(code, modifiers);
        guitest::settle();
    };
    struct Case {
        long from, to;  // the selection before the keys
        std::initializer_list<int> codes;
        int modifiers;
        const char* text;
        long caret;  // the selection's start afterwards
    };
    const Case cases[] = {
        {0, 11, {'1', '1'}, wxMOD_NONE, "11:37:02 AM", 0},  // GTK selects all on focus: the hour
        {0, 2, {WXK_BACK, WXK_DELETE}, wxMOD_NONE, "11:37:02 AM", 0},
        {4, 4, {WXK_BACK, WXK_DELETE, 'x', ' ', ':'}, wxMOD_NONE, "11:37:02 AM", 3},
        {3, 5, {'x'}, wxMOD_CONTROL, "11:37:02 AM", 3},  // cut
        {3, 5, {WXK_RIGHT, WXK_RIGHT, WXK_RIGHT, 'p'}, wxMOD_NONE, "11:37:02 PM", 9},
        {9, 11, {WXK_BACK}, wxMOD_NONE, "11:37:02 PM", 9},
        {6, 8, {'5', WXK_UP}, wxMOD_NONE, "11:37:26 PM", 6},
    };
    for (const Case& c : cases) {
        picker->text->SetSelection(c.from, c.to);
        keys(c.codes, c.modifiers);
        long from = -1;
        long to = -1;
        picker->text->GetSelection(&from, &to);
        EXPECT_EQ(picker->text->GetValue().ToStdString(), c.text) << "keys from " << c.from;
        EXPECT_EQ(from, c.caret) << c.text;
    }
}

TEST_F(Frame, ClearOnClickEmptiesASuggestionOnce) {
    auto* suggested = new ClearOnClickTextCtrl(frame, wxID_ANY, "MyScript");
    auto* right = new ClearOnClickTextCtrl(frame, wxID_ANY, "MyScriptLog.txt");
    auto* real = new ClearOnClickTextCtrl(frame, wxID_ANY);
    real->SetRealValue("nightly upload");
    for (wxWindow* w : {static_cast<wxWindow*>(suggested), static_cast<wxWindow*>(right), static_cast<wxWindow*>(real)})
        sizer->Add(w, 0, wxEXPAND | wxALL, 5);
    show();

    point_at(suggested);
    suggested->SetFocus();  // focus alone does not clear
    guitest::settle();
    EXPECT_EQ(suggested->GetValue(), "MyScript");
    sim.MouseClick();
    guitest::settle();
    EXPECT_EQ(suggested->GetValue(), "");
    sim.Text("mine");
    guitest::settle();
    EXPECT_EQ(suggested->GetValue(), "mine");
    sim.MouseClick();
    guitest::settle();
    EXPECT_EQ(suggested->GetValue(), "mine");  // later clicks keep what was typed

    point_at(right);
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    guitest::settle();
    sim.Char(WXK_ESCAPE);  // the text's own context menu
    guitest::settle();
    EXPECT_EQ(right->GetValue(), "");

    point_at(real);
    sim.MouseClick();
    guitest::settle();
    EXPECT_EQ(real->GetValue(), "nightly upload");  // an existing task's name is kept
}

// The whole time shows after the keyboard has passed through the field (real keys): GTK scrolled
// the field to keep the caret at its end in view and left the leading digit hidden.
TEST_F(Frame, TimePickerShowsTheWholeTimeAfterTheKeyboardPassedThrough) {
    auto* before = new wxTextCtrl(frame, wxID_ANY);
    auto* picker = new vlwxTimePickerCtrl(frame, wxID_ANY, "10:45:00 PM");
    auto* after = new wxTextCtrl(frame, wxID_ANY);
    for (wxWindow* w : {static_cast<wxWindow*>(before), static_cast<wxWindow*>(picker), static_cast<wxWindow*>(after)})
        sizer->Add(w, 0, wxALL, 5);
    show();
    point_at(picker->text);
    before->SetFocus();
    ASSERT_TRUE(guitest::wait_for([before] { return wxWindow::FindFocus() == before; }));
    // Into the hour, on through the fields (and the spin button), out to `after`.
    bool picked = false;
    for (int i = 0; i < 10 && wxWindow::FindFocus() != after; ++i) {
        sim.Char(WXK_TAB);
        guitest::settle();
        picked = picked || wxWindow::FindFocus() == picker->text;
    }
    ASSERT_TRUE(picked);
    ASSERT_EQ(wxWindow::FindFocus(), after);
    gint offset = -1;
    g_object_get(G_OBJECT(picker->text->GetHandle()), "scroll-offset", &offset, nullptr);
    EXPECT_EQ(offset, 0);  // the text starts at the field's left edge
    guitest::screenshot("time_picker_after_focus");
}

// The spin button's "-" can always be pressed, also at midnight and after a "+" (real clicks).
TEST_F(Frame, TimePickerSpinButtonsBothWork) {
    auto* picker = new vlwxTimePickerCtrl(frame, wxID_ANY, "12:00:00 AM");
    sizer->Add(picker, 0, wxALL, 10);
    show();
    picker->text->SetSelection(0, 2);  // the hour
    const wxRect spin = picker->spin->GetScreenRect();
    // GTK draws the spin button's "-" on the left half and "+" on the right half.
    auto press = [&](bool up) {
        sim.MouseMove(spin.GetLeft() + spin.GetWidth() * (up ? 3 : 1) / 4, spin.GetTop() + spin.GetHeight() / 2);
        guitest::settle();
        sim.MouseClick();
        guitest::settle();
    };
    press(false);
    EXPECT_EQ(picker->text->GetValue(), "11:00:00 AM");
    press(true);
    EXPECT_EQ(picker->text->GetValue(), "12:00:00 AM");
    press(false);
    EXPECT_EQ(picker->text->GetValue(), "11:00:00 AM");
    picker->text->SetFocus();
    picker->text->SetSelection(3, 5);  // the minute
    press(true);
    EXPECT_EQ(picker->text->GetValue(), "11:01:00 AM");
    guitest::screenshot("time_picker_spin");
}

// The small dialogs end with OK when Return is pressed in their name field (real keys).
TEST(SmallDialogs, ReturnInTheNameFieldIsOK) {
    auto* variable = new AddEnvVarDialog(nullptr);
    auto* rule = new RuleItemDialog(nullptr, {"Add_Sync_Source_Include", "Add Source file or folder name to Include",
                                              "Include source file or folder", "Include source file or folder."});
    struct Case {
        wxDialog* dialog;
        wxTextCtrl* field;
        std::function<std::string()> entered;
    };
    for (const Case& c : {Case{variable, variable->nameCtrl, [variable] { return variable->name; }},
                          Case{rule, rule->nameField, [rule] { return rule->ruleName; }}}) {
        c.dialog->CallAfter([&c] {
            guitest::wait_for([&c] { return c.dialog->IsShownOnScreen(); });
            wxUIActionSimulator sim;
            sim.MouseMove(c.field->GetScreenPosition() + wxPoint(5, 5));  // X gives the keys to the window under it
            c.field->SetFocus();
            guitest::wait_for([&c] { return wxWindow::FindFocus() == c.field; });
            sim.Text("NIGHTLY");
            sim.Char(WXK_RETURN);
            // Without OK the dialog would stay: it is ended here, as Cancel, once the keys are handled.
            if (!guitest::wait_for([&c] { return !c.dialog->IsModal(); }, 20)) c.dialog->EndModal(wxID_CANCEL);
        });
        EXPECT_EQ(c.dialog->ShowModal(), wxID_OK) << c.dialog->GetName();
        EXPECT_EQ(c.entered(), "NIGHTLY") << c.dialog->GetName();
        c.dialog->Destroy();
    }
    guitest::settle();
}
