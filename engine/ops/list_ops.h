// The script's list operations that need no server: list files, the listing of a local folder
// tree, sorting, comparing and filtered appending of list items.
//
// Log lines go to the given sink as whole lines (no line when cb is null).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/engine_log.h"
#include "base/records.h"

namespace engine {

// Sort keys and orders of list_sort_by.
constexpr int LIST_SORT_BY_NAME = 1;
constexpr int LIST_SORT_BY_SIZE = 2;
constexpr int LIST_SORT_BY_DATE = 3;
constexpr int LIST_SORT_ASCENDING = 1;
constexpr int LIST_SORT_DESCENDING = 2;
// Modes of list_compare_items.
constexpr int LIST_COMPARE_BY_DATE = 0;
constexpr int LIST_COMPARE_BY_SIZE = 1;

// The one rule by which a wildcard pattern selects a name (transfers, deletes, list filters):
// the whole name must match the pattern. An empty pattern selects everything.
bool wild_select(std::string_view pattern, std::string_view name);

// Writes one line "name|isfolder|size|modtime|pathname" (CR LF) per item; an empty size is written
// as "0". The file is written anew. An item whose texts hold '|', CR or LF cannot be read back: it is
// left out with a warning. Logs "%d item(s) were saved to file %s" (0), or "Could not save list to
// file" (1).
[[nodiscard]] int list_save_file(const ItemList& list, const std::string& file, LogCallback log_cb, void* log_user);

// Empties the list and reads a list file back: every line of exactly five '|'-separated fields
// (empty fields kept, lines of any length, CR LF or LF) becomes an item; any other line is skipped
// with "WARNING: Skipping empty line or invalid list item (%s)". Logs "%d item(s) were loaded into
// list from file %s" (0), or "Could not load list from file" (1). Only a regular file is read, and no more
// than max_bytes of it: a larger (or endless) file fails with "ERROR: The list file %s is larger than %lld
// bytes, the most that is loaded" and leaves the list empty.
constexpr int64_t LIST_FILE_MAX = int64_t{256} << 20;
[[nodiscard]] int list_load_file(ItemList& list, const std::string& file, LogCallback log_cb, void* log_user,
                                 int64_t max_bytes = LIST_FILE_MAX);

// Appends the listing of a local folder tree, breadth first, `depth` levels (0 = no limit): the files
// of every listed level, then the folders of the last level listed (folders that were descended into
// do not appear). Names are relative to the root; modification times are UTC "YYYYMMDDhhmmss"; a
// folder's size is empty. Symbolic links are listed (isfolder 2 unless they point to a file) and
// never descended into. Names within a folder come in byte order. Logs "Successfully obtained local
// folder listing" (0) or "ERROR: Could not obtain local folder listing" (1; items added so far stay).
int list_local_tree(ItemList& out, const std::string& root, int64_t depth, LogCallback log_cb, void* log_user);

// Stable sort by name (path order), size (as numbers) or modification time text. 0, or 1 for an
// unknown key or order.
int list_sort_by(ItemList& list, int key, int order);

// Sorts both lists by name, empties the four result lists and files a copy of every item of list 1:
// not in list 2 (or a file against a folder) -> only1; otherwise by size (numbers; folders are
// identical) or by modification time text -> identical, larger_newer or smaller_older.
int list_compare_items(ItemList& list1, ItemList& list2, int mode, ItemList& only1, ItemList& identical,
                       ItemList& larger_newer, ItemList& smaller_older);

// Appends copies of the source items (of the one item) that the filter selects.
int list_append_filtered(ItemList& target, const ItemList& source, std::string_view filter);
int list_append_one(ItemList& target, const ListItem& item, std::string_view filter);

}  // namespace engine
