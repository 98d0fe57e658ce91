// CRC-32 (reflected 0xEDB88320) by folding with carry-less multiplication (PCLMULQDQ), as in
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction" (Gopal et al.,
// Intel, 2009), bit-reflected constants from its appendix. Short inputs, the tail of long
// ones, and processors without PCLMULQDQ use zlib's table-driven crc32.
#include "base/file_hash.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace engine {
namespace {

#if defined(__x86_64__)
#define CRC_TARGET __attribute__((target("pclmul,sse4.1")))

// Folds the 128-bit accumulator over the next 16 bytes with the constant pair k.
CRC_TARGET inline __m128i fold16(__m128i acc, __m128i next, __m128i k) {
    __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

CRC_TARGET inline __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// len >= 64 and a multiple of 16; crc is the inverted running value.
CRC_TARGET uint32_t crc32_fold(const unsigned char* buf, size_t len, uint32_t crc) {
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = load(buf), x2 = load(buf + 16), x3 = load(buf + 32), x4 = load(buf + 48);
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;

    // Four lanes folded 64 bytes at a time.
    while (len >= 64) {
        x1 = fold16(x1, load(buf), x0);
        x2 = fold16(x2, load(buf + 16), x0);
        x3 = fold16(x3, load(buf + 32), x0);
        x4 = fold16(x4, load(buf + 48), x0);
        buf += 64;
        len -= 64;
    }

    // Fold the four lanes into one, then 16 bytes at a time.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold16(x1, x2, x0);
    x1 = fold16(x1, x3, x0);
    x1 = fold16(x1, x4, x0);
    while (len >= 16) {
        x1 = fold16(x1, load(buf), x0);
        buf += 16;
        len -= 16;
    }

    // 128 bits to 64.
    __m128i x2b = _mm_clmulepi64_si128(x1, x0, 0x10);
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2b);

    // Barrett reduction to 32 bits.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2b = _mm_and_si128(x1, mask);
    x2b = _mm_clmulepi64_si128(x2b, x0, 0x10);
    x2b = _mm_and_si128(x2b, mask);
    x2b = _mm_clmulepi64_si128(x2b, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool have_pclmul() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}
#endif

uint32_t crc32_table(uint32_t crc, const unsigned char* p, size_t n) {
    // zlib takes at most a uInt at a time.
    while (n > 0) {
        const uInt piece = n > 0x40000000 ? 0x40000000u : static_cast<uInt>(n);
        crc = static_cast<uint32_t>(crc32(crc, p, piece));
        p += piece;
        n -= piece;
    }
    return crc;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
    if (length >= 64 && have_pclmul()) {
        const size_t folded = length & ~size_t{15};
        crc = ~crc32_fold(p, folded, ~crc);
        p += folded;
        length -= folded;
    }
#endif
    return crc32_table(crc, p, length);
}

}  // namespace engine
