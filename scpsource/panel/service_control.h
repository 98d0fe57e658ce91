// Asking for, starting and stopping the scheduler service from the control panel.
//
// Two ways, chosen by service_control_for_system: through systemd, when systemd runs and the
// unit TarvoScheduler.service is installed (systemctl, always with an argument vector); else
// directly, starting "tarvosched -debug" beside the control panel (in a session of its own, its
// standard streams on the null device) and stopping it through its stop signal in the data
// folder. A service that is not installed (systemd) is neither running nor stopped.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace panel {

class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    virtual bool is_running() = 0;
    virtual bool is_stopped() = 0;
    // 0 when the start (stop) was requested, 1 with *error.
    virtual int start(std::string* error) = 0;
    virtual int stop(std::string* error) = 0;
    // Whether a stop request is to be repeated while the stop is awaited (a signal sent while the
    // service was still starting can be lost).
    virtual bool repeat_stop() const { return false; }
};

// The longest wait for a start or stop: 72 waits of 100 ms.
constexpr int SERVICE_POLL_INTERVAL_MS = 100;
constexpr int SERVICE_POLL_WAITS = 72;

// Tests `reached` at once and after each wait of SERVICE_POLL_INTERVAL_MS (through `sleep_ms`),
// at most SERVICE_POLL_WAITS waits: true once it holds.
bool service_poll(const std::function<bool()>& reached, const std::function<void(int)>& sleep_ms);

// Requests the start (want_running) or the stop and polls for that state: 0 when it was reached,
// else 1 with *error.
int service_change(ServiceControl& control, bool want_running, const std::function<void(int)>& sleep_ms,
                   std::string* error);

// systemd's answer to "systemctl show -p LoadState,ActiveState": running, stopped, or neither.
struct SystemdState {
    bool running = false;
    bool stopped = false;
};
SystemdState systemd_state_from_show(const std::string& output);

std::unique_ptr<ServiceControl> service_control_systemd(const std::string& unit);
// `program` is the path of tarvosched.
std::unique_ptr<ServiceControl> service_control_direct(const std::string& program);
// The way this system uses (see above); `program_folder` holds tarvosched.
std::unique_ptr<ServiceControl> service_control_for_system(const std::string& program_folder);

}  // namespace panel
