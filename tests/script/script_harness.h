// A test executor for the script runtime: it carries out a few local commands itself (print,
// setvar, increment, ftpgetlist filling a list with N items) and completes every other command
// with a status the test plans per line, through a completion queue as the engine does.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "script/executor.h"
#include "script/walker.h"

namespace scripttest {

using namespace script;

// A command never continues the script itself: rt.engine.complete only queues the status, and
// drain hands it to rt_execute, which goes on to the next command. The runtime's callbacks capture
// this, so a Harness must stay where it was constructed.
class Harness {
public:
    explicit Harness(const std::string& text) {
        errors = script_parse_text(text, parse);
        rt_init(rt, [this](const std::string& line, int category, bool) {
            log.push_back(line);
            if (category == LOG_CAT_ERROR) runtime_errors.push_back(line);
        });
        rt.engine.complete = [this](int status) { queue.push_back(status); };
        // The delay is recorded and completes at once, so a retry that waits 9 seconds costs a
        // test no time.
        rt.engine.wait_seconds = [this](int seconds) {
            waits.push_back(seconds);
            queue.push_back(0);
        };
        rt.on_stop = [this] { ++stops; };
        rt.dispatch = [this](ScriptRuntime& r, const ScriptStatement& st) { dispatch(r, st); };
    }
    ~Harness() { rt_destroy(rt); }

    // Statuses for the executions of the command on a line, in order; later runs give 0.
    void plan(int line, std::vector<int> statuses) { planned[line].assign(statuses.begin(), statuses.end()); }

    // Runs until the script stops or `max_steps` completions were delivered.
    void run(int max_steps = 100000) {
        rt_start(rt, parse.program);
        drain(max_steps);
    }
    void drain(int max_steps = 100000) {
        // An empty queue, a state other than running, or max_steps ends the loop; the limit is
        // what stops a script that never finishes. A paused run is taken up by setting the state
        // back to running, sending RT_EVENT_RESUME and draining again.
        for (int i = 0; i < max_steps && !queue.empty() && rt.state == RT_STATE_RUNNING; ++i) {
            int status = queue.front();
            queue.pop_front();
            // Called before the status is delivered, so a pause, interrupt or stop requested here
            // is in place when the runtime handles that completion.
            if (before_completion) before_completion();
            rt_execute(rt, RT_EVENT_COMMAND_DONE, status);
        }
    }

    const ScriptSymbol* sym(const std::string& text) { return parse_symbol_intern(parse.symbols, text); }
    std::string var(const std::string& name) { return rt_string_var(rt, sym(name)).value; }
    bool logged(const std::string& line) const {
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    }

    // Declared before rt and so destroyed after it, as the runtime's variables point to symbols
    // held here.
    ScriptParse parse;
    ScriptRuntime rt;
    int errors = 0;
    std::vector<std::string> log, runtime_errors, trace;
    std::deque<int> queue;
    std::vector<int> waits;
    int stops = 0;
    std::map<int, std::deque<int>> planned;
    std::function<void()> before_completion;

private:
    void dispatch(ScriptRuntime& r, const ScriptStatement& st) {
        std::string word(script_word_of(st.id));
        int status = 0;
        auto it = planned.find(st.line);
        if (it != planned.end() && !it->second.empty()) {
            status = it->second.front();
            it->second.pop_front();
        }
        switch (st.id) {
            case CMD_PRINT: {
                std::string text;
                for (size_t i = 0; i < st.args.size();) {
                    std::string part;
                    // Preset to the following argument, so the loop moves on even if rt_arg_text
                    // fails without setting it.
                    size_t next = i + 1;
                    if (int err = rt_arg_text(r, st.args, i, part, &next)) rt_runtime_error(r, err, &st);
                    text += part;
                    i = next;
                }
                trace.push_back(text);
                break;
            }
            case CMD_SETVAR: {
                std::string value;
                rt_arg_text(r, st.args, 1, value);
                rt_string_var(r, st.args[0].symbol).value = value;
                break;
            }
            case CMD_INCREMENT: {
                ScriptStringVar& v = rt_string_var(r, st.args[0].symbol);
                // An unset variable counts as 0, so its first increment stores "1".
                v.value = std::to_string(rt_parse_unsigned(v.value) + 1);
                break;
            }
            case CMD_FTPGETLIST: {  // ftpgetlist remote, @list, N: N items f0..f(N-1), odd ones folders
                ScriptUserList& l = rt_user_list(r, st.args[1].symbol);
                engine::list_free_items(l.items);
                int64_t n = 0;
                rt_arg_number(r, st.args, 2, n);
                // With N = 3 this gives f0, a file of size 0, f1, a folder of size 1000, and f2, a
                // file of size 2000.
                for (int64_t i = 0; i < n; ++i) {
                    engine::ListItem* item = engine::list_append_item(l.items);
                    item->name = "f" + std::to_string(i);
                    item->pathname = "/d/f" + std::to_string(i);
                    item->size = std::to_string(i * 1000);
                    item->isfolder = (i % 2) ? engine::ENTRY_FOLDER : engine::ENTRY_FILE;
                }
                break;
            }
            default: trace.push_back(word + "@" + std::to_string(st.line) + "=" + std::to_string(status)); break;
        }
        // Commands carried out here complete through the queue too; without this, drain would find
        // nothing to deliver and leave the run unfinished.
        r.engine.complete(status);
    }
};

}  // namespace scripttest
