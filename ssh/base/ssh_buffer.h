// SshBuffer: the growable byte buffer under every SSH packet, key blob and SFTP message, with
// big-endian readers and writers for the SSH wire types (RFC 4251 section 5).
//
// Readers never read past the end. A reader that fails returns its failure value and sets the
// buffer's sticky `failed` flag, so a parser may read a whole message and check once
// (`wire_ok`) at the end. Storage is overwritten with zeros before it is released: every byte that was ever
// written, not the spare room behind them, so that a large buffer used for a small message costs little to free.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "ssh/base/ssh_util.h"

namespace ssh {

inline constexpr std::size_t WIRE_INITIAL_ALLOC = 4096;
inline constexpr std::size_t WIRE_GROWTH_STEP = 32768;
// No buffer grows beyond this; a larger reservation fails instead of wrapping or exhausting memory.
inline constexpr std::size_t WIRE_MAX_ALLOC = 64u * 1024 * 1024;
inline constexpr std::size_t WIRE_MAX_STRING = 262144;
inline constexpr std::size_t WIRE_MAX_MPINT = 8192;
inline constexpr std::size_t WIRE_MAX_ECPOINT = 133;

struct SshBuffer {
    std::unique_ptr<uint8_t[]> data;
    std::size_t alloc = 0;    // storage size; 0 when none
    std::size_t offset = 0;   // read position
    std::size_t end = 0;      // write position
    std::size_t written = 0;  // storage below this may hold data (the highest write position since allocation)
    bool failed = false;      // a read ran short or was refused, or a reservation failed
    bool view = false;        // `data` shows bytes that another buffer owns (wire_view)

    SshBuffer() = default;
    ~SshBuffer();
    SshBuffer(SshBuffer&& other) noexcept;
    SshBuffer& operator=(SshBuffer&& other) noexcept;
    SshBuffer(const SshBuffer&) = delete;
    SshBuffer& operator=(const SshBuffer&) = delete;
};

// Life and raw access.
void wire_init(SshBuffer& b);
void wire_free(SshBuffer& b);
void wire_clear(SshBuffer& b);  // both positions to 0, storage kept, failure flag cleared
// An empty buffer whose storage grew beyond `keep` bytes gives it back (wiped) and starts again at its initial size.
void wire_trim(SshBuffer& b, std::size_t keep);
inline std::size_t wire_len(const SshBuffer& b) { return b.end - b.offset; }
inline const uint8_t* wire_ptr(const SshBuffer& b) { return b.data ? b.data.get() + b.offset : nullptr; }
inline uint8_t* wire_mutable_ptr(SshBuffer& b) { return b.data ? b.data.get() + b.offset : nullptr; }
inline bool wire_ok(const SshBuffer& b) { return !b.failed; }
// Makes b show n bytes that other storage owns, for reading (the buffer is not written through): its own storage
// is released first. Freeing or clearing the view leaves the bytes alone; appending to it copies them into storage
// of its own first. The bytes must stay where they are for as long as the view is read.
void wire_view(SshBuffer& b, uint8_t* bytes, std::size_t n);
uint8_t* wire_append_space(SshBuffer& b, std::size_t n);  // null (and failed set) when refused
void wire_append(SshBuffer& b, const void* bytes, std::size_t n);
[[nodiscard]] int wire_consume(SshBuffer& b, std::size_t n);      // 0, or -1 and nothing done when too short
[[nodiscard]] int wire_consume_end(SshBuffer& b, std::size_t n);  // 0, or -1 and nothing done when too short

// Writers.
void wire_put_u8(SshBuffer& b, uint8_t v);
void wire_put_u32(SshBuffer& b, uint32_t v);
void wire_put_u64(SshBuffer& b, uint64_t v);
std::size_t wire_put_string(SshBuffer& b, const void* bytes, std::size_t n);
void wire_put_cstring(SshBuffer& b, std::string_view text);
[[nodiscard]] int wire_put_bignum2(SshBuffer& b, const BIGNUM* bn);
[[nodiscard]] int wire_put_ecpoint(SshBuffer& b, const EC_GROUP* group, const EC_POINT* point);

// Readers.
uint8_t wire_get_u8(SshBuffer& b);    // 0 when empty
uint32_t wire_get_u32(SshBuffer& b);  // 0 when short
[[nodiscard]] int wire_get_u32_checked(SshBuffer& b, uint32_t* out);
[[nodiscard]] int wire_get_u64_checked(SshBuffer& b, uint64_t* out);
[[nodiscard]] int wire_get_cstring(SshBuffer& b, std::string& out);  // refuses a NUL before the last byte
const uint8_t* wire_get_string_ptr(SshBuffer& b, std::size_t* len);  // null on failure
[[nodiscard]] int wire_get_bignum2(SshBuffer& b, BIGNUM* bn);
[[nodiscard]] int wire_get_ecpoint(SshBuffer& b, const EC_GROUP* group, EC_POINT* point);

// Big-endian helpers for code that works on raw bytes.
inline uint32_t ssh_peek_u32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void ssh_poke_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace ssh
