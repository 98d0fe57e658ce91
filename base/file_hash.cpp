/*
 * Computes the CRC-32, MD5 or SHA-1 of an open file as hexadecimal text and compares such texts. A
 * Source streams the file piece by piece, optionally converted to its wire form, into a callback
 * that updates the running hash. Failures return 0 with an empty result and an error text, so a
 * length above 0 means success.
 */
#include "base/file_hash.h"

#include <cerrno>

#include "base/openssl_ptr.h"
#include "base/text_line_ends.h"
#include "base/text_util.h"
#include "platform/error_text.h"

#include <openssl/evp.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <vector>

namespace engine {
namespace {

std::string reason(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + (err != 0 ? std::strerror(err) : "unknown error");
}

using Feed = std::function<void(const unsigned char*, size_t)>;

// Streams the file open at `fd` from its start through feed in HASH_READ_PIECE pieces (positioned reads: the
// descriptor's own position is left as it is). False with *error set (naming `shown`) when a read fails or the
// stop is asked.
bool read_pieces_fd(int fd, const std::string& shown, const Feed& feed, std::string* error, const StopRequest* stop) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(HASH_READ_PIECE);
    // The offset is kept here and passed to each pread, so a short read simply continues where it
    // ended. The stop request is checked before every piece, including a retry after EINTR.
    for (off_t at = 0;;) {
        if (stop_asked(stop)) {
            set_error(error, reason("Cannot read file", shown, ECANCELED));
            return false;
        }
        const ssize_t got = ::pread(fd, buffer.get(), HASH_READ_PIECE, at);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            set_error(error, reason("Cannot read file", shown, errno));
            return false;
        }
        feed(buffer.get(), static_cast<size_t>(got));
        at += got;
    }
}

// Where a hash reads its bytes: the file open at fd, named `path` in messages.
struct Source {
    int fd;
    // Held by reference, so the path string must outlive the Source.
    const std::string& path;
    bool wire_text = false;  // the file's text as it goes on the wire in ASCII mode (base/text_line_ends.h)
    bool read(const Feed& feed, std::string* error, const StopRequest* stop) const {
        if (!wire_text) return read_raw(feed, error, stop);
        // The conversion state lives outside the callback, so it carries over from one piece to
        // the next and a line end split between two reads is seen in context.
        TextLineEnds ends;
        text_line_ends_start(ends, true);
        std::vector<unsigned char> wire;
        return read_raw(
            [&](const unsigned char* p, size_t n) {
                // Leaves room for every byte to become two, as when a piece holds nothing but line
                // feeds that each turn into CR LF.
                wire.resize(2 * n);
                feed(wire.data(), text_to_wire(ends, p, n, wire.data()));
            },
            error, stop);
    }
    bool read_raw(const Feed& feed, std::string* error, const StopRequest* stop) const {
        return read_pieces_fd(fd, path, feed, error, stop);
    }
};

size_t hash_digest(const EVP_MD* md, const Source& source, std::string& out, std::string* error,
                   const StopRequest* stop) {
    out.clear();
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        set_error(error, "Cannot hash file " + source.path + ": the digest is not available");
        return 0;
    }
    // Once an update fails this stays false and later pieces are skipped, though the file is still
    // read to its end.
    bool digest_ok = true;
    bool read_ok = source.read(
        [&](const unsigned char* p, size_t n) { digest_ok = digest_ok && EVP_DigestUpdate(ctx.get(), p, n) == 1; },
        error, stop);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The reader has already set its own error, so this returns before a digest message could
    // replace it.
    if (!read_ok) return 0;
    if (!digest_ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        set_error(error, "Cannot hash file " + source.path + ": the digest failed");
        return 0;
    }
    out = text_hex(digest, length);
    return out.size();
}

size_t hash_crc32(const Source& source, std::string& out, std::string* error, const StopRequest* stop) {
    out.clear();
    uint32_t crc = 0;
    if (!source.read([&](const unsigned char* p, size_t n) { crc = crc32_update(crc, p, n); }, error, stop)) return 0;
    static constexpr char DIGITS[] = "0123456789abcdef";
    char text[8];
    size_t at = sizeof text;
    // Digits are written from the end of the array, lowest first, without leading zeros:
    // 0x00ab12cd becomes "ab12cd". The loop runs at least once, so a CRC of 0 gives "0" and not an
    // empty text, which would look like a failure.
    do {
        text[--at] = DIGITS[crc & 15];
        crc >>= 4;
    } while (crc != 0);
    out.assign(text + at, sizeof text - at);
    return out.size();
}

}  // namespace

size_t hash_fd(int kind, int fd, const std::string& shown, std::string& out, std::string* error,
               const StopRequest* stop) {
    return hash_fd_as(kind, fd, shown, false, out, error, stop);
}

size_t hash_fd_as(int kind, int fd, const std::string& shown, bool wire_text, std::string& out, std::string* error,
                  const StopRequest* stop) {
    const Source source{fd, shown, wire_text};
    // Checked before any reading, and out is cleared here because the hash functions that normally
    // do it are not reached.
    if (fd < 0) {
        out.clear();
        set_error(error, reason("Cannot read file", shown, EBADF));
        return 0;
    }
    // Any kind other than CRC-32 and MD5 is hashed as SHA-1.
    return kind == HASH_CRC32 ? hash_crc32(source, out, error, stop)
           : kind == HASH_MD5 ? hash_digest(EVP_md5(), source, out, error, stop)
                              : hash_digest(EVP_sha1(), source, out, error, stop);
}

bool hash_text_equal(int kind, const std::string& a, const std::string& b) {
    auto all_hex = [&](const std::string& text) {
        if (text.empty()) return false;
        for (char ch : text)
            if (text_hex_digit(ch) < 0) return false;
        return true;
    };
    if (!all_hex(a) || !all_hex(b)) return false;
    if (kind == HASH_CRC32) {
        // Eight digits are the most a 32-bit value needs, and the limit also keeps stoul from
        // overflowing and throwing.
        if (a.size() > 8 || b.size() > 8) return false;
        // Compared as numbers because hash_crc32 drops leading zeros: "00ab12cd" equals "ab12cd".
        return std::stoul(a, nullptr, 16) == std::stoul(b, nullptr, 16);
    }
    // Digests keep their leading zeros, so different lengths can't match; digits are then compared
    // by value, not by character.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (text_hex_digit(a[i]) != text_hex_digit(b[i])) return false;
    return true;
}

}  // namespace engine
