// Synchronisation, backup and comparison scripts: set the source and destination folders with
// their rules, start the run, report it (a comparison also shows what differs).
#include "base/paths.h"
#include "scpsource/generator/gen_blocks.h"
#include "scpsource/generator/rule_items.h"

namespace scriptgen {

namespace {

// One view of the three folder jobs, so that the writers below need not know which model fields a
// job uses. The rule lists are borrowed, not copied: they point into the model or to a shared
// empty list, so the model must outlive this object. None of them is null.
struct FolderJob {
    const char* name;        // "sync", "backup", "compare"
    const char* title;       // "Sync", "Backup", "Compare"
    const char* run_word;    // "syncrun", ...
    const char* run_member;  // "SyncRun", ...
    ResultKind result;
    int direction;
    std::string source, dest;
    int compare_by;
    int source_rule, dest_rule;
    const RuleList *include, *exclude, *remove, *preserve;
};

// Picks the fields of the model's task. The values are matched to the members of FolderJob by
// position, so a change in the order of the members must be repeated in all three returns; several
// neighbours share a type and the compiler would not notice a swap.
FolderJob job_of(const ScriptModel& m) {
    // Static because the comparison returns its address: a plain local would leave the four list
    // pointers dangling.
    static const RuleList none;
    switch (m.task) {
        case TASK_SYNC:
            return {"sync",
                    "Sync",
                    "syncrun",
                    "SyncRun",
                    RESULT_SYNC,
                    m.syncDirection,
                    m.syncSource,
                    m.syncDest,
                    m.syncCompareBy,
                    m.syncSourceRule,
                    m.syncDestRule,
                    &m.syncIncludeList,
                    &m.syncExcludeList,
                    &m.syncRemoveList,
                    &m.syncPreserveList};
        case TASK_BACKUP:
            return {"backup",
                    "Backup",
                    "backuprun",
                    "BackupRun",
                    RESULT_BACKUP,
                    m.backupDirection,
                    m.backupSource,
                    m.backupDest,
                    m.backupCompareBy,
                    m.backupSourceRule,
                    m.backupDestRule,
                    &m.backupIncludeList,
                    &m.backupExcludeList,
                    &m.backupRemoveList,
                    &m.backupPreserveList};
        default:
            // A comparison changes nothing: every item of the source, every item of the destination.
            return {"compare",        "Compare",   "comparerun", "CompareRun",   RESULT_COMPARE,
                    m.cmpDirection,   m.cmpSource, m.cmpDest,    m.cmpCompareBy, SRC_INCLUDE_ALL,
                    DST_PRESERVE_ALL, &none,       &none,        &none,          &none};
    }
}

// Direction codes: x1 local to remote, x2 remote to local, x3 local to local.
bool source_is_local(int direction) { return direction % 10 != 2; }
// The last digit carries the meaning. A code ending in 2 gives a remote source and a local
// destination, one ending in 1 the reverse, and one ending in 3 makes both functions true.
bool dest_is_local(int direction) { return direction % 10 != 1; }

// The word goes into the command or call of the generated script, the name into its messages, as
// in "(compare by size)".
struct CompareWord {
    int code;
    const char* word;
    const char* name;
};
// Needs one row for each code that compare_ok accepts. The order of the rows does not matter,
// since the lookup goes by code.
constexpr CompareWord COMPARE_WORDS[] = {
    {BY_SIZE, "bysize", "size"},
    {BY_DATE, "bydate", "date"},
    {BY_CRC, "bycrc", "crc"},
    {BY_MD5, "bymd5", "md5"},
    {BY_SHA1, "bysha1", "sha1"},
    {BY_LARGER_SIZE, "bylargersize", "largersize"},
    {BY_NEWER_DATE, "bynewerdate", "newerdate"},
};

// The result points into the constant table, so it stays valid and is not to be freed. An unknown
// code gives nullptr, which the caller must test.
const CompareWord* compare_word(int code) {
    for (const CompareWord& c : COMPARE_WORDS)
        if (c.code == code) return &c;
    return nullptr;
}

// One setsource or setdestination; `rule_word` empty writes no command.
void write_side(GenContext& g, const FolderJob& j, bool source, const std::string& rule_word, const RuleList* items) {
    ScriptWriter& w = g.w;
    const char* which = source ? "source" : "destination";
    // The side follows from the direction alone: for remote to local the source is written as
    // "remote" and the destination as "local".
    bool local = source ? source_is_local(j.direction) : dest_is_local(j.direction);
    const char* side = local ? "local" : "remote";
    // The name has to equal one that gen_folder_job_script passes to gen_params, for example
    // "sync_sourcepath"; otherwise the script would use a variable it has not declared.
    std::string path_var = w.var(std::string(j.name) + (source ? "_sourcepath" : "_destpath"));
    if (w.fscr()) {
        w.comment(std::string(" Set the ") + which + " folder used for the " +
                  (j.result == RESULT_COMPARE ? "compare" : "sync") + " operation");
        if (source)
            w.line(
                "# Syntax: setsource <keywords: local, remote>, <path of source folder>, [<keywords: include, "
                "includeall, exclude>, \"<file, folder>=<pattern>\" ...];");
        else
            w.line(
                "# Syntax: setdestination <keywords: local, remote>, <path of destination folder>, [<keywords: "
                "preserve, preserveall, remove, removeall>, \"<file, folder>=<pattern>\" ...];");
    } else {
        w.comment(std::string(" Set the ") + which + " folder " +
                  (j.result == RESULT_SYNC ? "used for the sync" : std::string("for the ") + j.name) + " operation");
    }
    if (rule_word.empty()) return;
    std::vector<RuleEntry> entries;
    // The "all" rules come with a null list, which leaves the entries empty, and the command then
    // ends after its rule word.
    if (items) entries = rule_entries(*items);
    if (w.fscr()) {
        // Each rule becomes an operand of its own, so include with two rules gives: setsource
        // local, the path variable, include, first rule, second rule.
        std::string line =
            std::string(source ? "setsource " : "setdestination ") + side + ", " + path_var + ", " + rule_word;
        for (const RuleEntry& e : entries) line += ", " + w.lit(e.item_text(), "a rule");
        w.line(line + ";");
    } else {
        // The automation call takes all rules in a single string. The entries are therefore joined
        // and the result is read back, and a rule that would not come out of the string as it went
        // in is reported with its reason.
        std::string list = rule_item_string(entries);
        std::string why;
        if (!rule_item_string_reads_back(entries, list, &why))
            w.fail("cannot pass the rules of the " + std::string(which) + ": " + why);
        w.line(gen_call(w, source ? "SetSource" : "SetDestination",
                        {w.lit(side), path_var, w.lit(rule_word), w.lit(list, "a rule")}));
    }
    w.blank();
}

// Writes one block for each list of differences; the list of identical items is not shown. The
// script language prints a message and then the name of each item, while VBScript and C# print
// just the message.
void write_compare_display(GenContext& g) {
    ScriptWriter& w = g.w;
    struct List {
        const char* name;
        const char* item;
        const char* what;
    };
    // The names must match the result lists in the comparerun command of write_run, because the
    // script reads them back by name, as does GetCompareList.
    static const List LISTS[] = {
        {"sourceonly", "$src_item", "unique items present in source folder"},
        {"destinationonly", "$dst_item", "unique items present in destination folder"},
        {"nonidentical", "$nid_item", "some file content is different"},
    };
    w.blank();
    w.comment(" Display compare results");
    for (const List& l : LISTS) {
        std::string name = l.name;
        if (w.fscr()) {
            // The block opens only for a list with items, so two folders without differences print
            // nothing here.
            w.open("if @" + name + ".count > 0 begin");
            w.line("stringjoin ~compare_mismatch_message,  " +
                   w.lit(std::string("folders are not identical - ") + l.what) + ";");
            w.line("print ~compare_mismatch_message;");
            // Nested in the count test, hence the two closing lines: the first ends the loop, the
            // second the test.
            w.open(std::string("foreach ") + l.item + " in @" + name + " begin");
            w.line(std::string("print ") + l.item + ".name;");
            w.close("end");
            w.close("end");
        } else if (w.vbs()) {
            w.line("Dim " + name);
            w.line("Set " + name + " = app.GetCompareList(\"" + name + "\")");
            w.open("If (" + name + ".Count > 0) Then");
            w.line("WScript.Echo " + w.lit(std::string("Folders are not identical - ") + l.what));
            w.close("End If");
        } else {
            // The member returns a list collection: held as such and tested by its Count.
            w.line("dynamic " + name + " = app.GetCompareList(\"" + name + "\");");
            w.open("if (" + name + ".Count > 0) {");
            w.line("Console.WriteLine(" + w.lit(std::string("Folders are not identical - ") + l.what) + ");");
            w.close("}");
        }
        if (!w.cs()) w.blank();
    }
}

// Writes the run command and then its report. It must come after both sides have been set, since
// the command itself names just the comparison method and, for a comparison, the lists to fill.
void write_run(GenContext& g, const FolderJob& j) {
    ScriptWriter& w = g.w;
    w.comment(std::string(" Start ") + j.name + " operation");
    if (w.fscr()) {
        if (j.result == RESULT_COMPARE)
            w.line(
                "# Syntax: comparerun <keywords: bysize, bydate, bycrc, bymd5, bysha1>, <source-only list>, "
                "<destination-only list>, <non-identical list>, <identical-list>;");
        else
            w.line(std::string("# Syntax: ") + j.run_word +
                   " <keywords: bysize, bydate, bylargersize, bynewerdate, bycrc, bymd5, bysha1>;");
    } else if (w.cs() && j.result == RESULT_SYNC) {
        w.line("// m_sync_isrefresh == false");
    }
    const CompareWord* c = compare_word(j.compare_by);
    // Stops before the word is used, as the table gave no row to read it from. gen_check_model
    // refuses such a code earlier, so this guards a model that did not pass through it.
    if (!c) {
        w.fail("unknown comparison method " + std::to_string(j.compare_by));
        return;
    }
    // With BY_SIZE a synchronisation gives "syncrun bysize;", and a comparison gives "comparerun
    // bysize" followed by the four lists that receive its results.
    if (w.fscr())
        w.line(std::string(j.run_word) + " " + c->word +
               (j.result == RESULT_COMPARE ? ", @sourceonly, @destinationonly, @nonidentical, @identical;" : ";"));
    else
        w.line(gen_call(w, j.run_member, {w.lit(c->word)}));
    if (!w.cs()) w.blank();
    std::string compare_name = std::string("(compare by ") + c->name + ")";
    std::string lower_title = j.name;
    // The last argument writes into the success branch, so the differences are shown only after a
    // comparison that ran. For a synchronisation or backup it adds nothing.
    gen_report(g, j.result,
               {j.name,
                "_success_message",
                std::string("Successfully completed ") + j.name + " operation",
                {text_piece(std::string("Successfully completed ") + j.name + " operation " + compare_name)},
                true},
               {j.name,
                "_fail_message",
                (j.result == RESULT_SYNC ? std::string("Sync") : lower_title) + " operation failed",
                {text_piece(std::string(j.title) + " operation " + compare_name + " failed")},
                false},
               [&] {
                   if (j.result == RESULT_COMPARE) write_compare_display(g);
               });
    w.blank();
}

}  // namespace

// Writes a whole script from top to bottom: declarations, mail object, connection, both sides, the
// run, then the closing parts. The order of the calls is the order of the text, so moving a call
// moves its part of the script.
void gen_folder_job_script(GenContext& g) {
    const ScriptModel& m = g.m;
    ScriptWriter& w = g.w;
    FolderJob j = job_of(m);
    // Copies are normalised, which leaves both the model and the job as they were. The scripts get
    // the clean paths through the variables declared below, not through j.source and j.dest.
    std::string source = j.source, dest = j.dest;
    // Local and remote paths follow different rules, so the direction decides which function is
    // used for each end.
    if (source_is_local(j.direction))
        engine::path_normalize_local(source);
    else
        engine::path_normalize_remote(source);
    if (dest_is_local(j.direction))
        engine::path_normalize_local(dest);
    else
        engine::path_normalize_remote(dest);
    // A job between two local folders has no server: the connection, the disconnection and the
    // branch for a failed connection are all left out together.
    bool remote = gen_job_is_remote(m);

    gen_banner(g);
    gen_params(g, {{{std::string(j.name) + "_sourcepath", w.lit(source, "the source folder")},
                    {std::string(j.name) + "_destpath", w.lit(dest, "the destination folder")}}});
    gen_mail_create(g);
    if (remote) gen_connect(g);

    // Only the list that belongs to the chosen rule is handed on. Patterns left in the other list
    // of the model have no effect.
    switch (j.source_rule) {
        case SRC_INCLUDE_ALL: write_side(g, j, true, "includeall", nullptr); break;
        case SRC_INCLUDE: write_side(g, j, true, "include", j.include); break;
        default: write_side(g, j, true, "exclude", j.exclude); break;
    }
    // The same choice for what happens to items in the destination. A comparison arrives here with
    // DST_PRESERVE_ALL from job_of, whatever the rules of the other jobs say.
    switch (j.dest_rule) {
        case DST_REMOVE_ALL: write_side(g, j, false, "removeall", nullptr); break;
        case DST_REMOVE: write_side(g, j, false, "remove", j.remove); break;
        case DST_PRESERVE_ALL: write_side(g, j, false, "preserveall", nullptr); break;
        default: write_side(g, j, false, "preserve", j.preserve); break;
    }
    write_run(g, j);

    // Goes with the gen_connect above under the same condition, so the parts of the connection
    // stay paired.
    if (remote) {
        gen_disconnect(g);
        gen_connect_failed(g);
    }
    gen_mail_send(g);
    // False because a folder job has no rename step and so makes no call to FormatFilename.
    gen_closing(g, false);
}

}  // namespace scriptgen
