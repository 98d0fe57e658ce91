/*
 * Builds, saves, loads, sorts, filters and compares lists of file items. A list is filled by
 * walking a local folder tree or by reading a text file with one item per line and its fields
 * separated by bars; saving writes that same layout, so the writer and the reader must change
 * together. Sorting and comparing share the same small comparison functions, and the comparison of
 * two lists sorts both by name first because it walks them in step. Nothing is kept between calls:
 * results go into the caller's lists, and the return value is a status.
 */
#include "engine/ops/list_ops.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/file_object.h"
#include "base/number_text.h"
#include "base/paths.h"
#include "base/time_text.h"
#include "base/wildcard.h"
#include "platform/local_folder.h"
#include "platform/path_walk.h"

namespace engine {

namespace {

uint64_t size_of(const std::string& text) { return text_parse_u64(text.c_str(), nullptr, 10); }

// The list file has no escaping, so a bar or a line end inside a value would shift the fields or
// split the item. A name "a|b" would read back as six fields instead of five.
bool savable(const std::string& text) { return text.find_first_of("|\r\n") == std::string::npos; }

// Splits a list-file line into its fields, keeping empty ones.
std::vector<std::string> split_fields(const std::string& line) {
    // The result has one field more than the line has bars: "a||3" gives "a", "" and "3", and an
    // empty line gives a single empty field.
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return fields;
        start = bar + 1;
    }
}

// Reads one whole line, however long: 1 with a line, 0 at the end of the file, -1 on a read error.
// 1 a line, 0 the end of the file, -1 a read error, -2 when more than `budget` bytes (counted down) were read.
int read_whole_line(FileObject& file, std::string& line, int64_t& budget) {
    line.clear();
    char buf[4096];
    for (;;) {
        int64_t got = file_read_line(file, buf, sizeof buf);
        if (got < 0) return -1;
        // The budget belongs to the caller and runs on from line to line, so it limits the whole
        // file. It is charged before the text is kept; using it up exactly is still allowed.
        if ((budget -= got) < 0) return -2;
        // The end of the file can arrive after a full piece has been gathered; that text is still
        // returned as a line, and the next call reports the end.
        if (got == 0) return line.empty() ? 0 : 1;
        size_t stored = std::strlen(buf);
        // With the 4096 byte buffer a piece holds at most 4095 characters. A line of 5000 comes as
        // 4095, which goes round again, and then 905, which ends it. A count read that differs
        // from the length stored also ends the line, as the piece then held more than its text.
        line.append(buf, stored);
        // A piece that filled the buffer without a line end continues on the next call.
        if (static_cast<size_t>(got) != stored || stored < sizeof buf - 1) return 1;
    }
}

// The names in the folder, sorted, each with its status (not following a link).
bool sorted_entries(const LocalFolder& folder, std::vector<LocalFolderEntry>& entries, std::string& why) {
    // Sorting by name makes the order of the items independent of the order in which the system
    // returns them.
    if (folder.list(&entries, &why) != 0) return false;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return true;
}

// The folder `names` below the listed root, entered from the root one name at a time, never through a link.
bool enter_below(const LocalFolder& root, const std::vector<std::string>& names, LocalFolder& folder,
                 std::string& why) {
    // Works on a duplicate so that the held root stays open for the next folder. With no names the
    // result is the root itself.
    if (root.duplicate(&folder, &why) != 0) return false;
    for (const std::string& name : names) {
        LocalFolder child;
        if (folder.enter(name, &child, &why) != 0) return false;
        folder = std::move(child);
    }
    return true;
}

int by_name(const ListItem& a, const ListItem& b) { return path_compare(a.name, b.name); }
int by_size(const ListItem& a, const ListItem& b) {
    // Sizes are kept as text but compared as numbers, so "9" comes before "10". The values are
    // compared rather than subtracted because a 64-bit difference need not fit the int result.
    uint64_t x = size_of(a.size), y = size_of(b.size);
    return x < y ? -1 : x > y ? 1 : 0;
}
int by_date(const ListItem& a, const ListItem& b) {
    // Compares the texts, not parsed times, so both items must have their time written in the same
    // layout.
    int c = a.modtime.compare(b.modtime);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// An empty pattern selects every name. Note that wild_match takes the name first, the reverse of
// the order here.
bool wild_select(std::string_view pattern, std::string_view name) {
    return pattern.empty() || wild_match(name, pattern);
}

int list_save_file(const ItemList& list, const std::string& file, LogCallback log_cb, void* log_user) {
    FileObject out;
    file_init(out, file);
    if (file_open(out, FILE_MODE_WRITE) != 0) {
        engine_log(log_cb, log_user, LOG_ERROR, "Could not save list to file");
        return 1;
    }
    int64_t saved = 0;
    for (const ListItem* item = list.first; item; item = item->next) {
        // An item that cannot be written is skipped with a warning and left out of the count; the
        // save as a whole still returns 0.
        if (!savable(item->name) || !savable(item->size) || !savable(item->modtime) || !savable(item->pathname)) {
            engine_log(log_cb, log_user, LOG_WARNING, "WARNING: Skipping list item that cannot be saved (%s)",
                       item->pathname.c_str());
            continue;
        }
        // The field order name, type, size, time, path is what list_load_file expects. An empty
        // size, as the tree listing leaves for folders and links, is written as "0" and so comes
        // back as "0".
        std::string line = item->name + "|" + std::to_string(item->isfolder) + "|" +
                           (item->size.empty() ? "0" : item->size) + "|" + item->modtime + "|" + item->pathname;
        if (file_write(out, line.data(), line.size()) < 0 || file_write(out, "\r\n", 2) < 0) {
            file_close(out);
            engine_log(log_cb, log_user, LOG_ERROR, "Could not save list to file");
            return 1;
        }
        ++saved;
    }
    file_close(out);
    engine_log(log_cb, log_user, LOG_INFO, "%lld item(s) were saved to file %s", static_cast<long long>(saved),
               file.c_str());
    return 0;
}

int list_load_file(ItemList& list, const std::string& file, LogCallback log_cb, void* log_user, int64_t max_bytes) {
    // Emptied before the file is opened, so the old items are gone even when opening fails.
    list_free_items(list);
    FileObject in;
    file_init(in, file);
    if (file_open(in, FILE_MODE_READ) != 0) {
        engine_log(log_cb, log_user, LOG_ERROR, "Could not load list from file");
        return 1;
    }
    int64_t added = 0;
    int64_t budget = max_bytes;
    std::string line;
    int r;
    while ((r = read_whole_line(in, line, budget)) > 0) {
        std::vector<std::string> f = split_fields(line);
        // An item needs exactly four bars. Other lines are skipped with a warning and loading goes
        // on.
        if (line.empty() || f.size() != 5) {
            engine_log(log_cb, log_user, LOG_WARNING, "WARNING: Skipping empty line or invalid list item (%s)",
                       line.c_str());
            continue;
        }
        ListItem* item = list_append_item(list);
        item->name = f[0];
        item->isfolder = static_cast<int>(text_parse_u64(f[1].c_str(), nullptr, 10));
        item->size = f[2];
        item->modtime = f[3];
        item->pathname = f[4];
        ++added;
    }
    file_close(in);
    // A file over the limit leaves an empty list, not its first part. The code then runs on into
    // the general failure below, which logs again and returns 1. After a read error (-1) the items
    // loaded so far stay.
    if (r == -2) {
        list_free_items(list);
        engine_log(log_cb, log_user, LOG_ERROR,
                   "ERROR: The list file %s is larger than %lld bytes, the most that is loaded", file.c_str(),
                   static_cast<long long>(max_bytes));
    }
    if (r < 0) {
        engine_log(log_cb, log_user, LOG_ERROR, "Could not load list from file");
        return 1;
    }
    engine_log(log_cb, log_user, LOG_INFO, "%lld item(s) were loaded into list from file %s",
               static_cast<long long>(added), file.c_str());
    return 0;
}

// Walks the tree level by level and appends to the list without emptying it. Files and links are
// added as they are met; folders are held back for the next level. A failure in any folder ends
// the walk with 1, and items appended before it stay in the list.
int list_local_tree(ItemList& out, const std::string& root_in, int64_t depth, LogCallback log_cb, void* log_user) {
    std::string root = root_in;
    path_normalize_local(root);
    // A folder to list: its path and its names below the root, by which it is entered from the root held open.
    struct Found {
        ListItem item;
        std::vector<std::string> names;
    };
    auto failed = [&](const std::string& why) {
        engine_log(log_cb, log_user, LOG_ERROR, "ERROR: Could not obtain local folder listing: %s", why.c_str());
        return 1;
    };
    // The root stays open for the whole walk, and each folder below is reached from it by names,
    // not by opening its full path again.
    LocalFolder held_root;
    std::string why;
    if (held_root.open(root, false, &why) != 0) return failed(why);
    std::vector<Found> work(1);
    work[0].item.pathname = root;
    std::vector<Found> found_folders;
    int64_t level = 0;
    size_t next = 0;
    for (;;) {
        if (next == work.size()) {
            ++level;
            // Depth 0 means no limit. Depth 1 lists the root only: after it the level becomes 1
            // and the loop ends, leaving the root's subfolders in found_folders.
            if (found_folders.empty() || (depth != 0 && level >= depth)) break;
            work = std::move(found_folders);
            // A moved-from vector has no guaranteed content, so it is cleared before the next
            // level is gathered in it.
            found_folders.clear();
            next = 0;
        }
        const Found at = work[next++];
        const std::string& folder_path = at.item.pathname;
        LocalFolder folder;
        std::vector<LocalFolderEntry> entries;
        if (!enter_below(held_root, at.names, folder, why) || !sorted_entries(folder, entries, why)) return failed(why);
        for (LocalFolderEntry& e : entries) {
            Found f;
            ListItem& item = f.item;
            // The root "/" already ends in a slash; without this case its entry "etc" would become
            // "//etc".
            item.pathname = folder_path == "/" ? "/" + e.name : folder_path + "/" + e.name;
            // The item's name is its path below the root: with root /data, the file
            // /data/sub/a.txt is named sub/a.txt.
            path_relative_to(item.pathname, root, item.name);
            struct stat& st = e.st;
            FileTime ignored = 0;
            listing_time_to_text(st.st_mtime, item.modtime, ignored);
            if (S_ISDIR(st.st_mode)) {
                item.isfolder = ENTRY_FOLDER;
                f.names = at.names;
                f.names.push_back(e.name);
                found_folders.push_back(std::move(f));
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                // A link counts as the file it leads to only where the link rule follows it.
                struct stat target {};
                // Only a link to a regular file is taken as a file, and since st refers to the
                // entry's status, the size set below is then the target's. A link to a folder
                // stays a link and is not entered.
                if (path_walk_stat_at(folder.fd(), e.name, &target) == 0 && S_ISREG(target.st_mode))
                    st = target;
                else
                    item.isfolder = ENTRY_LINK;
            } else if (!S_ISREG(st.st_mode)) {
                // Other special entries, such as sockets, pipes and devices, are also marked as
                // links and get no size.
                item.isfolder = ENTRY_LINK;
            }
            if (item.isfolder != ENTRY_LINK) item.size = std::to_string(static_cast<uint64_t>(st.st_size));
            list_item_copy(*list_append_item(out), item);
        }
    }
    // Only folders the depth limit kept from being entered remain here, and they follow all files.
    // With depth 2, a folder sub/deep gets an item, while sub, which was entered, does not.
    for (const Found& f : found_folders) {
        ListItem* item = list_append_item(out);
        list_item_copy(*item, f.item);
    }
    engine_log(log_cb, log_user, LOG_INFO, "Successfully obtained local folder listing");
    return 0;
}

int list_sort_by(ItemList& list, int key, int order) {
    // An unknown key or order returns 1 before the list is touched.
    int (*cmp)(const ListItem&, const ListItem&) = nullptr;
    switch (key) {
        case LIST_SORT_BY_NAME: cmp = by_name; break;
        case LIST_SORT_BY_SIZE: cmp = by_size; break;
        case LIST_SORT_BY_DATE: cmp = by_date; break;
        default: return 1;
    }
    if (order != LIST_SORT_ASCENDING && order != LIST_SORT_DESCENDING) return 1;
    bool descending = order == LIST_SORT_DESCENDING;
    // Descending takes the right item first also when the keys are equal, so a descending sort is the exact
    // reverse of an ascending one: items with equal keys come in reverse order too.
    list_sort_items(list, [cmp, descending](const ListItem& a, const ListItem& b) {
        // With A and B of size 5 and C of size 3, in the order A, B, C, ascending gives C, A, B
        // and descending gives B, A, C.
        int c = cmp(a, b);
        return descending ? (c <= 0 ? 1 : -1) : c;
    });
    return 0;
}

int list_compare_items(ItemList& list1, ItemList& list2, int mode, ItemList& only1, ItemList& identical,
                       ItemList& larger_newer, ItemList& smaller_older) {
    // The result lists are emptied before the inputs are read, so neither input may also be passed
    // as a result list.
    for (ItemList* l : {&only1, &identical, &larger_newer, &smaller_older}) list_free_items(*l);
    // The walk below only moves forward, so both lists must be in path_compare order. The callers'
    // lists stay sorted this way afterwards.
    list_sort_by(list1, LIST_SORT_BY_NAME, LIST_SORT_ASCENDING);
    list_sort_by(list2, LIST_SORT_BY_NAME, LIST_SORT_ASCENDING);
    const ListItem* b = list2.first;
    for (const ListItem* a = list1.first; a; a = a->next) {
        while (b && path_compare(b->name, a->name) < 0) b = b->next;
        // An item without a partner of the same name and type lands in only1. Items found only in
        // list2 are not reported.
        ItemList* target = &only1;
        if (b && path_compare(b->name, a->name) == 0 && a->isfolder == b->isfolder) {
            int c = 0;
            if (mode == LIST_COMPARE_BY_SIZE)
                c = a->isfolder == ENTRY_FOLDER ? 0 : by_size(*a, *b);
            else
                c = by_date(*a, *b);
            // The result is seen from list1: size 120 there against 100 in list2 goes to
            // larger_newer. By size, two folders always count as identical; by date, folders are
            // compared like files.
            target = c == 0 ? &identical : c > 0 ? &larger_newer : &smaller_older;
        }
        list_item_copy(*list_append_item(*target), *a);
    }
    return 0;
}

int list_append_filtered(ItemList& target, const ItemList& source, std::string_view filter) {
    // Counted first, so that appending a list to itself ends.
    int64_t n = source.count;
    // With the count fixed beforehand, a list of x and y appended to itself becomes x, y, x, y
    // instead of growing while its new items are visited.
    const ListItem* item = source.first;
    for (int64_t i = 0; i < n && item; ++i, item = item->next) list_append_one(target, *item, filter);
    return 0;
}

int list_append_one(ItemList& target, const ListItem& item, std::string_view filter) {
    // The filter is matched against the item's name, which for a tree listing includes the folders
    // below the root. An item that does not match is no error.
    if (wild_select(filter, item.name)) list_item_copy(*list_append_item(target), item);
    return 0;
}

}  // namespace engine
