/*
 * Writes, removes and looks for unit files in one folder, and runs systemctl while collecting its
 * output. The folder is worked out from the environment at each call, so the file functions agree
 * as long as the variable does not change. Writing or removing a unit does not call systemctl; a
 * reload is up to the caller.
 */
#include "platform/systemd_unit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error_text.h"
#include "platform/process_run.h"
#include "platform/replace_file.h"

namespace {

constexpr const char* DEFAULT_UNIT_FOLDER = "/etc/systemd/system";
// Two minutes, set as the limit of each systemctl run.
constexpr std::int64_t SYSTEMCTL_TIME_LIMIT_MS = 120000;

std::string unit_path(const std::string& name) { return systemd_unit_folder() + "/" + name; }

}  // namespace

std::string systemd_unit_folder() {
    const char* overridden = std::getenv("TARVO_SYSTEMD_UNIT_DIR");
    // An empty variable gives the default folder too.
    std::string folder = overridden && *overridden ? overridden : DEFAULT_UNIT_FOLDER;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// For example, a"b%c$d becomes "a\"b%%c$$d", with the outer quotes included.
std::string systemd_quote(const std::string& word) {
    std::string out = "\"";
    for (char c : word) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '%': out += "%%"; break;
            case '$': out += "$$"; break;
            default: out += c; break;
        }
    }
    out += '"';
    return out;
}

int systemd_unit_write(const std::string& name, const std::string& text, std::string* error) {
    ReplacementFile file;
    if (file.open_path(unit_path(name), 0644, error) != 0) return 1;
    // Sets the mode explicitly, so that a umask such as 0077 cannot leave the unit at 0600.
    if (fchmod(file.fd(), 0644) != 0) {
        set_error(error, "Cannot set the mode of " + unit_path(name) + ": " + std::strerror(errno));
        return 1;
    }
    if (file.write_all(text.data(), text.size(), error) != 0) return 1;
    // The commit comes last, after mode and content have both succeeded.
    return file.commit(true, error);
}

int systemd_unit_remove(const std::string& name, std::string* error) {
    if (::unlink(unit_path(name).c_str()) == 0) return 0;
    if (errno == ENOENT) return 1;
    set_error(error, "Cannot remove " + unit_path(name) + ": " + std::strerror(errno));
    return -1;
}

bool systemd_unit_exists(const std::string& name) {
    struct stat st;
    // lstat does not follow links, so a unit that is a link counts as present even when its target
    // is missing.
    return ::lstat(unit_path(name).c_str(), &st) == 0;
}

int systemctl_run(const std::vector<std::string>& args, std::string* output, std::string* error) {
    ProcessRequest request;
    request.argv.push_back("systemctl");
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.input_null = true;
    request.time_limit_ms = SYSTEMCTL_TIME_LIMIT_MS;
    std::string text;
    request.on_output = [&text](const char* data, std::size_t size) { text.append(data, size); };
    ProcessResult result;
    if (proc_run(request, result) != 0) {
        set_error(error, std::string("Cannot run systemctl: ") + std::strerror(result.start_error));
        return -1;
    }
    // Copied before the trimming below, so the caller gets the output with its final line breaks.
    if (output) *output = text;
    // A non-zero exit is still returned as it is; -1 is kept for a failed proc_run.
    if (result.exit_code != 0 && error) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        *error = "systemctl " + proc_command_text(args) + " failed (exit code " + std::to_string(result.exit_code) +
                 ")" + (text.empty() ? "" : ": " + text);
    }
    return result.exit_code;
}
