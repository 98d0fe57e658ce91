#include "schedsource/service_shell.h"

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/crash_report.h"
#include "platform/event_log.h"
#include "platform/passing_error.h"
#include "platform/sd_notify.h"
#include "platform/signal_fifo.h"
#include "schedsource/conf_path.h"
#include "schedsource/folder_monitor.h"
#include "schedsource/sched_thread.h"
#include "schedsource/service_install.h"
#include "schedsource/service_log.h"
#include "schedsource/task_launcher.h"

namespace sched {

const char* const SVC_EVENT_SOURCE = "Tarvo Automation";
const char* const MSG_SCHEDULER_STARTED = "Tarvo Mervask scheduler service is started";
const char* const MSG_SCHEDULER_STOPPED = "Tarvo Mervask scheduler service is stopped";

namespace {

constexpr mode_t STOP_SIGNAL_MODE = 0620;  // the group may stop a foreground service

// Blocks the stop signals in this thread and in every thread started after it, so that only the
// signalfd sees them; returns the signalfd.
int stop_signal_fd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Waits until one of the descriptors is readable, or `timeout_ms` (-1: no limit): true when one is.
bool wait_any(const std::vector<int>& fds, int timeout_ms = -1) {
    std::vector<pollfd> p;
    for (int fd : fds)
        if (fd >= 0) p.push_back({fd, POLLIN, 0});
    for (;;) {
        const int r = ::poll(p.data(), p.size(), timeout_ms);
        if (r >= 0 || errno != EINTR) return r > 0;
    }
}

// Calls `open` (0, or 1 with *error and errno) until it succeeds. What it cannot open for want of descriptors or
// memory is said once, with its reason, on standard error (the journal under systemd) and in the service's status,
// and tried again every SCHED_STATE_RETRY_MS until it opens or a stop comes (one of stop_fds). 0 when it opened;
// 1, said, when it failed for another reason or a stop came first.
int open_until_stopped(int service_mode, const std::vector<int>& stop_fds,
                       const std::function<int(std::string* error)>& open) {
    for (bool said = false;;) {
        std::string error;
        if (open(&error) == 0) return 0;
        const bool passing = error_is_passing(errno);
        std::string text = "The Scheduler could not be started: " + error;
        if (passing) text += ". It is tried again every " + std::to_string(SCHED_STATE_RETRY_MS / 1000) + " seconds";
        if (!passing || !said) {
            std::fprintf(stderr, "%s\n", text.c_str());
            event_log_report(EVENT_ERROR, text);
            if (service_mode) sd_notify_send("STATUS=" + text);
        }
        said = true;
        if (!passing || wait_any(stop_fds, static_cast<int>(SCHED_STATE_RETRY_MS))) return 1;
    }
}

bool same_word(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

const char* const USAGE =
    "Usage: tarvosched [-installauto | -installman | -remove | -debug | -getconfpath | -resetconfpath |\n"
    "                   -setconfbasepath FOLDER | -transferconfdata FOLDER | -help]\n"
    "  (none)                     run as the systemd service TarvoScheduler (started by systemd)\n"
    "  -installauto               install the systemd unit, started at boot\n"
    "  -installman                install the systemd unit, started on demand\n"
    "  -remove                    stop and remove the systemd unit\n"
    "  -debug                     run in the foreground until Ctrl+C\n"
    "  -getconfpath               print the data folder and its base folder\n"
    "  -resetconfpath             remove the data folder's redirect\n"
    "  -setconfbasepath FOLDER    keep the data in FOLDER/TarvoAutomation from now on\n"
    "  -transferconfdata FOLDER   copy the data there, then as -setconfbasepath\n"
    "  -help                      this text\n"
    "An option may begin with '/' instead of '-'; an argument that begins with neither is ignored.\n";

bool is_help(const char* arg) {
    return same_word(arg, "-h") || same_word(arg, "-help") || same_word(arg, "--help") || same_word(arg, "-?") ||
           same_word(arg, "/h") || same_word(arg, "/help") || same_word(arg, "/?");
}

}  // namespace

int svc_run_body(int service_mode, const std::vector<int>& stop_fds, std::int64_t started_ns) {
    if (started_ns <= 0) started_ns = trig_file_clock_ns();
    event_log_open(SVC_EVENT_SOURCE);
    // A context whose events could not be made is made anew for the next try.
    auto made = std::make_unique<SchedContext>();
    if (open_until_stopped(service_mode, stop_fds, [&](std::string* error) {
            if (sched_context_create(*made, error) == 0) return 0;
            const int err = errno;
            made = std::make_unique<SchedContext>();
            errno = err;
            return 1;
        }) != 0)
        return 1;
    SchedContext& ctx = *made;
    ctx.task_limit = SCHED_TASK_LIMIT;
    ctx.started_ns = started_ns;
    run_threads_small_stacks();
    if (!sched_start(ctx)) {
        slog_write(ctx.store, "The Scheduler could not be started", SLOG_FAIL);
        event_log_report(EVENT_ERROR, "The Scheduler could not be started");
        sched_context_destroy(ctx);
        return 1;
    }
    slog_write(ctx.store, "The Scheduler has started", SLOG_NOTE);
    event_log_report(EVENT_INFO, MSG_SCHEDULER_STARTED);
    if (service_mode) sd_notify_send("READY=1");

    // A stop, or the end of a scheduler that cannot go on (it said why).
    std::vector<int> ends = stop_fds;
    ends.push_back(ctx.failed.fd());
    wait_any(ends);
    const bool failed = ctx.failed.is_set();

    if (service_mode) sd_notify_send(failed ? "STATUS=The Scheduler cannot go on: see its log" : "STOPPING=1");
    sched_stop(ctx);
    slog_write(ctx.store, "The Scheduler has stopped", SLOG_NOTE);
    event_log_report(failed ? EVENT_ERROR : EVENT_INFO, MSG_SCHEDULER_STOPPED);
    sched_context_destroy(ctx);
    return failed ? 1 : 0;
}

int svc_run(int debug) {
    const std::int64_t started_ns = trig_file_clock_ns();
    if (!debug && !sd_started_by_systemd()) {
        std::fprintf(stderr,
                     "tarvosched runs as the systemd service %s (systemctl start %s); to run it in the foreground, "
                     "start it with -debug\n",
                     SVC_NAME, SVC_NAME);
        return 1;
    }
    // The stop signal first: without it the service could not be stopped, and it takes one descriptor where the
    // crash report takes two.
    const int signals = stop_signal_fd();
    if (signals < 0) {
        std::perror("tarvosched: signalfd");
        return 1;
    }
    // A crash leaves a report in the data folder; a service that cannot keep one still runs.
    std::string crash_error;
    if (crash_report_install("tarvosched", &crash_error) != 0)
        std::fprintf(stderr, "tarvosched: no crash reports will be written: %s\n", crash_error.c_str());
    std::vector<int> stop_fds{signals};
    SignalListener stop_signal;
    if (debug) {
        if (open_until_stopped(0, stop_fds, [&](std::string* error) {
                std::string folder, notice;
                int folder_fd = -1;
                const int rc = taskstore::store_folder_open(folder, folder_fd, &notice, error) != 0 ||
                               stop_signal.listen(folder_fd, taskstore::STORE_STOP_SIGNAL_NAME, STOP_SIGNAL_MODE,
                                                  error) != 0;
                const int err = errno;
                if (folder_fd >= 0) ::close(folder_fd);
                errno = err;
                return rc;
            }) != 0) {
            ::close(signals);
            return 1;
        }
        stop_fds.push_back(stop_signal.fd());
    }
    const int rc = svc_run_body(debug ? 0 : 1, stop_fds, started_ns);
    stop_signal.close();
    ::close(signals);
    crash_report_uninstall();
    return rc;
}

int svc_command_line(int argc, char** argv) {
    if (argc < 2) return svc_run(0);
    const char* arg = argv[1];
    if (is_help(arg)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (arg[0] != '-' && arg[0] != '/') return 0;
    const char* word = arg + 1;
    const char* value = argc > 2 ? argv[2] : nullptr;
    if (same_word(word, "installauto")) return svc_install(1);
    if (same_word(word, "installman")) return svc_install(0);
    if (same_word(word, "remove")) return svc_remove();
    if (same_word(word, "debug")) return svc_run(1);
    if (same_word(word, "getconfpath")) return conf_get_path();
    if (same_word(word, "resetconfpath")) return conf_reset_path();
    if (same_word(word, "setconfbasepath")) return conf_set_base_path(value);
    if (same_word(word, "transferconfdata")) return conf_transfer_data(value);
    std::fprintf(stderr, "Unknown option %s\n%s", arg, USAGE);
    return 1;
}

int svc_main(int argc, char** argv) { return svc_command_line(argc, argv); }

}  // namespace sched
