// The script edit control on the virtual display: colours, call tips and completion under typed
// keys (XTest) and Ctrl+Space.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <string>

#include "gui_main.h"
#include "scpsource/editor/colouriser.h"
#include "scpsource/gui/editor/editor_images.h"
#include "scpsource/gui/editor/script_edit_ctrl.h"

using panelgui::ScriptEditCtrl;

namespace {

class EditCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "edit", wxPoint(0, 0), wxSize(640, 400));
        ctrl = new ScriptEditCtrl(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // Lets the control fill the frame, so that the point focus() moves the pointer to lies
        // inside it.
        sizer->Add(ctrl, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Layout();
        frame->Show();
        guitest::settle();
        // Comes after the frame is shown and settled, since focus() needs the control's real
        // position on the screen.
        focus();
    }
    // Without a window manager X gives the keys to the window under the pointer; a completion
    // list that was shown may have taken them.
    void focus() {
        sim.MouseMove(ctrl->GetScreenPosition() + wxPoint(400, 300));
        frame->Raise();
        ctrl->SetFocus();
        guitest::settle();
    }
    void TearDown() override {
        frame->Destroy();
        guitest::settle();
    }
    void type(const char* text) {
        // The simulated keys arrive as X events, so the text has changed only after settle() has
        // let the control handle them.
        sim.Text(text);
        guitest::settle();
    }
    void ctrl_space() {
        // Built by hand and given straight to the control's handler, so unlike type() it depends
        // on neither the pointer nor the keyboard focus.
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = WXK_SPACE;
        key.m_controlDown = true;
        key.SetEventObject(ctrl);
        ctrl->GetEventHandler()->ProcessEvent(key);
        guitest::settle();
    }
    std::string text() const { return ctrl->GetText().utf8_string(); }

    wxFrame* frame = nullptr;
    ScriptEditCtrl* ctrl = nullptr;
    wxUIActionSimulator sim;
};

}  // namespace

TEST_F(EditCtrlTest, ColoursTheScriptLanguage) {
    // Positions in the first line: "loop" is at 0, "$item" at 5, "name" at 11, "==" at 16 and "#"
    // at 21, so 22 is already inside the comment. In the second line the opening quote is at 11,
    // after the ten letters of the command and a blank.
    ctrl->SetText("loop $item.name == 1 # note\nftpconnect \"h\";");
    // Styles the whole text at once; otherwise it would be styled only when it is painted.
    ctrl->Colourise(0, -1);
    EXPECT_EQ(ctrl->GetStyleAt(0), editor::ST_GRAMMAR);
    EXPECT_EQ(ctrl->GetStyleAt(5), editor::ST_ITEM);
    EXPECT_EQ(ctrl->GetStyleAt(11), editor::ST_ITEM_MEMBER);
    EXPECT_EQ(ctrl->GetStyleAt(16), editor::ST_OPERATOR);
    EXPECT_EQ(ctrl->GetStyleAt(22), editor::ST_COMMENT);
    EXPECT_EQ(ctrl->GetStyleAt(ctrl->PositionFromLine(1)), editor::ST_COMMAND);
    EXPECT_EQ(ctrl->GetStyleAt(ctrl->PositionFromLine(1) + 11), editor::ST_DOUBLE_QUOTED);
}

TEST_F(EditCtrlTest, CallTipAfterACommandAndItsBlankClosedBySemicolon) {
    type("ftpconnect ");
    EXPECT_TRUE(ctrl->CallTipActive());
    EXPECT_FALSE(ctrl->AutoCompActive());  // a tip shown opens no list
    guitest::screenshot("script_editor_call_tip");
    type("\"h\", 21;");
    EXPECT_FALSE(ctrl->CallTipActive());
    // "foo" is no command, so its blank opens no tip.
    type("\nfoo ");
    EXPECT_FALSE(ctrl->CallTipActive());
}

TEST_F(EditCtrlTest, CompletionWhileTypingAndOnCtrlSpace) {
    type("f");
    EXPECT_FALSE(ctrl->AutoCompActive());  // one letter is not enough
    type("t");
    ASSERT_TRUE(ctrl->AutoCompActive());
    EXPECT_EQ(ctrl->AutoCompGetCurrentText(), "ftpcompress");
    ctrl->AutoCompCancel();

    ctrl->ClearAll();
    focus();
    type("waits");
    // Closes the list that typing may have opened, so that Ctrl+Space starts without one.
    ctrl->AutoCompCancel();
    ctrl_space();
    EXPECT_EQ(text(), "waitsecs");  // the only candidate is completed in place
    // The caret stands behind the eight letters of the completed word.
    EXPECT_EQ(ctrl->GetCurrentPos(), 8);

    ctrl->ClearAll();
    // The dot alone opens the list of members, with no letter typed after it.
    type("\n$item.");
    ASSERT_TRUE(ctrl->AutoCompActive());
    EXPECT_EQ(ctrl->AutoCompGetCurrentText(), "isfolder");
    guitest::screenshot("script_editor_members");
    ctrl->AutoCompCancel();
    // An item's name without its dot opens no list, even with two letters typed.
    type("\n$it");
    EXPECT_FALSE(ctrl->AutoCompActive());
}

TEST(EditorImages, EveryNamedImageIsA16PixelPng) {
    for (const char* name : {"editor_save.png", "editor_undo.png", "editor_redo.png", "editor_find.png", "dbgr_run.png",
                             "dbgr_continue.png", "dbgr_step.png", "dbgr_restart.png", "dbgr_break.png", "cmpl_cmd.png",
                             "cmpl_kwd.png", "cmpl_cmp.png", "cmpl_flg.png", "cmpl_mbr.png"}) {
        const wxBitmap bitmap = panelgui::gui_load_png(name);
        // Fatal, because the size of an invalid bitmap must not be asked for.
        ASSERT_TRUE(bitmap.IsOk()) << name;
        EXPECT_EQ(bitmap.GetWidth(), 16) << name;
        EXPECT_EQ(bitmap.GetHeight(), 16) << name;
    }
    EXPECT_EQ(panelgui::gui_load_png("tarvoschededitor_icon").GetWidth(), 48);
    // An unknown name gives an invalid bitmap, which callers can test with IsOk().
    EXPECT_FALSE(panelgui::gui_load_png("other.png").IsOk());
}
