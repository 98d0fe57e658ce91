// The sizes of a transfer's READs and WRITEs and how many go in flight, from the limits a server states.
#include <gtest/gtest.h>

#include "engine/sftp/sftp_io_sizes.h"
#include "tests/ssh/session/session_driver.h"

namespace {

using namespace engine;
namespace w = sshtest::sftp;

// Checks the pure sizing functions against rows of stated limits, then the reader that fills those
// limits from a server's reply. A limit of 0 means not stated and leaves the built-in sizes in
// force. The expected read length feeds the in-flight check, so the three functions are tested as
// a transfer would chain them.
TEST(SftpIoSizes, RequestsStayWithinTheServersLimitsAndOurs) {
    // A reply to a READ spends 9 bytes of the packet on type, id and length; a WRITE spends 21
    // plus the handle. With a packet of 33000 and a handle of 1000, that leaves 31979 to write. In
    // the last row 10 - 25 would fall below zero, so the length stops at 1.
    struct Case {
        const char* name;
        SftpLimits limits;
        std::size_t handle;
        uint32_t read, write;
        std::size_t reads_in_flight;
    } cases[] = {
        {"none stated", {}, 4, 32768, 32768, 64},
        {"OpenSSH's sftp-server", {262144, 261120, 261120, 0}, 4, 261120, 32768, 16},
        {"more than we take", {4u << 20, 1u << 20, 1u << 20, 0}, 4, SFTP_LARGEST_BLOCK, 32768, 16},
        {"a small packet bounds both", {20000, 0, 0, 0}, 4, 20000 - 9, 20000 - 25, 64},
        {"a long handle takes room of the write", {33000, 0, 0, 0}, 1000, 32768, 33000 - 1021, 64},
        {"small stated lengths", {34000, 20000, 10000, 0}, 4, 20000, 10000, 64},
        {"a packet too small for anything", {10, 0, 0, 0}, 4, 1, 1, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sftp_read_length(c.limits), c.read);
        EXPECT_EQ(sftp_write_length(c.limits, c.handle), c.write);
        EXPECT_EQ(sftp_reads_in_flight(c.read), c.reads_in_flight);
    }
}

TEST(SftpIoSizes, LimitsAnswer) {
    SftpReply reply;
    const std::string body = w::u64(262144) + w::u64(261120) + w::u64(200000) + w::u64(1024);
    ssh::wire_append(reply.body, body.data(), body.size());
    SftpLimits limits;
    ASSERT_TRUE(sftp_limits_read(reply, limits));
    EXPECT_EQ(limits.packet, 262144u);
    EXPECT_EQ(limits.read, 261120u);
    EXPECT_EQ(limits.write, 200000u);
    EXPECT_EQ(limits.handles, 1024u);
    // A short answer states nothing.
    SftpReply short_reply;
    ssh::wire_append(short_reply.body, body.data(), body.size() - 1);
    SftpLimits untouched;
    EXPECT_FALSE(sftp_limits_read(short_reply, untouched));
    EXPECT_EQ(untouched.read, 0u);
}

}  // namespace
