// How large the READs and WRITEs of a file's transfer are and how many are in flight: 32 KiB each, or as large
// as the server's limits allow where it states them ("limits@openssh.com", offered in its VERSION), with as many
// in flight as fill the SSH channel's window. Larger requests move a file with fewer round trips through the
// server's SFTP process and fewer answers (most of all behind a server that grants a small channel window).
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/sftp/sftp_wire.h"

namespace engine {

// Requests in flight and their usual size: enough to keep a link with latency full (the SSH channel's window holds
// all of them). Larger requests are fewer, for the same bytes in flight.
inline constexpr std::size_t SFTP_REQUESTS_IN_FLIGHT = 64;
inline constexpr uint32_t SFTP_BLOCK_SIZE = 32768;
inline constexpr std::size_t SFTP_BYTES_IN_FLIGHT = SFTP_REQUESTS_IN_FLIGHT * SFTP_BLOCK_SIZE;
// An upload keeps fewer WRITEs in flight, down to this many bytes, while their answers take more than twice as long
// as the quickest did: the data then waits in a queue (at a server slower than the link, or at the link's
// bottleneck), and a longer queue adds no speed but makes the server work harder.
inline constexpr std::size_t SFTP_MIN_BYTES_IN_FLIGHT = 16 * SFTP_BLOCK_SIZE;
// The largest READ or WRITE, whatever a server allows: its DATA answer (or the WRITE) stays within the largest packet
// this client takes (SFTP_MAX_PACKET), with room for the other fields.
inline constexpr uint32_t SFTP_LARGEST_BLOCK = SFTP_MAX_PACKET - 1024;
// The smallest READ after a short answer.
inline constexpr uint32_t SFTP_MIN_BLOCK_SIZE = 512;

// The limits a server states; 0 where it states none.
struct SftpLimits {
    uint64_t packet = 0;  // the longest packet it takes
    uint64_t read = 0;    // the longest READ it answers in full
    uint64_t write = 0;   // the longest WRITE it takes
    uint64_t handles = 0;
};

// The answer (EXTENDED_REPLY) to "limits@openssh.com": false when it is short.
bool sftp_limits_read(SftpReply& reply, SftpLimits& limits);
// The READ length of a transfer: the server's stated read length, or the usual size; its answer fits the server's
// longest packet, and it is never above SFTP_LARGEST_BLOCK. At least 1.
uint32_t sftp_read_length(const SftpLimits& limits);
// The WRITE length of a transfer on a handle of `handle_size` bytes: the server's stated write length, or the usual
// size; the WRITE fits the server's longest packet and ours. At least 1.
uint32_t sftp_write_length(const SftpLimits& limits, std::size_t handle_size);
// Requests of `length` bytes to keep in flight for `bytes` in flight: between 1 and SFTP_REQUESTS_IN_FLIGHT.
std::size_t sftp_requests_for(std::size_t bytes, uint32_t length);

}  // namespace engine
