#include "schedsource/task_launcher.h"

#include <pthread.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "platform/checked_file.h"
#include "platform/passing_error.h"
#include "platform/process_run.h"
#include "platform/process_session.h"
#include "platform/run_as.h"
#include "schedsource/folder_monitor.h"
#include "schedsource/run_file_readers.h"
#include "schedsource/runner_log.h"
#include "schedsource/service_log.h"
#include "schedsource/task_output.h"
#include "taskstore/command_line.h"
#include "taskstore/store_format.h"

namespace sched {

namespace {

bool account_exists(const std::string& name) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    while (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
    return found != nullptr;
}

// The value of a folder-event option as one argument that the runner reads back exactly: it
// removes one pair of quotes from the argument and one from the value.
std::string fmevent_argument(const char* name, const std::string& value) {
    return "\"" + std::string(name) + "=\"" + value + "\"\"";
}

bool wants_event_options(const RunRecord& r) {
    return r.triggered == 1 && r.def->runner == 1 && !r.def->arguments.empty();
}

void log(RunRecord& r, int kind, const std::string& text) { slog_write(r.ctx->store, text, kind); }

}  // namespace

std::string task_logon_name(const std::string& user) {
    std::size_t cut = user.find('\\');
    if (cut == std::string::npos) cut = user.find('/');
    if (cut == std::string::npos || account_exists(user)) return user;
    return user.substr(cut + 1);
}

int task_run_argv(const RunRecord& r, std::vector<std::string>& argv, std::string* error) {
    if (taskstore::task_command_argv(*r.def, argv, error) != 0) return 1;
    if (wants_event_options(r)) {
        const WatchedFile::Where file = r.file->where();
        for (auto [name, value] : {std::pair<const char*, const std::string&>{"FMEVENT_TYPE", r.event_type},
                                   {"FMEVENT_FILE", file.name},
                                   {"FMEVENT_ABSFILE", file.path}}) {
            argv.push_back("-set");
            argv.push_back(fmevent_argument(name, value));
        }
    }
    return 0;
}

std::string task_run_display(const RunRecord& r) {
    std::vector<std::string> argv;
    if (taskstore::task_command_argv(*r.def, argv) != 0) return r.def->program;
    std::string text = taskstore::cmdline_quote(argv.front());
    if (argv.size() > 1) text += ' ' + taskstore::cmdline_display(r.def->arguments);
    if (wants_event_options(r)) {
        const WatchedFile::Where file = r.file->where();
        text += " -set FMEVENT_TYPE=\"" + r.event_type + "\" -set FMEVENT_FILE=\"" + file.name +
                "\" -set FMEVENT_ABSFILE=\"" + file.path + "\"";
    }
    return text;
}

namespace {

// One run of a task, in the order of its jobs: the account it runs as, the check of its event's file, the program
// with its output, and the result the scheduler thread reads.
class TaskRun {
public:
    explicit TaskRun(RunRecord& r) : r_(r), def_(*r.def), name_(def_.name), as_user_(def_.run_as_user == 1) {}

    void run() {
        account();
        // A start that finds no descriptor (or memory) free waits for one, taking turns with the runs that wait
        // (launch_gate.h). Only a stop ends that wait: the run then did not start, and a folder event's run is made
        // again at the next start of the service.
        const int err = r_.ctx->launches.pass(r_.ctx->stop, "Task " + name_,
                                              [this](const std::function<void()>& started) { return attempt(started); });
        if (error_is_passing(err) || err == ECANCELED) {
            r_.passing_error = err;
            why_ = "the service stopped while it waited for descriptors or memory to start it";
            r_.reason = why_;
        }
        finish();
    }

private:
    // One try of the start: 0 (the program ran, or the run is refused), or the errno of a want of descriptors or
    // memory, which leaves nothing held. `started` is called once the program runs.
    int attempt(const std::function<void()>& started) {
        why_.clear();
        r_.reason.clear();
        checked_.reset();
        // A run started by a file is refused when its name leads elsewhere now: another account that can change the
        // watched folder may have swapped the file, or a folder on its way, since the event; and a run as the
        // service's account when that account could not read the file it may have moved in. Such a run's program is
        // handed the file that was checked (platform/checked_file.h).
        int look_error = 0;
        if (!trig_run_file_unchanged(r_, &why_, &look_error) ||
            !trig_run_file_readable(r_, &why_, &look_error, &checked_)) {
            checked_.reset();
            r_.reason = why_;
            r_.unrun = look_error == ENOENT;  // its file left before the run: nothing to refuse
            return error_is_passing(look_error) ? look_error : 0;
        }
        request_ = ProcessRequest();
        result_ = ProcessResult();
        if (task_run_argv(r_, request_.argv, &why_) != 0) return 0;
        launch(started);
        if (result_.started || logon_.logon_failed || !error_is_passing(result_.start_error)) return 0;
        checked_.reset();
        return result_.start_error;
    }

    // A task run as its user logs on in the process that becomes the task (platform/run_as.h), so that logons of
    // different runs go on side by side. The password is opened into the logon request alone, which the logon
    // wipes once handed on (and finish() when the run ends before its logon).
    void account() {
        if (as_user_) {
            logon_.user = task_logon_name(def_.user);
            logon_.on_logged_in = [this](const ProcessIdentity& id) {
                identity_ = id;
                run_as_ = &identity_;
                log(r_, SLOG_NOTE, slog_format("Successfully logged in as user %s", def_.user.c_str()));
            };
        } else {
            log(r_, SLOG_NOTE, slog_format("Running task %s as system user", name_.c_str()));
        }
    }

    // Runs the program to its end, its process group on record and its output kept as the task says; `started` is
    // called once it runs.
    void launch(const std::function<void()>& started) {
        if (as_user_) {
            // Opened for each try: the logon wipes it once handed on. The store's read left it sealed; one that does
            // not decrypt is empty, and the logon fails.
            const taskstore::StoreKey key;
            taskstore::store_open_password(def_, key.text, logon_.password);
        }
        request_.input_null = true;
        request_.cancel_fd = r_.ctx->stop.fd();
        if (!as_user_) {  // a run as another user reads its file with that user's rights alone
            request_.inherit_fd = checked_.get();
            request_.inherit_fd_variable = CHECKED_FILE_VARIABLE;
        }
        // A runner that logs into the output file itself holds it for the run: its other output waits.
        shared_ = runner_logs_to_output(def_, request_.argv);
        const bool keep = def_.save_output == 1 && !def_.output_file.empty() && !shared_;
        // The run's process group is on record while its program runs: what it leaves running when the
        // service is killed is ended at the next start (run_groups.h).
        ProcessStamp group;
        request_.on_started = [&] {
            started();
            std::string error;
            if (process_stamp(result_.group, group) != 0 || r_.ctx->groups.add(group, &error) == 1)
                log(r_, SLOG_WARN,
                    slog_format("The processes of task %s are not on record, so a kill of the service would leave "
                                "them running: %s",
                                name_.c_str(), error.empty() ? "its process is gone" : error.c_str()));
            log(r_, SLOG_NOTE,
                slog_format("Successfully launched task %s [%s]", name_.c_str(), task_run_display(r_).c_str()));
            error.clear();
            if (keep && output_.open(def_, run_as_, &error) != 0)
                log(r_, SLOG_WARN, slog_format("The output of task %s is not kept: %s", name_.c_str(), error.c_str()));
        };
        bool write_failed = false;
        request_.on_output = [&](const char* data, std::size_t size) {
            if (shared_) held_.add(data, size);
            if (output_.is_open() && !output_.write(data, size) && !write_failed) {
                write_failed = true;
                log(r_, SLOG_WARN,
                    slog_format("The output of task %s could not be written to %s: %s", name_.c_str(),
                                def_.output_file.c_str(), std::strerror(errno)));
            }
        };
        const int rc = as_user_ ? runas_proc_run(logon_, request_, result_) : proc_run(request_, result_);
        if (group.pid != 0) {
            std::string error;
            if (r_.ctx->groups.remove(group, &error) == 1)
                log(r_, SLOG_WARN,
                    slog_format("The processes of task %s stay on record: %s", name_.c_str(), error.c_str()));
        }
        if (rc != 0 && !logon_.logon_failed && result_.start_error != 0) {
            why_ = std::strerror(result_.start_error);
            r_.reason = "the program " + request_.argv.front() + " cannot be started: " + why_;
        }
        keep_held_output();
        output_.close();  // whole before the run is said to have ended
    }

    // What a runner that logs into the output file printed besides, added to what it wrote, whatever the task says
    // about replacing the file.
    void keep_held_output() {
        if (!shared_ || held_.empty()) return;
        std::string error;
        const std::string text = held_.text();
        const bool opened = output_.open(def_, run_as_, &error, true) == 0;
        if (!opened || !output_.write(text.data(), text.size()))
            log(r_, SLOG_WARN,
                slog_format("The output of task %s is not kept: %s", name_.c_str(),
                            error.empty() ? std::strerror(errno) : error.c_str()));
        output_.close();
    }

    // The run's result in its record, with its lines; then the scheduler thread may read the record.
    void finish() {
        taskstore::task_wipe_text(logon_.password);
        const bool logged_on = !logon_.logon_failed;
        if (!logged_on) {
            r_.reason = "could not log in as user " + def_.user + ": " + logon_.reason;
            log(r_, SLOG_FAIL, slog_format("Could not login as user %s", def_.user.c_str()));
            log(r_, SLOG_WARN,
                slog_format("The logon of user %s was refused: %s", def_.user.c_str(), logon_.reason.c_str()));
        }
        if (result_.started) {
            r_.status = RUN_OK;
            r_.exit_code = result_.exit_code;
            r_.signal = result_.signal;
            r_.terminated = result_.cancelled;
            log(r_, SLOG_NOTE,
                slog_format(result_.cancelled ? "Task process %s has been terminated" : "Task process %s has completed",
                            name_.c_str()));
        } else if (r_.unrun) {
            r_.status = RUN_FAILED;
            log(r_, SLOG_NOTE,
                slog_format("Monitored event %s of %s for task %s ends unrun: %s", r_.event_type.c_str(),
                            r_.file->name().c_str(), name_.c_str(), why_.c_str()));
        } else {
            r_.status = logged_on ? RUN_FAILED : RUN_LOGON_FAILED;
            log(r_, SLOG_FAIL, slog_format("Failed to launch task %s", name_.c_str()));
            if (logged_on && !why_.empty()) {
                if (r_.reason.empty()) r_.reason = why_;
                log(r_, SLOG_WARN, slog_format("Task %s could not be started: %s", name_.c_str(), why_.c_str()));
            }
        }
        SchedContext* ctx = r_.ctx;
        r_.ended = true;  // the scheduler thread may now read the record (it joins this thread first)
        ctx->wake.set();
    }

    RunRecord& r_;
    const taskstore::TaskDefinition& def_;  // shared with the load that started the run, which r_ holds
    const std::string name_;
    const bool as_user_;
    RunAsStart logon_;
    ProcessIdentity identity_;
    const ProcessIdentity* run_as_ = nullptr;  // the identity the program runs as, once logged on
    ProcessRequest request_;
    ProcessResult result_;
    std::string why_;
    UniqueFd checked_;  // the file of a folder event as it was checked, for a run as the service's account
    TaskOutput output_;
    HeldOutput held_;
    bool shared_ = false;  // the runner logs into the output file itself
};

}  // namespace

void run_task_thread(RunRecord* record) {
    SchedContext* ctx = record->ctx;  // the record may be freed once the run said it ended
    TaskRun(*record).run();
    // Its descriptors are closed: a run that waits for one may try now.
    ctx->launches.freed();
}

void run_threads_small_stacks() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    if (pthread_attr_setstacksize(&attr, RUN_THREAD_STACK) == 0) pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

bool run_task_start(RunRecord& record) {
    try {
        record.thread = std::thread(run_task_thread, &record);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace sched
