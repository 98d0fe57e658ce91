/*
 * Compresses and expands packet payloads with zlib streams that keep their history from one packet
 * to the next. Each direction has a ready flag, set by its init call, and a failed flag that
 * blocks further use until that direction is initialised again. Packets must therefore pass
 * through in order, and input is consumed only after a whole call has succeeded.
 */
#include "ssh/transport/ssh_compress.h"

#include <algorithm>
#include <climits>

namespace ssh {

SshCompression::~SshCompression() { pkt_compression_end(*this); }

// The ready flags tell which streams zlib holds memory for. Clearing them lets the destructor run
// after an explicit call without ending a stream twice.
void pkt_compression_end(SshCompression& comp) {
    if (comp.deflate_ready) deflateEnd(&comp.deflate_stream);
    if (comp.inflate_ready) inflateEnd(&comp.inflate_stream);
    comp.deflate_ready = comp.inflate_ready = false;
}

int pkt_deflate_init(SshCompression& comp, int level) {
    // A second init first releases the old stream; overwriting the z_stream would leak its memory.
    if (comp.deflate_ready) deflateEnd(&comp.deflate_stream);
    comp.deflate_stream = z_stream{};
    comp.deflate_failed = false;
    comp.deflate_ready = deflateInit2(&comp.deflate_stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return comp.deflate_ready ? 0 : -1;
}

int pkt_inflate_init(SshCompression& comp) {
    if (comp.inflate_ready) inflateEnd(&comp.inflate_stream);
    comp.inflate_stream = z_stream{};
    comp.inflate_failed = false;
    comp.inflate_ready = inflateInit2(&comp.inflate_stream, 15) == Z_OK;
    return comp.inflate_ready ? 0 : -1;
}

static constexpr std::size_t PIECE = 4096;

int pkt_compress(SshCompression& comp, SshBuffer& from, SshBuffer& to) {
    std::size_t len = wire_len(from);
    if (len == 0) return 0;
    if (!comp.deflate_ready || comp.deflate_failed || len > UINT_MAX) return -1;
    z_stream& z = comp.deflate_stream;
    z.next_in = wire_mutable_ptr(from);
    z.avail_in = static_cast<uInt>(len);
    std::size_t start = to.end;
    // A completely filled piece means deflate may hold more output, so the loop asks again until
    // space is left over.
    do {
        uint8_t* out = wire_append_space(to, PIECE);
        if (out == nullptr) {
            comp.deflate_failed = true;
            return -1;
        }
        z.next_out = out;
        z.avail_out = PIECE;
        if (deflate(&z, Z_PARTIAL_FLUSH) != Z_OK) {
            comp.deflate_failed = true;
            to.written = std::max(to.written, to.end);
            to.end = start;  // the bytes of a failed call are not added
            return -1;
        }
        (void)wire_consume_end(to, z.avail_out);  // deflate wrote PIECE - avail_out of them
    } while (z.avail_out == 0);
    (void)wire_consume(from, len);  // all of it was fed
    return 0;
}

int pkt_uncompress(SshCompression& comp, SshBuffer& from, SshBuffer& to) {
    std::size_t len = wire_len(from);
    if (!comp.inflate_ready || comp.inflate_failed || len > UINT_MAX) return -1;
    z_stream& z = comp.inflate_stream;
    z.next_in = wire_mutable_ptr(from);
    z.avail_in = static_cast<uInt>(len);
    std::size_t produced = 0;
    for (;;) {
        uint8_t* out = wire_append_space(to, PIECE);
        if (out == nullptr) {
            comp.inflate_failed = true;
            return -1;
        }
        z.next_out = out;
        z.avail_out = PIECE;
        // A payload of 5000 bytes comes out as 4096, then 904, and a third call that can do
        // nothing returns Z_BUF_ERROR, the normal way out of this loop.
        int st = inflate(&z, Z_PARTIAL_FLUSH);
        (void)wire_consume_end(to, z.avail_out);
        produced += PIECE - z.avail_out;
        // Counted per call and checked after each piece, so output stops at most one PIECE beyond
        // the limit.
        if (produced > SSH_MAX_INFLATED) {
            comp.inflate_failed = true;
            return -1;
        }
        if (st == Z_OK) continue;
        if (st == Z_BUF_ERROR)  // no further progress possible: everything is out
            break;
        comp.inflate_failed = true;  // corrupt data, or a stream that claims to end
        return -1;
    }
    (void)wire_consume(from, len);  // all of it was fed
    return 0;
}

}  // namespace ssh
