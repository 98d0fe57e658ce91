// Synchronisation, backup and compare runs: setsource and setdestination fill the engine context's
// options of the next run, the run commands start it.
#include <string>

#include "base/records.h"
#include "engine/ops/op_handlers.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// The run flag and the direction from the two sides: 0, or runtime error 47 (remote to remote).
int prepare_run(engine::EngineContext& ctx, int sync_flag) {
    engine::SyncOptions& o = engine::eng_sync_options(ctx);
    o.sync_flag = sync_flag;
    return engine::sync_choose_direction(o) == 0 ? 0 : 47;
}

// Turns a comparison keyword into the engine's compare mode. run() takes a negative result as "no
// such keyword" and fails with 48, so the engine's modes must stay at 0 or above.
int compare_mode(int kind) {
    return keyword_code(kind, {{KW_BYSIZE, engine::CMP_BY_SIZE},
                               {KW_BYDATE, engine::CMP_BY_DATE},
                               {KW_BYCRC, engine::CMP_BY_CRC},
                               {KW_BYMD5, engine::CMP_BY_MD5},
                               {KW_BYSHA1, engine::CMP_BY_SHA1},
                               {KW_BYLARGERSIZE, engine::CMP_BY_LARGER_SIZE},
                               {KW_BYNEWERDATE, engine::CMP_BY_NEWER_DATE}});
}

// Tells whether text begins with the n characters of prefix, ignoring ASCII case. Only text is
// lowered, so prefix must be given in lower case and n must be its length: "FILE=a" matches
// "file=" with 5, while "fil" is too short and fails at once.
bool starts_without_case(const std::string& text, const char* prefix, size_t n) {
    if (text.size() < n) return false;
    for (size_t k = 0; k < n; ++k) {
        char ch = text[k];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != prefix[k]) return false;
    }
    return true;
}

// setsource (source true) and setdestination: a side, a path, a rule mode and rule texts. A wrong
// side, mode or rule is reported, sets the three run results to 1 and fails the command; the rest
// of the arguments is still taken.
void set_side(CommandCall& c, bool source) {
    // The echo comes before the arguments are read, so the errors reported below follow the
    // command's own line.
    c.echo();
    engine::SyncOptions& o = engine::eng_sync_options(c.engine());
    // One setsource or setdestination prepares sync, backup and compare runs alike, so all three
    // results are written together: -1 here, 1 as soon as something is wrong.
    int& sync_r = rt_result(c.rt, KW_SYNCRESULT);
    int& backup_r = rt_result(c.rt, KW_BACKUPRESULT);
    int& compare_r = rt_result(c.rt, KW_COMPARERESULT);
    sync_r = backup_r = compare_r = -1;
    bool all_ok = true;
    // Reports a fault without leaving set_side; each caller decides whether to go on. Several
    // errors can therefore come from one command.
    auto bad = [&](int code) {
        rt_runtime_error(c.rt, code, &c.st);
        sync_r = backup_r = compare_r = 1;
        all_ok = false;
    };
    // The code for local is 1 and for remote 0, so it can be stored directly as the side's "is
    // local" flag. After a wrong keyword the flag keeps its earlier value.
    int side = keyword_code(c.take_kind(), LOCAL_OR_REMOTE);
    if (side < 0)
        bad(23);
    else
        (source ? o.source_is_local : o.dest_is_local) = side;
    std::string path;
    // Without a path the command ends here. The side is already stored by then, but root, rules
    // and rule mode still hold what an earlier call left. Error 6 stands in when the failed read
    // gave no code of its own.
    if (!c.text(path)) {
        bad(c.error() ? c.error() : 6);
        return c.finish(1);
    }
    (source ? o.source_root : o.dest_root) = path;
    // Each setsource (setdestination) starts its side's rules afresh.
    if (source) {
        // Both lists are emptied although one call fills at most one of them; otherwise the
        // excludes of an earlier call would survive a later call with include.
        engine::textitem_clear(o.include_rules);
        engine::textitem_clear(o.exclude_rules);
    } else {
        engine::textitem_clear(o.remove_rules);
        engine::textitem_clear(o.preserve_rules);
    }
    // With only a side and a path, everything in the source is included and everything in the
    // destination is preserved.
    int mode = source ? engine::RULE_INCLUDE_ALL : engine::RULE_PRESERVE_ALL;
    if (c.more()) {
        // A wrong mode keyword leaves the default mode in place. As that mode takes no rules, each
        // rule text after it is reported too: a bad keyword followed by one rule in setsource
        // gives 43 and then 44.
        int m = source ? keyword_code(c.take_kind(), {{KW_INCLUDEALL, engine::RULE_INCLUDE_ALL},
                                                      {KW_INCLUDE, engine::RULE_INCLUDE},
                                                      {KW_EXCLUDE, engine::RULE_EXCLUDE}})
                       : keyword_code(c.take_kind(), {{KW_REMOVEALL, engine::RULE_REMOVE_ALL},
                                                      {KW_REMOVE, engine::RULE_REMOVE},
                                                      {KW_PRESERVEALL, engine::RULE_PRESERVE_ALL},
                                                      {KW_PRESERVE, engine::RULE_PRESERVE}});
        if (m < 0)
            bad(source ? 43 : 45);
        else
            mode = m;
    }
    (source ? o.source_rule_mode : o.dest_rule_mode) = mode;
    while (c.more()) {
        std::string rule;
        // Unlike a wrong mode, a rule that can't be read as text ends the command. Rules added
        // before it stay in their list.
        if (!c.text(rule)) {
            bad(c.error());
            return c.finish(1);
        }
        // Stays null for includeall, removeall and preserveall, which have no list to put a rule
        // in.
        engine::TextItemList* target = nullptr;
        switch (mode) {
            case engine::RULE_INCLUDE: target = &o.include_rules; break;
            case engine::RULE_EXCLUDE: target = &o.exclude_rules; break;
            case engine::RULE_REMOVE: target = &o.remove_rules; break;
            case engine::RULE_PRESERVE: target = &o.preserve_rules; break;
            default: break;
        }
        if (!target) {
            bad(source ? 44 : 46);
            continue;
        }
        // Appends one rule to the chosen list. Tag 1 marks a rule for files, tag 2 a rule for
        // folders.
        auto add = [target](const std::string& text, int tag) {
            engine::TextItem* t = engine::textitem_append(*target);
            t->text = text;
            t->tag = tag;
        };
        // The prefix decides the kind of entry and is cut off: "Folder:tmp" is stored as "tmp"
        // with tag 2.
        if (starts_without_case(rule, "file=", 5) || starts_without_case(rule, "file:", 5)) {
            add(rule.substr(5), 1);
        } else if (starts_without_case(rule, "folder=", 7) || starts_without_case(rule, "folder:", 7)) {
            add(rule.substr(7), 2);
        } else {
            // A rule without a prefix applies to both kinds, so "*.bak" is stored twice, once with
            // each tag.
            add(rule, 1);
            add(rule, 2);
        }
    }
    c.finish(all_ok ? 0 : 1);
}

void set_source(CommandCall& c) { set_side(c, true); }
void set_destination(CommandCall& c) { set_side(c, false); }

// syncrun, syncrunv, backuprun, backuprunv and comparerun: [hash,] compare mode [, four lists].
void run(CommandCall& c) {
    const int id = c.st.id;
    // Only the verified forms start with a hash keyword. For the others the hash is just a filler,
    // as the plain and compare handlers don't take one.
    bool verified = id == CMD_SYNCRUNV || id == CMD_BACKUPRUNV;
    int hash = verified ? c.choose(HASH_KINDS, 49) : engine::HASH_CRC32;
    if (!c.ok()) return c.fail_args();
    int mode = compare_mode(c.take_kind());
    if (mode < 0) return c.fail(48);
    ScriptUserList* l[4] = {};
    if (id == CMD_COMPARERUN) {
        // The command table asks for only one argument, so the presence of the four lists is
        // checked here, one by one, before anything is changed.
        for (auto& slot : l) {
            if (c.kind() != TOK_LIST) return c.fail(50);
            slot = c.list();
        }
    }
    engine::EngineContext& ctx = c.engine();
    // The options are touched only after all arguments have been accepted. The flag is 1 for
    // syncrun and syncrunv and 0 for backup and compare runs.
    if (int err = prepare_run(ctx, id == CMD_SYNCRUN || id == CMD_SYNCRUNV ? 1 : 0)) return c.fail(err);
    engine::eng_sync_options(ctx).compare_mode = mode;
    c.echo();
    if (id == CMD_COMPARERUN) {
        // All four lists are emptied before the engine gets them, so no entries of an earlier
        // comparison are mixed with the new ones.
        for (auto* x : l) engine::list_free_items(x->items);
        return c.started(engine::op_compare_run(ctx, &l[0]->items, &l[1]->items, &l[2]->items, &l[3]->items));
    }
    c.started(verified ? engine::op_sync_run_verified(ctx, hash) : engine::op_sync_run_plain(ctx));
}

// The counts are only a lower bound; set_side and run check the rest themselves. The two set
// commands name no result, because set_side writes the three results directly.
constexpr CommandRow ROWS[] = {
    {.id = CMD_SETSOURCE, .counts = args_at_least(1), .run = set_source},
    {.id = CMD_SETDESTINATION, .counts = args_at_least(1), .run = set_destination},
    {.id = CMD_SYNCRUN, .counts = args_at_least(1), .result = KW_SYNCRESULT, .run = run},
    {.id = CMD_SYNCRUNV, .counts = args_at_least(1), .result = KW_SYNCRESULT, .run = run},
    {.id = CMD_BACKUPRUN, .counts = args_at_least(1), .result = KW_BACKUPRESULT, .run = run},
    {.id = CMD_BACKUPRUNV, .counts = args_at_least(1), .result = KW_BACKUPRESULT, .run = run},
    {.id = CMD_COMPARERUN, .counts = args_at_least(1), .result = KW_COMPARERESULT, .run = run},
    // Accepted, never carried out: status 1 without an echo.
    {.id = CMD_SYNCALLRUN, .counts = args_at_least(1), .result = KW_SYNCRESULT},
};

}  // namespace

// ROWS is local to this source; the handlers above are reached through this family.
const CommandFamily SYNC_COMMANDS{"synchronisation", ROWS};

}  // namespace script
