// Listings released by the host are freed at once, not kept until the automation object goes: many
// listings of a large folder leave the heap flat, while whatever the host still holds (an item of an
// early listing, a collection) stays whole.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>

#include "automation_client.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator keeps its own count (mallinfo2 does not see it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define TARVO_SANITIZER_ALLOCATOR 1
#endif

using namespace com;
using namespace comtest;

namespace {

// Bytes the process has allocated and not freed.
std::size_t heap_in_use() {
#ifdef TARVO_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace

TEST(ListMemory, ReleasedListingsAreFreedAndHeldOnesStayWhole) {
    constexpr int FILES = 500, LISTINGS = 60;
    testsupport::TempDir dir;
    for (int i = 0; i < FILES; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "file-with-a-longish-name-%04d.txt", i);
        testsupport::write_file(dir / name, "x");
    }
    Dispatch owner = create_automation();
    ASSERT_TRUE(owner);
    owner.put("ConsoleLog", Var::b(false));
    ASSERT_EQ(owner.call("FTPSetPath", {"local", dir.path()}).hr, S_OK);
    const auto listing = [&] {
        Result r = owner.get("FTPGetList", {"local", Var::u(1)});
        EXPECT_EQ(r.hr, S_OK);
        return Dispatch(r.value.dispatch(), true);
    };

    // Held across the polling: a collection, and an item whose collection is released.
    Dispatch kept = listing();
    Dispatch item;
    {
        Dispatch first = listing();
        Result r = first.get("Item", {Var::i(0)});
        item = Dispatch(r.value.dispatch(), true);
    }
    ASSERT_TRUE(item);
    const std::string item_name = name_of(item);
    EXPECT_EQ(item_name.rfind("file-with-a-longish-name-", 0), 0u) << item_name;
    std::string last_name;
    {
        const std::vector<Dispatch> walk = for_each(kept);
        ASSERT_EQ(walk.size(), static_cast<std::size_t>(FILES));
        last_name = name_of(walk.back());
    }
    for (int i = 0; i < 3; ++i) listing();  // warm up: the allocator's own first growth
    const std::size_t before = heap_in_use();
    for (int i = 0; i < LISTINGS; ++i) {
        Dispatch list = listing();
        EXPECT_EQ(list.get("Count").value.v.lVal, FILES);
    }
    const std::size_t after = heap_in_use();
    // Each listing holds about 100 kB; kept, the listings would grow the heap by several MB.
    EXPECT_LT(after, before + 1024 * 1024) << "grew by " << (after - before) << " bytes";

    EXPECT_EQ(name_of(item), item_name);
    EXPECT_EQ(kept.get("Count").value.v.lVal, FILES);
    std::vector<Dispatch> seen = for_each(kept);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(FILES));
    EXPECT_EQ(name_of(seen.back()), last_name);
    EXPECT_EQ(kept.call("FTPSaveList", {dir / "saved.lst"}).hr, S_OK);
    EXPECT_TRUE(owner.get("IsFTPSuccess").value.truth());
    seen.clear();
    kept.reset();
    item.reset();
    owner.reset();
    EXPECT_EQ(can_unload_now(), S_OK);
}
