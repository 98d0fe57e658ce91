// Task command lines: the text a task stores (its program and its arguments) and the argument
// vector a task is started with. A command line is never handed to a shell: it is split here, by
// one set of rules, and the program receives each argument exactly.
//
// The rules are those of the Microsoft C runtime, which the stored command lines were written
// for:
//   - arguments are separated by blanks and tabs;
//   - a double quote starts or ends a quoted part, in which blanks and tabs are kept; a quoted
//     part may sit inside an argument (a"b c"d is one argument, ab cd), and "" is an empty
//     argument;
//   - inside a quoted part, "" is one literal double quote and the part goes on;
//   - backslashes are literal unless they come before a double quote: 2n backslashes and a quote
//     give n backslashes and a delimiting quote, 2n+1 backslashes and a quote give n backslashes
//     and a literal quote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "taskstore/task_records.h"

namespace taskstore {

// Splits a command-line text into its arguments (none for a text of blanks only).
std::vector<std::string> cmdline_to_argv(std::string_view text);

// The argument as a command-line word that cmdline_to_argv reads back unchanged: as it is when
// it holds no blank, tab or double quote and is not empty, else quoted.
std::string cmdline_quote(std::string_view argument);

// What may be shown of an argument text (a log line, a file others read): its words quoted with
// cmdline_quote and joined by blanks, with the value of every -set NAME=VALUE, -passphrase and
// -signpassphrase shown as "(not displayed)" (CMDLINE_NOT_DISPLAYED).
extern const char* const CMDLINE_NOT_DISPLAYED;
std::string cmdline_display(std::string_view arguments);

// The argument vector of a task: its program (one leading and one trailing double quote removed,
// a backslash read as '/'), then its arguments split by cmdline_to_argv. 0, or 1 with *error when
// the task has no program.
int task_command_argv(const TaskDefinition& def, std::vector<std::string>& argv, std::string* error = nullptr);

}  // namespace taskstore
