/*
 * Starts or stops the scheduler service and waits until the change shows.
 * service_control_for_system picks a control, one that runs systemctl or one that spawns the
 * program and signals it through a fifo, and service_change drives either through the same
 * interface: look at the state, send the request, then poll. Running and stopped are asked
 * separately, because a state in between or unknown is neither, and the poll then goes on waiting.
 */
#include "scpsource/panel/service_control.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/error_text.h"
#include "platform/signal_fifo.h"
#include "platform/systemd_unit.h"
#include "schedsource/service_install.h"
#include "taskstore/store_context.h"

extern char** environ;

namespace panel {

namespace {

// Nothing is cached: each question runs systemctl again, so a poll sees the state of that moment.
class SystemdControl : public ServiceControl {
public:
    explicit SystemdControl(std::string unit) : unit_(std::move(unit)) {}
    bool is_running() override { return query().running; }
    bool is_stopped() override { return query().stopped; }
    int start(std::string* error) override { return run("start", error); }
    int stop(std::string* error) override { return run("stop", error); }

private:
    SystemdState query() {
        std::string out;
        if (systemctl_run({"show", "-p", "LoadState,ActiveState", "--", unit_}, &out) != 0) return {};
        return systemd_state_from_show(out);
    }
    int run(const char* verb, std::string* error) {
        std::string out;
        std::string why;
        // With --no-block systemctl returns once the job is queued, so success here does not mean
        // the change has happened; service_change does the waiting, with its own time limit. The
        // "--" keeps a unit name from being read as an option.
        const int rc = systemctl_run({verb, "--no-block", "--", unit_}, &out, &why);
        if (rc == 0) return 0;
        set_error(error, rc < 0 ? why : "systemctl " + std::string(verb) + " " + unit_ + ": " + out);
        return 1;
    }
    std::string unit_;
};

// The stop signal of a service running in the foreground: 1 it listens, 0 it does not, -1 unknown.
int stop_signal_state(std::string* error) {
    std::string folder;
    int fd = -1;
    if (taskstore::store_folder_open(folder, fd, nullptr, error) != 0) return -1;
    const int state = signal_fifo_has_listener(fd, taskstore::STORE_STOP_SIGNAL_NAME, error);
    close(fd);
    return state;
}

class DirectControl : public ServiceControl {
public:
    explicit DirectControl(std::string program) : program_(std::move(program)) {}
    // An unknown state (-1) answers false here and in is_stopped, so failing to open the store
    // folder never passes for a stopped service.
    bool is_running() override { return stop_signal_state(nullptr) == 1; }
    bool is_stopped() override { return stop_signal_state(nullptr) == 0; }
    int start(std::string* error) override {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing of the caller's stays open
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A session of its own detaches the service from the panel's terminal, so a Ctrl+C there
        // does not reach it.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        std::vector<char*> argv = {program_.data(), const_cast<char*>("-debug"), nullptr};
        pid_t pid = -1;
        // posix_spawn returns the error number itself, which is why rc and not errno goes to
        // strerror. A zero only means that the process was created; is_running turns true later,
        // when it listens for the stop signal.
        const int rc = posix_spawn(&pid, program_.c_str(), &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc == 0) return 0;
        set_error(error, "Cannot start " + program_ + ": " + std::strerror(rc));
        return 1;
    }
    int stop(std::string* error) override {
        std::string folder;
        int fd = -1;
        if (taskstore::store_folder_open(folder, fd, nullptr, error) != 0) return 1;
        const int rc = signal_fifo_send(fd, taskstore::STORE_STOP_SIGNAL_NAME, error);
        close(fd);
        if (rc == SIGNAL_SENT) return 0;
        if (rc == SIGNAL_NO_LISTENER && error) *error = "The scheduler service is not running";
        return 1;
    }
    // Makes service_change send the stop again at each poll that finds the service not yet
    // stopped.
    bool repeat_stop() const override { return true; }

private:
    std::string program_;
};

}  // namespace

// The state is asked once before the first wait and once after each, so a change during the last
// wait still counts.
bool service_poll(const std::function<bool()>& reached, const std::function<void(int)>& sleep_ms) {
    if (reached()) return true;
    for (int wait = 0; wait < SERVICE_POLL_WAITS; ++wait) {
        sleep_ms(SERVICE_POLL_INTERVAL_MS);
        if (reached()) return true;
    }
    return false;
}

int service_change(ServiceControl& control, bool want_running, const std::function<void(int)>& sleep_ms,
                   std::string* error) {
    auto reached = [&] { return want_running ? control.is_running() : control.is_stopped(); };
    // A service already in the wanted state gets no request, so starting a running one succeeds
    // without a second start.
    if (reached()) return 0;
    auto reached_or_repeat = [&] {
        if (reached()) return true;
        // The result of a repeated stop is dropped: the service may have ended since the check,
        // and the next poll decides.
        if (!want_running && control.repeat_stop()) control.stop(nullptr);
        return false;
    };
    std::string why;
    if ((want_running ? control.start(&why) : control.stop(&why)) != 0) {
        set_error(error, why);
        return 1;
    }
    if (service_poll(reached_or_repeat, sleep_ms)) return 0;
    set_error(error, want_running ? "The scheduler service did not start within 7.2 seconds"
                                  : "The scheduler service did not stop within 7.2 seconds");
    return 1;
}

// The lines may come in either order; 10 and 12 are the lengths of the two prefixes.
SystemdState systemd_state_from_show(const std::string& output) {
    std::istringstream in(output);
    std::string line;
    std::string load;
    std::string active;
    while (std::getline(in, line)) {
        if (line.rfind("LoadState=", 0) == 0) load = line.substr(10);
        if (line.rfind("ActiveState=", 0) == 0) active = line.substr(12);
    }
    SystemdState s;
    if (load != "loaded") return s;
    s.running = active == "active";
    // A failed unit no longer runs, so it counts as stopped. "activating" and "deactivating" set
    // neither flag, which keeps the poll waiting.
    s.stopped = active == "inactive" || active == "failed";
    return s;
}

std::unique_ptr<ServiceControl> service_control_systemd(const std::string& unit) {
    return std::make_unique<SystemdControl>(unit);
}

std::unique_ptr<ServiceControl> service_control_direct(const std::string& program) {
    return std::make_unique<DirectControl>(program);
}

std::unique_ptr<ServiceControl> service_control_for_system(const std::string& program_folder) {
    struct stat st {};
    // The folder /run/systemd/system exists when systemd is the running init; having systemctl
    // installed would not prove that. Without it, or without the unit, the program beside the
    // panel is started directly.
    if (lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode) && systemd_unit_exists(sched::SVC_UNIT_NAME))
        return service_control_systemd(sched::SVC_UNIT_NAME);
    return service_control_direct(program_folder + "tarvosched");
}

}  // namespace panel
