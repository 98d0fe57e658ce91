// Which breakpoint markers of the editor a run gets before it starts or resumes: every marker below
// the statement that completed last, and, for each loop around it, the first marker of the loop's
// body above that statement, which the next round meets again.
#pragma once
#include <vector>

#include "script/runtime.h"

namespace debugger {

// `markers`: the script lines (1-based, ascending) that carry a breakpoint marker. Returns the
// breakpoint lines, ascending and without repeats.
std::vector<int> collect_breakpoints(const script::ScriptRuntime& rt, const std::vector<int>& markers);

// Replaces the runtime's breakpoints with `lines` and sets its skip flag when it stopped on a
// statement, so that this statement does not hit again at once.
void apply_breakpoints(script::ScriptRuntime& rt, const std::vector<int>& lines);

}  // namespace debugger
