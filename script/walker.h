// The statement walker: decides which command runs next, entering and leaving blocks through the
// runtime's frames, and evaluates the conditions of `if` and `while`.
#pragma once
#include <cstddef>
#include <vector>

#include "script/runtime.h"

namespace script {

// Block rounds that one walker call may take without reaching a command. Past it the walker
// returns null with rt.walk_yielded set, so that a loop whose body runs no command still gives
// control back (to honour interrupts); the next call goes on where it stopped.
constexpr long RT_WALK_BUDGET = 100000;

// The next command to execute (id 100..200), or null at the end of the program, at `endscript`,
// or when the walk yielded (rt.walk_yielded). With advance false (the error handler's first
// statement) the current statement itself is dispatched.
const ScriptStatement* rt_next_statement(ScriptRuntime& rt, bool advance = true);

// The script line of the statement that the walk takes up next after a stop, without changing
// anything: the next command, or the block statement (if, while, loop, ...) whose condition or
// count decides next; when a loop or foreach body ends and the block goes round again, its first
// statement. -1 at the end of the program.
int rt_next_line(const ScriptRuntime& rt);

// 1 when the condition (the argument list of an `if` or `while`) holds, else 0. Faults are
// reported on `statement`.
int rt_eval_condition(ScriptRuntime& rt, const std::vector<ScriptArg>& condition,
                      const ScriptStatement* statement = nullptr);
// One comparison from `position`; *next receives the position after it.
int rt_eval_comparison(ScriptRuntime& rt, const std::vector<ScriptArg>& condition, size_t position, size_t* next,
                       const ScriptStatement* statement = nullptr);

}  // namespace script
