// CRC-32, MD5 and SHA-1 of local files as text, for transfer verification and compare runs.
// Files are streamed in 512 KB pieces; they are never read into memory whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/stop_request.h"

namespace engine {

constexpr size_t HASH_READ_PIECE = 512 * 1024;

// The hashes that verify a transferred file (the values are the codes the script commands pass).
enum HashKind : int {
    HASH_CRC32 = 1,
    HASH_MD5 = 2,
    HASH_SHA1 = 3,
};

// The hash of a kind (HashKind; any other kind is SHA-1) of the file open at `fd`, read from its start with
// positioned reads (the descriptor's position is left as it is); `shown` names the file in *error. Returns the
// number of characters written to out: CRC-32 in lowercase hexadecimal without leading zeros (1 to 8; "0" for an
// empty file), MD5 as 32 and SHA-1 as 40 lowercase hexadecimal characters. A file that cannot be read (or a
// descriptor below 0) gives 0, an empty out and the reason in *error; so does a stop (`stop` asked), which is
// tested between pieces.
size_t hash_fd(int kind, int fd, const std::string& shown, std::string& out, std::string* error = nullptr,
               const StopRequest* stop = nullptr);

// hash_fd of the file's text in wire form (`wire_text`: every LF without a CR before it counted as CR LF, as an
// ASCII-mode transfer sends it), or of its bytes as they are.
size_t hash_fd_as(int kind, int fd, const std::string& shown, bool wire_text, std::string& out,
                  std::string* error = nullptr, const StopRequest* stop = nullptr);

// Whether two hash texts of a kind name the same hash: CRC-32 as numbers (a server's zero-padded,
// upper-case text equals the local one without leading zeros), MD5 and SHA-1 as hexadecimal
// without regard to case. Empty or malformed texts are never equal.
bool hash_text_equal(int kind, const std::string& a, const std::string& b);

// The CRC-32 of zip and Ethernet (reflected polynomial 0xEDB88320), continued over more
// bytes: start with 0. Uses carry-less multiplication where the processor has it.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);

}  // namespace engine
