// The report of a compare run: entries sorted into the four result lists by their compare bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ops/engine_context.h"
#include "engine/client/transfer_utils.h"

using namespace engine;

namespace {

// Flattens a list into strings such as "docs|/home/u/site/docs|1", so one comparison checks the
// names, paths, folder flags and order together.
std::vector<std::string> items(const ItemList& list) {
    std::vector<std::string> out;
    for (const ListItem* i = list.first; i; i = i->next)
        out.push_back(i->name + "|" + i->pathname + "|" + std::to_string(i->isfolder));
    return out;
}

}  // namespace

TEST(CompareResults, RemotePathsRelativeToABase) {
    std::string out;
    EXPECT_EQ(remote_path_relative("/data/x/y.txt", "/data", out), 0);
    EXPECT_EQ(out, "x/y.txt");
    EXPECT_EQ(remote_path_relative("/other/y.txt", "/data", out), 1);
    EXPECT_EQ(out, "y.txt");
    EXPECT_EQ(remote_path_relative("plain", "/data", out), 1);
    EXPECT_EQ(out, "plain");
    // A base that is only the start of a longer folder name holds nothing of it.
    EXPECT_EQ(remote_path_relative("/database/x", "/data", out), 1);
    EXPECT_EQ(out, "x");
    // The base itself counts as inside and leaves an empty name. The root base below already ends
    // in a slash, so just that one is removed.
    EXPECT_EQ(remote_path_relative("/data", "/data", out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(remote_path_relative("/data/x", "/", out), 0);
    EXPECT_EQ(out, "data/x");
}

TEST(CompareResults, EntriesGoToTheirListByTheirBits) {
    EngineContext ctx;
    ItemList source_only, dest_only, different, identical;
    // The position in the array decides what a list receives, so this order must match the one
    // eng_fill_compare_results uses.
    ctx.compare_results[0] = &source_only;
    ctx.compare_results[1] = &dest_only;
    ctx.compare_results[2] = &different;
    ctx.compare_results[3] = &identical;

    // Local and remote paths alike begin with '/'; the run names each entry below its own side's root.
    struct Entry {
        const char* name;
        const char* path;
        int type;
        unsigned bits;
    };
    // One bit per entry: 1 and 2 mark entries found on one side only, 16 identical ones, and 8,
    // 32, 64, 128 and 256 all count as different. An entry with 4 or with no bit goes to no list.
    const Entry entries[] = {
        {"new.txt", "/home/u/site/new.txt", 0, 1},
        {"old/gone.txt", "/www/old/gone.txt", 0, 2},
        {"a/changed", "/home/u/site/a/changed", 0, 8},
        {"b/bigger", "/www/b/bigger", 0, 64},
        {"same", "/home/u/site/same", 0, 16},
        {"docs", "/home/u/site/docs", 1, 16},
        {"c", "/home/u/site/c", 0, 32},
        {"d/e", "/home/u/site/d/e", 0, 128},
        {"d", "/www/d", 0, 256},
        {"ignored", "/home/u/site/ignored", 0, 4},
        {"none", "/home/u/site/none", 0, 0},
    };
    FileEntryList compare;
    for (const Entry& e : entries) {
        FileEntry* f = list_append_entry(compare);
        f->name = e.name;
        f->full_path = e.path;
        f->type = e.type;
        f->compare_bits = e.bits;
    }
    eng_fill_compare_results(ctx, compare);
    EXPECT_EQ(items(source_only), (std::vector<std::string>{"new.txt|/home/u/site/new.txt|0"}));
    EXPECT_EQ(items(dest_only), (std::vector<std::string>{"old/gone.txt|/www/old/gone.txt|0"}));
    // Five different bits end up in one list, in the order of the run and not grouped by bit.
    EXPECT_EQ(items(different),
              (std::vector<std::string>{"a/changed|/home/u/site/a/changed|0", "b/bigger|/www/b/bigger|0",
                                        "c|/home/u/site/c|0", "d/e|/home/u/site/d/e|0", "d|/www/d|0"}));
    EXPECT_EQ(items(identical), (std::vector<std::string>{"same|/home/u/site/same|0", "docs|/home/u/site/docs|1"}));
    // The list heads are locals, but their nodes are not freed with them, so each list is emptied
    // by hand.
    list_free_entries(compare);
    for (ItemList* l : {&source_only, &dest_only, &different, &identical}) list_free_items(*l);
}
