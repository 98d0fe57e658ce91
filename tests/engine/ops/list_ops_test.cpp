// List files, local tree listings, sorting, comparing and filtered appending of list items.
#include "engine/ops/list_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/local_neighbour.h"
#include "tests/support/stuck_fifo.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Checks the operations on ItemList: saving to and loading from text files, listing a local folder
// tree, sorting, comparing two lists and appending by pattern. A test fills lists with add or from
// real temporary folders, runs one operation with Sink::cb as its log callback, then compares the
// order given by names and the lines the sink collected. The file, listing, sort and compare calls
// return 0 on success, and the failures provoked here return 1 with a logged reason. Several tests
// put a stale item into an output list first, because load and compare must replace what a list
// held.
struct Sink {
    std::vector<std::string> lines;
    // The callback is a plain function pointer, so the sink comes in through the user pointer,
    // which must be a Sink. The two numbers passed with each line are ignored.
    static void cb(const char* text, int, int, void* user) { static_cast<Sink*>(user)->lines.push_back(text); }
    bool has(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
    // For messages that end in a reason the test does not fix. rfind with position 0 can match
    // only at the very start, so this is a prefix test.
    bool has_start(const std::string& start) const {
        for (const auto& l : lines)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
};

// The item is created inside the list and the returned pointer refers to that element. Without a
// pathname it gets one below /r, so "a.txt" becomes "/r/a.txt". Sizes and times are text, and an
// empty string means that the value is not known.
ListItem* add(ItemList& list, const std::string& name, const std::string& size = "", const std::string& modtime = "",
              int isfolder = ENTRY_FILE, const std::string& pathname = "") {
    ListItem* item = list_append_item(list);
    item->name = name;
    item->size = size;
    item->modtime = modtime;
    item->isfolder = isfolder;
    item->pathname = pathname.empty() ? "/r/" + name : pathname;
    return item;
}

std::vector<std::string> names(const ItemList& list) {
    std::vector<std::string> out;
    for (const ListItem* i = list.first; i; i = i->next) out.push_back(i->name);
    return out;
}

}  // namespace

TEST(ListFile, SavedItemsReadBackUnchangedWithEmptyFieldsAndLongLines) {
    TempDir dir;
    Sink sink;
    ItemList list;
    add(list, "a.txt", "12", "20240102030405");
    add(list, "no-size", "", "20240102030405");
    add(list, "no-time", "7", "");  // an NLST listing gives no times
    add(list, "sub", "", "", ENTRY_FOLDER);
    // The path repeats the name, so this item's line is over 6000 characters long and must come
    // back whole.
    add(list, std::string(3000, 'x'), "1", "20240101000000");
    std::string file = dir / "list.txt";
    ASSERT_EQ(list_save_file(list, file, Sink::cb, &sink), 0);
    EXPECT_TRUE(sink.has("5 item(s) were saved to file " + file));
    // Fields are name, kind, size, time and path, separated by '|' and ended by CR LF. The first
    // line is exactly 36 characters: 34 of text and the two line end characters.
    EXPECT_EQ(read_file(file).substr(0, 36), "a.txt|0|12|20240102030405|/r/a.txt\r\n");

    ItemList back;
    add(back, "stale");
    ASSERT_EQ(list_load_file(back, file, Sink::cb, &sink), 0);
    EXPECT_TRUE(sink.has("5 item(s) were loaded into list from file " + file));
    // This must stop the test on a mismatch, since the loop below steps through both lists
    // together and checks only the first for its end.
    ASSERT_EQ(back.count, 5);
    const ListItem* b = back.first;
    for (const ListItem* a = list.first; a; a = a->next, b = b->next) {
        EXPECT_EQ(b->name, a->name);
        // An unknown size does not survive the round trip: it is written as 0 and read back as
        // "0". An empty time stays empty.
        EXPECT_EQ(b->size, a->size.empty() ? "0" : a->size);
        EXPECT_EQ(b->modtime, a->modtime);
        EXPECT_EQ(b->pathname, a->pathname);
        EXPECT_EQ(b->isfolder, a->isfolder);
    }
}

TEST(ListFile, BadLinesAreSkippedAndUnsavableItemsLeftOut) {
    TempDir dir;
    Sink sink;
    std::string file = dir / "in.txt";
    // LF alone, an empty line, too few and too many fields.
    write_file(file, "a|0|1|20240101000000|/a\n\nb|0|1|/b\r\nc|0|1|2|3|/c\r\nd|1|0||/d");
    ItemList list;
    // Bad lines do not fail the load. A line needs five fields: b has four and c has six, so both
    // are dropped, while d is kept although its time is empty and no line end follows it.
    ASSERT_EQ(list_load_file(list, file, Sink::cb, &sink), 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(list.last->isfolder, ENTRY_FOLDER);
    EXPECT_TRUE(sink.has("WARNING: Skipping empty line or invalid list item ()"));
    EXPECT_TRUE(sink.has("WARNING: Skipping empty line or invalid list item (b|0|1|/b)"));
    EXPECT_TRUE(sink.has("2 item(s) were loaded into list from file " + file));

    // A '|' in a name would split the line: that item is not written.
    ItemList out;
    add(out, "x|y");
    add(out, "ok");
    ASSERT_EQ(list_save_file(out, dir / "out.txt", Sink::cb, &sink), 0);
    EXPECT_EQ(read_file(dir / "out.txt"), "ok|0|0||/r/ok\r\n");

    // The list still holds a and d from the load above; a failed load must leave it empty rather
    // than with old items.
    EXPECT_EQ(list_load_file(list, dir / "missing.txt", Sink::cb, &sink), 1);
    EXPECT_TRUE(sink.has("Could not load list from file"));
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list_save_file(out, dir / "no/such/folder.txt", Sink::cb, &sink), 1);
    EXPECT_TRUE(sink.has("Could not save list to file"));
}

// A list file that never ends (a FIFO nobody writes, a device, a file larger than the bound) fails the load at
// once with the list empty, instead of waiting or reading for ever.
TEST(ListFile, LoadIsBounded) {
    TempDir dir;
    testsupport::StuckFifo fifo(dir / "fifo");
    // Each line is 33 bytes, so the loop stops after 152 lines at 5016 bytes. That is over the
    // bound of 1000 used in the table and under the 5064 allowed in the last load.
    std::string big;
    while (big.size() < 5000) big += "name|0|5|20240101000000|/r/name\r\n";
    write_file(dir / "big.txt", big);
    struct Case {
        std::string file;
        int64_t max_bytes;
        std::string line;
    } const cases[] = {
        {fifo.path(), LIST_FILE_MAX, "Could not load list from file"},
        {"/dev/zero", LIST_FILE_MAX, "Could not load list from file"},
        {dir / "big.txt", 1000,
         "ERROR: The list file " + dir / "big.txt" + " is larger than 1000 bytes, the most that is loaded"},
    };
    for (const Case& c : cases) {
        Sink sink;
        ItemList list;
        EXPECT_EQ(list_load_file(list, c.file, Sink::cb, &sink, c.max_bytes), 1) << c.file;
        EXPECT_TRUE(sink.has(c.line)) << c.file;
        EXPECT_EQ(list.count, 0) << c.file;
    }
    // If the FIFO had to be released, the load was blocked in it and returned only because of the
    // helper.
    EXPECT_FALSE(fifo.released()) << "the load waited for a writer";
    Sink sink;
    ItemList list;
    EXPECT_EQ(list_load_file(list, dir / "big.txt", Sink::cb, &sink, 5000 + 64), 0);
}

TEST(ListLocalTree, DepthSelectsLevelsAndLinksAreNotFollowed) {
    TempDir dir;
    std::string root = dir / "root";
    mkdir(root.c_str(), 0755);
    write_file(root + "/b.txt", "12345");
    write_file(root + "/a.txt", "");
    mkdir((root + "/d1").c_str(), 0755);
    write_file(root + "/d1/c.txt", "x");
    mkdir((root + "/d1/d2").c_str(), 0755);
    write_file(root + "/d1/d2/e.txt", "x");
    // The link leads back to its own folder, so a listing that followed it would go round in
    // d1/loop/loop and so on.
    ASSERT_EQ(symlink(".", (root + "/d1/loop").c_str()), 0);

    // Depth 0 means no limit. A folder that is entered is replaced by its contents, and one at the
    // last level appears itself: d1 at depth 1, d1/d2 at depth 2, and only d1/d2/e.txt at depth 0.
    // Within a folder the files and links come before the subfolders.
    struct Case {
        int64_t depth;
        std::vector<std::string> names;
    } const cases[] = {
        {1, {"a.txt", "b.txt", "d1"}},
        {2, {"a.txt", "b.txt", "d1/c.txt", "d1/loop", "d1/d2"}},
        {0, {"a.txt", "b.txt", "d1/c.txt", "d1/loop", "d1/d2/e.txt"}},
    };
    for (const auto& c : cases) {
        ItemList list;
        Sink sink;
        ASSERT_EQ(list_local_tree(list, root, c.depth, Sink::cb, &sink), 0);
        EXPECT_EQ(names(list), c.names) << "depth " << c.depth;
        EXPECT_TRUE(sink.has("Successfully obtained local folder listing"));
    }
    ItemList list;
    list_local_tree(list, root, 1, nullptr, nullptr);
    // a.txt sorts first, so the second item is b.txt with its five bytes, and the last is the
    // folder d1, which has no size.
    EXPECT_EQ(list.first->next->size, "5");
    EXPECT_EQ(list.first->next->pathname, root + "/b.txt");
    EXPECT_EQ(list.first->next->modtime.size(), 14u);
    EXPECT_EQ(list.last->isfolder, ENTRY_FOLDER);
    EXPECT_EQ(list.last->size, "");

    Sink sink;
    EXPECT_EQ(list_local_tree(list, dir / "missing", 1, Sink::cb, &sink), 1);
    EXPECT_TRUE(sink.has_start("ERROR: Could not obtain local folder listing: "));
}

// The listed folder is reached, and a link in it counts as the file it leads to, only by the link rule: a link on
// the way or in the folder that another account can have put is not followed.
TEST(ListLocalTree, ALinkIsFollowedOnlyWhereNoOtherAccountCanHavePutIt) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    TempDir dir;
    const std::string secret = dir / "secret";
    // The other user must be able to enter the temporary folder to place links there, while the
    // target folder stays open to root alone.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    write_file(secret + "/secret.txt", "root only");
    ASSERT_EQ(testsupport::make_link_shapes(dir.path(), secret), 0);
    for (const testsupport::LinkShape& c : testsupport::link_shapes()) {
        ItemList list;
        Sink sink;
        EXPECT_EQ(list_local_tree(list, dir / c.folder, 1, Sink::cb, &sink), c.followed ? 0 : 1) << c.folder;
        EXPECT_EQ(names(list), c.followed ? std::vector<std::string>{"secret.txt"} : std::vector<std::string>{})
            << c.folder;
        if (!c.followed) {
            EXPECT_TRUE(sink.has_start("ERROR: Could not obtain local folder listing: ")) << c.folder;
        }
    }
    // Links to the file in the folder listed: root's in root's folder counts as the file, the other account's not.
    ASSERT_EQ(symlink((secret + "/secret.txt").c_str(), (dir / "root/file").c_str()), 0);
    // The link is made in a child process acting as the other user, so that it belongs to that
    // account; ownership is what the rule looks at.
    ASSERT_EQ(testsupport::wait_child(testsupport::as_other_user(
                  [&] { return symlink((secret + "/secret.txt").c_str(), (dir / "user/file").c_str()); })),
              0);
    for (const char* folder : {"root", "user"}) {
        ItemList list;
        // A link that is not followed does not fail the listing here. It is listed as a link with
        // no size, while the followed one shows the 9 bytes of "root only".
        ASSERT_EQ(list_local_tree(list, dir / folder, 1, nullptr, nullptr), 0);
        const ListItem* file = list.first;
        while (file && file->name != "file") file = file->next;
        ASSERT_TRUE(file) << folder;
        const bool root = std::string(folder) == "root";
        EXPECT_EQ(file->isfolder, root ? ENTRY_FILE : ENTRY_LINK) << folder;
        EXPECT_EQ(file->size, root ? "9" : "") << folder;
    }
}

TEST(ListSortAndCompare, OrdersAndBuckets) {
    ItemList list;
    add(list, "b", "9", "20240103000000");
    add(list, "a", "100", "20240101000000");
    add(list, "c", "10", "20240102000000");
    struct Case {
        int key, order;
        std::vector<std::string> names;
    } const cases[] = {
        {LIST_SORT_BY_NAME, LIST_SORT_ASCENDING, {"a", "b", "c"}},
        {LIST_SORT_BY_NAME, LIST_SORT_DESCENDING, {"c", "b", "a"}},
        {LIST_SORT_BY_SIZE, LIST_SORT_ASCENDING, {"b", "c", "a"}},  // 9, 10, 100 as numbers
        {LIST_SORT_BY_SIZE, LIST_SORT_DESCENDING, {"a", "c", "b"}},
        {LIST_SORT_BY_DATE, LIST_SORT_ASCENDING, {"a", "c", "b"}},
        {LIST_SORT_BY_DATE, LIST_SORT_DESCENDING, {"b", "c", "a"}},
    };
    // Each case sorts the order the previous one left, not the order of insertion.
    for (const auto& c : cases) {
        ASSERT_EQ(list_sort_by(list, c.key, c.order), 0);
        EXPECT_EQ(names(list), c.names) << c.key << "/" << c.order;
        EXPECT_EQ(list_item_at(list, 2)->name, c.names[2]);  // the position index follows the sort
    }

    ItemList one, two, only1, same, larger, smaller;
    add(one, "x", "5");
    add(one, "dir", "", "", ENTRY_FOLDER);
    add(one, "f", "3");
    // Compared as text, "20" would come before "3" and "2" after "10", so big and small would land
    // in each other's buckets.
    add(one, "big", "20");
    add(one, "small", "2");
    add(one, "lone", "1");
    add(two, "small", "10");
    add(two, "f", "", "", ENTRY_FOLDER);  // same name, other kind
    add(two, "dir", "", "", ENTRY_FOLDER);
    add(two, "big", "3");
    add(two, "x", "5");
    add(two, "only-in-two", "1");
    add(same, "stale");
    // The buckets describe the first list against the second. Items match by name and kind, so the
    // file f counts as missing from two, where f is a folder. Folders that match count as the
    // same, and only-in-two is reported nowhere.
    ASSERT_EQ(list_compare_items(one, two, LIST_COMPARE_BY_SIZE, only1, same, larger, smaller), 0);
    EXPECT_EQ(names(only1), (std::vector<std::string>{"f", "lone"}));
    EXPECT_EQ(names(same), (std::vector<std::string>{"dir", "x"}));
    EXPECT_EQ(names(larger), (std::vector<std::string>{"big"}));
    EXPECT_EQ(names(smaller), (std::vector<std::string>{"small"}));
    // The comparison leaves its first input sorted by name, so a caller cannot rely on the earlier
    // order.
    EXPECT_EQ(names(one), (std::vector<std::string>{"big", "dir", "f", "lone", "small", "x"}));
}

TEST(ListAppend, FilterSelectsByPatternOnlyAndSelfAppendEnds) {
    ItemList source, target;
    add(source, "a.txt");
    add(source, "b.log");
    add(source, "*");  // a name that holds a wildcard is not a pattern
    list_append_filtered(target, source, "*.txt");
    EXPECT_EQ(names(target), (std::vector<std::string>{"a.txt"}));
    // The last source item is named "*". Were its name used as a pattern it would match "b*", so
    // the unchanged count shows that only the filter argument is one.
    list_append_one(target, *source.last, "b*");
    EXPECT_EQ(target.count, 1);
    // An empty filter takes every item. The append has to stop at the item that was last when it
    // began, giving 3 + 3 = 6; otherwise it would keep copying its own additions.
    list_append_filtered(source, source, "");
    EXPECT_EQ(source.count, 6);
}
