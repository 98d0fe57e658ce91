// The engine's records and lists: listing entries, transfer pairs, script list items, text items,
// split fields, and the settings records of duplicate-file handling and synchronisation runs.
//
// Every list is a ListHead (base/list_head.h): it owns its nodes, which the functions below
// allocate and free. Walk a list with `for (FileEntry* e = list.first; e; e = e->next)`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/file_object.h"
#include "base/list_head.h"

class LocalFolder;

namespace engine {

// FileEntry::type and ListItem::isfolder
constexpr int ENTRY_FILE = 0;
constexpr int ENTRY_FOLDER = 1;
constexpr int ENTRY_LINK = 2;  // a link, or anything that is neither a file nor a folder

// One local or remote file or folder.
struct FileEntry {
    std::string name;          // the entry's name
    std::string full_path;     // full remote path, or full local path for local entries
    std::string modtime_text;  // "YYYYMMDDhhmmss" as the listing gave it, or empty
    std::string size_text;     // size as decimal text, or empty
    std::uint64_t size = 0;
    FileTime file_time = 0;       // modification time
    int type = ENTRY_FILE;        // ENTRY_FILE, ENTRY_FOLDER or ENTRY_LINK
    int special = 0;              // 1: SFTP attributes show neither a regular file nor a folder
    std::int64_t time_stamp = 0;  // modification time, seconds since 1970-01-01 UTC
    std::uint32_t state = 0;      // work word of the driver that owns the list
    std::uint32_t permissions = 0;
    std::int32_t work = 0;  // per-entry counter of the multi-file delete drivers
    std::uint32_t compare_bits = 0;
    std::uint32_t action_bits = 0;
    FileEntry* prev = nullptr;
    FileEntry* next = nullptr;
    std::string local_path;  // local counterpart of a remote entry
    // The folder a local entry lies in, held open since it was listed or entered: the entry is reached in it by
    // its name (the last component of full_path, taken as it is), never by its path. full_path keeps the user's
    // path, which every message names. Null: the folder of full_path, opened by that path when the entry is used.
    std::shared_ptr<const LocalFolder> folder;
};

// The last component of a local entry's full path, taken as it is: its name in its folder.
std::string file_entry_local_name(const FileEntry& e);

// Which way the file of a transfer pair goes.
enum class TransferDirection : int {
    Upload = 0,    // local to remote
    Download = 1,  // remote to local
};

// One file of a multi-file transfer.
struct TransferPair {
    FileEntry local;
    FileEntry remote;
    TransferDirection direction = TransferDirection::Download;
    int mark = 0;       // set by the duplicate-file handling
    int depth = 0;      // folder levels below the pairs a transfer was given (0 for those)
    TransferPair* prev = nullptr;
    TransferPair* next = nullptr;
};

// One item of a script list or of an automation list object.
struct ListItem {
    std::string pathname;  // full path
    std::string name;      // name, or path relative to the listed root
    std::string modtime;   // "YYYYMMDDhhmmss"
    std::string size;      // decimal text; empty for local folders
    int isfolder = ENTRY_FILE;
    ListItem* prev = nullptr;
    ListItem* next = nullptr;
};

// A rule pattern, a collected message.
struct TextItem {
    std::string text;
    int tag = 3;  // synchronisation rules: 1 file, 2 folder, 3 both; parse errors: the line number
    TextItem* prev = nullptr;
    TextItem* next = nullptr;
};

using FileEntryList = ListHead<FileEntry>;
using TransferPairList = ListHead<TransferPair>;
using ItemList = ListHead<ListItem>;
using TextItemList = ListHead<TextItem>;

// The result of text_split: the fields in order, each with the offset of its last character in
// the split text.
struct SplitField {
    std::string text;
    std::size_t last_offset = 0;
};
struct SplitList {
    std::vector<SplitField> fields;
};

// What a transfer does when its target already exists.
constexpr int DUPE_COMPARE_DATE = 0;
constexpr int DUPE_COMPARE_SIZE = 1;
constexpr int DUPE_SKIP = 1;
constexpr int DUPE_OVERWRITE = 2;
constexpr int DUPE_RESUME = 3;
constexpr int DUPE_RENAME = 4;

struct DupeRules {
    int method = DUPE_COMPARE_SIZE;
    int if_smaller = DUPE_OVERWRITE;  // the target is smaller or older
    int if_same = DUPE_OVERWRITE;     // both the same (dates within the time skew)
    int if_larger = DUPE_OVERWRITE;   // the target is larger or newer
};

// Settings and work state of a synchronisation, backup or compare run.
constexpr int SYNC_DIR_LOCAL_TO_REMOTE = 11;
constexpr int SYNC_DIR_REMOTE_TO_LOCAL = 12;
constexpr int SYNC_DIR_LOCAL_TO_LOCAL = 13;
constexpr int CMP_BY_SIZE = 21;
constexpr int CMP_BY_DATE = 22;
constexpr int CMP_BY_CRC = 23;
constexpr int CMP_BY_MD5 = 24;
constexpr int CMP_BY_SHA1 = 25;
constexpr int CMP_BY_LARGER_SIZE = 26;
constexpr int CMP_BY_NEWER_DATE = 27;
constexpr int RULE_INCLUDE_ALL = 31;
constexpr int RULE_INCLUDE = 32;
constexpr int RULE_EXCLUDE = 33;
constexpr int RULE_REMOVE_ALL = 35;
constexpr int RULE_REMOVE = 36;
constexpr int RULE_PRESERVE_ALL = 37;
constexpr int RULE_PRESERVE = 38;

struct SyncOptions {
    int direction = SYNC_DIR_LOCAL_TO_REMOTE;
    int compare_mode = CMP_BY_SIZE;
    int sync_flag = 0;
    int source_rule_mode = RULE_INCLUDE_ALL;
    int dest_rule_mode = RULE_REMOVE_ALL;
    // The run's lists: [0] source folders to visit, [1] destination folders to visit,
    // [2] listing of a local source folder, [3] listing of a local destination folder.
    FileEntryList work_lists[4];
    TextItemList include_rules;
    TextItemList exclude_rules;
    TextItemList remove_rules;
    TextItemList preserve_rules;
    FileEntryList work_list;
    std::int64_t work_words[12] = {};
    int source_is_local = 1;
    int dest_is_local = 0;
    std::string source_root;
    std::string dest_root;
    std::string work_texts[2];    // current source folder, current destination folder
    FileEntryList temp_lists[4];  // temporary lists of the folder pair in hand
};

// FileEntry lists. The new entry is cleared; insert_after returns null for a null entry.
FileEntry* list_append_entry(FileEntryList& head);
FileEntry* list_prepend_entry(FileEntryList& head);
FileEntry* list_insert_entry_after(FileEntryList& head, FileEntry* entry);
int list_remove_entry(FileEntry* entry, FileEntryList& head);  // 1 for a null entry, else 0
int list_free_entries(FileEntryList& head);
// Empties every text and sets every number and bit word to 0; the links stay.
void file_entry_clear(FileEntry& entry);
// Copies every field but the links.
void file_entry_copy(FileEntry& target, const FileEntry& source);

// Transfer pairs: a new pair has both entries cleared, direction Download, mark 0.
TransferPair* list_append_pair(TransferPairList& head);
int list_free_pairs(TransferPairList& head);

// Script list items.
ListItem* list_append_item(ItemList& head);
ListItem* list_item_at(ItemList& head, std::int64_t index);  // null when out of range
int list_free_items(ItemList& head);
void list_item_copy(ListItem& target, const ListItem& source);  // the five data fields
// Stable merge sort by the order function (> 0: the first item sorts after the second); the
// position index is marked stale. 1 when the list is empty, else 0.
using ItemOrderFn = std::function<int(const ListItem&, const ListItem&)>;
int list_sort_items(ItemList& head, const ItemOrderFn& order);

// Text items.
TextItem* textitem_append(TextItemList& head);  // empty text, tag 3
int textitem_clear(TextItemList& head);

// Synchronisation settings: defaults, and freeing of every list.
void sync_state_init(SyncOptions& options);
void sync_state_free(SyncOptions& options);
// The run's direction from which sides are local: 0, or 1 (and the direction unchanged) when both are remote.
int sync_choose_direction(SyncOptions& options);

}  // namespace engine
