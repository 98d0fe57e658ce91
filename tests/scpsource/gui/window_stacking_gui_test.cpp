// The panel's windows under a real window manager (openbox on the virtual display): the window the
// user clicks comes to the front, the main window included.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui_main.h"
#include "window_manager_view.h"
#include "peers/peer_process.h"
#include "scpsource/gui/main_window.h"
#include "scpsource/gui/gui_common.h"
#include "support/temp_dir.h"

namespace {

void click_at(const wxPoint& at) {
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    guitest::settle();
    sim.MouseClick();
    guitest::settle();
}

}  // namespace

TEST(PanelStacking, TheClickedWindowComesToTheFront) {
    const std::string openbox = peers::find_program("openbox");
    ASSERT_FALSE(openbox.empty()) << "openbox is not installed (package openbox)";
    testsupport::TempDir dir;
    peers::PeerProcess wm;
    ASSERT_TRUE(wm.start({openbox, "--sm-disable"}, "/", dir / "openbox.log")) << wm.error();
    guitest::WindowManagerView view;

    auto* panel = new ControlPanelDialog(nullptr, nullptr);
    panel->Move(0, 0);
    panel->Show();
    // A window of the panel's own, as the script editor is: a frame owned by the main window.
    auto* other = new wxFrame(panel, wxID_ANY, "Another window of the panel", wxPoint(300, 100), wxSize(700, 500));
    other->Show();
    const std::string main_title = panelgui::std_text(panel->GetTitle());
    const std::string other_title = panelgui::std_text(other->GetTitle());
    // The new window opens in front; the main window's left part stays in sight.
    ASSERT_TRUE(guitest::wait_for([&] { return view.above(other_title, main_title); }, 30));

    click_at(panel->GetScreenPosition() + wxPoint(30, panel->GetClientSize().GetHeight() / 2));
    EXPECT_TRUE(guitest::wait_for([&] { return view.above(main_title, other_title); }, 30));
    click_at(other->GetScreenPosition() + wxPoint(other->GetClientSize().GetWidth() - 40, 200));
    EXPECT_TRUE(guitest::wait_for([&] { return view.above(other_title, main_title); }, 30));
    guitest::screenshot("panel_stacking");

    other->Destroy();
    panel->Destroy();
    guitest::settle();
    wm.stop();
}
