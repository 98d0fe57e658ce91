// Feeds arbitrary bytes through the script reader, lexer and parser; a script that parses is
// then walked for a bounded number of steps, its commands completing with statuses taken from
// the input, and at most a few walks that yield without a command.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "script/executor.h"
#include "script/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    script::ScriptParse parse;
    if (script::script_parse_text(std::string(reinterpret_cast<const char*>(data), size), parse) != 0) return 0;

    script::ScriptRuntime rt;
    script::rt_init(rt, nullptr);
    std::deque<int> queue;
    size_t pick = 0;
    rt.engine.complete = [&](int status) { queue.push_back(status); };
    rt.engine.wait_seconds = [&](int) { queue.push_back(0); };
    rt.dispatch = [&](script::ScriptRuntime&, const script::ScriptStatement&) {
        int status = size ? static_cast<int>(data[pick++ % size] % 3) - 1 : 0;  // -1, 0 or 1
        queue.push_back(status);
    };
    script::rt_start(rt, parse.program);
    // A walk that yields without a command has gone through its whole budget of statements (a loop with no command
    // in it): a few of those show the way back through the queue, more only take time.
    int yields = 0;
    for (int steps = 0; steps < 2000 && yields < 3 && !queue.empty() && rt.state == script::RT_STATE_RUNNING;
         ++steps) {
        int status = queue.front();
        queue.pop_front();
        script::rt_execute(rt, script::RT_EVENT_COMMAND_DONE, status);
        if (rt.walk_yielded) ++yields;
    }
    script::rt_destroy(rt);
    return 0;
}
