// The command table: every command family's rows (script/commands/), by keyword id. The parser reads
// the argument counts, the executor the result variable and the match flag, the dispatch the handler
// and the echo the position of a password.
#pragma once
#include "script/commands/command_row.h"

namespace script {

// The row of a statement id 98..200; null for any other id.
const CommandRow* script_command_row(int id);

// The argument-count rule of an id 98..200; a rule that allows nothing for any other id.
ArgCountRule script_arg_count_rule(int id);
bool script_arg_count_allowed(int id, int count);

// Result variables, by their keyword ids (73..79); 0 for a command that stores no status.
int script_result_class(int command_id);

// ftpregexmatch, ftpglobmatch and ftpwildcardmatch: a status of 1 means "no match".
bool script_is_match_command(int command_id);

}  // namespace script
