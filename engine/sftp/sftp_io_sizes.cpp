#include "engine/sftp/sftp_io_sizes.h"

#include <algorithm>

namespace engine {

namespace {

// A WRITE's fields besides its data: type, id, the handle string, offset, the data's length.
std::size_t write_overhead(std::size_t handle_size) { return 1 + 4 + 4 + handle_size + 8 + 4; }

uint64_t stated_or_usual(uint64_t stated) { return stated != 0 ? stated : SFTP_BLOCK_SIZE; }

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
    uint64_t n = std::min<uint64_t>(stated_or_usual(limits.read), SFTP_LARGEST_BLOCK);
    // Its DATA answer (type, id, the data's length, the data) fits the server's longest packet too.
    constexpr uint64_t answer_overhead = 1 + 4 + 4;
    if (limits.packet != 0) n = std::min<uint64_t>(n, limits.packet > answer_overhead ? limits.packet - answer_overhead : 1);
    return static_cast<uint32_t>(std::max<uint64_t>(n, 1));
}

uint32_t sftp_write_length(const SftpLimits& limits, std::size_t handle_size) {
    uint64_t n = std::min<uint64_t>(stated_or_usual(limits.write), SFTP_LARGEST_BLOCK);
    const std::size_t overhead = write_overhead(handle_size);
    for (uint64_t packet : {limits.packet, static_cast<uint64_t>(SFTP_MAX_PACKET)})
        if (packet != 0) n = std::min<uint64_t>(n, packet > overhead ? packet - overhead : 1);
    return static_cast<uint32_t>(std::max<uint64_t>(n, 1));
}

std::size_t sftp_requests_for(std::size_t bytes, uint32_t length) {
    return std::clamp<std::size_t>(bytes / std::max<uint32_t>(length, 1), 1, SFTP_REQUESTS_IN_FLIGHT);
}

}  // namespace engine
