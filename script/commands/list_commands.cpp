// The script's lists: list files, appending, sorting and comparing.
#include <string>

#include "engine/ops/list_ops.h"
#include "engine/ops/op_handlers.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// ftploadlist and ftpsavelist: a list and a file.
template <auto Handler>
void list_file(CommandCall& c) {
    // The list is read before the file name. When it fails, c.text is not called, and fail_args
    // reports the error that c.list recorded.
    ScriptUserList* l = c.list();
    std::string file;
    if (!l || !c.text(file)) return c.fail_args();
    c.echo();
    c.started(Handler(c.engine(), l->items, file));
}

// listappend: a whole list, or the current item of a bound list.
void append(CommandCall& c) {
    ScriptUserList* target = c.list();
    if (!target) return c.fail_args();
    // Looks at the second argument without consuming it, because a list and an item are taken in
    // different ways. With nothing left, src is null and the command fails with 24.
    const ScriptArg* src = rt_arg_at(c.st.args, c.position());
    ScriptUserList* source = nullptr;
    const engine::ListItem* item = nullptr;
    if (src && src->kind == TOK_LIST) {
        source = c.list();
    } else if (src && src->kind == TOK_ITEM) {
        // Steps past the item so that the filter is read next: target at position 0, item at 1,
        // filter at 2.
        c.take_kind();
        // A missing binding (16) and a binding without a current item (17) are not
        // argument-reading errors, so c.error() is still 0 and fail gets the code directly.
        ScriptBinding* b = rt_binding_of(c.rt, src->symbol);
        if (!b) return c.fail(16);
        item = rt_bound_item(*b);
        if (!item) return c.fail(17);
    } else {
        return c.fail(24);
    }
    std::string filter;
    if (!c.optional_text(filter)) return c.fail_args();
    c.echo();
    engine::EngineContext& ctx = c.engine();
    // Exactly one of source and item is set by now, since each other path has returned, so the
    // second branch has an item to dereference.
    c.started(source ? engine::op_list_append_list(ctx, target->items, source->items, filter)
                     : engine::op_list_append_item(ctx, target->items, *item, filter));
}

void sort(CommandCall& c) {
    int key = c.choose({{KW_BYNAME, engine::LIST_SORT_BY_NAME},
                        {KW_BYSIZE, engine::LIST_SORT_BY_SIZE},
                        {KW_BYDATE, engine::LIST_SORT_BY_DATE}},
                       33);
    int order =
        c.ok()
            ? c.choose({{KW_ASCENDING, engine::LIST_SORT_ASCENDING}, {KW_DESCENDING, engine::LIST_SORT_DESCENDING}}, 34)
            : -1;
    // After a bad keyword the list is not looked up, so a failed statement creates no list. It
    // also keeps the -1 of key or order from reaching op_list_sort, because l is null then.
    ScriptUserList* l = c.ok() ? c.list() : nullptr;
    if (!l) return c.fail_args();
    c.echo();
    c.started(engine::op_list_sort(c.engine(), key, order, l->items));
}

void compare(CommandCall& c) {
    int mode = c.choose({{KW_BYSIZE, engine::LIST_COMPARE_BY_SIZE}, {KW_BYDATE, engine::LIST_COMPARE_BY_DATE}}, 32);
    ScriptUserList* l[6] = {};
    // One mode and six lists make the seven arguments of the row. Reading stops at the first
    // failure and leaves the remaining slots null, so the check below must come before any use of
    // l.
    for (auto& slot : l)
        if (c.ok()) slot = c.list();
    if (!c.ok()) return c.fail_args();
    // The last four lists start empty for the comparison. They are cleared only once all seven
    // arguments are good, so a rejected statement leaves their contents alone.
    for (int i = 2; i < 6; ++i) engine::list_free_items(l[i]->items);
    c.echo();
    c.started(engine::op_list_compare(c.engine(), mode, l[0]->items, l[1]->items, l[2]->items, l[3]->items, l[4]->items,
                                      l[5]->items));
}

// Only loading and saving have a result variable; the other rows keep the default 0, so their
// status goes to none.
constexpr CommandRow ROWS[] = {
    {.id = CMD_FTPLOADLIST,
     .counts = args_exactly({2, 3}),
     .result = KW_FTPRESULT,
     .run = list_file<engine::op_load_list>},
    {.id = CMD_FTPSAVELIST,
     .counts = args_exactly({2, 3}),
     .result = KW_FTPRESULT,
     .run = list_file<engine::op_save_list>},
    {.id = CMD_LISTAPPEND, .counts = args_exactly({2, 3}), .run = append},
    {.id = CMD_LISTSORT, .counts = args_exactly({3}), .run = sort},
    {.id = CMD_LISTCOMPARE, .counts = args_exactly({7}), .run = compare},
};

}  // namespace

const CommandFamily LIST_COMMANDS{"lists", ROWS};

}  // namespace script
