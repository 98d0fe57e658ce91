#include "consolesource/console_main.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "consolesource/console_options.h"
#include "consolesource/console_output.h"
#include "consolesource/script_run.h"
#include "consolesource/shell_commands.h"
#include "consolesource/shell_session.h"
#include "consolesource/stop_signals.h"
#include "consolesource/utility_run.h"
#include "engine/api/owner_wake.h"
#include "platform/checked_file.h"
#include "platform/crash_report.h"

namespace console {

int con_exit_status(long long code) { return code >= 0 && code <= 255 ? static_cast<int>(code) : 255; }

int con_main(const std::vector<std::string>& args) {
    DefaultPaths paths = con_default_paths();
    ConsoleOptions options;
    con_parse_options(args, options);
    if (options.help) {
        std::fputs(CON_USAGE, stdout);
        return 0;
    }
    for (const std::string& arg : options.invalid) con_print("Invalid option: " + arg, LOG_ERROR);
    // A run that cannot do what was asked ends here, on the terminal, before any log file takes the output.
    if (const std::string error = con_usage_error(options); !error.empty()) {
        con_print(error, LOG_ERROR);
        return 2;
    }
    // The file of the folder event as the service checked it, taken before -set could name another descriptor:
    // another file in its place is refused, whatever path reaches it.
    if (std::string error; checked_file_take(options.fmevent_absfile, &error) != 0) {
        con_print("Error: " + error, LOG_ERROR);
        return 1;
    }
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);

    SinkSettings sink;
    sink.log_file = options.log_file;
    sink.timestamps = options.log_timestamps;
    sink.append = options.log_append;
    sink.rollover = options.log_rollover;
    sink.colour = options.colour;
    con_sink_open(sink);

    // SIGINT and SIGTERM stop a script, a command file or a shell command through the owner thread, which closes
    // what is open; a utility operation ends as the signal ends it.
    if (options.mode != RUN_MODE_UTILITY) con_stop_install();
    long long code = 0;
    switch (options.mode) {
        case RUN_MODE_SCRIPT: code = con_run_script(options, paths); break;
        case RUN_MODE_UTILITY: code = con_run_utility(options, paths); break;
        default:
            if (con_session_create(options.protocol_id, options.passive, options.name_list) != 0) {
                con_print("Error: the transfer client could not be created", LOG_ERROR);
                code = 1;
            } else {
                code = options.mode == RUN_MODE_COMMAND_FILE ? con_run_command_file(options)
                                                             : con_run_interactive(options);
            }
            con_session_destroy();
            break;
    }
    con_sink_close();
    return con_exit_status(code);
}

int con_entry(int argc, char** argv) {
    std::vector<std::string> args;
    bool crash_report = false;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
        if (argv[i][0] == '-' && strcasecmp(argv[i] + 1, "crashreport") == 0) crash_report = true;
    }
    if (crash_report) {
        std::string error;
        if (crash_report_install("tarvoftp", &error) != 0) {
            // Nothing runs without the reporter that was asked for; the failure shows in the exit code.
            con_print("Error: the crash reporter could not be installed: " + error, LOG_ERROR);
            return 1;
        }
    }
    // This thread only waits between the script's or the shell's operations: it serves the network itself.
    engine::OwnerWake::run_network_in_wait();
    int code = con_main(args);
    if (crash_report) crash_report_uninstall();
    return code;
}

}  // namespace console
