// The index by name of a monitor's files not yet complete: lookups in list order, files put in and taken out, and
// records renamed (found under their new name, never under their old one).
#include "schedsource/pending_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using sched::PendingFile;
using sched::PendingList;

namespace {

PendingFile* add(PendingList& list, const std::string& name) {
    PendingFile* p = list.push_back(std::make_unique<PendingFile>());
    p->file = std::make_shared<sched::WatchedFile>("/w", name);
    return p;
}

TEST(PendingListIndex, FindsEachFileUnderTheNameItHasNow) {
    PendingList list;
    PendingFile* a1 = add(list, "a");
    PendingFile* b = add(list, "sub/b");
    EXPECT_EQ(list.find("a"), a1);
    PendingFile* a2 = add(list, "a");  // put in after the index was built
    a1->confirmed = 1;
    EXPECT_EQ(list.find("a", [](const PendingFile* p) { return !p->confirmed; }), a2);
    list.erase(a1);
    EXPECT_EQ(list.find("a"), a2);
    PendingFile* a3 = add(list, "a");
    list.erase(a3);  // taken out before any lookup indexed it
    int named_a = 0;
    list.each_named("a", [&](PendingFile*) { ++named_a; });
    EXPECT_EQ(named_a, 1);

    b->file->rename("sub/c");
    EXPECT_EQ(list.find("sub/b"), nullptr);  // never under its old name
    EXPECT_EQ(list.find("sub/c"), b);
    list.erase(b);
    EXPECT_EQ(list.find("sub/c"), nullptr);

    PendingList moved(std::move(list));
    EXPECT_EQ(moved.find("a"), a2);
    EXPECT_EQ(list.find("a"), nullptr);
    list = std::move(moved);
    EXPECT_EQ(list.find("a"), a2);
}

}  // namespace
