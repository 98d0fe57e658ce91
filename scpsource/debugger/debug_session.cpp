/*
 * Drives one script run at a time for the editor's debugger. A menu command passes through
 * debug_action and then starts, resumes or asks to stop the run, whose engine work goes to the run
 * thread if the host supplies one and otherwise happens inside the call. When the run stops it
 * posts its id, and handle_stop moves the phase on, carries out a waiting close or restart, and
 * shows the result. A run with a pending command must not be freed, so requests are flags the run
 * picks up, and replacement waits for the stop.
 */
#include "scpsource/debugger/debug_session.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "engine/ops/engine_context.h"
#include "platform/data_folder.h"
#include "scpsource/debugger/breakpoints.h"
#include "script/engine_link.h"
#include "script/executor.h"
#include "script/lexer.h"
#include "script/reader.h"
#include "script/walker.h"

namespace debugger {

namespace {

// Shared by all sessions, so no two runs get the same id and a late stop cannot be taken for
// another run's.
std::atomic<int> next_run_id{0};

// The folder of the script: relative local names of the run start there.
std::string script_folder(const std::string& path) {
    std::error_code ec;
    // A relative path is taken from the process's current folder: scripts/a.txt started in /work
    // gives /work/scripts.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return "/";
    std::string folder = absolute.parent_path().string();
    return folder.empty() ? "/" : folder;
}

}  // namespace

DebugRun::DebugRun() = default;

DebugRun::~DebugRun() {
    // The runtime goes first because it is attached to the context, which must outlive it.
    script::rt_destroy(runtime);
    if (context) engine::eng_destroy(context.get());
}

RunPaths debug_run_paths() {
    RunPaths p;
    std::string folder = platform::data_folder_path();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    p.public_keyring = folder + "public_pgpkeyring.pgp";
    p.private_keyring = folder + "private_pgpkeyring.pgp";
    p.random_seed = folder + "randdata.bin";
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. Trailing slashes are then cut, so "/var/tmp/"
    // becomes "/var/tmp", but a lone "/" is kept.
    p.temp_folder = tmp && *tmp ? tmp : "/tmp";
    while (p.temp_folder.size() > 1 && p.temp_folder.back() == '/') p.temp_folder.pop_back();
    return p;
}

DebugSession::DebugSession(DebugView& view, DebugPorts ports) : view_(view), ports_(std::move(ports)) {}

DebugSession::~DebugSession() {
    // Freeing a run under a pending command would free the engine context under its workers: such
    // a run is kept (and asked to stop) rather than freed.
    if (std::unique_ptr<DebugRun> pending = release_pending_run()) (void)pending.release();
    // Frees a stopped run; after the release above run_ is empty and this does nothing.
    drop_run();
}

void DebugSession::on_run_thread(std::function<void()> task) {
    if (ports_.run_thread)
        ports_.run_thread(std::move(task));
    else
        task();
}

void DebugSession::drop_run() {
    if (!run_) return;
    // std::function needs a copyable callable, which a captured unique_ptr would not give, so
    // ownership moves to a shared_ptr. The task's body is empty: the run is destroyed along with
    // the last copy of the task.
    std::shared_ptr<DebugRun> run(std::move(run_));
    on_run_thread([run = std::move(run)] {});
}

void DebugSession::ask_stop(std::atomic<bool>& request) {
    request = true;
    // The flag is set before the event, so a wait that this ends already finds the request. run_
    // must not be null here.
    run_->wait_end.set();
}

void DebugSession::set_phase(DebugPhase phase) {
    phase_ = phase;
    view_.phase_changed(phase);
}

void DebugSession::log(int category, const std::string& text) {
    if (ports_.log) ports_.log(text.c_str(), category, 1, ports_.log_user);
}

void DebugSession::command(int id) {
    switch (debug_action(phase_, id)) {
        case DebugAction::None: return;
        case DebugAction::StartRun: start(false, false); return;
        case DebugAction::StartStep: start(true, false); return;
        case DebugAction::StartRestart: start(false, true); return;
        case DebugAction::Resume: resume(false); return;
        case DebugAction::ResumeStep: resume(true); return;
        case DebugAction::RequestBreak:
            ask_stop(run_->runtime.interrupt_request);
            set_phase(DebugPhase::Breaking);
            return;
        case DebugAction::RequestRestart:
            ask_stop(run_->runtime.restart_request);
            set_phase(DebugPhase::Restarting);
            return;
    }
}

bool DebugSession::start(bool step, bool restart) {
    // A script that cannot be saved is not run: the run would debug what is on disk, not what is shown.
    if (!view_.save_for_run()) return false;
    const std::string path = view_.script_path();
    // Dropped only after the save succeeded: a failed save leaves the old run and phase as they
    // were, which handle_stop relies on to keep a run it could not restart.
    drop_run();
    auto run = std::make_unique<DebugRun>();
    run->id = ++next_run_id;
    run->context = std::make_unique<engine::EngineContext>();
    engine::eng_init(run->context.get(), ports_.log, ports_.log_user, ports_.transfer_wake, ports_.wake_user,
                     ports_.mail_wake, ports_.wake_user);
    engine::LogCallback sink = ports_.log;
    void* sink_user = ports_.log_user;
    // Captures copies of the callback and its argument, not the session, because a released run
    // can outlive the session and still log.
    script::rt_init(run->runtime, [sink, sink_user](const std::string& text, int category, bool whole_line) {
        if (sink) sink(text.c_str(), category, whole_line ? 1 : 0, sink_user);
    });
    RunPaths paths = debug_run_paths();
    run->runtime.pgp_public_keyring = paths.public_keyring;
    run->runtime.pgp_private_keyring = paths.private_keyring;
    run->runtime.pgp_random_seed = paths.random_seed;
    run->runtime.pgp_temp_folder = paths.temp_folder;
    run_ = std::move(run);
    script::ScriptRuntime& rt = run_->runtime;

    view_.clear_log();
    view_.clear_line_markers();
    log(script::LOG_CAT_INFO, (restart ? "Restarting script " : "Executing script ") + path);

    script::ScriptReader reader;
    script::script_reader_init(reader);
    if (path.empty() || script::script_reader_open(reader, path) != 0) {
        log(script::LOG_CAT_ERROR, "ERROR: Could not open script file " + path);
        // From here on a failure leaves the phase Idle with the new, unstarted run in run_; a
        // failed save, by contrast, does not touch the phase.
        set_phase(DebugPhase::Idle);
        return false;
    }
    script::ScriptLexer lexer;
    script::lex_init(lexer);
    lexer.reader = &reader;
    int errors = script::script_parse(lexer, run_->parse);
    script::script_reader_close(reader);
    script::lex_pushback_free(lexer);
    if (errors > 0) {
        for (const script::ScriptParseError& e : run_->parse.errors) {
            log(script::LOG_CAT_ERROR, e.message);
            view_.mark_error_line(e.line);
        }
        log(script::LOG_CAT_ERROR,
            "ERROR: FTP script could not be parsed. " + std::to_string(errors) + " parse error(s)");
        set_phase(DebugPhase::Idle);
        return false;
    }

    engine::EngineContext& ctx = *run_->context;
    ctx.start_local_folder = script_folder(path);
    ctx.start_remote_folder = "/";
    ctx.wait_end.fd = run_->wait_end.fd();
    script::rt_attach_engine(rt, ctx);
    rt.engine.message_box = ports_.message_box;
    auto post = ports_.post_stop;
    auto thread = ports_.run_thread;
    const int id = run_->id;
    rt.on_stop = [post, thread, id] {
        if (!post) return;
        // On a run thread the stop is told once the thread is done with the run.
        if (thread)
            thread([post, id] { post(id); });
        else
            post(id);
    };
    // Both requests are set before the run begins: the first pauses it after one command, the
    // second stops it before the first statement, which leads to AtStart.
    rt.pause_request = step;
    rt.restart_request = restart;
    apply_breakpoints(rt, collect_breakpoints(rt, view_.breakpoint_lines()));
    run_->started = true;
    // Set before the task is handed over, since without a run thread the script runs inside that
    // call and its stop must not be overwritten by Running.
    set_phase(DebugPhase::Running);
    // The task only borrows the run. Running allows just Break and Restart, and both merely send a
    // request, so neither drops it.
    DebugRun* started = run_.get();
    on_run_thread([started] { script::rt_start(started->runtime, started->parse.program); });
    return true;
}

void DebugSession::resume(bool step) {
    script::ScriptRuntime& rt = run_->runtime;
    apply_breakpoints(rt, collect_breakpoints(rt, view_.breakpoint_lines()));
    if (step) rt.pause_request = true;
    view_.clear_line_markers();
    // ask_stop may have left the event set, which would cut short the waits of the resumed run.
    run_->wait_end.reset();
    set_phase(DebugPhase::Running);
    on_run_thread([&rt] { script::rt_execute(rt, script::RT_EVENT_RESUME, 0); });
}

void DebugSession::handle_stop(int run_id) {
    // Skips a stop that no longer applies: its run was released or replaced, or has been resumed
    // since.
    if (!run_ || run_->id != run_id || run_->runtime.state == script::RT_STATE_RUNNING) return;
    script::ScriptRuntime& rt = run_->runtime;
    // A break asked for while the run was already stopping has been served by this stop.
    rt.interrupt_request = false;
    const DebugPhase was = phase_;
    set_phase(debug_phase_after_stop(rt.state));
    if (was == DebugPhase::Closing) {
        // Moved to a local first, because the callback may destroy this session and its members
        // with it; nothing of the session is touched afterwards.
        auto closed = std::move(on_closed_);
        on_closed_ = nullptr;
        if (closed) closed();  // may end this session
        return;
    }
    if (was == DebugPhase::Restarting) {
        // Cleared first, so that an old run kept after a failed save does not carry the request
        // into its next resume.
        rt.restart_request = false;
        if (start(false, true)) return;
        // Not restarted (the script could not be saved): the old run can go on.
        if (phase_ != DebugPhase::Idle) set_phase(DebugPhase::Paused);
    }
    show_stop();
}

void DebugSession::show_stop() {
    if (!run_) return;
    const script::ScriptRuntime& rt = run_->runtime;
    view_.show_watch(watch_build(rt));
    if (rt.state == script::RT_STATE_COMPLETE) {
        log(script::LOG_CAT_INFO,
            "Script completed with an exit code of " + std::to_string(debug_exit_code(rt.exit_code, rt.error_count)));
        view_.clear_line_markers();
        return;
    }
    view_.clear_line_markers();
    int line = script::rt_next_line(rt);
    if (line > 0) view_.mark_current_line(line);
}

bool DebugSession::stop_for_close(std::function<void()> on_stopped) {
    // True lets the caller close at once, and on_stopped is not called. After false, handle_stop
    // calls it when the run has stopped.
    if (!running()) return true;
    ask_stop(run_->runtime.interrupt_request);
    on_closed_ = std::move(on_stopped);
    set_phase(DebugPhase::Closing);
    return false;
}

std::unique_ptr<DebugRun> DebugSession::release_pending_run() {
    if (!running()) return nullptr;
    ask_stop(run_->runtime.interrupt_request);
    // On the owner thread the run's message boxes go with the view; a run thread's host keeps its own.
    if (!ports_.run_thread) run_->runtime.engine.message_box = nullptr;
    on_closed_ = nullptr;
    phase_ = DebugPhase::Idle;  // the view may be going away: it is not told
    // The caller now owns a run that is still in use and must not free it yet. With run_ empty,
    // handle_stop ignores its later stop.
    return std::move(run_);
}

}  // namespace debugger
