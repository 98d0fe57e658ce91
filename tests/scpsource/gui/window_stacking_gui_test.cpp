// The panel's windows under a real window manager (openbox on the virtual display): the window the
// user clicks comes to the front, the main window included, while a modal box stays above every
// window of the panel and above the window it holds up, whatever raises another; the script editor
// is laid out and sized right in the window manager's frame.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "gui_main.h"
#include "peers/x_driver.h"
#include "window_manager_view.h"
#include "scpsource/gui/editor/open_script_editor.h"
#include "scpsource/gui/editor/script_edit_ctrl.h"
#include "scpsource/gui/editor/script_editor_frame.h"
#include "scpsource/gui/main_window.h"
#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/task_manager.h"
#include "scpsource/gui/task_wizard.h"
#include "support/temp_dir.h"

namespace {

void click_at(const wxPoint& at) {
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    guitest::settle();
    sim.MouseClick();
    guitest::settle();
}

void click(wxWindow* window, int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

// Steps to take while the code that asked for them waits in a modal window: each runs from a timer
// of the event loop that is running then.
class Steps {
public:
    void soon(std::function<void()> step) {
        wxTimer& timer = timers_.emplace_back();
        timer.Bind(wxEVT_TIMER, [step](wxTimerEvent&) { step(); });
        timer.StartOnce(50);
    }

private:
    std::list<wxTimer> timers_;
};

// The X window of the one titled `title`, waited for while the program goes on handling its events (a file chooser
// comes on the screen only then); empty when none came.
std::string wait_window(const std::string& title) {
    std::string id;
    guitest::wait_for([&] { return !(id = peers::x_wait_window(title, std::chrono::milliseconds(0))).empty(); });
    return id;
}

template <typename T>
T* shown_window() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* found = dynamic_cast<T*>(w); found != nullptr && found->IsShown()) return found;
    return nullptr;
}

// Returns once the window manager has handled what it was asked before: the main window is moved by a
// pixel (the window manager takes requests in order) and the move is waited for.
void window_manager_caught_up(ControlPanelDialog* panel) {
    const wxPoint before = panel->GetScreenPosition();
    panel->Move(before + wxPoint(0, 1));
    EXPECT_TRUE(guitest::wait_for([&] { return panel->GetScreenPosition() != before; }, 30));
}

// A data folder of the test's own for the Task Manager's store, and the main window the Task Manager opens from.
class PanelModalStacking : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARVO_DATA_DIR", dir.path().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);  // the file chooser's settings (no desktop session here)
        ASSERT_TRUE(wm.ok()) << wm.error();
        panel = new ControlPanelDialog(nullptr, nullptr);
        panel->Move(800, 0);
        panel->Show();
        guitest::wait_shown(panel);
    }
    void TearDown() override {
        panel->Destroy();
        guitest::settle();
        unsetenv("GSETTINGS_BACKEND");
        unsetenv("TARVO_DATA_DIR");
    }
    // Whether the windows titled `titles` are stacked in this order, the last on top.
    bool stacked(std::initializer_list<std::string> titles) const {
        const std::vector<std::string> s = view.stack();
        auto at = s.begin();
        for (const std::string& title : titles) {
            at = std::find(at, s.end(), title);
            if (at == s.end()) return false;
        }
        return true;
    }
    std::string stack_text() const {
        std::string out;
        for (const std::string& title : view.stack()) out += "[" + title + "] ";
        return out;
    }

    testsupport::TempDir dir;
    guitest::WindowManager wm;
    guitest::WindowManagerView view;
    ControlPanelDialog* panel = nullptr;
    Steps steps;
    const std::string manager = "Tarvo Task Manager";
    const std::string wizard = "Mervask Scheduler Wizard";
};

}  // namespace

TEST(PanelStacking, TheClickedWindowComesToTheFront) {
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << wm.error();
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
    // The clicks go where the window manager has put the windows: the main window's left part in sight, the
    // other window to its right (under load the window manager may place them after they are shown).
    guitest::wait_shown(panel);
    guitest::wait_shown(other);
    panel->Move(0, 0);
    other->Move(300, 100);
    ASSERT_TRUE(guitest::wait_for(
        [&] { return panel->GetScreenPosition().x < 100 && other->GetScreenPosition().x >= 200; }, 30));

    click_at(panel->GetScreenPosition() + wxPoint(30, panel->GetClientSize().GetHeight() / 2));
    EXPECT_TRUE(guitest::wait_for([&] { return view.above(main_title, other_title); }, 30));
    click_at(other->GetScreenPosition() + wxPoint(other->GetClientSize().GetWidth() - 40, 200));
    EXPECT_TRUE(guitest::wait_for([&] { return view.above(other_title, main_title); }, 30));
    guitest::screenshot("panel_stacking");

    other->Destroy();
    panel->Destroy();
    guitest::settle();
}

namespace {

// Opens the script editor from a shown main window and waits until the window manager has framed it.
panelgui::ScriptEditorFrame* open_editor(ControlPanelDialog* panel, const std::string& script) {
    panelgui::ScriptEditorFrame* editor = panelgui::open_script_editor(panel, script);
    guitest::wait_shown(editor);
    return editor;
}

}  // namespace

// The first layout of the editor, done before the window manager has told the window how large its
// frame is, gives no part of the window a size below nothing (GTK complains about that: the test's
// main fails the test on it).
TEST(PanelStacking, TheEditorOpensFramedWithoutComplaints) {
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << wm.error();
    testsupport::TempDir dir;
    auto* panel = new ControlPanelDialog(nullptr, nullptr);
    panel->Show();
    panelgui::ScriptEditorFrame* editor = open_editor(panel, dir / "a.fscr");
    ASSERT_TRUE(editor->IsShownOnScreen());
    EXPECT_GT(editor->editor()->GetClientSize().GetHeight(), 0);
    guitest::screenshot("script_editor_framed");
    editor->Destroy();
    panel->Destroy();
    guitest::settle();
}

// Framed by the window manager, the editor opens again at the size it was closed with, every time.
TEST(PanelStacking, TheEditorReopensAtTheSizeItWasClosedWith) {
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << wm.error();
    testsupport::TempDir dir;
    auto* panel = new ControlPanelDialog(nullptr, nullptr);
    panel->Show();
    wxSize closed;
    for (int session = 0; session < 3; ++session) {
        panelgui::ScriptEditorFrame* editor = open_editor(panel, dir / "a.fscr");
        if (session == 0) {
            const wxSize chosen = editor->GetSize() + wxSize(40, -30);  // as the user makes it
            editor->SetSize(chosen);
            ASSERT_TRUE(guitest::wait_for([&] { return editor->GetSize() == chosen; }, 30));
        } else {
            EXPECT_EQ(editor->GetSize(), closed) << "session " << session;
        }
        closed = editor->GetSize();
        EXPECT_TRUE(panelgui::close_script_editor(panel));
        ASSERT_TRUE(guitest::wait_for([panel] { return panel->editorFrame == nullptr; }, 30));
    }
    panel->Destroy();
    guitest::settle();
}

// A size the editor was given to fit a small screen is not one its user chose: after a session on a
// small screen (1024x768 at twice the usual scale: 512x384) no size is kept, and the editor opens on
// a large screen at its own size, with all its tools in sight.
TEST(PanelStacking, TheEditorForgetsTheSizeItWasCutToOnASmallScreen) {
    testsupport::TempDir dir;
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << wm.error();
    auto* panel = new ControlPanelDialog(nullptr, nullptr);
    panel->Show();
    if (std::getenv("TARVO_TEST_SCREEN") != nullptr) {  // the session on the small screen
        panelgui::ScriptEditorFrame* editor = open_editor(panel, dir / "a.fscr");
        EXPECT_LT(editor->GetSize().GetWidth(), 960) << "the editor fits the small screen";
        EXPECT_TRUE(panelgui::close_script_editor(panel));
        ASSERT_TRUE(guitest::wait_for([panel] { return panel->editorFrame == nullptr; }, 30));
        panel->Destroy();
        guitest::settle();
        return;
    }
    const char* own = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = own != nullptr ? own : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    guitest::run_alone("PanelStacking.TheEditorForgetsTheSizeItWasCutToOnASmallScreen",
                       {{"TARVO_TEST_SCREEN", "1024x768"}, {"GDK_SCALE", "2"}, {"TARVO_TEST_CONFIG", dir.path()}});
    const std::string kept = testsupport::read_file(dir / "tarvoschedscp.conf");
    EXPECT_NE(kept.find("[ScriptEditor]"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Width"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Height"), std::string::npos) << kept;
    panelgui::ScriptEditorFrame* editor = open_editor(panel, dir / "a.fscr");
    EXPECT_GT(editor->GetClientSize().GetHeight(), 384);
    wxToolBar* tools = editor->GetToolBar();
    EXPECT_LE(tools->GetBestSize().GetWidth(), tools->GetClientSize().GetWidth()) << "tools behind the arrow";
    editor->Destroy();
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    panel->Destroy();
    guitest::settle();
}

// The editor's question about unsaved changes holds up every window of the panel: switching to the
// main window while it is open (a click on the main window raises it, as Alt+Tab does) brings the
// main window over the editor but leaves the question above both.
TEST(PanelStacking, TheEditorsQuestionStaysAboveTheMainWindow) {
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << wm.error();
    guitest::WindowManagerView view;
    testsupport::TempDir dir;
    auto* panel = new ControlPanelDialog(nullptr, nullptr);
    panel->Show();
    guitest::wait_shown(panel);
    panelgui::ScriptEditorFrame* editor = open_editor(panel, dir / "a.fscr");
    // The main window's left part stays in sight, where the click goes.
    panel->Move(0, 0);
    editor->Move(300, 100);
    ASSERT_TRUE(guitest::wait_for(
        [&] { return panel->GetScreenPosition().x < 100 && editor->GetScreenPosition().x >= 200; }, 30));
    editor->editor()->AddText("ftpconnect\n");
    const std::string main_title = panelgui::std_text(panel->GetTitle());
    const std::string editor_title = panelgui::std_text(editor->GetTitle());
    const std::string question = "Unsaved changes";
    // The box is modal: what happens while it is up happens in its own loop, started by a timer.
    bool checked = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const std::string box = peers::x_wait_window(question);
        if (!box.empty() && guitest::wait_for([&] { return view.above(question, editor_title); }, 30)) {
            click_at(panel->GetScreenPosition() + wxPoint(30, panel->GetClientSize().GetHeight() / 2));
            // Waited for together: the stacking may be read while the window manager is still restacking.
            EXPECT_TRUE(guitest::wait_for(
                [&] { return view.above(main_title, editor_title) && view.above(question, main_title); }, 30))
                << "main window over the editor: " << view.above(main_title, editor_title)
                << ", question over the main window: " << view.above(question, main_title);
            guitest::screenshot("editor_question_over_the_main_window");
            checked = true;
        }
        peers::x_keys(box, {"Escape"});  // Cancel: the editor stays open
    });
    timer.StartOnce(100);
    EXPECT_FALSE(panelgui::close_script_editor(panel));
    EXPECT_TRUE(checked) << "the question did not come up over the editor";
    ASSERT_EQ(panel->editorFrame, editor);
    editor->Destroy();
    panel->Destroy();
    guitest::settle();
}

// A box over the task wizard stays above it, and the wizard above the Task Manager, when the Task Manager's title
// bar is clicked; after "No" the wizard is still in sight over the Task Manager.
TEST_F(PanelModalStacking, TheWizardsBoxStaysAboveWhenTheTaskManagerIsClicked) {
    const std::string box = "Discard task entries";
    steps.soon([&] {  // in the Task Manager
        auto* tm = shown_window<TaskManagerDialog>();
        ASSERT_NE(tm, nullptr);
        tm->Move(0, 0);
        guitest::wait_shown(tm);
        steps.soon([&] {  // in the wizard
            auto* w = shown_window<TaskWizard>();
            ASSERT_NE(w, nullptr);
            guitest::wait_shown(w);
            const wxString name = w->schedulePage->taskName->GetValue();
            w->schedulePage->taskName->ChangeValue("entered");
            steps.soon([&] {  // in the box that asks about the entries
                const std::string id = wait_window(box);
                EXPECT_FALSE(id.empty()) << stack_text();
                EXPECT_TRUE(guitest::wait_for([&] { return stacked({manager, wizard, box}); }, 30)) << stack_text();
                // The Task Manager's title bar: above its client area, left of the title's middle.
                const wxPoint client = tm->ClientToScreen(wxPoint(0, 0));
                const int top = tm->GetScreenPosition().y;
                click_at(wxPoint(client.x + 60, top < client.y ? (top + client.y) / 2 : client.y - 10));
                window_manager_caught_up(panel);
                EXPECT_TRUE(guitest::wait_for([&] { return stacked({manager, wizard, box}); }, 30)) << stack_text();
                guitest::screenshot("wizard_box_over_the_task_manager");
                peers::x_keys(id, {"Escape"});  // as No: the wizard stays open
            });
            click(w, wxID_CANCEL);
            EXPECT_TRUE(guitest::wait_for([&] { return stacked({manager, wizard}); }, 30)) << stack_text();
            w->schedulePage->taskName->ChangeValue(name);  // nothing entered: Cancel asks nothing
            click(w, wxID_CANCEL);
        });
        click(tm, 10005);  // Add task (Scheduled)
        click(tm, wxID_CANCEL);
    });
    gui_setup_tasks(panel, nullptr);
    EXPECT_TRUE(peers::x_window_gone(manager));
}

// A file chooser of the wizard stays above it, and the wizard above the Task Manager, when the user switches
// windows with Alt+Tab or the Task Manager is brought forward as a taskbar does.
TEST_F(PanelModalStacking, TheWizardsChooserStaysAboveWhateverIsBroughtForward) {
    const std::string chooser = "Select the Tarvo FTP script to run";
    steps.soon([&] {  // in the Task Manager
        auto* tm = shown_window<TaskManagerDialog>();
        ASSERT_NE(tm, nullptr);
        guitest::wait_shown(tm);
        steps.soon([&] {  // in the wizard
            auto* w = shown_window<TaskWizard>();
            ASSERT_NE(w, nullptr);
            guitest::wait_shown(w);
            w->ShowPage(w->typePage);  // Next
            steps.soon([&] {  // in the chooser
                const std::string id = wait_window(chooser);
                EXPECT_FALSE(id.empty()) << stack_text();
                EXPECT_TRUE(guitest::wait_for([&] { return stacked({manager, wizard, chooser}); }, 30))
                    << stack_text();
                wxUIActionSimulator sim;
                sim.Char(WXK_TAB, wxMOD_ALT);
                window_manager_caught_up(panel);
                EXPECT_TRUE(guitest::wait_for([&] { return stacked({manager, wizard, chooser}); }, 30))
                    << "after Alt+Tab: " << stack_text();
                testsupport::run_output("xdotool", {"windowactivate", wait_window(manager)});
                window_manager_caught_up(panel);
                EXPECT_TRUE(guitest::wait_for([&] { return stacked({manager, wizard, chooser}); }, 30))
                    << "after the Task Manager was activated: " << stack_text();
                guitest::screenshot("chooser_over_the_wizard");
                peers::x_keys(id, {"Escape"});
            });
            click(w->typePage, 10078);  // Browse for the script
            click(w, wxID_CANCEL);
        });
        click(tm, 10005);  // Add task (Scheduled)
        click(tm, wxID_CANCEL);
    });
    gui_setup_tasks(panel, nullptr);
    EXPECT_TRUE(peers::x_window_gone(manager));
}
