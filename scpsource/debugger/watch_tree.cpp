/*
 * Turns a script runtime into rows for display, with text copied out of it, so the rows do not
 * depend on the runtime afterwards. watch_build passes one vector through the helpers and then its
 * own loops; each appends, so the order of these steps is the order on screen. Rows are flat
 * except for bindings and lists, whose items nest below them.
 */
#include "scpsource/debugger/watch_tree.h"

#include <set>

#include "script/command_dispatch.h"
#include "script/keywords.h"

namespace debugger {

namespace {

using script::ScriptRuntime;

WatchNode node(std::string name, std::string value, WatchColour colour = WatchColour::Default, bool bold = false) {
    WatchNode n;
    n.name = std::move(name);
    n.value = std::move(value);
    n.colour = colour;
    n.bold = bold;
    return n;
}

// The four members of a list item.
std::vector<WatchNode> item_members(const engine::ListItem& item) {
    return {
        node(".name", item.name),
        node(".isfolder", item.isfolder == engine::ENTRY_FOLDER ? "true" : "false"),
        node(".size", item.size),
        node(".modtime", item.modtime),
    };
}

// Variables without a symbol or with an empty name get no row; the null test must come first.
bool named(const script::ScriptSymbol* key) { return key && !key->text.empty(); }

void add_results(const ScriptRuntime& rt, std::vector<WatchNode>& out) {
    struct Result {
        const char* name;
        int keyword;
    };
    static constexpr Result RESULTS[] = {
        {"backupresult", script::KW_BACKUPRESULT}, {"compareresult", script::KW_COMPARERESULT},
        {"fileresult", script::KW_FILERESULT},     {"ftpresult", script::KW_FTPRESULT},
        {"mailresult", script::KW_MAILRESULT},     {"pgpresult", script::KW_PGPRESULT},
        {"syncresult", script::KW_SYNCRESULT},
    };
    for (const Result& r : RESULTS) {
        // The results array is indexed by distance from KW_MAILRESULT, so the result keywords must
        // keep their numbering in step with the array.
        int value = rt.results[r.keyword - script::KW_MAILRESULT];
        // A result of -1 gets no row; of the others, 0 reads as success and anything else as
        // error.
        if (value == -1) continue;
        out.push_back(
            node(r.name, value == 0 ? "success" : "error", value == 0 ? WatchColour::Green : WatchColour::Red, true));
    }
}

void add_handler(const ScriptRuntime& rt, std::vector<WatchNode>& out) {
    WatchNode n = node("onerror", "", WatchColour::Default, true);
    if (rt.error_handler) {
        n.value = rt.handler_running ? "handling error" : "active";
        n.colour = rt.handler_running ? WatchColour::Red : WatchColour::Green;
    } else if (rt.results[script::KW_FTPRESULT - script::KW_MAILRESULT] != -1 ||
               rt.results[script::KW_FILERESULT - script::KW_MAILRESULT] != -1) {
        n.value = "none";
    } else {
        // Without a handler, the row appears as "none" only once ftpresult or fileresult differs
        // from -1; the other results do not bring it up.
        return;
    }
    out.push_back(std::move(n));
}

void add_frames(const ScriptRuntime& rt, std::vector<WatchNode>& out) {
    int level = 0;
    for (const script::ScriptFrame& f : rt.frames) {  // outermost first
        // Handler frames and frames without a statement are skipped before counting, so they do
        // not raise the loop level.
        if (f.handler || !f.statement) continue;
        if (f.statement->id == script::KW_LOOP) {
            out.push_back(
                node("Loop [Level " + std::to_string(++level) + "]", "Count=" + std::to_string(f.loop_counter + 1)));
        } else if (f.statement->id == script::KW_RETRY) {
            // Attempts count from 0: with retry_count 3, attempt 2 satisfies 2 >= 2 and shows
            // "Attempt 3 of 3" in red.
            bool last = f.retry_attempt >= f.retry_count - 1;
            out.push_back(
                node("retry", "Attempt " + std::to_string(f.retry_attempt + 1) + " of " + std::to_string(f.retry_count),
                     last ? WatchColour::Red : WatchColour::Default, true));
        }
    }
}

}  // namespace

std::vector<WatchNode> watch_build(const ScriptRuntime& rt) {
    std::vector<WatchNode> out;
    add_results(rt, out);
    add_handler(rt, out);
    add_frames(rt, out);
    // Collected once before the loop; a runtime without a program gives an empty set, leaving
    // is_protected as the only reason to hide a value.
    const std::set<const script::ScriptSymbol*> secret =
        rt.program ? script::script_secret_variables(*rt.program) : std::set<const script::ScriptSymbol*>{};
    for (const auto& v : rt.string_vars) {
        if (!named(v->key)) continue;
        // Either reason is enough to hide the value. The set is matched by symbol address, not by
        // name.
        bool hidden = v->is_protected || secret.count(v->key) != 0;
        out.push_back(node(v->key->text, hidden ? WATCH_HIDDEN : v->value));
    }
    for (const auto& b : rt.bindings) {
        if (!named(b->key)) continue;
        WatchNode n = node(b->key->text, "[Item " + std::to_string(b->index + 1) + "]");
        // A binding without a current item keeps its row but gets no children.
        if (const engine::ListItem* item = script::rt_bound_item(*b)) n.children = item_members(*item);
        out.push_back(std::move(n));
    }
    for (const auto& l : rt.user_lists) {
        if (!named(l->key)) continue;
        WatchNode n = node(l->key->text, std::to_string(l->items.count) + " items");
        int64_t index = 0;
        // Lists nest two levels deep: a numbered row for each item, then its four members.
        // Numbering starts at 1 because index is raised before use.
        for (const engine::ListItem* item = l->items.first; item; item = item->next) {
            n.children.push_back(node("[Item " + std::to_string(++index) + "]", ""));
            n.children.back().children = item_members(*item);
        }
        out.push_back(std::move(n));
    }
    return out;
}

}  // namespace debugger
