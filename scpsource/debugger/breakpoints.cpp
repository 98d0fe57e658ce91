#include "scpsource/debugger/breakpoints.h"

#include <algorithm>

#include "script/keywords.h"

namespace debugger {

std::vector<int> collect_breakpoints(const script::ScriptRuntime& rt, const std::vector<int>& markers) {
    const int current = rt.current ? rt.current->line : 0;
    std::vector<int> lines;
    // Loops around the current statement, innermost first.
    for (auto f = rt.frames.rbegin(); f != rt.frames.rend(); ++f) {
        const script::ScriptStatement* block = f->statement;
        if (f->handler || !block) continue;
        if (block->id != script::KW_LOOP && block->id != script::KW_FOREACH && block->id != script::KW_WHILE) continue;
        const script::ScriptStatement* first = block->body.first();
        if (!first) continue;
        auto m = std::lower_bound(markers.begin(), markers.end(), first->line);
        if (m != markers.end() && *m <= current) lines.push_back(*m);
    }
    for (int m : markers)
        if (m > current) lines.push_back(m);
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

void apply_breakpoints(script::ScriptRuntime& rt, const std::vector<int>& lines) {
    rt.breakpoints.clear();
    for (int line : lines) rt.breakpoints.push_back({.line = line, .passed = false});
    // Only a run that has stopped on a statement skips it once; a run that has not begun yet has none,
    // and a breakpoint on its first statement must hold.
    rt.breakpoint_skip = rt.current != nullptr;
}

}  // namespace debugger
