// The debugger's runs on a real engine context, without a display: the engine's workers wake the
// test thread and log from their own threads; the test thread plays the GUI thread (it drains the
// engine's completions when woken and handles the posted stops), and a recording view plays the
// editor. The scripts work on local files only.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>

#include "engine/api/owner_wake.h"
#include "scpsource/debugger/debug_session.h"
#include "scpsource/debugger/run_thread.h"
#include "support/temp_dir.h"

using namespace debugger;
using testsupport::TempDir;

namespace {

class Rig : public DebugView {
public:
    // `threaded`: the runs work on a run thread of their own, as in the editor window.
    explicit Rig(bool threaded = false) {
        setenv("TARVO_DATA_DIR", data.path().c_str(), 1);
        script = folder.path() + "/job.fscr";
        DebugPorts ports;
        ports.log = on_log;
        ports.log_user = this;
        ports.transfer_wake = engine::OwnerWake::wake_transfer;
        ports.mail_wake = engine::OwnerWake::wake_mail;
        ports.wake_user = &owner_;
        ports.post_stop = [this](int id) {
            std::lock_guard<std::mutex> guard(mutex_);
            stops_.push_back(id);
            owner_.poke();
        };
        if (threaded) {
            thread = std::make_unique<RunThread>();
            ports.wake_user = thread->wake_user();
            ports.run_thread = [this](std::function<void()> task) { thread->post(std::move(task)); };
        }
        session = std::make_unique<DebugSession>(*this, ports);
    }
    ~Rig() override {
        pump_until([this] { return !session->running(); });
        session.reset();
    }

    void write(const std::string& text) { std::ofstream(script) << text; }
    void write_file(const std::string& name, const std::string& text) {
        std::ofstream(folder.path() + "/" + name) << text;
    }

    // Plays the GUI thread until `done` holds (or 30 s have passed).
    bool pump_until(const std::function<bool()>& done) {
        return owner_.wait_for(
            [&] {
                std::deque<int> stops;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    stops.swap(stops_);
                }
                for (int id : stops) session->handle_stop(id);
                return done();
            },
            std::chrono::seconds(30));
    }
    // Chooses a command and plays the GUI thread until the run has stopped again.
    void choose(int command) {
        session->command(command);
        ASSERT_TRUE(pump_until([this] { return !session->running(); })) << log_text();
    }

    bool logged_part(const std::string& part) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    bool logged(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    }
    std::string log_text() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::string out;
        for (const auto& l : log) out += l + "\n";
        return out;
    }
    bool exists(const std::string& name) { return std::ifstream(folder.path() + "/" + name).good(); }

    // DebugView
    bool save_for_run() override { return save_ok; }
    std::string script_path() const override { return script; }
    std::vector<int> breakpoint_lines() const override { return markers; }
    void mark_current_line(int line) override { current_line = line; }
    void mark_error_line(int line) override { error_lines.push_back(line); }
    void clear_line_markers() override {
        current_line = 0;
        error_lines.clear();
    }
    void clear_log() override {
        std::lock_guard<std::mutex> guard(mutex_);
        log.clear();
    }
    void show_watch(const std::vector<WatchNode>& items) override { watch = items; }

    std::string watch_value(const std::string& name) const {
        for (const WatchNode& n : watch)
            if (n.name == name) return n.value;
        return "<none>";
    }

    TempDir data, folder;
    std::string script;
    std::unique_ptr<RunThread> thread;  // outlives the session, which frees its runs there
    std::unique_ptr<DebugSession> session;
    bool save_ok = true;
    std::vector<int> markers, error_lines;
    int current_line = 0;
    std::vector<WatchNode> watch;
    std::vector<std::string> log;

private:
    static void on_log(const char* text, int, int, void* user) {
        auto* self = static_cast<Rig*>(user);
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->log.emplace_back(text);
        self->owner_.poke();  // a run thread's lines: the test thread looks at them as they come
    }
    engine::OwnerWake owner_;
    std::mutex mutex_;
    std::deque<int> stops_;
};

// Lines 1 to 10; copies run in the script's own folder.
const char* const JOB =
    "setvar ~a, \"1\";\n"                         // 1
    "# a comment\n"                               // 2
    "\n"                                          // 3
    "ftpcopylocal \"src.txt\", \"one.txt\";\n"    // 4
    "loop 2 begin\n"                              // 5
    "  setvar ~b, \"in loop\";\n"                 // 6
    "  ftpcopylocal \"src.txt\", \"two.txt\";\n"  // 7
    "end\n"                                       // 8
    "setvar ~c, \"done\";\n"                      // 9
    "setexitcode 4;\n";                           // 10

}  // namespace

TEST(DebugSession, StepsMarkTheNextStatementAndRunToTheEnd) {
    Rig r;
    r.write(JOB);
    r.write_file("src.txt", "data\n");
    EXPECT_TRUE(r.session->enabled(DEBUG_STEP));
    r.choose(DEBUG_STEP);
    EXPECT_EQ(r.session->phase(), DebugPhase::Paused);
    EXPECT_TRUE(r.logged("Executing script " + r.script)) << r.log_text();
    EXPECT_EQ(r.current_line, 4);  // past the comment and the blank line
    EXPECT_EQ(r.watch_value("~a"), "1");
    EXPECT_FALSE(r.exists("one.txt"));
    r.choose(DEBUG_STEP);
    EXPECT_TRUE(r.exists("one.txt"));  // relative names start in the script's folder
    EXPECT_EQ(r.current_line, 5);
    EXPECT_EQ(r.watch_value("ftpresult"), "success");
    r.choose(DEBUG_STEP);
    r.choose(DEBUG_STEP);
    EXPECT_EQ(r.current_line, 6);  // the loop goes round again
    EXPECT_EQ(r.watch_value("Loop [Level 1]"), "Count=1");
    r.choose(DEBUG_CONTINUE);
    EXPECT_EQ(r.session->phase(), DebugPhase::Complete);
    EXPECT_TRUE(r.logged("Script completed with an exit code of 4")) << r.log_text();
    EXPECT_EQ(r.current_line, 0);
    EXPECT_EQ(r.session->enabled(DEBUG_RUN), true);  // the ended script runs again
    EXPECT_EQ(r.session->enabled(DEBUG_RESTART), true);
}

TEST(DebugSession, BreakpointsHoldAfterTheirLineAndDoNotHitAgainAtOnce) {
    Rig r;
    r.write(JOB);
    r.write_file("src.txt", "data\n");
    r.markers = {2, 7};  // a comment line, and a line in the loop's body
    r.choose(DEBUG_RUN);
    // The comment's breakpoint holds after the first command below it.
    EXPECT_TRUE(r.logged("Script Engine: Script breakpoint encountered")) << r.log_text();
    EXPECT_EQ(r.session->runtime()->current->line, 4);
    EXPECT_EQ(r.current_line, 5);
    r.choose(DEBUG_CONTINUE);
    EXPECT_EQ(r.session->runtime()->current->line, 7);
    EXPECT_EQ(r.watch_value("Loop [Level 1]"), "Count=1");
    // The loop's body is met again in the next round, and holds there.
    r.choose(DEBUG_CONTINUE);
    EXPECT_EQ(r.session->runtime()->current->line, 7);
    EXPECT_EQ(r.watch_value("Loop [Level 1]"), "Count=2");
    r.choose(DEBUG_CONTINUE);
    EXPECT_EQ(r.session->phase(), DebugPhase::Complete);
}

TEST(DebugSession, FailedCommandsGiveExitCodeOne) {
    Rig r;
    r.write("ftpcopylocal \"missing.txt\", \"x.txt\";\nsetvar ~a, \"after\";\n");
    r.choose(DEBUG_RUN);
    EXPECT_TRUE(r.logged("Script completed with an exit code of 1")) << r.log_text();
    EXPECT_EQ(r.watch_value("ftpresult"), "error");
}

TEST(DebugSession, MissingFileParseErrorsAndAFailedSaveLeaveNothingRunning) {
    Rig r;
    r.choose(DEBUG_RUN);  // no file yet
    EXPECT_TRUE(r.logged("ERROR: Could not open script file " + r.script)) << r.log_text();
    EXPECT_EQ(r.session->phase(), DebugPhase::Idle);
    EXPECT_TRUE(r.session->enabled(DEBUG_RUN));
    EXPECT_FALSE(r.session->enabled(DEBUG_BREAK));

    r.write("setvar ~a, \"1\";\nnosuchcommand 1;\nsetvar ~b;\nfoo bar;\n");
    r.choose(DEBUG_RUN);
    EXPECT_TRUE(r.logged("ERROR: FTP script could not be parsed. 3 parse error(s)")) << r.log_text();
    EXPECT_EQ(r.error_lines, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(r.session->phase(), DebugPhase::Idle);

    r.write("setvar ~a, \"1\";\n");
    r.save_ok = false;
    r.clear_log();
    r.choose(DEBUG_RUN);
    EXPECT_EQ(r.log_text(), "");  // nothing ran
    EXPECT_EQ(r.session->phase(), DebugPhase::Idle);
    r.save_ok = true;
    r.choose(DEBUG_RUN);
    EXPECT_EQ(r.session->phase(), DebugPhase::Complete);
}

TEST(DebugSession, RestartBreakAndCloseWhileACommandIsPendingWaitForItsEnd) {
    Rig r;
    r.write(JOB);
    r.write_file("src.txt", "data\n");
    r.markers = {1};
    r.choose(DEBUG_RUN);
    ASSERT_EQ(r.session->phase(), DebugPhase::Paused);

    // Continue starts the copy on line 4; it is pending until the test thread drains its completion.
    r.session->command(DEBUG_CONTINUE);
    ASSERT_TRUE(r.session->running());
    r.session->command(DEBUG_RUN);  // not enabled: ignored
    r.session->command(DEBUG_RESTART);
    EXPECT_EQ(r.session->phase(), DebugPhase::Restarting);
    ASSERT_TRUE(r.pump_until([&r] { return r.session->phase() == DebugPhase::AtStart; })) << r.log_text();
    EXPECT_TRUE(r.exists("one.txt"));  // the pending copy ended before the run was started afresh
    EXPECT_TRUE(r.logged("Restarting script " + r.script)) << r.log_text();
    EXPECT_EQ(r.current_line, 1);
    EXPECT_TRUE(r.session->enabled(DEBUG_RUN));
    EXPECT_TRUE(r.session->enabled(DEBUG_STEP));

    // Break during the copy takes effect when it has completed.
    r.markers = {};
    r.choose(DEBUG_STEP);
    r.session->command(DEBUG_STEP);
    ASSERT_TRUE(r.session->running());
    r.session->command(DEBUG_BREAK);
    EXPECT_FALSE(r.session->enabled(DEBUG_BREAK));
    ASSERT_TRUE(r.pump_until([&r] { return !r.session->running(); }));
    EXPECT_TRUE(r.logged("Script Engine: Script execution interrupted")) << r.log_text();
    EXPECT_EQ(r.session->phase(), DebugPhase::Paused);

    // Closing while a command is pending waits for its end.
    bool closed = false;
    r.session->command(DEBUG_CONTINUE);
    ASSERT_TRUE(r.session->running());
    EXPECT_FALSE(r.session->stop_for_close([&closed] { closed = true; }));
    EXPECT_FALSE(r.session->enabled(DEBUG_RESTART));
    ASSERT_TRUE(r.pump_until([&closed] { return closed; }));
    EXPECT_FALSE(r.session->running());
    EXPECT_TRUE(r.session->stop_for_close([] {}));
}

TEST(DebugSession, OnARunThreadAWaitLeavesTheOwnerFreeAndBreakEndsIt) {
    Rig r(true);
    r.write("setvar ~a, \"before\";\nwaitsecs 600;\nsetvar ~a, \"after\";\n");
    r.session->command(DEBUG_RUN);
    // The owner thread goes on while the run waits: it sees the wait's line logged as it comes.
    ASSERT_TRUE(r.pump_until([&r] { return r.logged_part("waitsecs"); })) << r.log_text();
    EXPECT_TRUE(r.session->running());
    r.session->command(DEBUG_BREAK);
    ASSERT_TRUE(r.pump_until([&r] { return !r.session->running(); })) << r.log_text();
    EXPECT_EQ(r.session->phase(), DebugPhase::Paused);
    EXPECT_TRUE(r.logged("Script Engine: Script execution interrupted")) << r.log_text();
    EXPECT_EQ(r.watch_value("~a"), "before");
    // The wait ended early counts as done, not as a failure.
    r.choose(DEBUG_CONTINUE);
    EXPECT_EQ(r.session->phase(), DebugPhase::Complete);
    EXPECT_EQ(r.watch_value("~a"), "after");
    EXPECT_TRUE(r.logged("Script completed with an exit code of 0")) << r.log_text();
}

TEST(DebugSession, OnARunThreadStepsAndCloseDuringAWait) {
    Rig r(true);
    r.write(JOB);
    r.write_file("src.txt", "data\n");
    r.choose(DEBUG_STEP);
    EXPECT_EQ(r.current_line, 4);
    r.choose(DEBUG_STEP);
    EXPECT_TRUE(r.exists("one.txt"));
    EXPECT_EQ(r.current_line, 5);
    r.choose(DEBUG_CONTINUE);
    EXPECT_TRUE(r.logged("Script completed with an exit code of 4")) << r.log_text();

    r.write("waitsecs 600;\n");
    r.session->command(DEBUG_RUN);
    ASSERT_TRUE(r.pump_until([&r] { return r.logged_part("waitsecs"); })) << r.log_text();
    bool closed = false;
    EXPECT_FALSE(r.session->stop_for_close([&closed] { closed = true; }));
    ASSERT_TRUE(r.pump_until([&closed] { return closed; })) << r.log_text();
}
