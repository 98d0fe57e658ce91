// The report of a compare run: entries sorted into the four result lists by their compare bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ops/engine_context.h"
#include "engine/client/transfer_utils.h"

using namespace engine;

namespace {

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
}

TEST(CompareResults, EntriesGoToTheirListNamedBelowTheirRoot) {
    EngineContext ctx;
    ItemList source_only, dest_only, different, identical;
    ctx.compare_results[0] = &source_only;
    ctx.compare_results[1] = &dest_only;
    ctx.compare_results[2] = &different;
    ctx.compare_results[3] = &identical;
    ctx.sync_options.source_is_local = 1;
    ctx.sync_options.dest_is_local = 0;
    ctx.sync_options.source_root = "/home/u/site";
    ctx.sync_options.dest_root = "/www";

    struct Entry {
        const char* path;
        int type;
        unsigned bits;
    };
    const Entry entries[] = {
        {"/home/u/site/new.txt", 0, 1}, {"/www/old/gone.txt", 0, 2},  {"/home/u/site/a/changed", 0, 8},
        {"/www/b/bigger", 0, 64},       {"/home/u/site/same", 0, 16}, {"/www/docs", 1, 16},
        {"/home/u/site/ignored", 0, 4}, {"/home/u/site/none", 0, 0},
    };
    FileEntryList compare;
    for (const Entry& e : entries) {
        FileEntry* f = list_append_entry(compare);
        f->full_path = e.path;
        f->type = e.type;
        f->compare_bits = e.bits;
    }
    eng_fill_compare_results(ctx, compare);
    EXPECT_EQ(items(source_only), (std::vector<std::string>{"new.txt|/home/u/site/new.txt|0"}));
    EXPECT_EQ(items(dest_only), (std::vector<std::string>{"old/gone.txt|/www/old/gone.txt|0"}));
    EXPECT_EQ(items(different),
              (std::vector<std::string>{"a/changed|/home/u/site/a/changed|0", "b/bigger|/www/b/bigger|0"}));
    EXPECT_EQ(items(identical), (std::vector<std::string>{"same|/home/u/site/same|0", "docs|/www/docs|1"}));
    list_free_entries(compare);
    for (ItemList* l : {&source_only, &dest_only, &different, &identical}) list_free_items(*l);
}
