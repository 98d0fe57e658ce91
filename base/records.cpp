/*
 * Makes, copies, sorts and frees the list nodes that transfers and synchronisation runs work with,
 * and resets the settings of a run. A function that adds a node hands it to the list, which owns
 * it, and returns a plain pointer for the caller to fill in; the pointer holds until that node is
 * removed or its list is cleared. The copy functions leave the target at its place in its own
 * list. sync_state_init empties the lists through sync_state_free before it restores the defaults.
 */
#include "base/records.h"

#include <memory>

#include "platform/local_folder.h"

namespace engine {

FileEntry* list_append_entry(FileEntryList& head) { return head.push_back(std::make_unique<FileEntry>()); }

FileEntry* list_prepend_entry(FileEntryList& head) { return head.push_front(std::make_unique<FileEntry>()); }

FileEntry* list_insert_entry_after(FileEntryList& head, FileEntry* entry) {
    if (!entry) return nullptr;
    return head.insert_after(entry, std::make_unique<FileEntry>());
}

// The entry must belong to this list. It is freed here, so a walk that removes entries has to read
// entry->next first.
int list_remove_entry(FileEntry* entry, FileEntryList& head) {
    if (!entry) return 1;
    head.erase(entry);
    return 0;
}

int list_free_entries(FileEntryList& head) {
    head.clear();
    return 0;
}

// Only '/' separates: "/data/a\b.txt" gives "a\b.txt", and a path ending in '/' gives an empty
// name.
std::string file_entry_local_name(const FileEntry& e) {
    const std::size_t cut = e.full_path.rfind('/');
    return cut == std::string::npos ? e.full_path : e.full_path.substr(cut + 1);
}

void file_entry_clear(FileEntry& entry) { file_entry_copy(entry, FileEntry{}); }

void file_entry_copy(FileEntry& target, const FileEntry& source) {
    if (&target == &source) return;
    FileEntry* prev = target.prev;
    FileEntry* next = target.next;
    // This overwrites the links as well, which would lead a walk of the target's list into the
    // source's; hence the saved pair. The open folder is shared with the source.
    target = source;
    target.prev = prev;
    target.next = next;
}

TransferPair* list_append_pair(TransferPairList& head) { return head.push_back(std::make_unique<TransferPair>()); }

int list_free_pairs(TransferPairList& head) {
    head.clear();
    return 0;
}

ListItem* list_append_item(ItemList& head) { return head.push_back(std::make_unique<ListItem>()); }

ListItem* list_item_at(ItemList& head, std::int64_t index) { return head.at(index); }

int list_free_items(ItemList& head) {
    head.clear();
    return 0;
}

void list_item_copy(ListItem& target, const ListItem& source) {
    target.pathname = source.pathname;
    target.name = source.name;
    target.modtime = source.modtime;
    target.size = source.size;
    target.isfolder = source.isfolder;
}

int list_sort_items(ItemList& head, const ItemOrderFn& order) {
    // An empty order function is refused too, since calling one would throw.
    if (head.empty() || !order) return 1;
    head.merge_sort(order);
    return 0;
}

TextItem* textitem_append(TextItemList& head) { return head.push_back(std::make_unique<TextItem>()); }

int textitem_clear(TextItemList& head) {
    head.clear();
    return 0;
}

void sync_state_free(SyncOptions& options) {
    for (FileEntryList& l : options.work_lists) l.clear();
    for (FileEntryList& l : options.temp_lists) l.clear();
    options.work_list.clear();
    options.include_rules.clear();
    options.exclude_rules.clear();
    options.remove_rules.clear();
    options.preserve_rules.clear();
}

int sync_choose_direction(SyncOptions& o) {
    // Tested first, because the next branch looks at the source alone and would take a
    // local-to-local run for an upload.
    if (o.source_is_local && o.dest_is_local)
        o.direction = SYNC_DIR_LOCAL_TO_LOCAL;
    else if (o.source_is_local)
        o.direction = SYNC_DIR_LOCAL_TO_REMOTE;
    else if (o.dest_is_local)
        o.direction = SYNC_DIR_REMOTE_TO_LOCAL;
    else
        return 1;
    return 0;
}

void sync_state_init(SyncOptions& options) {
    sync_state_free(options);
    // A fresh record supplies the values, so they are written down only in the header.
    const SyncOptions defaults;
    options.direction = defaults.direction;
    options.compare_mode = defaults.compare_mode;
    options.sync_flag = defaults.sync_flag;
    options.source_rule_mode = defaults.source_rule_mode;
    options.dest_rule_mode = defaults.dest_rule_mode;
    for (std::int64_t& w : options.work_words) w = 0;
    options.source_is_local = defaults.source_is_local;
    options.dest_is_local = defaults.dest_is_local;
    options.source_root.clear();
    options.dest_root.clear();
    options.work_texts[0].clear();
    options.work_texts[1].clear();
}

}  // namespace engine
