// What the parser and the executor need to know about each command: the argument counts the parser
// accepts and the result variable that receives the command's status.
#pragma once

namespace script {

// Allowed argument counts: a set of exact counts (bit n = n arguments) and an optional "n or more".
struct ArgCountRule {
    unsigned exact = 0;
    int at_least = -1;  // -1: no open range
};

// The rule of a command id 98..200; a rule that allows nothing for any other id.
ArgCountRule script_arg_count_rule(int id);
bool script_arg_count_allowed(int id, int count);

// Result variables, by their keyword ids (73..79); 0 for a command that stores no status.
int script_result_class(int command_id);

// ftpregexmatch, ftpglobmatch and ftpwildcardmatch: a status of 1 means "no match".
bool script_is_match_command(int command_id);

}  // namespace script
