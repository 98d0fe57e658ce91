// The commands of the script language: for each command statement, the evaluation and checking of
// its arguments, the command echo, and then either the engine handler that it starts or the work the
// executor does itself. Every command completes exactly once, through the runtime's engine link or
// through its handler's completion, and comes back to rt_execute as event 53.
#pragma once
#include <set>

#include "script/runtime.h"

namespace script {

// Carries out one command statement (ids 100..200; any other id ends at once with status 1).
void script_dispatch(ScriptRuntime& rt, const ScriptStatement& statement);

// "Script Engine: Line %d: Executing %s[. Parameter(s):  a  b ...]" with category 101; passwords
// and passphrases are shown as "(not displayed)".
void rt_echo_command(const ScriptRuntime& rt, const ScriptStatement& statement);

// The string variables that some command of the program takes as a password or passphrase (the
// values its echo hides), so that a view of the variables can hide them too.
std::set<const ScriptSymbol*> script_secret_variables(const ScriptProgram& program);

}  // namespace script
