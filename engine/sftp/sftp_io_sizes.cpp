#include "engine/sftp/sftp_io_sizes.h"

#include <algorithm>

namespace engine {

namespace {

// A WRITE's fields besides its data: type, id, the handle string, offset, the data's length.
std::size_t write_overhead(std::size_t handle_size) { return 1 + 4 + 4 + handle_size + 8 + 4; }

uint64_t stated_or_usual(uint64_t stated) { return stated != 0 ? stated : SFTP_BLOCK_SIZE; }

// At most `n`, and the packet that carries it with `overhead` bytes of other fields within the server's longest
// packet where it states one; at least 1.
uint32_t within_packet(uint64_t n, uint64_t packet, uint64_t overhead) {
    if (packet != 0) n = std::min<uint64_t>(n, packet > overhead ? packet - overhead : 1);
    return static_cast<uint32_t>(std::max<uint64_t>(n, 1));
}

}  // namespace

bool sftp_limits_read(SftpReply& reply, SftpLimits& limits) {
    SftpLimits got;
    if (wire_get_u64_checked(reply.body, &got.packet) != 0 || wire_get_u64_checked(reply.body, &got.read) != 0 ||
        wire_get_u64_checked(reply.body, &got.write) != 0 || wire_get_u64_checked(reply.body, &got.handles) != 0)
        return false;
    limits = got;
    return true;
}

uint32_t sftp_read_length(const SftpLimits& limits) {
    constexpr uint64_t answer_overhead = 1 + 4 + 4;  // the DATA answer's type, id and the data's length
    return within_packet(std::min<uint64_t>(stated_or_usual(limits.read), SFTP_LARGEST_BLOCK), limits.packet,
                         answer_overhead);
}

uint32_t sftp_write_length(const SftpLimits& limits, std::size_t handle_size) {
    return within_packet(std::min<uint64_t>(stated_or_usual(limits.write), SFTP_BLOCK_SIZE), limits.packet,
                         write_overhead(handle_size));
}

std::size_t sftp_reads_in_flight(uint32_t length) {
    return std::clamp<std::size_t>(SFTP_READ_BYTES_IN_FLIGHT / std::max<uint32_t>(length, 1), 1,
                                   SFTP_REQUESTS_IN_FLIGHT);
}

}  // namespace engine
