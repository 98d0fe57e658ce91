// The pieces a run decides with: the two rule tests with their inheritance, the order of listings, the pairing
// of two listings by name, and the verdicts of the compare modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sync/sync_entries.h"
#include "engine/sync/sync_rules.h"

using namespace engine;

namespace {

// Table-driven checks of the functions that decide what a run does, on values built in memory with
// no server or folder tree. The rule tests fill a fresh SyncOptions through add_rule, build a
// FileEntry through entry, and check both the answer returned and the state word the call leaves
// in the entry. The choice test then shows what default answers turn into for files and folders.
// The listing tests append entries to linked lists and compare order or pairs as plain strings,
// while the last test feeds CompareFacts straight to sync_compare. Where a test loops over rows,
// SCOPED_TRACE puts the row's text into a failure message.
void add_rule(TextItemList& list, const std::string& text, int tag) {
    TextItem* t = textitem_append(list);
    t->text = text;
    t->tag = tag;
}

// A state of 0 stands for an entry that inherits nothing from its folder. Fields not set here keep
// the defaults of FileEntry.
FileEntry entry(const std::string& name, int type, std::uint32_t state = 0) {
    FileEntry e;
    e.name = name;
    e.type = type;
    e.state = state;
    return e;
}

// The answer and the stored state are separate because they can differ: a verdict from a rule or
// an "all" mode is kept in the entry, but a default one is only returned. For b.txt against the
// exclude rule *.tmp the answer is SYNC_TAKE_BY_DEFAULT while the state stays 0.
struct RuleCase {
    const char* what;
    int mode;
    std::vector<std::pair<std::string, int>> rules;
    const char* name;
    int type;
    std::uint32_t state;   // inherited from the folder
    std::uint32_t answer;  // of the test
    std::uint32_t stored;  // the state word afterwards
};

TEST(SyncRules, SourceTest) {
    // The order of precedence shows in these rows: an inherited state comes first, then the rules,
    // then the default of the mode. a.txt with an inherited SYNC_SKIP stays skipped although the
    // include rule *.txt matches it. Tag 1 applies to files and tag 2 to folders, so a link
    // matches neither, even with the pattern *.
    const RuleCase cases[] = {
        {"includeall takes and keeps it", RULE_INCLUDE_ALL, {}, "a.txt", ENTRY_FILE, 0, SYNC_TAKE, SYNC_TAKE},
        {"a folder rule takes a folder", RULE_INCLUDE, {{"logs", 2}}, "logs", ENTRY_FOLDER, 0, SYNC_TAKE, SYNC_TAKE},
        {"a folder rule does not take a file",
         RULE_INCLUDE,
         {{"logs", 2}},
         "logs",
         ENTRY_FILE,
         0,
         SYNC_SKIP_BY_DEFAULT,
         0},
        {"an inherited take needs no rule",
         RULE_INCLUDE,
         {{"logs", 2}},
         "x.dat",
         ENTRY_FILE,
         SYNC_TAKE,
         SYNC_TAKE,
         SYNC_TAKE},
        {"an exclude rule skips and keeps it",
         RULE_EXCLUDE,
         {{"*.tmp", 1}},
         "a.tmp",
         ENTRY_FILE,
         0,
         SYNC_SKIP,
         SYNC_SKIP},
        {"no exclude rule: taken by default, nothing kept",
         RULE_EXCLUDE,
         {{"*.tmp", 1}},
         "b.txt",
         ENTRY_FILE,
         0,
         SYNC_TAKE_BY_DEFAULT,
         0},
        {"rules match case-sensitively", RULE_EXCLUDE, {{"*.tmp", 1}}, "B.TMP", ENTRY_FILE, 0, SYNC_TAKE_BY_DEFAULT, 0},
        {"an inherited skip wins over a rule",
         RULE_INCLUDE,
         {{"*.txt", 1}},
         "a.txt",
         ENTRY_FILE,
         SYNC_SKIP,
         SYNC_SKIP,
         SYNC_SKIP},
        {"no rule matches a link", RULE_INCLUDE, {{"*", 1}, {"*", 2}}, "ln", ENTRY_LINK, 0, SYNC_SKIP_BY_DEFAULT, 0},
        {"a rule of another tag matches nothing",
         RULE_INCLUDE,
         {{"*", 3}},
         "a",
         ENTRY_FILE,
         0,
         SYNC_SKIP_BY_DEFAULT,
         0},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        SyncOptions o;
        o.source_rule_mode = c.mode;
        // Any mode but RULE_INCLUDE puts its rules in the exclude list, so a new row with rules
        // under another mode must expect them there.
        for (const auto& [text, tag] : c.rules)
            add_rule(c.mode == RULE_INCLUDE ? o.include_rules : o.exclude_rules, text, tag);
        // The entry has to be a fresh variable for each row, since the test below writes its
        // verdict into the state, which is checked after the call.
        FileEntry e = entry(c.name, c.type, c.state);
        EXPECT_EQ(sync_include_test(o, e), c.answer);
        EXPECT_EQ(e.state, c.stored);
    }
}

TEST(SyncRules, DestinationTest) {
    // The two rule modes have opposite defaults: with no matching rule RULE_REMOVE keeps an entry
    // and RULE_PRESERVE deletes it. An inherited delete beats even a matching preserve rule, as
    // a.keep shows.
    const RuleCase cases[] = {
        {"removeall deletes and keeps it", RULE_REMOVE_ALL, {}, "a", ENTRY_FILE, 0, SYNC_DELETE, SYNC_DELETE},
        {"preserveall keeps", RULE_PRESERVE_ALL, {}, "a", ENTRY_FOLDER, 0, SYNC_KEEP, SYNC_KEEP},
        {"remove without rules: kept by default", RULE_REMOVE, {}, "a", ENTRY_FILE, 0, SYNC_KEEP_BY_DEFAULT, 0},
        {"a remove rule deletes", RULE_REMOVE, {{"*.tmp", 1}}, "x.tmp", ENTRY_FILE, 0, SYNC_DELETE, SYNC_DELETE},
        {"a preserve rule keeps", RULE_PRESERVE, {{"*.keep", 1}}, "a.keep", ENTRY_FILE, 0, SYNC_KEEP, SYNC_KEEP},
        {"no preserve rule: deleted by default",
         RULE_PRESERVE,
         {{"*.keep", 1}},
         "a.txt",
         ENTRY_FILE,
         0,
         SYNC_DELETE_BY_DEFAULT,
         0},
        {"an inherited delete wins",
         RULE_PRESERVE,
         {{"*.keep", 1}},
         "a.keep",
         ENTRY_FILE,
         SYNC_DELETE,
         SYNC_DELETE,
         SYNC_DELETE},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        SyncOptions o;
        o.dest_rule_mode = c.mode;
        for (const auto& [text, tag] : c.rules)
            add_rule(c.mode == RULE_REMOVE ? o.remove_rules : o.preserve_rules, text, tag);
        FileEntry e = entry(c.name, c.type, c.state);
        EXPECT_EQ(sync_remove_test(o, e), c.answer);
        EXPECT_EQ(e.state, c.stored);
    }
}

TEST(SyncRules, DefaultAnswersOpenFoldersAndDecideFiles) {
    SyncOptions o;
    o.source_rule_mode = RULE_EXCLUDE;
    o.dest_rule_mode = RULE_REMOVE;
    // Both entries serve every call below. That works only because default answers leave the state
    // at 0; a stored verdict would be inherited by the later calls and override the modes set at
    // the halfway point.
    FileEntry file = entry("a", ENTRY_FILE), folder = entry("d", ENTRY_FOLDER);
    EXPECT_EQ(sync_source_choice(o, file), SourceChoice::Take);
    EXPECT_EQ(sync_source_choice(o, folder), SourceChoice::Open);
    EXPECT_EQ(sync_dest_choice(o, file), DestChoice::Keep);
    EXPECT_EQ(sync_dest_choice(o, folder), DestChoice::Open);
    o.source_rule_mode = RULE_INCLUDE;
    o.dest_rule_mode = RULE_PRESERVE;
    EXPECT_EQ(sync_source_choice(o, file), SourceChoice::Skip);
    EXPECT_EQ(sync_source_choice(o, folder), SourceChoice::Open);
    EXPECT_EQ(sync_dest_choice(o, file), DestChoice::Delete);
    EXPECT_EQ(sync_dest_choice(o, folder), DestChoice::Open);
}

// Follows the links from first to last, so comparing the result checks the order as well as the
// contents.
std::vector<std::string> names(const FileEntryList& list) {
    std::vector<std::string> out;
    for (const FileEntry* e = list.first; e; e = e->next) out.push_back(e->name);
    return out;
}

// Bytes must compare as unsigned: \xc3 sorts after the l of ln, whereas as a negative char it
// would come before A. The entry of type 2 sorts among the files, and only type 1 goes to the end.
TEST(SyncEntries, FilesBeforeFoldersEachInByteOrder) {
    FileEntryList list;
    for (const auto& [name, type] : std::vector<std::pair<std::string, int>>{
             {"b.txt", 0}, {"A", 0}, {"a.txt", 0}, {"sub", 1}, {"B", 1}, {"ln", 2}, {"\xc3\xa9", 0}})
        *list_append_entry(list) = entry(name, type);
    list_sort_entries(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", "a.txt", "b.txt", "ln", "\xc3\xa9", "B", "sub"}));
}

TEST(SyncEntries, PairsByExactNameThenByAnUnambiguousCaseInsensitiveOne) {
    struct Case {
        const char* what;
        std::vector<std::string> source, dest;
        // The order counts too: source entries first, in their own order, then the destination
        // entries left without a partner.
        std::vector<std::string> pairs;  // "source|dest", "-" for none
    };
    // In the row where an exact match wins, File.txt comes first and could pair with file.txt by
    // case alone, yet it must leave that entry to the exact name behind it.
    const Case cases[] = {
        {"exact names", {"a", "b"}, {"b", "c"}, {"a|-", "b|b", "-|c"}},
        {"case only", {"File.txt"}, {"file.txt"}, {"File.txt|file.txt"}},
        {"an exact match wins",
         {"File.txt", "file.txt"},
         {"file.txt"},
         {
             "File.txt|-",
             "file.txt|file.txt",
         }},
        {"two destination spellings: none is taken", {"a.TXT"}, {"A.txt", "a.txt"}, {"a.TXT|-", "-|A.txt", "-|a.txt"}},
        {"two source spellings: none is taken", {"A.txt", "a.Txt"}, {"a.TXT"}, {"A.txt|-", "a.Txt|-", "-|a.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileEntryList source, dest;
        for (const std::string& n : c.source) *list_append_entry(source) = entry(n, 0);
        for (const std::string& n : c.dest) *list_append_entry(dest) = entry(n, 0);
        std::vector<std::string> pairs;
        // A null side means no partner and is written as "-".
        for (const SyncMatch& m : sync_match_entries(source, dest))
            pairs.push_back((m.source ? m.source->name : "-") + "|" + (m.dest ? m.dest->name : "-"));
        EXPECT_EQ(pairs, c.pairs);
    }
}

TEST(SyncEntries, CompareVerdicts) {
    constexpr FileTime SECOND = 10000000;
    // A whole number of seconds in FileTime units, which the whole-seconds row relies on: t plus
    // 0.9 s and t plus 0.1 s then fall in the same second.
    const FileTime t = 132000000000000000;  // some time in 2019
    struct Case {
        const char* what;
        int mode;
        CompareFacts facts;
        int skew;
        CompareVerdict verdict;
    };
    // Only the larger-size and newer-date modes answer Back here; the others answer Forward to any
    // difference, even when the destination is newer. The skew is in seconds and inclusive: with
    // 2, a gap of 2 s is Same and 3 s is not. As text, dae91db and 0DAE91DB differ in length, but
    // as hexadecimal numbers they are equal.
    const Case cases[] = {
        {"same size", CMP_BY_SIZE, {.source_size = 3, .dest_size = 3}, 0, CompareVerdict::Same},
        {"other size", CMP_BY_SIZE, {.source_size = 3, .dest_size = 4}, 0, CompareVerdict::Forward},
        {"a smaller source is copied by size",
         CMP_BY_SIZE,
         {.source_size = 5, .dest_size = 4},
         0,
         CompareVerdict::Forward},
        {"larger source", CMP_BY_LARGER_SIZE, {.source_size = 5, .dest_size = 4}, 0, CompareVerdict::Forward},
        {"larger destination", CMP_BY_LARGER_SIZE, {.source_size = 4, .dest_size = 5}, 0, CompareVerdict::Back},
        {"whole seconds",
         CMP_BY_DATE,
         {.source_time = t + 9 * SECOND / 10, .dest_time = t + SECOND / 10},
         0,
         CompareVerdict::Same},
        {"two seconds within a skew of 2",
         CMP_BY_DATE,
         {.source_time = t, .dest_time = t + 2 * SECOND},
         2,
         CompareVerdict::Same},
        {"three seconds beyond it",
         CMP_BY_DATE,
         {.source_time = t, .dest_time = t + 3 * SECOND},
         2,
         CompareVerdict::Forward},
        {"one second without a skew",
         CMP_BY_DATE,
         {.source_time = t, .dest_time = t + SECOND},
         0,
         CompareVerdict::Forward},
        {"an older destination",
         CMP_BY_NEWER_DATE,
         {.source_time = t + SECOND, .dest_time = t},
         0,
         CompareVerdict::Forward},
        {"a newer destination",
         CMP_BY_NEWER_DATE,
         {.source_time = t, .dest_time = t + SECOND},
         0,
         CompareVerdict::Back},
        {"CRCs as numbers", CMP_BY_CRC, {.source_hash = "dae91db", .dest_hash = "0DAE91DB"}, 0, CompareVerdict::Same},
        {"MD5 without regard to case", CMP_BY_MD5, {.source_hash = "ab", .dest_hash = "AB"}, 0, CompareVerdict::Same},
        {"a hash the server did not give differs",
         CMP_BY_SHA1,
         {.source_hash = "ab", .dest_hash = ""},
         0,
         CompareVerdict::Forward},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sync_compare(c.mode, c.facts, c.skew), c.verdict);
    }
}

}  // namespace
