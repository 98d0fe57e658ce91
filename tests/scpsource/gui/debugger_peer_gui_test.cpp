// The script debugger in-process on the tests' virtual display, in a small window of its own that
// plays the editor (a styled text with breakpoint and current-line markers): runs against a
// loopback vsftpd stopped at breakpoints, stepped, broken during a transfer and closed during a
// run; the log and the watch view as the user sees them, and a screenshot of a paused run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stc/stc.h>

#include <fstream>
#include <functional>

#include "base/password_protect.h"
#include "engine/ops/engine_context.h"
#include "gui_main.h"
#include "peers/ftp_servers.h"
#include "peers/relay.h"
#include "scpsource/debugger/log_queue.h"
#include "scpsource/gui/debugger/execution_log_ctrl.h"
#include "scpsource/gui/debugger/script_debugger.h"
#include "scpsource/gui/debugger/watch_tree_ctrl.h"
#include "support/temp_dir.h"

using namespace panelgui;
using guitest::wait_for;
using testsupport::TempDir;

namespace {

// What the watch view's model shows: the text of a cell, and the items below one (null: the top level).
std::string cell_text(const wxDataViewCtrl& view, const wxDataViewItem& item, unsigned column) {
    // Asks the model, not the drawn control, so an item need not be expanded or scrolled into view
    // to be read. The tests use column 0 for the name and column 1 for the value.
    wxVariant v;
    view.GetModel()->GetValue(v, item, column);
    return v.GetString().utf8_string();
}
wxDataViewItemArray items_below(const wxDataViewCtrl& view, const wxDataViewItem& item) {
    wxDataViewItemArray out;
    view.GetModel()->GetChildren(item, out);
    return out;
}

// These are marker numbers. MarkerAdd and MarkerDelete take the number itself, while MarkerNext
// takes a bit mask, so MARK_CURRENT (4) is searched for as 1 << 4, which is 16.
constexpr int MARK_BREAKPOINT = 0, MARK_CURRENT = 4, MARK_CURRENT_TWIN = 1, MARK_ERROR = 2;

// The editor's part: a styled text, a Debug menu, and the debugger's two views below.
class HostFrame : public wxFrame, public ScriptDebugHost {
public:
    // The order of the steps matters: the debugger is made after edit, which the host callbacks
    // use, and before the log and the watch view, which it creates.
    explicit HostFrame(const std::string& script_path)
        : wxFrame(nullptr, wxID_ANY, "debugger", wxPoint(0, 0), wxSize(900, 640)), path(script_path) {
        auto* menu = new wxMenu;
        menu->Append(ID_DEBUG_RUN, "&Run script\tF5");
        menu->Append(ID_DEBUG_CONTINUE, "&Continue\tF6");
        menu->Append(ID_DEBUG_STEP, "&Step\tF7");
        menu->Append(ID_DEBUG_RESTART, "Restar&t\tF9");
        menu->Append(ID_DEBUG_BREAK, "&Break");
        auto* bar = new wxMenuBar;
        bar->Append(menu, "&Debug");
        SetMenuBar(bar);
        CreateStatusBar();

        auto* split = new wxSplitterWindow(this, wxID_ANY);
        edit = new wxStyledTextCtrl(split, wxID_ANY);
        edit->SetMarginType(1, wxSTC_MARGIN_SYMBOL);
        edit->SetMarginWidth(1, 16);
        edit->SetMarginWidth(0, 30);
        edit->SetMarginType(0, wxSTC_MARGIN_NUMBER);
        edit->MarkerDefine(MARK_BREAKPOINT, wxSTC_MARK_CIRCLE, *wxBLACK, *wxRED);
        edit->MarkerDefine(MARK_CURRENT, wxSTC_MARK_SHORTARROW, *wxBLACK, *wxYELLOW);
        // A marker has one symbol, so the current line needs two: the arrow in the margin and this
        // one, which tints the background of the line.
        edit->MarkerDefine(MARK_CURRENT_TWIN, wxSTC_MARK_BACKGROUND, *wxBLACK, wxColour(255, 255, 180));
        edit->MarkerDefine(MARK_ERROR, wxSTC_MARK_ARROW, *wxBLACK, *wxRED);
        auto* lower = new wxSplitterWindow(split, wxID_ANY);
        // The frame is passed twice, as the parent window and as the host that the debugger calls
        // back, so the debugger must not outlive the frame.
        debugger = ScriptDebugger::create(this, *this);
        // The casts are unchecked. They are needed because the tests use members of the concrete
        // controls, such as GetStyle on the log.
        log = static_cast<ExecutionLogCtrl*>(debugger->create_log_view(lower));
        watch = static_cast<WatchTreeCtrl*>(debugger->create_watch_view(lower));
        lower->SplitVertically(log, watch, 540);
        split->SplitHorizontally(edit, lower, 280);

        // One handler takes the whole id range from ID_DEBUG_RUN to ID_DEBUG_CONTINUE, both
        // included. A debug command whose id lies outside it would not reach the debugger.
        Bind(
            wxEVT_MENU, [this](wxCommandEvent& e) { debugger->command(e.GetId()); }, ID_DEBUG_RUN, ID_DEBUG_CONTINUE);
        // The menu's state is pulled from the debugger whenever the window updates its UI; no
        // other code here enables or disables an item.
        Bind(
            wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(debugger->enabled(e.GetId())); }, ID_DEBUG_RUN,
            ID_DEBUG_CONTINUE);
        if (std::ifstream(path).good()) edit->LoadFile(path);
        Show();
    }

    // ScriptDebugHost
    bool save_for_run() override { return save_ok && edit->SaveFile(path); }
    std::string script_path() const override { return path; }
    std::vector<int> breakpoint_lines() const override {
        std::vector<int> lines;
        // Each search starts one line past the last hit, since starting on the hit would find it
        // again for ever. MarkerNext gives -1 when no marked line is left.
        for (int l = edit->MarkerNext(0, 1 << MARK_BREAKPOINT); l >= 0;
             l = edit->MarkerNext(l + 1, 1 << MARK_BREAKPOINT))
            lines.push_back(l + 1);
        return lines;
    }
    void set_breakpoint_marker(int line, bool on) override {
        if (on)
            edit->MarkerAdd(line - 1, MARK_BREAKPOINT);
        else
            edit->MarkerDelete(line - 1, MARK_BREAKPOINT);
    }
    // The old pair of markers goes first, so at most one line is current; current_line() reads
    // only the first mark it finds. GotoLine also moves the caret and scrolls the line into view.
    void mark_current_line(int line) override {
        edit->MarkerDeleteAll(MARK_CURRENT);
        edit->MarkerDeleteAll(MARK_CURRENT_TWIN);
        edit->MarkerAdd(line - 1, MARK_CURRENT);
        edit->MarkerAdd(line - 1, MARK_CURRENT_TWIN);
        edit->GotoLine(line - 1);
    }
    // Error marks add up over several calls, one per bad line, until clear_line_markers removes
    // them.
    void mark_error_line(int line) override { edit->MarkerAdd(line - 1, MARK_ERROR); }
    // Leaves MARK_BREAKPOINT alone: breakpoints belong to the text and must survive from one run
    // to the next.
    void clear_line_markers() override {
        edit->MarkerDeleteAll(MARK_CURRENT);
        edit->MarkerDeleteAll(MARK_CURRENT_TWIN);
        edit->MarkerDeleteAll(MARK_ERROR);
    }
    void set_status_text(const std::string& text) override { SetStatusText(wxString::FromUTF8(text)); }

    // What the user does and sees.
    void choose(int id) {
        // Takes the path of a real menu choice: the event enters at the frame and the handler
        // bound in the constructor passes its id on. It is handled before this returns, and
        // whether the item is enabled is not looked at.
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(this);
        ProcessWindowEvent(e);
    }
    bool menu_enabled(int id) {
        // Sends the update events now; without them IsEnabled would answer with the state of the
        // last idle update.
        UpdateWindowUI();
        return GetMenuBar()->IsEnabled(id);
    }
    // Gives the script line counted from 1, which leaves 0 free to mean that no line is marked.
    int current_line() const {
        int l = edit->MarkerNext(0, 1 << MARK_CURRENT);
        return l < 0 ? 0 : l + 1;
    }
    std::string log_text() const { return log->GetValue().utf8_string(); }
    // Matches whole lines only. The newline put in front lets the first line of the log match too,
    // and the one behind means that a line still being written does not count.
    bool logged(const std::string& line) const {
        return ("\n" + log_text()).find("\n" + line + "\n") != std::string::npos;
    }
    // The Value of a top-level watch item, or "<none>".
    std::string watch_value(const std::string& name) const {
        for (const wxDataViewItem& item : items_below(*watch, wxDataViewItem()))
            if (cell_text(*watch, item, 0) == name) return cell_text(*watch, item, 1);
        return "<none>";
    }
    // Gives an invalid item for an unknown name. Check IsOk() before passing it to items_below,
    // which would list the top level for it.
    wxDataViewItem watch_item(const std::string& name) const {
        for (const wxDataViewItem& item : items_below(*watch, wxDataViewItem()))
            if (cell_text(*watch, item, 0) == name) return item;
        return wxDataViewItem();
    }

    std::string path;
    // When false, save_for_run fails without touching the file, as the && stops before SaveFile.
    bool save_ok = true;
    wxStyledTextCtrl* edit = nullptr;
    ExecutionLogCtrl* log = nullptr;
    WatchTreeCtrl* watch = nullptr;
    // Owned apart from the window's children, so that a test can end the debugger before it
    // destroys the frame.
    std::unique_ptr<ScriptDebugger> debugger;
};

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

class DebuggerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARVO_DATA_DIR", data.path().c_str(), 1);
        server = peers::start_vsftpd({});
        // A fatal failure here skips the test's body but not TearDown, which therefore has to cope
        // with a null frame.
        ASSERT_TRUE(server->ok()) << server->error();
        script = folder.path() + "/job.fscr";
    }
    void TearDown() override {
        if (frame) {
            // The debugger goes only after its run has stopped, and before the frame that it calls
            // back. Destroy defers the deletion of a top-level window, so the settle() below is
            // what lets it happen.
            wait_for([this] { return !frame->debugger->running(); });
            frame->debugger.reset();
            frame->Destroy();
        }
        guitest::settle();
    }
    void open(const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when HostFrame loads it. A test that opens a second window must first have destroyed the
        // earlier one, as frame is overwritten.
        std::ofstream(script) << text;
        frame = new HostFrame(script);
        guitest::settle();
    }
    // True for a run that is paused, ended or never started, so wait for it only after a command
    // has started a run, and tell a pause from an end by the log.
    bool stopped() { return !frame->debugger->running(); }
    std::string connect() {
        std::string stored = server->password();
        // Changes the string in place. EXPECT is used because ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(engine::pw_protect_string(stored));
        return "setprotectedvar ~pw, " + in_quotes(stored) + ";\n" +  // 1
               "ftpconnect \"127.0.0.1\", " + std::to_string(server->port()) + ", " + in_quotes(server->user()) +
               ", ~pw;\n";  // 2
    }
    // A file of `size` bytes served as /name.
    void serve(const std::string& name, size_t size) {
        std::ofstream out(server->root() + "/" + name, std::ios::binary);
        // Writes in blocks of 1 MiB and cuts the last one to fit: 2.5 MiB become two whole blocks
        // and a half one. A size of 0 leaves an empty file.
        std::string block(1 << 20, 'x');
        for (size_t done = 0; done < size; done += block.size())
            out.write(block.data(), std::min(block.size(), size - done));
    }

    // data is the program's data folder, through the environment; folder holds the script and
    // receives what it downloads.
    TempDir data, folder;
    std::unique_ptr<peers::FtpServer> server;
    std::string script;
    // Not owned: the toolkit deletes the window after Destroy. A test that destroys it sets this
    // to null, so that TearDown leaves it alone.
    HostFrame* frame = nullptr;
};

}  // namespace

TEST_F(DebuggerWindow, PausesAtBreakpointsShowsVariablesAndRunsToTheEnd) {
    open(connect() +
         "ftpgetlist remote, @files;\n"       // 3
         "# look at the listing\n"            // 4
         "foreach $f in @files begin\n"       // 5
         "  setvar ~last, $f.name;\n"         // 6
         "end\n"                              // 7
         "ftpdownload file, \"file.txt\";\n"  // 8
         "ftpdisconnect;\n");                 // 9
    EXPECT_TRUE(frame->menu_enabled(ID_DEBUG_RUN));
    EXPECT_FALSE(frame->menu_enabled(ID_DEBUG_BREAK));
    EXPECT_FALSE(frame->menu_enabled(ID_DEBUG_CONTINUE));
    frame->set_breakpoint_marker(4, true);  // a comment line: holds after the first command below it

    frame->choose(ID_DEBUG_RUN);
    EXPECT_FALSE(frame->menu_enabled(ID_DEBUG_RUN));
    ASSERT_TRUE(wait_for([this] { return stopped(); })) << frame->log_text();
    EXPECT_TRUE(frame->logged("Script Engine: Script breakpoint encountered")) << frame->log_text();
    EXPECT_EQ(frame->current_line(), 6);  // the foreach's body goes round again
    EXPECT_TRUE(frame->menu_enabled(ID_DEBUG_CONTINUE));
    EXPECT_TRUE(frame->menu_enabled(ID_DEBUG_STEP));
    EXPECT_FALSE(frame->menu_enabled(ID_DEBUG_RUN));
    EXPECT_FALSE(frame->menu_enabled(ID_DEBUG_BREAK));

    // The watch view: results, variables with the password hidden, the binding and the list.
    EXPECT_EQ(frame->watch_value("ftpresult"), "success");
    EXPECT_EQ(frame->watch_value("~pw"), "(not displayed)");
    EXPECT_EQ(frame->watch_value("$f"), "[Item 1]");
    // The number of entries depends on the server's folder, so the test only asks that the list is
    // there and not empty.
    const std::string count = frame->watch_value("@files");
    EXPECT_NE(count, "<none>");
    EXPECT_NE(count, "0 items");
    wxDataViewItem files = frame->watch_item("@files");
    ASSERT_TRUE(files.IsOk());
    wxDataViewItemArray entries = items_below(*frame->watch, files);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(cell_text(*frame->watch, entries[0], 0), "[Item 1]");
    EXPECT_EQ(items_below(*frame->watch, entries[0]).size(), 4u);
    EXPECT_EQ(frame->watch_value("~last"),
              cell_text(*frame->watch, items_below(*frame->watch, entries[0])[0], 1));
    wxDataViewItemAttr attr;
    ASSERT_TRUE(frame->watch->GetModel()->GetAttr(frame->watch_item("ftpresult"), 1, attr));
    EXPECT_TRUE(attr.GetBold());
    EXPECT_EQ(attr.GetColour(), wxColour(47, 79, 47));
    // The password is in no log line either.
    EXPECT_EQ(frame->log_text().find(server->password()), std::string::npos);
    // The engine's own lines: what was sent and what came back.
    EXPECT_NE(frame->log_text().find("Executing ftpconnect"), std::string::npos) << frame->log_text();
    // 230 is the FTP reply to an accepted login, so it shows that the server's answers are logged
    // too.
    EXPECT_NE(frame->log_text().find("230"), std::string::npos) << frame->log_text();
    // Only for the screenshot; the checks above read the model and need nothing expanded.
    frame->watch->Expand(files);
    guitest::screenshot("debugger_paused_at_breakpoint");

    frame->choose(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(wait_for([this] { return stopped(); })) << frame->log_text();
    EXPECT_TRUE(frame->logged("Script completed with an exit code of 0")) << frame->log_text();
    EXPECT_TRUE(std::ifstream(folder.path() + "/file.txt").good());  // the run starts in the script's folder
    EXPECT_EQ(frame->current_line(), 0);
    EXPECT_TRUE(frame->menu_enabled(ID_DEBUG_RUN));  // the ended script may run again
    EXPECT_TRUE(frame->menu_enabled(ID_DEBUG_STEP));
    EXPECT_TRUE(frame->menu_enabled(ID_DEBUG_RESTART));
}

TEST_F(DebuggerWindow, BreakDuringATransferEndsItCleanlyThenParseErrorsAreMarked) {
    constexpr size_t SIZE = 48u << 20;
    // The data pass a slow link (about 10 MB/s), so that the download is still going when Break comes.
    peers::FtpOptions behind;
    behind.behind_relay = true;
    // Replaces the server from SetUp. connect() reads the port, user and password from it, so the
    // script must be built after this.
    server = peers::start_vsftpd(behind);
    ASSERT_TRUE(server->ok()) << server->error();
    peers::RelayOptions link;
    link.delay = std::chrono::milliseconds(100);
    // With 1 MiB at most in the queue and each byte held for 100 ms, about 10 MiB pass in a
    // second, so the 48 MiB take nearly five seconds.
    link.queue_limit = 1u << 20;
    std::unique_ptr<peers::Relay> relay = peers::start_ftp_relay(*server, link);
    serve("big.bin", SIZE);
    open(connect() +
         "ftpdownload file, \"big.bin\";\n"  // 3
         "setvar ~after, \"yes\";\n");       // 4
    frame->choose(ID_DEBUG_STEP);
    ASSERT_TRUE(wait_for([this] { return stopped(); }));
    frame->choose(ID_DEBUG_STEP);
    ASSERT_TRUE(wait_for([this] { return stopped(); }));
    EXPECT_EQ(frame->current_line(), 3);
    frame->choose(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(frame->debugger->running());
    // Break once the download has started: it takes effect when the download has ended.
    ASSERT_TRUE(wait_for([this] { return frame->log_text().find("Executing ftpdownload") != std::string::npos; }))
        << frame->log_text();
    frame->choose(ID_DEBUG_BREAK);
    // Break is disabled once it has been asked for, although the download still runs.
    EXPECT_FALSE(frame->menu_enabled(ID_DEBUG_BREAK));
    ASSERT_TRUE(wait_for([this] { return stopped(); })) << frame->log_text();
    EXPECT_TRUE(frame->logged("Script Engine: Script execution interrupted")) << frame->log_text();
    // Opened at its end, so tellg gives the size. For a missing file it gives -1, which cannot
    // equal SIZE after the cast.
    std::ifstream got(folder.path() + "/big.bin", std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<size_t>(got.tellg()), SIZE);  // the transfer ran to its end
    EXPECT_EQ(frame->watch_value("ftpresult"), "success");
    EXPECT_EQ(frame->watch_value("~after"), "<none>");
    EXPECT_EQ(frame->current_line(), 4);

    // An edited script with errors: each error line is marked and the run does not start.
    frame->edit->SetText("setvar ~a;\nsetvar ~b, \"1\";\nnosuch 1;\n");
    frame->choose(ID_DEBUG_RESTART);
    guitest::settle();
    EXPECT_TRUE(frame->logged("ERROR: FTP script could not be parsed. 2 parse error(s)")) << frame->log_text();
    EXPECT_EQ(frame->edit->MarkerNext(0, 1 << MARK_ERROR), 0);
    EXPECT_EQ(frame->edit->MarkerNext(1, 1 << MARK_ERROR), 2);
    EXPECT_TRUE(frame->menu_enabled(ID_DEBUG_RUN));
    EXPECT_FALSE(frame->menu_enabled(ID_DEBUG_BREAK));

    // A script that cannot be saved does not run.
    frame->edit->SetText("setvar ~a, \"1\";\n");
    frame->save_ok = false;
    frame->choose(ID_DEBUG_RUN);
    guitest::settle();
    EXPECT_FALSE(frame->debugger->running());
    EXPECT_EQ(frame->watch_value("~a"), "<none>");
}

TEST_F(DebuggerWindow, TheWindowClosesDuringARunWithoutACrash) {
    serve("big.bin", 48u << 20);
    open(connect() + "ftpdownload file, \"big.bin\";\nftpdownload file, \"big.bin\", \"again.bin\";\n");
    frame->choose(ID_DEBUG_RUN);
    ASSERT_TRUE(frame->debugger->running());
    bool closed = false;
    // False means that the window may not close yet; the callback reports when the run has
    // stopped.
    EXPECT_FALSE(frame->debugger->stop_for_close([&closed] { closed = true; }));
    EXPECT_FALSE(frame->menu_enabled(ID_DEBUG_RESTART));
    EXPECT_TRUE(frame->debugger->enabled(ID_DEBUG_BREAKPOINT));  // markers are the editor's, at any time
    ASSERT_TRUE(wait_for([&closed] { return closed; })) << frame->log_text();
    // Same order as in TearDown. The null pointer then lets open() make a second window.
    frame->debugger.reset();
    frame->Destroy();
    frame = nullptr;
    guitest::settle();

    // A window destroyed with a command still pending: the run is kept until it has stopped.
    open(connect() + "ftpdownload file, \"big.bin\";\n");
    frame->choose(ID_DEBUG_RUN);
    ASSERT_TRUE(frame->debugger->running());
    // Unlike above, nothing waits for the run here, so the debugger goes while the download is
    // under way. The count of live engines reaching 0 shows that the run ended by itself.
    frame->debugger.reset();
    frame->Destroy();
    frame = nullptr;
    EXPECT_TRUE(wait_for([] { return engine::eng_live_count() == 0; })) << engine::eng_live_count();
}

TEST_F(DebuggerWindow, LogLinesFromAWorkerThreadInOrderAndInTheirColours) {
    open("setvar ~a, \"1\";\n");
    std::thread worker([] {
        // The last argument says whether the text ends its line. The two 103 pushes below
        // therefore form a single line, "part one, part two".
        for (int i = 0; i < 50; ++i) debugger::debug_log_queue().push("sent " + std::to_string(i), 104, true);
        debugger::debug_log_queue().push("received", 105, true);
        debugger::debug_log_queue().push("part one, ", 103, false);
        debugger::debug_log_queue().push("part two", 103, true);
    });
    worker.join();
    // This line was pushed last, so once it is shown the earlier ones are expected to be there as
    // well.
    ASSERT_TRUE(wait_for([this] { return frame->logged("part one, part two"); })) << frame->log_text();
    std::string text = frame->log_text();
    // The newline in the searched text keeps "sent 1" from matching inside "sent 10".
    for (int i = 1; i < 50; ++i)
        EXPECT_LT(text.find("sent " + std::to_string(i - 1) + "\n"), text.find("sent " + std::to_string(i) + "\n"));
    auto colour_at = [this](const std::string& line) {
        wxTextAttr style;
        // Searches a wxString, because the control counts characters and not UTF-8 bytes. The
        // style is read one character further on, inside the line's text.
        long at = static_cast<long>(wxString::FromUTF8(frame->log_text()).find(wxString::FromUTF8(line)));
        EXPECT_TRUE(frame->log->GetStyle(at + 1, style));
        return style.GetTextColour();
    };
    EXPECT_EQ(colour_at("sent 3"), wxColour(0, 127, 255));
    EXPECT_EQ(colour_at("received"), wxColour(35, 142, 35));
    // The text pushed as the second half of a line must have the colour of its own number, 103, as
    // well.
    EXPECT_EQ(colour_at("part two"), wxColour(255, 0, 0));
}
