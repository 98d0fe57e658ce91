/*
 * Answers what a run does with one entry on its source or destination side. Each side's test
 * returns a bit already kept in the entry's state, or else asks the side's mode and rule list and
 * stores the answer only if it is explicit. The choice functions turn that bit into an action: a
 * default bit settles anything but a folder, which is opened instead.
 */
#include "engine/sync/sync_rules.h"

#include "base/wildcard.h"

namespace engine {

namespace {

// A rule of the list whose pattern matches the entry's name and whose tag fits its type.
bool rule_matches(const TextItemList& rules, const FileEntry& entry) {
    const int tag = entry.type == ENTRY_FILE ? 1 : entry.type == ENTRY_FOLDER ? 2 : 0;
    if (tag == 0) return false;
    for (const TextItem* t = rules.first; t; t = t->next)
        if (t->tag == tag && wild_match(entry.name, t->text)) return true;
    return false;
}

std::uint32_t store(FileEntry& entry, std::uint32_t bit) {
    entry.state |= bit;
    return bit;
}

}  // namespace

std::uint32_t sync_include_test(const SyncOptions& options, FileEntry& entry) {
    // A kept bit wins over the rules, and take is looked at before skip should both be set.
    if (entry.state & SYNC_TAKE) return SYNC_TAKE;
    if (entry.state & SYNC_SKIP) return SYNC_SKIP;
    switch (options.source_rule_mode) {
        case RULE_INCLUDE:
            // With a file rule "*.txt", a.txt gets SYNC_TAKE stored, while b.log gets the default
            // skip and its state stays unchanged.
            return rule_matches(options.include_rules, entry) ? store(entry, SYNC_TAKE) : SYNC_SKIP_BY_DEFAULT;
        case RULE_EXCLUDE:
            return rule_matches(options.exclude_rules, entry) ? store(entry, SYNC_SKIP) : SYNC_TAKE_BY_DEFAULT;
        default: return store(entry, SYNC_TAKE);
    }
}

std::uint32_t sync_remove_test(const SyncOptions& options, FileEntry& entry) {
    if (entry.state & SYNC_KEEP) return SYNC_KEEP;
    if (entry.state & SYNC_DELETE) return SYNC_DELETE;
    switch (options.dest_rule_mode) {
        case RULE_REMOVE_ALL: return store(entry, SYNC_DELETE);
        case RULE_REMOVE:
            return rule_matches(options.remove_rules, entry) ? store(entry, SYNC_DELETE) : SYNC_KEEP_BY_DEFAULT;
        case RULE_PRESERVE:
            return rule_matches(options.preserve_rules, entry) ? store(entry, SYNC_KEEP) : SYNC_DELETE_BY_DEFAULT;
        // An unknown mode keeps the entry, so a bad value never leads to a deletion.
        default: return store(entry, SYNC_KEEP);  // preserveall and anything else
    }
}

SourceChoice sync_source_choice(const SyncOptions& options, FileEntry& entry) {
    const std::uint32_t bit = sync_include_test(options, entry);
    const bool folder = entry.type == ENTRY_FOLDER;
    if (bit == SYNC_TAKE || (!folder && bit == SYNC_TAKE_BY_DEFAULT)) return SourceChoice::Take;
    if (bit == SYNC_SKIP || (!folder && bit == SYNC_SKIP_BY_DEFAULT)) return SourceChoice::Skip;
    // A folder "docs" that matches no include rule is opened, since a file in it may still match.
    return SourceChoice::Open;
}

DestChoice sync_dest_choice(const SyncOptions& options, FileEntry& entry) {
    const std::uint32_t bit = sync_remove_test(options, entry);
    const bool folder = entry.type == ENTRY_FOLDER;
    if (bit == SYNC_KEEP || (!folder && bit == SYNC_KEEP_BY_DEFAULT)) return DestChoice::Keep;
    if (bit == SYNC_DELETE || (!folder && bit == SYNC_DELETE_BY_DEFAULT)) return DestChoice::Delete;
    return DestChoice::Open;
}

}  // namespace engine
