#include "schedsource/service_shell.h"

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/crash_report.h"
#include "platform/event_log.h"
#include "platform/sd_notify.h"
#include "platform/signal_fifo.h"
#include "schedsource/conf_path.h"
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

void wait_any(const std::vector<int>& fds) {
    std::vector<pollfd> p;
    for (int fd : fds)
        if (fd >= 0) p.push_back({fd, POLLIN, 0});
    for (;;) {
        const int r = ::poll(p.data(), p.size(), -1);
        if (r > 0 || (r < 0 && errno != EINTR)) return;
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

int svc_run_body(int service_mode, const std::vector<int>& stop_fds) {
    event_log_open(SVC_EVENT_SOURCE);
    SchedContext ctx;
    std::string error;
    if (sched_context_create(ctx, &error) != 0) {
        const std::string text = "The Scheduler could not be started: " + error;
        std::fprintf(stderr, "%s\n", text.c_str());
        event_log_report(EVENT_ERROR, text);
        if (service_mode) sd_notify_send("STATUS=" + text);
        return 1;
    }
    ctx.task_limit = SCHED_TASK_LIMIT;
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

    wait_any(stop_fds);

    if (service_mode) sd_notify_send("STOPPING=1");
    sched_stop(ctx);
    slog_write(ctx.store, "The Scheduler has stopped", SLOG_NOTE);
    event_log_report(EVENT_INFO, MSG_SCHEDULER_STOPPED);
    sched_context_destroy(ctx);
    return 0;
}

int svc_run(int debug) {
    if (!debug && !sd_started_by_systemd()) {
        std::fprintf(stderr,
                     "tarvosched runs as the systemd service %s (systemctl start %s); to run it in the foreground, "
                     "start it with -debug\n",
                     SVC_NAME, SVC_NAME);
        return 1;
    }
    // A crash leaves a report in the data folder; a service that cannot keep one still runs.
    std::string crash_error;
    if (crash_report_install("tarvosched", &crash_error) != 0)
        std::fprintf(stderr, "tarvosched: no crash reports will be written: %s\n", crash_error.c_str());
    const int signals = stop_signal_fd();
    if (signals < 0) {
        std::perror("tarvosched: signalfd");
        return 1;
    }
    std::vector<int> stop_fds{signals};
    SignalListener stop_signal;
    if (debug) {
        std::string folder, notice, error;
        int folder_fd = -1;
        if (taskstore::store_folder_open(folder, folder_fd, &notice, &error) != 0 ||
            stop_signal.listen(folder_fd, taskstore::STORE_STOP_SIGNAL_NAME, STOP_SIGNAL_MODE, &error) != 0) {
            if (folder_fd >= 0) ::close(folder_fd);
            std::fprintf(stderr, "The Scheduler could not be started: %s\n", error.c_str());
            ::close(signals);
            return 1;
        }
        ::close(folder_fd);
        stop_fds.push_back(stop_signal.fd());
    }
    const int rc = svc_run_body(debug ? 0 : 1, stop_fds);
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
