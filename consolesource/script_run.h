// A script-file run of tarvoftp: reads the script, places the FMEVENT assignments of a folder-triggered task in
// front of it, parses it whole and runs it with an engine context of its own; the main thread drains the
// engine's completions until the script ends.
#pragma once
#include <string>

#include "consolesource/console_options.h"

namespace script {
struct ScriptLexer;
}

namespace console {

// Paths the runner works out before it reads its options.
struct DefaultPaths {
    std::string data_folder;
    std::string public_keyring, private_keyring, random_seed;
    std::string temp_folder;
};

DefaultPaths con_default_paths();

// Appends the statement  setvar ~NAME, "value";  to the lexer's pushback list.
void con_inject_setvar(script::ScriptLexer& lexer, const std::string& name, const std::string& value);

// Runs the script of options.script_path; returns the run's exit code (before it is fitted to a process exit
// status): 1 when the file cannot be opened or parsed, else the script's own exit code when it set one, else 1
// when commands failed, else 0. A run stopped by SIGINT or SIGTERM ends after the command in hand has failed: its
// exit code is the script's own when it set one, else 1.
int con_run_script(const ConsoleOptions& options, const DefaultPaths& paths);

}  // namespace console
