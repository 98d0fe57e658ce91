#include "schedsource/room_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/small_disk.h"

namespace sched {
namespace {

off_t blocks_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_blocks : -1;
}

// The room kept ahead on a disk that fills: a record that is not owed fits only past the room owed, and only while
// the file written anew would keep its room; every record owed fits however full the disk, and is really written
// there; the room past what is owed is given back for a rewrite and taken again once there is room.
TEST(RoomAhead, WhatIsOwedAlwaysFitsAndTheRestLeavesRoomToRewrite) {
    testsupport::SmallDisk disk(512 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
    const int fd = ::open((disk.path() + "/file").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    constexpr off_t RECORD = 200, OWED = 100;
    RoomAhead room(16 * 1024, 4 * 1024);
    room.set_counts(0, 64);
    room.attach(fd, 0);
    ASSERT_TRUE(room.works());
    EXPECT_EQ(room.reserved_end(), 16 * 1024);
    // Writes a record where the room says it fits: the write itself must then succeed.
    const auto put = [&](off_t bytes, off_t need, bool owed) {
        const RoomAhead::Fit fit = room.fit(bytes, need, owed);
        if (fit == RoomAhead::Fit::Fits) {
            const std::string record(static_cast<std::size_t>(bytes), 'r');
            EXPECT_EQ(::write(fd, record.data(), record.size()), bytes) << "the room said it fits";
            room.wrote(bytes);
        }
        EXPECT_TRUE(room.consistent()) << room.size() << " + " << room.owed() << " > " << room.reserved_end();
        return fit;
    };
    disk.fill();
    int written = 0;
    RoomAhead::Fit last = RoomAhead::Fit::Fits;
    while ((last = put(RECORD, OWED + RECORD + OWED, false)) == RoomAhead::Fit::Fits) {
        room.owe(OWED);
        room.count_rewrite(RECORD + OWED);
        ASSERT_LT(++written, 1000) << "the room kept ahead never ran out";
    }
    EXPECT_GT(written, 10);
    EXPECT_NE(last, RoomAhead::Fit::Fits);
    // Each record owed finds its room on the full disk.
    for (int i = 0; i < written; ++i) {
        ASSERT_EQ(put(OWED, 0, true), RoomAhead::Fit::Fits) << i;
        room.owe(-OWED);
    }
    EXPECT_EQ(room.owed(), 0);
    // What lies past the room owed is given back; the room is taken again once the disk has room.
    const off_t before = blocks_of(fd);
    room.give_back();
    EXPECT_EQ(room.reserved_end(), room.size());
    EXPECT_LT(blocks_of(fd), before);
    EXPECT_TRUE(room.consistent());
    disk.empty();
    room.top_up();
    EXPECT_GE(room.reserved_end(), room.size() + 16 * 1024);
    EXPECT_EQ(put(RECORD, OWED, false), RoomAhead::Fit::Fits);
    ::close(fd);
}

}  // namespace
}  // namespace sched
