// The script editor window driven in-process: opening scripts from the control panel, saving,
// unsaved changes, search, breakpoint markers, the Debug menu and its keys. Modal boxes are
// answered by the toolkit's test hooks; outcomes are checked on the files and the widgets.
#include <dlfcn.h>
#include <glib-object.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui_main.h"
#include "scpsource/gui/debugger/execution_log_ctrl.h"
#include "scpsource/gui/debugger/script_debugger.h"
#include "scpsource/gui/debugger/watch_tree_ctrl.h"
#include "scpsource/gui/editor/about_debugger_dialog.h"
#include "scpsource/gui/editor/open_script_editor.h"
#include "scpsource/gui/editor/script_edit_ctrl.h"
#include "scpsource/gui/editor/script_editor_frame.h"
#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/main_window.h"
#include "support/temp_dir.h"

using guitest::MessageBoxAnswer;
using panelgui::ScriptEditorFrame;
using testsupport::TempDir;

namespace {

class AboutBox : public wxExpectModalBase<panelgui::AboutDebuggerDialog, AboutBox> {
protected:
    int OnInvoked(panelgui::AboutDebuggerDialog* box) const override {
        EXPECT_EQ(box->GetTitle(), "About Tarvo FTP Script Debugger");
        return wxID_OK;
    }
};

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class EditorFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel = new ControlPanelDialog(nullptr, nullptr);
        panel->Show();
        guitest::settle();
    }
    void TearDown() override {
        if (panel == nullptr) return;  // closed by the test
        if (panel->editorFrame) {
            frame()->editor()->SetSavePoint();
            panel->editorFrame->Destroy();
        }
        panel->Destroy();
        guitest::settle();
    }
    ScriptEditorFrame* frame() const { return dynamic_cast<ScriptEditorFrame*>(panel->editorFrame); }
    ScriptEditorFrame* open(const std::string& path) { return open_in(panel, path); }
    static ScriptEditorFrame* open_in(ControlPanelDialog* main, const std::string& path) {
        ScriptEditorFrame* f = panelgui::open_script_editor(main, path);
        guitest::settle();
        return f;
    }
    static std::string text_of(ScriptEditorFrame* f) {
        const wxCharBuffer raw = f->editor()->GetTextRaw();
        return std::string(raw.data(), raw.length());
    }
    static void command(ScriptEditorFrame* f, int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(f);
        f->GetEventHandler()->ProcessEvent(event);
    }
    static void search(ScriptEditorFrame* f, wxEventType type, const char* text, int flags,
                       const char* replacement = "") {
        wxFindDialogEvent event(type, wxID_ANY);
        event.SetFindString(text);
        event.SetReplaceString(replacement);
        event.SetFlags(flags);
        f->GetEventHandler()->ProcessEvent(event);
    }
    // The debugger's execution log in the window.
    static wxTextCtrl* log_view(ScriptEditorFrame* f) {
        wxWindowList pending(f->GetChildren());
        while (!pending.empty()) {
            wxWindow* w = pending.front();
            pending.pop_front();
            if (auto* log = dynamic_cast<panelgui::ExecutionLogCtrl*>(w)) return log;
            for (wxWindow* child : w->GetChildren()) pending.push_back(child);
        }
        return nullptr;
    }
    static std::string selected(ScriptEditorFrame* f) { return f->editor()->GetSelectedText().utf8_string(); }

    TempDir dir;
    ControlPanelDialog* panel = nullptr;
};

}  // namespace

TEST_F(EditorFrameTest, OneWindowIsReusedAndMadeAgainAfterClosing) {
    testsupport::write_file(dir / "a.fscr", "print \"a\";\n");
    const std::string sample =
        "# nightly upload\nftpconnect \"files.example\", 21, \"user\", ~password;\nftpgetlist local, @files;\n"
        "foreach $item in @files begin\n  if $item.size > 0 begin\n    ftpupload file, $item.name;\n  end\nend\n"
        "print \"sent \", @files.count, \" files\";\n";
    testsupport::write_file(dir / "b.fscr", sample);
    ScriptEditorFrame* first = open(dir / "a.fscr");
    EXPECT_EQ(panel->editorFrame, first);
    EXPECT_EQ(first->GetTitle().utf8_string(), dir / "a.fscr" + " - Tarvo FTP Script Development Environment");
    EXPECT_EQ(first->script_path(), dir / "a.fscr");
    EXPECT_EQ(open(dir / "b.fscr"), first);  // no second window
    EXPECT_EQ(text_of(first), sample);
    EXPECT_FALSE(first->editor()->CanUndo());  // the undo history starts with the file
    EXPECT_EQ(first->GetName(), "Tarvo_Script_Editor");
    guitest::screenshot("script_editor_opened");

    EXPECT_TRUE(panelgui::close_script_editor(panel));
    guitest::settle();
    EXPECT_EQ(panel->editorFrame, nullptr);  // the window cleared the panel's pointer
    EXPECT_NE(open(dir / "a.fscr"), nullptr);
    EXPECT_EQ(text_of(frame()), "print \"a\";\n");
}

// The editor is a window of its own beside the control panel (not kept above it, so neither hides
// the other's buttons or goes when the other is minimised), opens at a size that shows a good part
// of a script, and opens again at the size its user last gave it.
TEST_F(EditorFrameTest, AWindowOfItsOwnThatKeepsItsSize) {
    ScriptEditorFrame* f = open(dir / "a.fscr");
    EXPECT_FALSE(f->HasFlag(wxFRAME_FLOAT_ON_PARENT));
    gpointer above = nullptr;
    g_object_get(G_OBJECT(f->GetHandle()), "transient-for", &above, nullptr);
    EXPECT_EQ(above, nullptr);
    if (above != nullptr) g_object_unref(above);
    ASSERT_TRUE(guitest::wait_for([f] { return f->IsShownOnScreen(); }));
    EXPECT_GE(f->editor()->GetClientSize().GetHeight(), 20 * f->editor()->TextHeight(0));  // lines of script

    const wxSize chosen(1010, 650);
    f->SetSize(chosen);
    ASSERT_TRUE(guitest::wait_for([f, chosen] { return f->GetSize() == chosen; }));
    EXPECT_TRUE(panelgui::close_script_editor(panel));
    guitest::settle();
    ASSERT_EQ(panel->editorFrame, nullptr);
    ScriptEditorFrame* again = open(dir / "a.fscr");
    ASSERT_TRUE(guitest::wait_for([again] { return again->IsShownOnScreen(); }));
    EXPECT_EQ(again->GetSize(), chosen);
}

// The chooser of the panel's "Edit/Debug Task Script...": the folder it starts in and the label of its accept
// button, as the test hook sees it; it is cancelled.
class ScriptChooser : public wxExpectModalBase<wxFileDialog, ScriptChooser> {
public:
    ScriptChooser(std::string* folder, std::string* accept) : folder_(folder), accept_(accept) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override {
        *folder_ = dialog->GetDirectory().utf8_string();
        using WidgetForResponse = GObject* (*)(void* dialog, int response);
        const auto widget_for =
            reinterpret_cast<WidgetForResponse>(dlsym(RTLD_DEFAULT, "gtk_dialog_get_widget_for_response"));
        GObject* button = widget_for != nullptr ? widget_for(dialog->GetHandle(), -3) : nullptr;  // accept
        gchar* label = nullptr;
        if (button != nullptr) g_object_get(button, "label", &label, nullptr);
        *accept_ = label != nullptr ? label : "";
        g_free(label);
        return wxID_CANCEL;
    }

private:
    std::string* folder_;
    std::string* accept_;
};

// The panel's button asks for the script in the scripts folder, with a button that opens it (a new name may be
// typed). The toolkit's file dialog gives no path to the test hook; an empty or cancelled choice opens nothing.
// (The cancelled dialog is given no file either: GTK would go on selecting a file in a folder it is still reading
// after the dialog is gone, and complain about its vanished file list.)
TEST_F(EditorFrameTest, ThePanelsButtonAsksForTheScriptFirst) {
    ASSERT_EQ(mkdir((dir / "scripts").c_str(), 0700), 0);
    setenv("TARVO_DATA_DIR", dir.path().c_str(), 1);
    wxCommandEvent click(wxEVT_BUTTON, 10001);
    click.SetEventObject(panel);
    std::string folder, accept;
    wxTEST_DIALOG(panel->GetEventHandler()->ProcessEvent(click), ScriptChooser(&folder, &accept));
    unsetenv("TARVO_DATA_DIR");
    EXPECT_EQ(folder, dir / "scripts");
    EXPECT_EQ(accept, "_Open");
    guitest::settle();
    EXPECT_EQ(panel->editorFrame, nullptr);
    EXPECT_EQ(panelgui::open_script_editor(panel, ""), nullptr);
    EXPECT_EQ(panel->editorFrame, nullptr);
}

TEST_F(EditorFrameTest, AMissingFileStartsEmptyAndTheOldTextNeverPassesToIt) {
    testsupport::write_file(dir / "a.fscr", "print \"old\";\n");
    ScriptEditorFrame* f = open(dir / "a.fscr");
    f->editor()->AppendText("print \"more\";\n");
    wxTEST_DIALOG(f->LoadScript(dir / "new.fscr"), MessageBoxAnswer("Unsaved changes", wxID_NO));
    EXPECT_EQ(text_of(f), "");
    EXPECT_FALSE(f->editor()->IsModified());
    EXPECT_EQ(f->script_path(), dir / "new.fscr");
    EXPECT_EQ(testsupport::read_file(dir / "a.fscr"), "print \"old\";\n");  // the changes were dropped, as asked

    command(f, wxID_SAVE);  // nothing changed: nothing written
    EXPECT_FALSE(testsupport::file_exists(dir / "new.fscr"));
    EXPECT_TRUE(f->save_for_run());  // a run needs the file
    EXPECT_EQ(testsupport::read_file(dir / "new.fscr"), "");

    // A file that exists but cannot be read keeps the current script.
    mkdir((dir / "folder.fscr").c_str(), 0755);
    f->editor()->AppendText("x");
    f->editor()->SetSavePoint();
    wxTEST_DIALOG(EXPECT_FALSE(f->LoadScript(dir / "folder.fscr")), MessageBoxAnswer("Script not opened"));
    EXPECT_EQ(f->script_path(), dir / "new.fscr");
    EXPECT_EQ(text_of(f), "x");
}

TEST_F(EditorFrameTest, UnsavedChangesAreOfferedBeforeTheyAreLost) {
    testsupport::write_file(dir / "a.fscr", "print 1;\n");
    testsupport::write_file(dir / "b.fscr", "print 2;\n");
    ScriptEditorFrame* f = open(dir / "a.fscr");
    f->editor()->AppendText("print 3;\n");

    wxTEST_DIALOG(EXPECT_FALSE(f->Close()), MessageBoxAnswer("Unsaved changes", wxID_CANCEL));
    guitest::settle();
    ASSERT_EQ(panel->editorFrame, f);  // kept open
    wxTEST_DIALOG(EXPECT_FALSE(f->LoadScript(dir / "b.fscr")), MessageBoxAnswer("Unsaved changes", wxID_CANCEL));
    EXPECT_EQ(f->script_path(), dir / "a.fscr");

    wxTEST_DIALOG(EXPECT_TRUE(f->LoadScript(dir / "b.fscr")), MessageBoxAnswer("Unsaved changes", wxID_YES));
    EXPECT_EQ(testsupport::read_file(dir / "a.fscr"), "print 1;\nprint 3;\n");
    EXPECT_EQ(text_of(f), "print 2;\n");

    f->editor()->AppendText("print 4;\n");
    wxTEST_DIALOG(EXPECT_TRUE(f->Close()), MessageBoxAnswer("Unsaved changes", wxID_YES));
    guitest::settle();
    EXPECT_EQ(panel->editorFrame, nullptr);
    EXPECT_EQ(testsupport::read_file(dir / "b.fscr"), "print 2;\nprint 4;\n");
}

TEST_F(EditorFrameTest, SavingKeepsTheFilesBytesAndLineEnds) {
    const std::string original = "print \"caf\xe9\";\r\n# \x01 end\r\n";  // Latin-1, not UTF-8
    testsupport::write_file(dir / "crlf.fscr", original);
    ScriptEditorFrame* f = open(dir / "crlf.fscr");
    const ino_t before = inode_of(dir / "crlf.fscr");
    command(f, wxID_SAVE);
    EXPECT_EQ(inode_of(dir / "crlf.fscr"), before);  // unchanged: not written

    f->editor()->DocumentEnd();
    f->editor()->NewLine();
    f->editor()->AddText("print 2;");
    command(f, wxID_SAVE);
    EXPECT_EQ(testsupport::read_file(dir / "crlf.fscr"), original + "\r\nprint 2;");
    EXPECT_FALSE(f->editor()->IsModified());

    testsupport::write_file(dir / "lf.fscr", "a\nb\n");
    open(dir / "lf.fscr");
    EXPECT_EQ(f->editor()->GetEOLMode(), wxSTC_EOL_LF);
}

TEST_F(EditorFrameTest, AFailedSaveIsShownAndTheTextStaysModified) {
    mkdir((dir / "gone").c_str(), 0755);
    ScriptEditorFrame* f = open(dir / "gone/x.fscr");
    rmdir((dir / "gone").c_str());
    f->editor()->AddText("print 1;");
    wxTEST_DIALOG(command(f, wxID_SAVE), MessageBoxAnswer("Script not saved"));
    EXPECT_TRUE(f->editor()->IsModified());
    wxTEST_DIALOG(EXPECT_FALSE(f->save_for_run()), MessageBoxAnswer("Script not saved"));
}

TEST_F(EditorFrameTest, FindMovesOnReplaceAndReplaceAllChangeTheText) {
    testsupport::write_file(dir / "s.fscr", "abc x abc y ABC z abcd");
    ScriptEditorFrame* f = open(dir / "s.fscr");
    search(f, wxEVT_FIND, "abc", wxFR_DOWN);
    EXPECT_EQ(f->editor()->GetSelectionStart(), 0);
    search(f, wxEVT_FIND_NEXT, "abc", wxFR_DOWN);
    EXPECT_EQ(f->editor()->GetSelectionStart(), 6);  // moved on from the match
    search(f, wxEVT_FIND_NEXT, "abc", wxFR_DOWN);
    EXPECT_EQ(selected(f), "ABC");
    // "abcd" is no whole word: the search goes on from the start.
    search(f, wxEVT_FIND_NEXT, "abc", wxFR_DOWN | wxFR_MATCHCASE | wxFR_WHOLEWORD);
    EXPECT_EQ(f->editor()->GetSelectionStart(), 0);
    EXPECT_EQ(f->GetStatusBar()->GetStatusText(), "Search went on from the start");
    search(f, wxEVT_FIND_NEXT, "abc", wxFR_MATCHCASE);  // backward: on from the end
    EXPECT_EQ(f->editor()->GetSelectionStart(), 18);
    search(f, wxEVT_FIND_NEXT, "zzz", wxFR_DOWN);  // nowhere: the selection stays
    EXPECT_EQ(f->editor()->GetSelectionStart(), 18);
    EXPECT_EQ(f->GetStatusBar()->GetStatusText(), "\"zzz\" not found");
    f->editor()->SetSelection(12, 15);
    search(f, wxEVT_FIND_NEXT, "abc", wxFR_MATCHCASE);  // backward from the selection's start
    EXPECT_EQ(f->editor()->GetSelectionStart(), 6);

    search(f, wxEVT_FIND_REPLACE, "abc", wxFR_DOWN | wxFR_MATCHCASE, "Q");
    EXPECT_EQ(text_of(f), "abc x Q y ABC z abcd");
    EXPECT_EQ(f->editor()->GetSelectionStart(), 16);  // the next match is selected
    search(f, wxEVT_FIND_REPLACE_ALL, "abc", wxFR_DOWN, "<abc>");
    EXPECT_EQ(text_of(f), "<abc> x Q y <abc> z <abc>d");
    command(f, wxID_UNDO);  // one step
    EXPECT_EQ(text_of(f), "abc x Q y ABC z abcd");
    f->editor()->SetSavePoint();
}

TEST_F(EditorFrameTest, FindResetsTheFlagsReplaceKeepsThemAndOneDialogIsOpen) {
    ScriptEditorFrame* f = open(dir / "s.fscr");
    command(f, wxID_REPLACE);
    wxFindReplaceDialog* replace = f->find_dialog();
    ASSERT_NE(replace, nullptr);
    EXPECT_EQ(replace->GetTitle(), "Replace in Script");
    const_cast<wxFindReplaceData&>(f->find_data()).SetFlags(wxFR_MATCHCASE);
    command(f, wxID_REPLACE);
    EXPECT_EQ(f->find_data().GetFlags(), wxFR_MATCHCASE);
    command(f, wxID_FIND);
    guitest::settle();
    ASSERT_NE(f->find_dialog(), nullptr);
    EXPECT_EQ(f->find_dialog()->GetTitle(), "Find in Script");
    EXPECT_EQ(f->find_data().GetFlags(), wxFR_DOWN);
    int dialogs = 0;
    for (wxWindow* child : f->GetChildren()) dialogs += dynamic_cast<wxFindReplaceDialog*>(child) ? 1 : 0;
    EXPECT_EQ(dialogs, 1);
    guitest::screenshot("script_editor_find");
}

TEST_F(EditorFrameTest, BreakpointMarkersToggleByKeyAndMarginClick) {
    testsupport::write_file(dir / "b.fscr", "print 1;\nprint 2;\nprint 3;\n");
    ScriptEditorFrame* f = open(dir / "b.fscr");
    f->editor()->GotoLine(1);
    command(f, panelgui::ID_DEBUG_BREAKPOINT);
    EXPECT_EQ(f->breakpoint_lines(), std::vector<int>{2});
    auto margin_click = [&](int margin, int line) {
        wxStyledTextEvent click(wxEVT_STC_MARGINCLICK, f->editor()->GetId());
        click.SetMargin(margin);
        click.SetPosition(f->editor()->PositionFromLine(line));
        click.SetEventObject(f->editor());
        f->editor()->GetEventHandler()->ProcessEvent(click);
    };
    margin_click(panelgui::SYMBOL_MARGIN, 2);
    margin_click(0, 0);  // the line numbers take no clicks
    EXPECT_EQ(f->breakpoint_lines(), (std::vector<int>{2, 3}));
    command(f, panelgui::ID_DEBUG_BREAKPOINT);
    EXPECT_EQ(f->breakpoint_lines(), std::vector<int>{3});

    f->mark_error_line(1);
    f->mark_current_line(2);
    EXPECT_EQ(f->editor()->GetCurrentLine(), 1);
    EXPECT_TRUE(f->editor()->MarkerGet(1) & (1 << panelgui::MARKER_CURRENT));
    f->mark_current_line(3);
    EXPECT_FALSE(f->editor()->MarkerGet(1) & (1 << panelgui::MARKER_CURRENT));
    guitest::screenshot("script_editor_markers");
    f->clear_line_markers();
    EXPECT_EQ(f->editor()->MarkerGet(0), 0);
    EXPECT_EQ(f->editor()->MarkerGet(2), 1 << panelgui::MARKER_BREAKPOINT);  // breakpoints stay
}

// The panes' boxes have bold titles; the log and the watch view inside keep the normal type.
TEST_F(EditorFrameTest, OnlyThePaneTitlesAreBold) {
    ScriptEditorFrame* f = open(dir / "d.fscr");
    int panes = 0;
    wxWindowList pending(f->GetChildren());
    while (!pending.empty()) {
        wxWindow* w = pending.front();
        pending.pop_front();
        if (dynamic_cast<panelgui::ExecutionLogCtrl*>(w) || dynamic_cast<panelgui::WatchTreeCtrl*>(w)) {
            ++panes;
            EXPECT_NE(w->GetFont().GetWeight(), wxFONTWEIGHT_BOLD) << w->GetName();
        }
        if (auto* box = dynamic_cast<wxStaticBox*>(w); box && box->GetName() == "groupBox") {
            for (wxWindow* title : box->GetChildren()) {
                if (dynamic_cast<wxStaticText*>(title)) {
                    EXPECT_EQ(title->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
                }
            }
        }
        for (wxWindow* child : w->GetChildren()) pending.push_back(child);
    }
    EXPECT_EQ(panes, 2);
}

TEST_F(EditorFrameTest, DebugMenuFollowsTheDebugger) {
    ScriptEditorFrame* f = open(dir / "d.fscr");
    f->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    wxMenuBar* bar = f->GetMenuBar();
    for (int id : {panelgui::ID_DEBUG_RUN, panelgui::ID_DEBUG_STEP, panelgui::ID_DEBUG_RESTART,
                   panelgui::ID_DEBUG_BREAK, panelgui::ID_DEBUG_CONTINUE})
        EXPECT_EQ(bar->IsEnabled(id), f->debugger().enabled(id)) << id;
    EXPECT_FALSE(bar->IsEnabled(panelgui::ID_DEBUG_BREAK));  // nothing runs
    f->set_status_text("Paused");
    EXPECT_EQ(f->GetStatusBar()->GetStatusText(), "Paused");
}

TEST_F(EditorFrameTest, HelpAndAbout) {
    ScriptEditorFrame* f = open(dir / "h.fscr");
    // The build writes the manual; the Help command opens it (in the desktop's browser, not started here).
    const std::string page = panelgui::gui_script_manual_page();
    EXPECT_NE(page.find("ftpscript/index_frames.html"), std::string::npos);
    EXPECT_TRUE(testsupport::file_exists(page)) << page;
    // A page that is not there is named in a message.
    wxTEST_DIALOG(panelgui::gui_open_help_page(f, dir / "missing/index_frames.html"),
                  MessageBoxAnswer("Help not installed"));
    wxTEST_DIALOG(command(f, wxID_ABOUT), AboutBox());
}

// Help hands the page to the desktop's opener; when there is no browser to show it, the user is
// told so and where the page is.
TEST_F(EditorFrameTest, HelpOpensThePageOrSaysWhereItIs) {
    ScriptEditorFrame* f = open(dir / "h.fscr");
    const std::string page = panelgui::gui_script_manual_page();
    {
        guitest::StubOpener opener;
        command(f, wxID_HELP);
        EXPECT_EQ(opener.wait_for_arguments(), page + "\n");
    }
    struct Case {
        const char* why;
        bool stub;  // an opener that finds no application; else none at all
    };
    for (const Case& c : {Case{"no desktop opener", false}, Case{"no application", true}}) {
        const char* path = std::getenv("PATH");
        const std::string saved = path != nullptr ? path : "";
        if (!c.stub) setenv("PATH", dir.path().c_str(), 1);
        std::optional<guitest::StubOpener> opener;
        if (c.stub) opener.emplace(3);  // xdg-open's "no tool found"
        std::string text;
        bool shown = false;
        wxTEST_DIALOG(
            {
                command(f, wxID_HELP);
                guitest::wait_for([&shown] { return shown; });
            },
            MessageBoxAnswer("Help not opened", wxID_OK, &text, [&shown] { shown = true; }));
        opener.reset();
        setenv("PATH", saved.c_str(), 1);
        EXPECT_NE(text.find("no web browser was found"), std::string::npos) << c.why << ": " << text;
        EXPECT_NE(text.find(page), std::string::npos) << c.why << ": " << text;
    }
}

TEST(EditorKeys, BreakKeysArriveOnTheVirtualDisplay) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "keys", wxPoint(0, 0), wxSize(300, 200));
    auto* text = new wxTextCtrl(frame, wxID_ANY);
    std::vector<bool> seen;
    frame->Bind(wxEVT_CHAR_HOOK, [&seen](wxKeyEvent& e) {
        seen.push_back(panelgui::gui_is_break_key(e));
        e.Skip();
    });
    frame->Show();
    guitest::settle();
    wxUIActionSimulator sim;
    sim.MouseMove(text->GetScreenPosition() + wxPoint(10, 5));
    text->SetFocus();
    guitest::settle();
    seen.clear();
    sim.Char(WXK_PAUSE, wxMOD_CONTROL);
    sim.Char(WXK_F5, wxMOD_SHIFT);
    sim.Char('a');
    guitest::settle();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false) >= 1, true);
    frame->Destroy();
    guitest::settle();
}

// The editor window and its debugger together, as the panel opens them: F5 runs the edited script
// in this process, a breakpoint marker set in the editor holds the run at its line, the log and the
// current-line mark show where it stands, and Continue runs it to its end.
TEST_F(EditorFrameTest, RunsTheEditedScriptAndHoldsAtABreakpointMarker) {
    const std::string path = dir / "debug.fscr";
    ScriptEditorFrame* f = open(path);
    f->editor()->SetText(
        "setvar ~first, \"one\";\n"      // 1
        "setvar ~second, \"two\";\n"     // 2
        "setvar ~third, \"three\";\n");  // 3
    f->set_breakpoint_marker(2, true);
    f->editor()->AutoCompShow(0, "ftpconnect ftpdisconnect");  // as typing opens them
    f->editor()->CallTipShow(0, "ftpconnect host, port");
    command(f, panelgui::ID_DEBUG_RUN);  // saves the edited text first
    EXPECT_FALSE(f->editor()->AutoCompActive()) << "the run closes the completion list";
    EXPECT_FALSE(f->editor()->CallTipActive());
    auto wait_stopped = [f] { return guitest::wait_for([f] { return !f->debugger().running(); }); };
    ASSERT_TRUE(wait_stopped());
    EXPECT_NE(inode_of(path), 0u);  // saved before the run
    EXPECT_FALSE(f->editor()->GetModify());
    auto log_text = [f] {
        wxTextCtrl* log = log_view(f);
        return log ? log->GetValue().utf8_string() : std::string();
    };
    EXPECT_NE(log_text().find("Script breakpoint encountered"), std::string::npos) << log_text();
    // The breakpoint holds once line 2 has run; the mark is on the statement that runs next.
    EXPECT_EQ(f->editor()->MarkerNext(0, 1 << panelgui::MARKER_CURRENT), 2);
    EXPECT_EQ(f->editor()->MarkerNext(0, 1 << panelgui::MARKER_BREAKPOINT), 1);
    f->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_TRUE(f->GetMenuBar()->IsEnabled(panelgui::ID_DEBUG_CONTINUE));
    EXPECT_FALSE(f->GetMenuBar()->IsEnabled(panelgui::ID_DEBUG_BREAK));
    guitest::screenshot("script_editor_debugger_paused");

    command(f, panelgui::ID_DEBUG_CONTINUE);
    ASSERT_TRUE(wait_stopped());
    EXPECT_NE(log_text().find("Script completed with an exit code of 0"), std::string::npos) << log_text();
    f->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_FALSE(f->GetMenuBar()->IsEnabled(panelgui::ID_DEBUG_BREAK));

    // A run that has ended starts again with Run.
    EXPECT_TRUE(f->GetMenuBar()->IsEnabled(panelgui::ID_DEBUG_RUN));
    f->set_breakpoint_marker(2, false);
    command(f, panelgui::ID_DEBUG_RUN);
    ASSERT_TRUE(wait_stopped());
    // The log is the new run's: from its start to its end, past the line that held the first run.
    EXPECT_EQ(log_text().find("Script breakpoint encountered"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("Executing script " + path), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("Script completed with an exit code of 0"), std::string::npos) << log_text();
}

// A wait in the edited script holds up no window: the log shows the wait's line while it lasts,
// the window paints, Break can be chosen and ends the wait at once, and the run holds after it.
TEST_F(EditorFrameTest, AWaitingScriptLeavesTheWindowsWorkingAndBreakEndsTheWait) {
    const std::string path = dir / "wait.fscr";
    ScriptEditorFrame* f = open(path);
    f->editor()->SetText("setvar ~a, \"before\";\nwaitsecs 120;\nsetvar ~a, \"after\";\n");
    command(f, panelgui::ID_DEBUG_RUN);
    wxTextCtrl* log = log_view(f);
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(guitest::wait_for([log] { return log->GetValue().Contains("waitsecs"); })) << log->GetValue();
    EXPECT_TRUE(f->debugger().running());
    bool painted = false;
    f->editor()->Bind(wxEVT_PAINT, [&painted](wxPaintEvent& e) {
        painted = true;
        e.Skip();
    });
    f->editor()->Refresh();
    EXPECT_TRUE(guitest::wait_for([&painted] { return painted; }, 30));
    f->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    ASSERT_TRUE(f->GetMenuBar()->IsEnabled(panelgui::ID_DEBUG_BREAK));
    command(f, panelgui::ID_DEBUG_BREAK);
    // Far sooner than the wait would end.
    ASSERT_TRUE(guitest::wait_for([f] { return !f->debugger().running(); }, 60));
    EXPECT_TRUE(log->GetValue().Contains("Script execution interrupted")) << log->GetValue();
    f->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_TRUE(f->GetMenuBar()->IsEnabled(panelgui::ID_DEBUG_CONTINUE));
    command(f, panelgui::ID_DEBUG_CONTINUE);
    ASSERT_TRUE(guitest::wait_for([f] { return !f->debugger().running(); }));
    EXPECT_TRUE(log->GetValue().Contains("Script completed with an exit code of 0")) << log->GetValue();
}

// Closing the main window while the editor runs a script asks first: No keeps both windows and the run; Yes stops
// the run, then closes the editor and the main window. With no run one Close closes both.
TEST_F(EditorFrameTest, ClosingThePanelDuringARunAsksThenClosesBoth) {
    wxCommandEvent close(wxEVT_BUTTON, wxID_CLOSE);
    {
        auto* idle = new ControlPanelDialog(nullptr, nullptr);
        idle->Show();
        open_in(idle, dir / "idle.fscr");
        wxWeakRef<wxWindow> main(idle), editor(idle->editorFrame);
        idle->GetEventHandler()->ProcessEvent(close);
        EXPECT_TRUE(guitest::wait_for([&] { return !main && !editor; }));
    }
    ScriptEditorFrame* f = open(dir / "wait.fscr");
    f->editor()->SetText("waitsecs 120;\n");
    command(f, panelgui::ID_DEBUG_RUN);
    ASSERT_TRUE(f->debugger().running());
    wxTEST_DIALOG(panel->GetEventHandler()->ProcessEvent(close), MessageBoxAnswer("Script running", wxID_NO));
    guitest::settle();
    EXPECT_EQ(panel->editorFrame, f);
    EXPECT_TRUE(f->debugger().running());
    wxWeakRef<wxWindow> main(panel), editor(f);
    wxTEST_DIALOG(panel->GetEventHandler()->ProcessEvent(close), MessageBoxAnswer("Script running", wxID_YES));
    EXPECT_TRUE(guitest::wait_for([&] { return !main && !editor; }));
    if (!main) panel = nullptr;
}

namespace {

// Watches the modal windows that come up: the first one's title, and whether it was still up at
// a deadline (when it is ended with No, so that a question that stays never holds the test).
class QuestionWatch : public wxModalDialogHook {
public:
    explicit QuestionWatch(std::function<void()> shown) : shown_(std::move(shown)) {
        Register();
        deadline_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (dialog_ == nullptr) return;
            stayed = true;
            if (dialog_->IsModal()) {
                dialog_->EndModal(wxID_NO);
                return;
            }
            // The toolkit's own box runs a loop of GTK's.
            using Respond = void (*)(void* dialog, int response);
            const auto respond = reinterpret_cast<Respond>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
            if (respond != nullptr) respond(dialog_->GetHandle(), -9);  // No
        });
    }
    ~QuestionWatch() override { Unregister(); }

    std::string title;
    bool stayed = false;

protected:
    int Enter(wxDialog* dialog) override {
        if (!title.empty()) return wxID_NONE;
        title = dialog->GetTitle().utf8_string();
        dialog_ = dialog;
        deadline_.StartOnce(60000);
        wxTheApp->CallAfter(shown_);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (dialog == dialog_) dialog_ = nullptr;
    }

private:
    std::function<void()> shown_;
    wxDialog* dialog_ = nullptr;
    wxTimer deadline_;
};

}  // namespace

// Closing the editor while its script runs asks whether to stop the run. When the run ends while the
// question is up (here the program that the script waits for ends), the question goes with it and the
// window closes, as it does when nothing runs.
TEST_F(EditorFrameTest, TheRunningQuestionGoesWhenTheRunEnds) {
    const std::string go = dir / "go";
    ScriptEditorFrame* f = open(dir / "gate.fscr");
    f->editor()->SetText("ftprunprogram \"/bin/sh\", \"-c \\\"while [ ! -e " + go +
                         " ]; do sleep 0.05; done\\\"\";\nprint \"after\";\n");
    command(f, panelgui::ID_DEBUG_RUN);
    ASSERT_TRUE(f->debugger().running());
    QuestionWatch question([&] { testsupport::write_file(go, ""); });
    wxWeakRef<wxWindow> editor(f);
    f->Close();
    EXPECT_EQ(question.title, "Script running");
    EXPECT_FALSE(question.stayed) << "the question stayed up after the run had ended";
    EXPECT_TRUE(guitest::wait_for([&] { return !editor; }));
}

// The call tip goes with Escape, and before the search dialog or a question comes over the editor.
TEST_F(EditorFrameTest, TheCallTipGoesWithEscapeFindAndTheUnsavedQuestion) {
    ScriptEditorFrame* f = open(dir / "tip.fscr");
    ASSERT_TRUE(guitest::wait_for([f] { return f->IsShownOnScreen(); }));
    wxUIActionSimulator sim;
    struct Case {
        const char* what;
        std::function<bool()> tip_after;  // whether the tip is up after (or during) the step
    };
    const Case cases[] = {
        {"Escape",
         [&] {
             sim.Char(WXK_ESCAPE);
             guitest::settle();
             return f->editor()->CallTipActive();
         }},
        {"the unsaved question",
         [&] {
             bool up = true;
             wxTEST_DIALOG(f->Close(), MessageBoxAnswer("Unsaved changes", wxID_CANCEL, nullptr,
                                                        [&] { up = f->editor()->CallTipActive(); }));
             return up;
         }},
        {"Find",  // last: the search dialog stays open
         [&] {
             command(f, wxID_FIND);
             return f->editor()->CallTipActive();
         }},
    };
    for (const Case& c : cases) {
        // The tip of a typed command (the keys go to the window under the pointer).
        sim.MouseMove(f->editor()->GetScreenPosition() + wxPoint(200, 100));
        f->Raise();
        f->editor()->SetFocus();
        guitest::settle();
        sim.Text("\nftpconnect ");
        ASSERT_TRUE(guitest::wait_for([f] { return f->editor()->CallTipActive(); }, 20)) << c.what;
        EXPECT_FALSE(c.tip_after()) << c.what;
    }
}
