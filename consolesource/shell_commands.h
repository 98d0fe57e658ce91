// The commands of a command file (the shell's command language): a line is split into words at blanks and its
// first word names the command; questions a command asks are answered by the next input lines.
#pragma once
#include <string>
#include <vector>

#include "consolesource/console_options.h"

namespace console {

// The command code of a word (case-insensitive), 0 for none.
int con_shell_command_code(const std::string& word);
// Splits at blanks (several count as one; no quoting).
std::vector<std::string> con_shell_split(const std::string& line);
// Runs one command line: 0 on success; 1 for an empty line, an unknown or failed command.
int con_shell_run_line(const std::string& line);
int con_shell_execute(const std::vector<std::string>& words);

// The mode line of a protocol id ("Current Mode: FTP (no security)", ...).
std::string con_mode_line(engine::Protocol protocol_id);

// Runs the command file of options.script_path to its end; the exit code: 1 when the file cannot be opened, a
// command in it failed or SIGINT or SIGTERM stopped it, else 0.
int con_run_command_file(const ConsoleOptions& options);
// The interactive shell: the banner and the current mode, then a prompt before every line read from the
// standard input, until its end or bye, quit or exit. SIGINT ends the command or the line in hand and the shell
// goes on; SIGTERM ends it. Exit code 0, or 1 when SIGTERM ended it.
int con_run_interactive(const ConsoleOptions& options);

}  // namespace console
