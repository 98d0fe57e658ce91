/*
 * Builds small linked lists through the append, prepend and insert calls, changes them, and
 * compares links, counts, order and position lookups with the expected state. It also covers the
 * records held in the nodes: their defaults, clear, copy, and the reset of a whole set of sync
 * options. The lists hand out raw node pointers, which the tests use to fill in fields and as
 * anchors for later inserts and removals. Position lookups rest on an index that is built on
 * demand, so several checks concern when that index is dropped or extended.
 */
#include "base/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace engine;

namespace {

// Checks the links of a list both ways and returns the names in order.
std::vector<std::string> names(FileEntryList& l) {
    // The walk follows next while prev trails one node behind, so each back link is compared with
    // the node just left. After the loop prev is the final node, or null for an empty list, and
    // must equal l.last.
    std::vector<std::string> out;
    FileEntry* prev = nullptr;
    for (FileEntry* e = l.first; e; e = e->next) {
        EXPECT_EQ(e->prev, prev);
        out.push_back(e->name);
        prev = e;
    }
    EXPECT_EQ(l.last, prev);
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), l.count);
    return out;
}

}  // namespace

TEST(Records, EntryListInsertRemoveAndIndex) {
    FileEntryList l;
    // -1 stands for "no index built", which differs from an index over zero nodes.
    EXPECT_EQ(l.index_count, -1);
    list_append_entry(l)->name = "b";
    list_prepend_entry(l)->name = "a";
    FileEntry* d = list_append_entry(l);
    d->name = "d";
    // At this point d->prev is "b", so the new node lands between "b" and "d".
    list_insert_entry_after(l, d->prev)->name = "c";
    list_insert_entry_after(l, d)->name = "e";
    list_prepend_entry(l)->name = "0";
    // A null anchor inserts nothing and returns null; the name check below still finds six nodes.
    EXPECT_EQ(list_insert_entry_after(l, nullptr), nullptr);
    EXPECT_EQ(names(l), (std::vector<std::string>{"0", "a", "b", "c", "d", "e"}));

    EXPECT_EQ(l.at(5), l.last);
    EXPECT_EQ(l.index_count, 6);
    // Removing a node discards the index, since the positions behind it shift: "e" moves from 5 to
    // 4.
    EXPECT_EQ(list_remove_entry(d, l), 0);
    EXPECT_EQ(l.index_count, -1);
    EXPECT_EQ(l.at(3)->name, "c");
    EXPECT_EQ(l.at(4)->name, "e");
    EXPECT_EQ(l.at(5), nullptr);
    EXPECT_EQ(l.at(-1), nullptr);
    // Removing a null entry reports 1 and leaves the five remaining nodes alone, so the next
    // append lands at position 5.
    EXPECT_EQ(list_remove_entry(nullptr, l), 1);
    list_append_entry(l)->name = "f";
    EXPECT_EQ(l.at(5)->name, "f");  // appended after the index was built
    EXPECT_EQ(list_free_entries(l), 0);
    EXPECT_EQ(l.first, nullptr);
    EXPECT_EQ(l.last, nullptr);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.index_count, -1);
}

TEST(Records, EntryClearAndCopyLeaveLinks) {
    FileEntryList l;
    FileEntry* a = list_append_entry(l);
    FileEntry* b = list_append_entry(l);
    a->name = "a";
    a->full_path = "/x/a";
    // Size and time are both too large for 32-bit fields, so a narrowing copy would show up below.
    a->size = 5000000000ULL;
    a->time_stamp = 4102444800;  // 2100-01-01
    a->type = ENTRY_FOLDER;
    a->state = 115;
    a->local_path = "/l/a";
    file_entry_copy(*b, *a);
    // If the copy took the links along, b->prev would become null and b->next would point to b
    // itself.
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->full_path, "/x/a");
    EXPECT_EQ(b->size, 5000000000ULL);
    EXPECT_EQ(b->time_stamp, 4102444800);
    EXPECT_EQ(b->local_path, "/l/a");
    file_entry_clear(*a);
    EXPECT_EQ(a->next, b);
    EXPECT_TRUE(a->name.empty());
    EXPECT_EQ(a->type, ENTRY_FILE);
    EXPECT_EQ(a->state, 0u);
    // The names are no longer of interest here; the call is made for the link and count checks
    // inside the helper.
    EXPECT_EQ(names(l).size(), 2u);
}

TEST(Records, NewNodesAndDefaults) {
    TransferPairList pairs;
    TransferPair* p = list_append_pair(pairs);
    EXPECT_EQ(p->direction, TransferDirection::Download);
    EXPECT_EQ(p->mark, 0);
    EXPECT_TRUE(p->local.name.empty());

    TextItemList texts;
    TextItem* t = textitem_append(texts);
    EXPECT_EQ(t->tag, 3);
    EXPECT_TRUE(t->text.empty());

    DupeRules dupes;
    EXPECT_EQ(dupes.method, DUPE_COMPARE_SIZE);
    EXPECT_EQ(dupes.if_smaller, DUPE_OVERWRITE);
    EXPECT_EQ(dupes.if_same, DUPE_OVERWRITE);
    EXPECT_EQ(dupes.if_larger, DUPE_OVERWRITE);

    SyncOptions sync;
    // The values set from here on differ from those expected after the reset, so a field that the
    // reset skips makes a check fail.
    sync.direction = SYNC_DIR_LOCAL_TO_LOCAL;
    sync.compare_mode = CMP_BY_SHA1;
    sync.source_rule_mode = RULE_EXCLUDE;
    sync.dest_rule_mode = RULE_PRESERVE;
    sync.source_is_local = 0;
    sync.work_words[11] = 9;
    sync.source_root = "/src";
    textitem_append(sync.include_rules)->text = "*.txt";
    list_append_entry(sync.work_lists[3]);
    list_append_entry(sync.temp_lists[0]);
    sync_state_init(sync);
    EXPECT_EQ(sync.direction, SYNC_DIR_LOCAL_TO_REMOTE);
    EXPECT_EQ(sync.compare_mode, CMP_BY_SIZE);
    EXPECT_EQ(sync.sync_flag, 0);
    EXPECT_EQ(sync.source_rule_mode, RULE_INCLUDE_ALL);
    EXPECT_EQ(sync.dest_rule_mode, RULE_REMOVE_ALL);
    EXPECT_EQ(sync.source_is_local, 1);
    EXPECT_EQ(sync.dest_is_local, 0);
    EXPECT_EQ(sync.work_words[11], 0);
    EXPECT_TRUE(sync.source_root.empty());
    EXPECT_TRUE(sync.include_rules.empty());
    EXPECT_TRUE(sync.work_lists[3].empty());
    EXPECT_TRUE(sync.temp_lists[0].empty());
}

// The sort must agree with a stable sort for every length, including equal keys, and position
// lookups after it must see the sorted order.
TEST(Records, SortItemsIsStable) {
    // A fixed seed gives the same keys on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    auto by_size = [](const ListItem& a, const ListItem& b) {
        // The comparator follows the three-way convention: positive when a belongs after b, zero
        // for equal keys, negative otherwise.
        return a.size.compare(b.size) > 0 ? 1 : a.size == b.size ? 0 : -1;
    };
    ItemList empty;
    EXPECT_EQ(list_sort_items(empty, by_size), 1);
    for (int len : {1, 2, 3, 5, 7, 8, 9, 16, 17, 100}) {
        SCOPED_TRACE(len);
        ItemList l;
        std::vector<std::pair<std::string, std::string>> model;  // key, unique name
        for (int i = 0; i < len; ++i) {
            ListItem* it = list_append_item(l);
            // With only four possible keys, lists of five or more items must contain duplicates,
            // which is what makes stability visible.
            it->size = std::string(1, static_cast<char>('a' + rng() % 4));
            // The name records the insertion position, so it tells which of two equal keys came
            // first.
            it->name = std::to_string(i);
            model.emplace_back(it->size, it->name);
        }
        // An index left over from the unsorted order would return wrong nodes in the position
        // checks after the sort.
        ASSERT_NE(list_item_at(l, len - 1), nullptr);  // builds the index before the sort
        ASSERT_EQ(list_sort_items(l, by_size), 0);
        std::stable_sort(model.begin(), model.end(), [](auto& a, auto& b) { return a.first < b.first; });
        const ListItem* prev = nullptr;
        int pos = 0;
        for (const ListItem* it = l.first; it; it = it->next, ++pos) {
            EXPECT_EQ(it->prev, prev);
            EXPECT_EQ(list_item_at(l, pos), it);
            EXPECT_EQ(it->name, model[static_cast<std::size_t>(pos)].second);
            prev = it;
        }
        EXPECT_EQ(pos, len);
        EXPECT_EQ(l.last, prev);
        EXPECT_EQ(list_item_at(l, len), nullptr);
    }
}

TEST(Records, ItemCopyAndMoveOfLists) {
    ItemList a;
    ListItem* src = list_append_item(a);
    src->pathname = "/d/f";
    src->name = "f";
    src->modtime = "20240307120000";
    src->size = "12";
    src->isfolder = ENTRY_LINK;
    ListItem* dst = list_append_item(a);
    list_item_copy(*dst, *src);
    EXPECT_EQ(dst->prev, src);
    EXPECT_EQ(dst->modtime, "20240307120000");
    EXPECT_EQ(dst->isfolder, ENTRY_LINK);

    // The move hands over the nodes themselves, so dst stays valid and is found at position 1 of
    // b. The source must end up empty, or two lists would claim the same nodes.
    ItemList b = std::move(a);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.first, nullptr);
    EXPECT_EQ(list_item_at(b, 1), dst);
}
