// How large the READs and WRITEs of a file's transfer are and how many are in flight. READs are as large as the
// server's limits allow where it states them ("limits@openssh.com", offered in its VERSION), else 32 KiB, with as
// many in flight as keep the SSH channel's window full: larger READs move a file with fewer round trips through the
// server's SFTP process and fewer answers (most of all behind a server that grants a small channel window). WRITEs
// stay at 32 KiB (less where the server states less), 16 to 64 in flight: larger ones were measured no faster against
// sshd or dropbear, and slower on loopback and through a link with latency, where they need more bytes queued here
// than the peer's window to keep it full.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/sftp/sftp_wire.h"

namespace engine {

// Requests in flight and their usual size: enough to keep a link with latency full.
inline constexpr std::size_t SFTP_REQUESTS_IN_FLIGHT = 64;
inline constexpr uint32_t SFTP_BLOCK_SIZE = 32768;
// Bytes asked for in READs not yet answered: twice the SSH channel's window (2 MiB), so that the window, not the
// requests, limits what the server sends. A READ is answered only once all of it has come, while the window opens
// again in smaller steps: with no more asked for than the window holds, a link with latency would wait for requests
// that the window would have let through.
inline constexpr std::size_t SFTP_READ_BYTES_IN_FLIGHT = 4u << 20;
// An upload keeps fewer WRITEs in flight, down to this, while their answers take more than twice as long as the
// quickest did: the data then waits in a queue (at a server slower than the link, or at the link's bottleneck), and
// a longer queue adds no speed but makes the server work harder.
inline constexpr std::size_t SFTP_MIN_WRITES_IN_FLIGHT = 16;
// The largest READ, whatever a server allows: its DATA answer stays within the largest packet this client takes
// (SFTP_MAX_PACKET), with room for the other fields.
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
// The WRITE length of a transfer on a handle of `handle_size` bytes: the usual size, or the server's stated write
// length where that is smaller; the WRITE fits the server's longest packet. At least 1.
uint32_t sftp_write_length(const SftpLimits& limits, std::size_t handle_size);
// READs of `length` bytes to keep in flight: as many as ask for SFTP_READ_BYTES_IN_FLIGHT, between 1 and
// SFTP_REQUESTS_IN_FLIGHT.
std::size_t sftp_reads_in_flight(uint32_t length);

}  // namespace engine
