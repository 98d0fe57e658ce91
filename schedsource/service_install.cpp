#include "schedsource/service_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/data_folder.h"
#include "platform/error_text.h"
#include "platform/process_run.h"
#include "platform/secure_folder.h"
#include "platform/systemd_unit.h"

namespace sched {

const char* const SVC_NAME = "TarvoScheduler";
const char* const SVC_DISPLAY_NAME = "Tarvo Scheduler Service";
const char* const SVC_UNIT_NAME = "TarvoScheduler.service";

namespace {

// Polls of a stopping service: every 100 ms, at most 100 times.
constexpr int STOP_POLLS = 100;
constexpr int STOP_POLL_MS = 100;

int fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

std::string program_path() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::string();
    path.resize(static_cast<std::size_t>(n));
    return path;
}

// The data folder an installation serves: $TARVO_DATA_DIR, else the system-wide one.
std::string install_data_folder(bool& overridden) {
    const char* v = std::getenv("TARVO_DATA_DIR");
    overridden = v && *v;
    return overridden ? v : platform::data_folder_system();
}

// Runs a group tool (groupadd, groupdel) on the shared group: 0, or 1 with its output.
int group_tool(const std::vector<std::string>& argv, std::string* output) {
    ProcessRequest request;
    request.argv = argv;
    request.input_null = true;
    request.on_output = [output](const char* data, std::size_t size) { output->append(data, size); };
    ProcessResult result;
    return proc_run(request, result) == 0 && result.exit_code == 0 ? 0 : 1;
}

int ensure_shared_group(std::string* error) {
    std::string output;
    if (group_tool({"groupadd", "--system", shared_group_name()}, &output) != 0 || shared_group_id() < 0) {
        set_error(error, "Cannot create the group " + shared_group_name() + ": " + output);
        return 1;
    }
    return 0;
}

std::string first_line(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// What an installation made, so that a failure takes it back: nothing stays half-installed.
struct InstallUndo {
    bool group_made = false;
    bool folder_made = false;
    bool unit_written = false;
    bool unit_existed = false;
    std::string old_unit_text;
    std::string folder;

    int fail(const std::string& text) const {
        std::string ignored;
        if (unit_written) {
            if (unit_existed)
                static_cast<void>(systemd_unit_write(SVC_UNIT_NAME, old_unit_text, &ignored));
            else
                static_cast<void>(systemd_unit_remove(SVC_UNIT_NAME, &ignored));
        }
        if (folder_made) ::rmdir(folder.c_str());  // only while it is still empty
        if (group_made) static_cast<void>(group_tool({"groupdel", shared_group_name()}, &ignored));
        return ::sched::fail(text);
    }
};

}  // namespace

std::string svc_unit_text(const std::string& program, const std::string& data_folder) {
    std::string text;
    text += "[Unit]\n";
    text += std::string("Description=") + SVC_DISPLAY_NAME + "\n";
    text += "Wants=network-online.target\n";
    text += "After=network-online.target\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "ExecStart=" + systemd_quote(program) + "\n";
    if (!data_folder.empty()) text += "Environment=" + systemd_quote("TARVO_DATA_DIR=" + data_folder) + "\n";
    // A stop signals the service alone: the service ends its tasks' process groups itself and writes
    // that to its log. Once the service has ended, also by a kill, systemd ends whatever is left in its
    // control group with SIGKILL, the processes of tasks run as other users among them (their logon
    // opens no session of systemd's), before the service can start again.
    text += "KillMode=mixed\n";
    text += "TimeoutStartSec=30\n";
    text += "TimeoutStopSec=30\n";
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

int svc_install(int auto_start) {
    const std::string program = program_path();
    if (program.empty()) return fail("Cannot find the path of this program");
    // The service is a systemd unit: without systemd nothing is written.
    std::string output, error;
    if (systemctl_run({"show-environment"}, &output, &error) != 0) {
        const std::string why = first_line(output.empty() ? error : output);
        return fail("Cannot install the service: it needs systemd, which does not run here" +
                    (why.empty() ? std::string() : " (systemctl: " + why + ")") +
                    ".\nRun the scheduler in the foreground instead: tarvosched -debug (it stops on Ctrl+C).");
    }
    bool overridden = false;
    InstallUndo undo;
    undo.folder = install_data_folder(overridden);
    const std::string& folder = undo.folder;
    struct stat st {};
    undo.folder_made = ::lstat(folder.c_str(), &st) != 0;
    if (shared_group_id() < 0) {
        if (ensure_shared_group(&error) != 0) return undo.fail(error);
        undo.group_made = true;
    }
    if (secure_folder_make_shared(folder, &error) != 0) return undo.fail(error);
    undo.unit_existed = systemd_unit_exists(SVC_UNIT_NAME);
    if (undo.unit_existed) {
        std::ifstream old(systemd_unit_folder() + "/" + SVC_UNIT_NAME, std::ios::binary);
        undo.old_unit_text.assign(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>());
    }
    undo.unit_written = true;
    if (systemd_unit_write(SVC_UNIT_NAME, svc_unit_text(program, overridden ? folder : std::string()), &error) != 0)
        return undo.fail(error);
    if (systemctl_run({"daemon-reload"}, nullptr, &error) != 0) return undo.fail(error);
    if (auto_start == 1 && systemctl_run({"enable", SVC_UNIT_NAME}, nullptr, &error) != 0) {
        static_cast<void>(undo.fail(error));
        static_cast<void>(systemctl_run({"daemon-reload"}));  // systemd forgets the unit taken back
        return 1;
    }
    std::printf("The service %s is installed in %s (%s); its data folder is %s\n", SVC_NAME,
                systemd_unit_folder().c_str(), auto_start == 1 ? "started at boot" : "started on demand",
                folder.c_str());
    return 0;
}

int svc_remove() {
    if (!systemd_unit_exists(SVC_UNIT_NAME)) return fail(std::string("The service ") + SVC_NAME + " is not installed");
    std::string error;
    if (systemctl_run({"is-active", "--quiet", SVC_UNIT_NAME}) == 0) {
        if (systemctl_run({"stop", "--no-block", SVC_UNIT_NAME}, nullptr, &error) != 0) return fail(error);
        int polls = 0;
        while (systemctl_run({"is-active", "--quiet", SVC_UNIT_NAME}) == 0) {
            if (++polls > STOP_POLLS)
                return fail(std::string("The service ") + SVC_NAME + " did not stop within 10 seconds");
            std::this_thread::sleep_for(std::chrono::milliseconds(STOP_POLL_MS));
        }
    }
    if (systemctl_run({"disable", SVC_UNIT_NAME}, nullptr, &error) != 0) return fail(error);
    if (systemd_unit_remove(SVC_UNIT_NAME, &error) < 0) return fail(error);
    if (systemctl_run({"daemon-reload"}, nullptr, &error) != 0) return fail(error);
    std::printf("The service %s is removed\n", SVC_NAME);
    return 0;
}

}  // namespace sched
