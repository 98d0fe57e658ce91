/*
 * Keeps unread bytes between two positions: appends write at end, reads advance offset. Room is
 * made by going back to the start, by moving the unread bytes down, or by growing. Code that
 * lowers end first records the old value in written, because the wipe on release covers the
 * storage up to that mark. A view borrows another owner's bytes, so it is neither wiped nor freed
 * and gets storage of its own before anything is appended.
 */
#include "ssh/base/ssh_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

namespace ssh {

SshBuffer::~SshBuffer() { wire_free(*this); }

// The view flag has to travel with the pointer, or the destructor would free bytes that belong to
// another buffer. The source is zeroed so that its own wire_free finds nothing to release.
SshBuffer::SshBuffer(SshBuffer&& other) noexcept
    : data(std::move(other.data)),
      alloc(other.alloc),
      offset(other.offset),
      end(other.end),
      written(other.written),
      failed(other.failed),
      view(other.view) {
    other.alloc = other.offset = other.end = other.written = 0;
    other.failed = other.view = false;
}

SshBuffer& SshBuffer::operator=(SshBuffer&& other) noexcept {
    if (this != &other) {
        wire_free(*this);
        data = std::move(other.data);
        alloc = other.alloc;
        offset = other.offset;
        end = other.end;
        written = other.written;
        failed = other.failed;
        view = other.view;
        other.alloc = other.offset = other.end = other.written = 0;
        other.failed = other.view = false;
    }
    return *this;
}

// Wipes what the storage may hold: the bytes up to the highest write position since it was allocated.
// (A view's bytes belong to another buffer, which wipes them.)
static void wipe_written(SshBuffer& b) {
    // Plain appends raise end without touching written, so the larger of the two is the true high
    // mark.
    if (b.data && !b.view) ssh_cleanse(b.data.get(), std::max(b.written, b.end));
}

// Gives up the storage: wiped and freed, or, for a view, only forgotten.
static void drop_storage(SshBuffer& b) {
    wipe_written(b);
    if (b.view)
        (void)b.data.release();
    else
        b.data.reset();
    b.view = false;
}

// Leaves offset and end to the caller, which must reset them afterwards: the wipe still needs end.
static void release_storage(SshBuffer& b) {
    drop_storage(b);
    b.alloc = b.written = 0;
}

void wire_init(SshBuffer& b) {
    release_storage(b);
    b.data.reset(new (std::nothrow) uint8_t[WIRE_INITIAL_ALLOC]);
    b.alloc = b.data ? WIRE_INITIAL_ALLOC : 0;
    b.offset = b.end = 0;
    b.failed = !b.data;
}

void wire_free(SshBuffer& b) {
    // A view of zero bytes has alloc 0 but still holds a foreign pointer, hence the second test.
    if (b.alloc == 0 && !b.view) return;
    release_storage(b);
    b.offset = b.end = 0;
}

void wire_trim(SshBuffer& b, std::size_t keep) {
    if (b.offset != b.end || b.alloc <= keep) return;
    // wire_init resets the flag, and an earlier failure must not be lost by giving back memory.
    const bool failed = b.failed;
    wire_init(b);
    b.failed = b.failed || failed;
}

void wire_view(SshBuffer& b, uint8_t* bytes, std::size_t n) {
    release_storage(b);
    b.data.reset(bytes);
    b.view = true;
    b.alloc = b.end = b.written = n;
    b.offset = 0;
    b.failed = false;
}

void wire_clear(SshBuffer& b) {
    if (b.view) {
        release_storage(b);
        b.offset = b.end = 0;
        b.failed = false;
        return;
    }
    b.written = std::max(b.written, b.end);
    b.offset = b.end = 0;
    b.failed = false;
}

static bool grow_to(SshBuffer& b, std::size_t want) {
    std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[want]);
    if (!fresh) return false;
    if (b.data) {
        // Copies from index 0, bytes already read included, so that offset stays valid. If the
        // allocation fails, the old storage is untouched.
        std::memcpy(fresh.get(), b.data.get(), b.end);
        drop_storage(b);
    }
    b.data = std::move(fresh);
    b.alloc = want;
    b.written = b.end;
    return true;
}

// Returns room for n bytes, already counted in end, that the caller must fill before the next
// append, which may move the storage.
uint8_t* wire_append_space(SshBuffer& b, std::size_t n) {
    if (b.view && n < WIRE_MAX_ALLOC && !grow_to(b, b.end + n + 1)) {  // a view is never written through
        b.failed = true;
        return nullptr;
    }
    if (b.offset == b.end) {
        b.written = std::max(b.written, b.end);
        b.offset = b.end = 0;
    }
    if (n >= WIRE_MAX_ALLOC) {
        b.failed = true;
        return nullptr;
    }
    // The comparison is strict, leaving at least one spare byte: 4095 bytes fit an empty buffer of
    // 4096, but 4096 bytes make it grow.
    while (b.end + n >= b.alloc) {
        // The bytes already read make room when they are at least as many as the unread ones that have to move:
        // every byte moved was paid for by one that was read, so a queue costs no more than its appends.
        if (b.offset != 0 && b.offset >= wire_len(b)) {
            // With offset 3000 and end 4000, the 1000 unread bytes move to the front and end
            // becomes 1000; written is at least 4000, as old bytes remain behind them.
            std::memmove(b.data.get(), b.data.get() + b.offset, b.end - b.offset);
            b.written = std::max(b.written, b.end);
            b.end -= b.offset;
            b.offset = 0;
            continue;
        }
        // A buffer without storage starts at the initial size when that holds the bytes (a small message); a
        // buffer that grows at least doubles, so that a long run of appends copies each byte a few times only.
        std::size_t want = WIRE_INITIAL_ALLOC;
        if (b.alloc != 0 || n >= WIRE_INITIAL_ALLOC) {
            want = std::max(b.alloc * 2, b.end + n + 1);
            // Rounds up to a whole step: from 4096 the doubled 8192 becomes 32768.
            want = (want + WIRE_GROWTH_STEP - 1) / WIRE_GROWTH_STEP * WIRE_GROWTH_STEP;
        }
        // Doubling may overshoot the limit although the bytes fit; 40 MiB then grows to 64 MiB,
        // not 80.
        if (want > WIRE_MAX_ALLOC && b.end + n < WIRE_MAX_ALLOC) want = WIRE_MAX_ALLOC;
        if (want > WIRE_MAX_ALLOC || !grow_to(b, want)) {
            b.failed = true;
            return nullptr;
        }
    }
    uint8_t* p = b.data.get() + b.end;
    b.end += n;
    return p;
}

void wire_append(SshBuffer& b, const void* bytes, std::size_t n) {
    uint8_t* p = wire_append_space(b, n);
    if (p != nullptr && n != 0) std::memcpy(p, bytes, n);
}

// Unlike the wire_get readers, a short buffer here leaves the failed flag alone.
int wire_consume(SshBuffer& b, std::size_t n) {
    if (wire_len(b) < n) return -1;
    b.offset += n;
    return 0;
}

int wire_consume_end(SshBuffer& b, std::size_t n) {
    if (wire_len(b) < n) return -1;
    b.written = std::max(b.written, b.end);
    b.end -= n;
    return 0;
}

void wire_put_u8(SshBuffer& b, uint8_t v) {
    if (uint8_t* p = wire_append_space(b, 1)) *p = v;
}

void wire_put_u32(SshBuffer& b, uint32_t v) {
    if (uint8_t* p = wire_append_space(b, 4)) ssh_poke_u32(p, v);
}

void wire_put_u64(SshBuffer& b, uint64_t v) {
    if (uint8_t* p = wire_append_space(b, 8)) {
        ssh_poke_u32(p, static_cast<uint32_t>(v >> 32));
        ssh_poke_u32(p + 4, static_cast<uint32_t>(v));
    }
}

std::size_t wire_put_string(SshBuffer& b, const void* bytes, std::size_t n) {
    if (n > UINT32_MAX) {
        b.failed = true;
        return 0;
    }
    // Length and bytes are reserved together, so a refusal leaves no length without its bytes.
    uint8_t* p = wire_append_space(b, 4 + n);
    if (p == nullptr) return 0;
    ssh_poke_u32(p, static_cast<uint32_t>(n));
    if (n != 0) std::memcpy(p + 4, bytes, n);
    return n;
}

void wire_put_cstring(SshBuffer& b, std::string_view text) { wire_put_string(b, text.data(), text.size()); }

// A set top bit would read as negative, so a zero byte goes in front: 0x7f is sent as 7f with
// length 1, 0x80 as 00 80 with length 2. Returning 0 means the number could be encoded; a refused
// reservation shows only in the flag.
int wire_put_bignum2(SshBuffer& b, const BIGNUM* bn) {
    if (BN_is_zero(bn)) {
        wire_put_u32(b, 0);
        return 0;
    }
    if (BN_is_negative(bn)) return -1;
    int bytes = BN_num_bytes(bn);
    SshBytes scratch(static_cast<std::size_t>(bytes) + 1, 0);
    if (BN_bn2bin(bn, scratch.data() + 1) != bytes) return -1;
    bool lead = (scratch[1] & 0x80) != 0;
    wire_put_string(b, scratch.data() + (lead ? 0 : 1), static_cast<std::size_t>(bytes) + (lead ? 1 : 0));
    return 0;
}

int wire_put_ecpoint(SshBuffer& b, const EC_GROUP* group, const EC_POINT* point) {
    std::size_t len = EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
    if (len == 0 || len > WIRE_MAX_ECPOINT) return -1;
    uint8_t scratch[WIRE_MAX_ECPOINT];
    if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, scratch, len, nullptr) != len) return -1;
    wire_put_string(b, scratch, len);
    ssh_cleanse(scratch, sizeof scratch);
    return 0;
}

uint8_t wire_get_u8(SshBuffer& b) {
    if (wire_len(b) < 1) {
        b.failed = true;
        return 0;
    }
    return b.data[b.offset++];
}

uint32_t wire_get_u32(SshBuffer& b) {
    uint32_t v = 0;
    (void)wire_get_u32_checked(b, &v);  // 0 when short; the failure flag is set
    return v;
}

int wire_get_u32_checked(SshBuffer& b, uint32_t* out) {
    if (wire_len(b) < 4) {
        b.failed = true;
        return -1;
    }
    uint32_t v = ssh_peek_u32(wire_ptr(b));
    b.offset += 4;
    if (out != nullptr) *out = v;
    return 0;
}

int wire_get_u64_checked(SshBuffer& b, uint64_t* out) {
    if (wire_len(b) < 8) {
        b.failed = true;
        return -1;
    }
    const uint8_t* p = wire_ptr(b);
    uint64_t v = (uint64_t{ssh_peek_u32(p)} << 32) | ssh_peek_u32(p + 4);
    b.offset += 8;
    if (out != nullptr) *out = v;
    return 0;
}

// The result points into the buffer, so use it before the next append, clear or free. When a
// length is refused its four bytes stay consumed; the readers built on this rewind only for faults
// they find themselves.
const uint8_t* wire_get_string_ptr(SshBuffer& b, std::size_t* len) {
    uint32_t n = 0;
    if (wire_get_u32_checked(b, &n) != 0) return nullptr;
    if (n > WIRE_MAX_STRING || wire_len(b) < n) {
        b.failed = true;
        return nullptr;
    }
    const uint8_t* p = wire_ptr(b);
    b.offset += n;
    if (len != nullptr) *len = n;
    return p;
}

int wire_get_cstring(SshBuffer& b, std::string& out) {
    std::size_t start = b.offset;
    std::size_t n = 0;
    const uint8_t* p = wire_get_string_ptr(b, &n);
    if (p == nullptr) return -1;
    // Looks at all bytes but the last: "ab" with a closing NUL gives the text ab, while a NUL
    // between a and b is refused and offset returns to the length field.
    const void* nul = n > 1 ? std::memchr(p, 0, n - 1) : nullptr;
    if (nul != nullptr) {
        b.offset = start;
        b.failed = true;
        return -1;
    }
    // A single trailing NUL is part of the bytes on the wire but not of the text.
    std::size_t text = (n > 0 && p[n - 1] == 0) ? n - 1 : n;
    out.assign(reinterpret_cast<const char*>(p), text);
    return 0;
}

int wire_get_bignum2(SshBuffer& b, BIGNUM* bn) {
    std::size_t start = b.offset;
    std::size_t n = 0;
    const uint8_t* p = wire_get_string_ptr(b, &n);
    if (p == nullptr) return -1;
    // A set top bit means a negative number, which is refused. The size is limited before the cast
    // to int.
    if ((n > 0 && (p[0] & 0x80) != 0) || n > WIRE_MAX_MPINT || BN_bin2bn(p, static_cast<int>(n), bn) == nullptr) {
        b.offset = start;
        b.failed = true;
        return -1;
    }
    return 0;
}

int wire_get_ecpoint(SshBuffer& b, const EC_GROUP* group, EC_POINT* point) {
    std::size_t start = b.offset;
    std::size_t n = 0;
    const uint8_t* p = wire_get_string_ptr(b, &n);
    if (p == nullptr) return -1;
    // The empty string is ruled out before p[0] is read. Only the uncompressed form is accepted,
    // and OpenSSL itself refuses a point off the curve.
    if (n == 0 || n > WIRE_MAX_ECPOINT || p[0] != POINT_CONVERSION_UNCOMPRESSED ||
        EC_POINT_oct2point(group, point, p, n, nullptr) != 1) {
        b.offset = start;
        b.failed = true;
        return -1;
    }
    return 0;
}

}  // namespace ssh
