// The shape of the script command table. Every command is one row: its keyword id, the argument counts
// the parser accepts, the result variable that receives its status, and the handler that carries it
// out. Commands come in families, one file each in this folder (transfer_commands.cpp,
// mail_commands.cpp, ...); each family file defines its rows and one CommandFamily, and
// command_table.cpp lists the families. A new family is a new file plus one line in that list.
#pragma once
#include <initializer_list>
#include <span>
#include <string_view>

namespace script {

class CommandCall;

// Carries out one command statement: reads its arguments, echoes it and starts its work, which ends
// with exactly one completion (CommandCall::finish, or the completion of the engine handler that
// CommandCall::started reports on).
using CommandHandler = void (*)(CommandCall& call);

// Allowed argument counts: a set of exact counts (bit n = n arguments) and an optional "n or more".
struct ArgCountRule {
    unsigned exact = 0;
    int at_least = -1;  // -1: no open range
};

constexpr ArgCountRule args_exactly(std::initializer_list<int> counts) {
    ArgCountRule r;
    for (int c : counts) r.exact |= 1u << c;
    return r;
}
constexpr ArgCountRule args_at_least(int n) {
    ArgCountRule r;
    r.at_least = n;
    return r;
}
constexpr ArgCountRule args_between(int lo, int hi) {
    ArgCountRule r;
    for (int c = lo; c <= hi; ++c) r.exact |= 1u << c;
    return r;
}

struct CommandRow {
    int id = 0;                    // the command's keyword id (CMD_... of keywords.h)
    ArgCountRule counts;           // the argument counts the parser accepts
    int result = 0;                // result variable (KW_FTPRESULT ...) that receives the status; 0: none
    CommandHandler run = nullptr;  // null: accepted by the parser, never carried out (status 1, no echo)
    int secret = -1;               // the value position that the command echo shows as "(not displayed)"
    int secret_also = -1;          // a second such position (an account beside a password)
    bool secret_command = false;   // a value that is an FTP command sending a secret (PASS, ACCT) is hidden too
    bool needs_engine = true;      // false: the executor carries it out without an engine context
    bool match = false;            // a match command: status 1 means "no match", never an error
};

struct CommandFamily {
    std::string_view name;
    std::span<const CommandRow> rows;
};

}  // namespace script
