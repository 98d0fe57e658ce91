// SshCompression: one zlib deflate stream and one inflate stream per connection; every packet
// is flushed with a partial flush, so the streams run on across packets.
#pragma once
#include <cstddef>

#include <zlib.h>

#include "ssh/base/ssh_buffer.h"

namespace ssh {

inline constexpr int SSH_DEFLATE_LEVEL = 6;
// The most one packet may inflate to; a larger result is refused (a small packet must not
// expand into gigabytes).
inline constexpr std::size_t SSH_MAX_INFLATED = 1048576;

struct SshCompression {
    z_stream deflate_stream{};
    z_stream inflate_stream{};
    bool deflate_ready = false;
    bool inflate_ready = false;
    bool deflate_failed = false;
    bool inflate_failed = false;

    SshCompression() = default;
    ~SshCompression();
    SshCompression(const SshCompression&) = delete;
    SshCompression& operator=(const SshCompression&) = delete;
};

[[nodiscard]] int pkt_deflate_init(SshCompression& comp, int level);
[[nodiscard]] int pkt_inflate_init(SshCompression& comp);
void pkt_compression_end(SshCompression& comp);
// Deflates all unread bytes of from onto the end of to (partial flush): 0, or -1 when the stream fails.
[[nodiscard]] int pkt_compress(SshCompression& comp, SshBuffer& from, SshBuffer& to);
// Inflates all unread bytes of from onto the end of to: 0, or -1 when the stream is corrupt or
// the result would exceed SSH_MAX_INFLATED.
[[nodiscard]] int pkt_uncompress(SshCompression& comp, SshBuffer& from, SshBuffer& to);

}  // namespace ssh
