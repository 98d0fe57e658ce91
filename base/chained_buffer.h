// ChainedBuffer: the engine's byte queue.
//
// Bytes live in a doubly linked list of chunks, so appending never moves stored bytes. Raw
// appends fill chunks of 1 KB. Line appends store text one line per chunk (CR and LF dropped,
// empty lines dropped) for consumers that walk the chunks; a line in line mode is never split
// over two chunks, however long it is. A chunk that was read out or freed is kept for the next
// append (up to CBUF_SPARE_CHUNKS of them), so a buffer that bytes stream through allocates
// nothing once it has held its usual amount; clearing the buffer frees them.
//
// Every buffer has a size cap (CBUF_DEFAULT_CAP unless changed with cbuf_set_cap). An append
// that would take the stored bytes past the cap appends nothing, returns CBUF_OVER_CAP and marks
// the buffer `refused` until it is cleared, so a peer that never ends a line cannot exhaust
// memory, and whoever reads the buffer later knows that bytes are missing; the caller reports
// the error.
//
// No function locks: a buffer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/list_head.h"

namespace engine {

constexpr std::size_t CBUF_CHUNK_SIZE = 1024;
constexpr std::size_t CBUF_DEFAULT_CAP = std::size_t{256} * 1024 * 1024;
constexpr int CBUF_OVER_CAP = -1;
// Chunks a buffer keeps for reuse: what an SSH channel's window of 2 MB and a socket's receive block of 128 KB
// fill, the most a transfer queues at once.
constexpr std::int64_t CBUF_SPARE_CHUNKS = 2560;

struct ChainedBufferChunk {
    // Payload. data.c_str() is always terminated by a 0 byte, so a chunk reads as text.
    std::string data;
    // 1 once a line end was appended after this chunk's text in line mode.
    int line_complete = 0;
    ChainedBufferChunk* prev = nullptr;
    ChainedBufferChunk* next = nullptr;

    std::size_t used() const { return data.size(); }
};

struct ChainedBuffer {
    std::size_t total = 0;               // bytes stored in all chunks together
    std::size_t cap = CBUF_DEFAULT_CAP;  // most bytes the buffer may hold
    bool refused = false;                // an append was refused (over the cap) since the last clear
    ListHead<ChainedBufferChunk> chunks;
    ListHead<ChainedBufferChunk> spare;  // emptied chunks kept for reuse, storage reserved
};

// Frees every chunk (spares too) and the index; total 0, not refused. The cap stays.
void cbuf_clear(ChainedBuffer& buf);
void cbuf_free_all_chunks(ChainedBuffer& buf);
// Frees the chunks kept for reuse; the bytes stored stay. For a long-lived buffer between uses.
void cbuf_drop_spares(ChainedBuffer& buf);
// Sets the most bytes the buffer may hold. Bytes already stored are kept.
void cbuf_set_cap(ChainedBuffer& buf, std::size_t cap);

// Appends raw bytes: 0, or CBUF_OVER_CAP (nothing appended). A count of 0 appends nothing.
int cbuf_append(ChainedBuffer& buf, const void* bytes, std::size_t count);
inline int cbuf_append(ChainedBuffer& buf, std::string_view bytes) {
    return cbuf_append(buf, bytes.data(), bytes.size());
}
// Appends text one line per chunk, dropping CR and LF: 1 (nothing done) when count <= 0,
// CBUF_OVER_CAP (nothing appended), else 0.
int cbuf_append_lines(ChainedBuffer& buf, const char* text, std::ptrdiff_t count);
inline int cbuf_append_lines(ChainedBuffer& buf, std::string_view text) {
    return cbuf_append_lines(buf, text.data(), static_cast<std::ptrdiff_t>(text.size()));
}

// Drops count bytes from the front: 0 when all were dropped, 1 when the buffer ran out first.
int cbuf_discard(ChainedBuffer& buf, std::size_t count);
// Moves (read) or copies (peek) up to count bytes from the front into dest and returns the number
// of bytes. These are binary operations: dest receives no terminating 0 byte.
std::size_t cbuf_read(ChainedBuffer& buf, void* dest, std::size_t count);
std::size_t cbuf_peek(const ChainedBuffer& buf, void* dest, std::size_t count);

// Moves one line out of the front into dest (at most capacity - 1 characters and a terminating
// 0 byte) and returns the number of characters stored, line end not included. *line_end is set
// when a line end (CR, LF or CR LF, also a CR LF pair split over two chunks) was consumed. A line
// without a line end yet is consumed as far as it goes with *line_end false; a line longer than
// capacity - 1 leaves its rest (and its line end) in the buffer.
std::size_t cbuf_read_line(ChainedBuffer& buf, char* dest, std::size_t capacity, bool* line_end = nullptr);
// Appends an empty chunk (used 0, line complete 0) and returns it.
ChainedBufferChunk* cbuf_new_chunk(ChainedBuffer& buf);
// Unlinks and frees one chunk of the buffer (its bytes leave the total; it may be kept as a spare):
// 1 for no chunk, else 0.
int cbuf_free_chunk(ChainedBuffer& buf, ChainedBufferChunk* chunk);

}  // namespace engine
