#include "schedsource/task_launcher.h"

#include <pthread.h>
#include <pwd.h>

#include <cstring>
#include <system_error>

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
    return r.triggered == 1 && r.def.runner == 1 && !r.def.arguments.empty();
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
    if (taskstore::task_command_argv(r.def, argv, error) != 0) return 1;
    if (wants_event_options(r)) {
        for (auto [name, value] : {std::pair<const char*, const std::string&>{"FMEVENT_TYPE", r.event_type},
                                   {"FMEVENT_FILE", r.file_name},
                                   {"FMEVENT_ABSFILE", r.absolute_path}}) {
            argv.push_back("-set");
            argv.push_back(fmevent_argument(name, value));
        }
    }
    return 0;
}

std::string task_run_display(const RunRecord& r) {
    std::vector<std::string> argv;
    if (taskstore::task_command_argv(r.def, argv) != 0) return r.def.program;
    std::string text = taskstore::cmdline_quote(argv.front());
    if (argv.size() > 1) text += ' ' + taskstore::cmdline_display(r.def.arguments);
    if (wants_event_options(r))
        text += " -set FMEVENT_TYPE=\"" + r.event_type + "\" -set FMEVENT_FILE=\"" + r.file_name +
                "\" -set FMEVENT_ABSFILE=\"" + r.absolute_path + "\"";
    return text;
}

void run_task_thread(RunRecord* record) {
    RunRecord& r = *record;
    const std::string& name = r.def.name;
    // A task run as its user logs on in the process that becomes the task (platform/run_as.h), so that
    // logons of different runs go on side by side.
    const bool as_user = r.def.run_as_user == 1;
    RunAsStart logon;
    ProcessIdentity identity;
    const ProcessIdentity* run_as = nullptr;  // the identity the program runs as, once logged on
    if (as_user) {
        logon.user = task_logon_name(r.def.user);
        {
            // The store's read left it sealed; one that does not decrypt is empty, and the logon fails.
            const taskstore::StoreKey key;
            taskstore::store_open_password(r.def, key.text);
        }
        logon.password = r.def.password;
        logon.on_logged_in = [&](const ProcessIdentity& id) {
            identity = id;
            run_as = &identity;
            log(r, SLOG_NOTE, slog_format("Successfully logged in as user %s", r.def.user.c_str()));
        };
    } else {
        log(r, SLOG_NOTE, slog_format("Running task %s as system user", name.c_str()));
    }
    taskstore::task_wipe_text(r.def.password);

    ProcessResult result;
    std::string why;
    ProcessRequest request;
    // A run started by a file is refused when its name leads elsewhere now: another account that can change the
    // watched folder may have swapped the file, or a folder on its way, since the event; and a run as the service's
    // account when that account could not read the file it may have moved in.
    errno = 0;
    if (!trig_run_file_unchanged(r, &why) || !trig_run_file_readable(r, &why)) {
        if (error_is_passing(errno)) r.passing_error = errno;  // the look failed: the file is looked at again later
        r.reason = why;
    } else if (task_run_argv(r, request.argv, &why) == 0) {
        request.input_null = true;
        request.cancel_fd = r.ctx->stop.fd();
        TaskOutput output;
        // A runner that logs into the output file itself holds it for the run: its other output waits.
        const bool shared = runner_logs_to_output(r.def, request.argv);
        HeldOutput held;
        const bool keep = r.def.save_output == 1 && !r.def.output_file.empty() && !shared;
        // The run's process group is on record while its program runs: what it leaves running when the
        // service is killed is ended at the next start (run_groups.h).
        ProcessStamp group;
        request.on_started = [&] {
            std::string error;
            if (process_stamp(result.group, group) != 0 || r.ctx->groups.add(group, &error) == 1)
                log(r, SLOG_WARN,
                    slog_format("The processes of task %s are not on record, so a kill of the service would leave "
                                "them running: %s",
                                name.c_str(), error.empty() ? "its process is gone" : error.c_str()));
            log(r, SLOG_NOTE,
                slog_format("Successfully launched task %s [%s]", name.c_str(), task_run_display(r).c_str()));
            error.clear();
            if (keep && output.open(r.def, run_as, &error) != 0)
                log(r, SLOG_WARN, slog_format("The output of task %s is not kept: %s", name.c_str(), error.c_str()));
        };
        bool write_failed = false;
        request.on_output = [&](const char* data, std::size_t size) {
            if (shared) held.add(data, size);
            if (output.is_open() && !output.write(data, size) && !write_failed) {
                write_failed = true;
                log(r, SLOG_WARN,
                    slog_format("The output of task %s could not be written to %s: %s", name.c_str(),
                                r.def.output_file.c_str(), std::strerror(errno)));
            }
        };
        const int rc = as_user ? runas_proc_run(logon, request, result) : proc_run(request, result);
        if (group.pid != 0) {
            std::string error;
            if (r.ctx->groups.remove(group, &error) == 1)
                log(r, SLOG_WARN,
                    slog_format("The processes of task %s stay on record: %s", name.c_str(), error.c_str()));
        }
        if (rc != 0 && !logon.logon_failed && result.start_error != 0) {
            if (error_is_passing(result.start_error)) r.passing_error = result.start_error;
            why = std::strerror(result.start_error);
            r.reason = "the program " + request.argv.front() + " cannot be started: " + why;
        }
        if (shared && !held.empty()) {
            // Added to what the runner wrote, whatever the task says about replacing the file.
            const int replaces = r.def.append_output;
            r.def.append_output = 1;
            std::string error;
            const std::string text = held.text();
            const bool opened = output.open(r.def, run_as, &error) == 0;
            r.def.append_output = replaces;
            if (!opened || !output.write(text.data(), text.size()))
                log(r, SLOG_WARN,
                    slog_format("The output of task %s is not kept: %s", name.c_str(),
                                error.empty() ? std::strerror(errno) : error.c_str()));
            output.close();
        }
    }
    const bool logged_on = !logon.logon_failed;
    if (!logged_on) {
        r.reason = "could not log in as user " + r.def.user + ": " + logon.reason;
        log(r, SLOG_FAIL, slog_format("Could not login as user %s", r.def.user.c_str()));
        log(r, SLOG_WARN,
            slog_format("The logon of user %s was refused: %s", r.def.user.c_str(), logon.reason.c_str()));
    }

    if (result.started) {
        r.status = RUN_OK;
        r.exit_code = result.exit_code;
        r.signal = result.signal;
        r.terminated = result.cancelled;
        log(r, SLOG_NOTE,
            slog_format(result.cancelled ? "Task process %s has been terminated" : "Task process %s has completed",
                        name.c_str()));
    } else {
        r.status = logged_on ? RUN_FAILED : RUN_LOGON_FAILED;
        log(r, SLOG_FAIL, slog_format("Failed to launch task %s", name.c_str()));
        if (logged_on && !why.empty()) {
            if (r.reason.empty()) r.reason = why;
            log(r, SLOG_WARN, slog_format("Task %s could not be started: %s", name.c_str(), why.c_str()));
        }
    }
    SchedContext* ctx = r.ctx;
    r.ended = true;  // the scheduler thread may now read the record (it joins this thread first)
    ctx->wake.set();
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
