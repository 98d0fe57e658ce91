/*
 * Walks a parsed script: blocks are entered by pushing a frame and left by popping it, and only
 * plain commands reach the caller. rt.current is the shared cursor; null means the current list is
 * used up, and end_of_list then pops frames and decides whether a block repeats. rt_next_line
 * predicts the same decisions without changing state, so a change to how blocks repeat has to be
 * made in both. Conditions are token lists, cut into comparisons and joined from left to right.
 */
#include "script/walker.h"

#include <cstdint>
#include <string>

#include "base/wildcard.h"

namespace script {

namespace {

// rt_next_statement handles these ids itself and returns none of them, so one that is current when
// a call starts has yet to be dispatched and must not be stepped over.
bool is_block(int id) {
    return id == KW_IF || id == KW_LOOP || id == KW_RETRY || id == KW_ONERROR || id == KW_WHILE || id == KW_FOREACH;
}

// Call this after rt_push_frame: it overwrites the cursor and the loop counter, which the frame
// has to keep for the way back. An empty list leaves rt.current null, which end_of_list takes as a
// finished body.
void enter(ScriptRuntime& rt, const StatementList& list) {
    rt.current_list = &list;
    rt.current = list.first();
    rt.loop_counter = 0;
}

void move_past(ScriptRuntime& rt, const ScriptStatement* st) { rt.current = st ? st->next : nullptr; }

// A `while` whose condition holds enters its body (again); otherwise the walk moves past it.
void enter_while_or_pass(ScriptRuntime& rt, const ScriptStatement* st) {
    if (rt_eval_condition(rt, st->args, st)) {
        rt_push_frame(rt);
        enter(rt, st->body);
    } else {
        move_past(rt, st);
    }
}

// A `foreach` frame that ends without its own end action still releases its binding, so that a
// later run of the same `foreach` starts at the list's first item.
void release_foreach(ScriptRuntime& rt, const ScriptStatement* st) {
    if (st && st->id == KW_FOREACH && !st->args.empty() && rt_binding_of(rt, st->args[0].symbol))
        rt_unbind_item(rt, st->args[0].symbol);
}

// The end of the current list was reached: pop frames until there is a statement to
// dispatch. Returns false at the end of the program.
bool end_of_list(ScriptRuntime& rt, long& rounds) {
    while (rt.current == nullptr) {
        if (rt.frames.empty()) return false;
        // The budget is tested before the pop, so a walk that yields keeps its frame and its null
        // cursor, and the next call resumes at this very point with a fresh count.
        if (++rounds > RT_WALK_BUDGET) {
            rt.walk_yielded = true;
            return false;
        }
        ScriptFrame f;
        rt_pop_frame(rt, &f);
        const ScriptStatement* st = rt.current;
        // A handler frame resumes after its statement whatever kind that is: a loop or while found
        // there gets no further round on this path.
        if (f.handler) {
            rt.handler_running = false;
            rt_info(rt, "Error handler completed");
            move_past(rt, st);
            continue;
        }
        switch (st->id) {
            case KW_LOOP: {
                if (st->args.size() != 1) rt_runtime_error(rt, 12, st);
                int64_t count = rt_arg_int(rt, rt_arg_at(st->args, 0));
                // The pop has restored the number of rounds completed before this one. With a
                // count of 3 it becomes 1, 2 and then 3; the first two go round again, and 3 < 3
                // ends the loop after three bodies.
                rt.loop_counter += 1;
                if (rt.loop_counter < count) {
                    rt_push_frame(rt);
                    enter(rt, st->body);
                } else {
                    rt.loop_counter = 0;
                    move_past(rt, st);
                }
                break;
            }
            case KW_FOREACH: {
                if (st->args.size() != 2) rt_runtime_error(rt, 12, st);
                if (st->args.empty()) {
                    move_past(rt, st);
                    break;
                }
                ScriptBinding* b = rt_find_binding(rt, st->args[0].symbol, st);
                if (!b) {
                    move_past(rt, st);
                    break;
                }
                b->index += 1;
                if (b->index < b->list->items.count) {
                    rt_push_frame(rt);
                    enter(rt, st->body);
                } else {
                    rt_unbind_item(rt, st->args[0].symbol, st);
                    move_past(rt, st);
                }
                break;
            }
            case KW_WHILE: enter_while_or_pass(rt, st); break;
            default:  // if, retry
                move_past(rt, st);
                break;
        }
    }
    return true;
}

// Pops frames until a loop or while is found and goes on after it. A foreach is no stopping point:
// its binding is released and the search goes on outwards. If no frame qualifies, fault 20 is
// reported with all frames gone, and the walk continues after the outermost statement reached.
void exit_loop(ScriptRuntime& rt) {
    const ScriptStatement* reached = rt.current;
    while (!rt.frames.empty()) {
        ScriptFrame f;
        rt_pop_frame(rt, &f);
        reached = rt.current;
        // Leaving a handler this way bypasses end_of_list, so the flag has to be cleared here too.
        if (f.handler) rt.handler_running = false;
        if (reached && (reached->id == KW_LOOP || reached->id == KW_WHILE)) {
            rt.loop_counter = 0;
            move_past(rt, reached);
            return;
        }
        release_foreach(rt, reached);
    }
    rt_runtime_error(rt, 20, reached);
    move_past(rt, reached);
}

}  // namespace

const ScriptStatement* rt_next_statement(ScriptRuntime& rt, bool advance) {
    rt.walk_yielded = false;
    if (!rt.program) return nullptr;
    if (!rt.started) {
        enter(rt, rt.program->statements);
        rt.started = true;
    } else if (advance && rt.current && !is_block(rt.current->id)) {
        rt.current = rt.current->next;
    }
    // Only the pops in end_of_list are counted. That bounds the walk, because a statement can come
    // round a second time only after such a pop.
    long rounds = 0;
    for (;;) {
        if (!end_of_list(rt, rounds)) return nullptr;
        const ScriptStatement* st = rt.current;
        switch (st->id) {
            case KW_RETRY: {
                if (st->args.size() != 2) {
                    rt_runtime_error(rt, 12, st);
                    move_past(rt, st);
                    break;
                }
                // The retry settings live in the frame, so nested retries keep separate values.
                ScriptFrame& f = rt_push_frame(rt);
                f.retry_attempt = 0;
                f.retry_count = rt_arg_int(rt, &st->args[0]);
                f.retry_delay = rt_arg_int(rt, &st->args[1]);
                enter(rt, st->body);
                break;
            }
            case KW_IF: {
                rt_push_frame(rt);
                bool holds = rt_eval_condition(rt, st->args, st) != 0;
                enter(rt, holds ? st->body : st->else_branch);
                break;
            }
            case KW_LOOP: {
                const ScriptArg* a = rt_arg_at(st->args, 0);
                if (st->args.size() != 1)
                    rt_runtime_error(rt, 12, st);
                else if (a->kind != TOK_NUMBER && a->kind != TOK_STRVAR)
                    rt_runtime_error(rt, 22, st);
                if (!a || rt_arg_int(rt, a) <= 0) {
                    move_past(rt, st);
                    break;
                }
                // Zeroed before the push, because the frame saves this value and end_of_list
                // counts on from it; the reset inside enter comes too late for that.
                rt.loop_counter = 0;
                rt_push_frame(rt);
                enter(rt, st->body);
                break;
            }
            case KW_FOREACH: {
                if (st->args.size() < 2) {
                    rt_runtime_error(rt, 12, st);
                    move_past(rt, st);
                    break;
                }
                if (st->args[0].kind != TOK_ITEM) rt_runtime_error(rt, 25, st);
                if (st->args[1].kind != TOK_LIST) rt_runtime_error(rt, 24, st);
                // Bound once per run of the foreach, not once per round, so the index lives on
                // while frames come and go. An empty list has no round whose end would release the
                // binding, so that happens at once.
                rt_bind_item(rt, st->args[0].symbol, st->args[1].symbol, st);
                if (rt_user_list(rt, st->args[1].symbol).items.count == 0) {
                    rt_unbind_item(rt, st->args[0].symbol, st);
                    move_past(rt, st);
                    break;
                }
                rt_push_frame(rt);
                enter(rt, st->body);
                break;
            }
            case KW_WHILE: enter_while_or_pass(rt, st); break;
            case KW_ONERROR:
                if (!st->args.empty() && st->args[0].kind == KW_NONE) {
                    rt.error_handler = nullptr;
                    rt_info(rt, "Error handler has been cleared");
                } else {
                    rt.error_handler = st;
                    rt_info(rt, "Error handler has been set");
                }
                move_past(rt, st);
                break;
            case KW_ENDSCRIPT: return nullptr;
            case KW_EXITLOOP: exit_loop(rt); break;
            // rt.current stays on the returned command, and the next advancing call steps off it.
            default: return st;
        }
    }
}

namespace {

// Reads the loop count for rt_next_line without reporting faults: a missing argument, an unset
// variable or another kind of token counts as 0, meaning no further round.
int64_t count_of(const ScriptRuntime& rt, const ScriptStatement& st) {
    const ScriptArg* a = rt_arg_at(st.args, 0);
    if (!a || !a->symbol) return 0;
    if (a->kind == TOK_NUMBER) return rt_parse_signed(a->symbol->text);
    if (a->kind != TOK_STRVAR) return 0;
    const ScriptStringVar* v = rt.string_vars.find(a->symbol);
    return v ? rt_parse_signed(v->value) : 0;
}

// Whether the loop or foreach of a frame goes round once more (the walker's end-of-list rule).
bool goes_round_again(const ScriptRuntime& rt, const ScriptFrame& frame) {
    const ScriptStatement& st = *frame.statement;
    // The + 1 stands for the increment that end_of_list makes before comparing. In the third of
    // three rounds the frame holds 2, and 2 + 1 < 3 fails.
    if (st.id == KW_LOOP) return frame.loop_counter + 1 < count_of(rt, st);
    if (st.id != KW_FOREACH || st.args.empty()) return false;
    const ScriptBinding* b = rt.bindings.find(st.args[0].symbol);
    return b && b->list && b->index + 1 < b->list->items.count;
}

}  // namespace

int rt_next_line(const ScriptRuntime& rt) {
    if (!rt.program) return -1;
    const ScriptStatement* st = rt.current;
    if (!rt.started) {
        st = rt.program->statements.first();
    } else if (st && !rt.resume_in_place && !is_block(st->id)) {
        st = st->next;
    }
    for (size_t i = rt.frames.size(); !st && i > 0; --i) {
        const ScriptFrame& f = rt.frames[i - 1];
        const ScriptStatement* block = f.statement;
        if (!block) return -1;
        if (f.handler) {
            st = block->next;
        } else if (block->id == KW_WHILE) {
            // Whether the while repeats is known only once its condition is evaluated, so its own
            // line is the answer.
            return block->line;
        } else if ((block->id == KW_LOOP || block->id == KW_FOREACH) && goes_round_again(rt, f)) {
            if (!block->body.first()) return block->line;
            st = block->body.first();
        } else {
            // If the block was last in its list this is null, and the search moves one frame out.
            st = block->next;
        }
    }
    return st ? st->line : -1;
}

namespace {

// Each value is kept as text and as number, because the operator, not the kind of operand, selects
// which pair is compared. An operand that was not filled in is empty text and -1.
struct Operand {
    std::string text;
    int64_t number = -1;
};

Operand from_text(std::string text) {
    Operand o;
    o.number = rt_parse_unsigned(text);
    o.text = std::move(text);
    return o;
}

Operand from_number(int64_t n) {
    Operand o;
    o.number = n;
    o.text = std::to_string(n);
    return o;
}

// Relies on the enum keeping KW_EQ to KW_NUM_LE together, with KW_NE outside that run.
bool is_operator(int k) { return (k >= KW_EQ && k <= KW_NUM_LE) || k == KW_NE; }

bool compare(int op, const Operand& l, const Operand& r) {
    auto either_way = [&] { return engine::wild_match(l.text, r.text) || engine::wild_match(r.text, l.text); };
    switch (op) {
        case KW_EQ: return either_way();
        case KW_NE: return !either_way();
        // These four order by characters: "10" < "9" holds here, while KW_NUM_LT compares 10 with
        // 9 and fails.
        case KW_LT: return l.text < r.text;
        case KW_LE: return l.text <= r.text;
        case KW_GT: return l.text > r.text;
        case KW_GE: return l.text >= r.text;
        case KW_NUM_EQ: return l.number == r.number;
        case KW_NUM_NE: return l.number != r.number;
        case KW_NUM_LT: return l.number < r.number;
        case KW_NUM_LE: return l.number <= r.number;
        case KW_NUM_GT: return l.number > r.number;
        default: return l.number >= r.number;
    }
}

}  // namespace

// Reads tokens up to a connective or the end. Positions are not enforced: the last operator seen
// is used, the first value is the left operand and each later value replaces the right one.
int rt_eval_comparison(ScriptRuntime& rt, const std::vector<ScriptArg>& c, size_t position, size_t* next,
                       const ScriptStatement* statement) {
    Operand left, right;
    bool have_left = false;
    int op = 0;
    size_t i = position;
    auto member_at = [&](size_t at) { return at < c.size() ? c[at].kind : 0; };
    while (i < c.size()) {
        int k = c[i].kind;
        if (k == KW_AND || k == KW_OR || k == KW_NOT) break;
        if (is_operator(k)) {
            op = k;
            ++i;
            continue;
        }
        Operand v;
        switch (k) {
            case TOK_LIST: {
                v = from_number(rt_user_list(rt, c[i].symbol).items.count);
                if (member_at(i + 1) != TOK_DOT) {
                    rt_runtime_error(rt, 13, statement);
                    i += 1;
                } else if (member_at(i + 2) != KW_COUNT) {
                    rt_runtime_error(rt, 14, statement);
                    i += (member_at(i + 2) >= KW_MEMBER_FIRST && member_at(i + 2) <= KW_MEMBER_LAST) ? 3 : 2;
                } else {
                    i += 3;
                }
                break;
            }
            case TOK_ITEM: {
                if (member_at(i + 1) != TOK_DOT) {
                    rt_runtime_error(rt, 13, statement);
                    i += 1;
                    break;
                }
                int m = member_at(i + 2);
                if (m < KW_MEMBER_FIRST || m > KW_MEMBER_LAST) {
                    rt_runtime_error(rt, 13, statement);
                    i += 2;
                    break;
                }
                // Step past item, dot and member before the lookup, since the continue below would
                // otherwise meet the same token for ever.
                i += 3;
                ScriptBinding* b = rt_binding_of(rt, c[i - 3].symbol);
                const engine::ListItem* item = b ? rt_bound_item(*b) : nullptr;
                if (!b || !item) {  // the operand stays unset: a later value may still be the left one
                    rt_runtime_error(rt, b ? 17 : 16, statement);
                    continue;
                }
                switch (m) {
                    case KW_NAME: v = from_text(item->name); break;
                    case KW_PATHNAME: v = from_text(item->pathname); break;
                    case KW_SIZE: v = from_text(item->size); break;
                    case KW_MODTIME: v = from_text(item->modtime); break;
                    case KW_ISFOLDER: v = from_number(item->isfolder == engine::ENTRY_FOLDER ? 1 : 0); break;
                    default: rt_runtime_error(rt, 14, statement); break;
                }
                break;
            }
            case TOK_STRVAR:
                v = from_text(rt_string_var(rt, c[i].symbol).value);
                ++i;
                break;
            case TOK_NUMBER:
            case TOK_STRING: {
                const std::string& t = c[i].symbol->text;
                // Strips one quote at each end: "abc" has size 5, so b = 1, e = 4 and three
                // characters remain. The size test keeps a lone quote from being counted twice; it
                // yields empty text.
                size_t b = (!t.empty() && t.front() == '"') ? 1 : 0;
                size_t e = (t.size() > b && t.back() == '"') ? t.size() - 1 : t.size();
                v = from_text(t.substr(b, e - b));
                ++i;
                break;
            }
            case KW_TRUE:
                v = from_number(1);
                ++i;
                break;
            case KW_FALSE:
            case KW_SUCCESS:
                v = from_number(0);
                ++i;
                break;
            case KW_MAILRESULT:
            case KW_FILERESULT:
            case KW_SYNCRESULT:
            case KW_BACKUPRESULT:
            case KW_COMPARERESULT:
            case KW_PGPRESULT:
            case KW_FTPRESULT: {
                // The text form is unsigned: a result of -1 is "4294967295" to the text operators
                // and -1 to the numeric ones.
                int value = rt_result(rt, k);
                v.number = value;
                v.text = std::to_string(static_cast<uint32_t>(value));
                ++i;
                break;
            }
            default:
                rt_runtime_error(rt, 18, statement);
                ++i;
                continue;
        }
        if (!have_left) {
            left = std::move(v);
            have_left = true;
        } else {
            right = std::move(v);
        }
    }
    // Set before the fault check, so that the caller moves on even when the comparison had no
    // operator.
    if (next) *next = i;
    if (op == 0) {
        rt_runtime_error(rt, 15, statement);
        return 0;
    }
    return compare(op, left, right) ? 1 : 0;
}

// And binds tighter than or: t is the truth of the current and group, r remembers that an earlier
// group held. For "true and false or true", t drops to 0, the or leaves r at 0 and sets t back to
// 1, and the last comparison keeps it, giving 1. Nothing is short-circuited, so faults in later
// comparisons are still reported.
int rt_eval_condition(ScriptRuntime& rt, const std::vector<ScriptArg>& c, const ScriptStatement* statement) {
    if (c.size() < 3) {
        rt_runtime_error(rt, 12, statement);
        return 0;
    }
    int t = 1, r = 0;
    size_t i = 0;
    while (i < c.size()) {
        bool negate = false;
        if (c[i].kind == KW_NOT) {
            negate = true;
            ++i;
        }
        size_t next = i;
        int v = rt_eval_comparison(rt, c, i, &next, statement);
        if (negate) v = !v;
        if (!v) t = 0;
        i = next;
        if (i >= c.size()) break;
        // And needs no bookkeeping, since t already collects failures; a comparison followed
        // directly by not joins in the same way.
        if (c[i].kind == KW_OR) {
            if (t) r = 1;
            t = 1;
            ++i;
        } else if (c[i].kind == KW_AND) {
            ++i;
        }
    }
    return t ? 1 : r;
}

}  // namespace script
