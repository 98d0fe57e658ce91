#include "base/chained_buffer.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace engine {
namespace {

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

bool fits(const ChainedBuffer& buf, std::size_t more) { return more <= buf.cap && buf.total <= buf.cap - more; }

// An append that does not fit: nothing is stored, and the buffer says so until it is cleared.
int refuse(ChainedBuffer& buf) {
    buf.refused = true;
    return CBUF_OVER_CAP;
}

ChainedBufferChunk* last_or_new(ChainedBuffer& buf) { return buf.chunks.last ? buf.chunks.last : cbuf_new_chunk(buf); }

// Takes n bytes from the front of a chunk.
void take_front(ChainedBuffer& buf, ChainedBufferChunk* chunk, std::size_t n) {
    chunk->data.erase(0, n);
    buf.total -= n;
}

// Frees the first chunk when nothing is left in it.
void free_if_empty(ChainedBuffer& buf, ChainedBufferChunk* chunk) {
    if (chunk->data.empty()) cbuf_free_chunk(buf, chunk);
}

}  // namespace

void cbuf_clear(ChainedBuffer& buf) { cbuf_free_all_chunks(buf); }

void cbuf_free_all_chunks(ChainedBuffer& buf) {
    buf.chunks.clear();
    buf.spare.clear();
    buf.total = 0;
    buf.refused = false;
}

void cbuf_drop_spares(ChainedBuffer& buf) { buf.spare.clear(); }

void cbuf_set_cap(ChainedBuffer& buf, std::size_t cap) { buf.cap = cap; }

int cbuf_append(ChainedBuffer& buf, const void* bytes, std::size_t count) {
    if (count == 0) return 0;
    if (!fits(buf, count)) return refuse(buf);
    const char* src = static_cast<const char*>(bytes);
    ChainedBufferChunk* chunk = last_or_new(buf);
    while (count > 0) {
        if (chunk->used() >= CBUF_CHUNK_SIZE) chunk = cbuf_new_chunk(buf);
        std::size_t n = std::min(count, CBUF_CHUNK_SIZE - chunk->used());
        chunk->data.append(src, n);
        buf.total += n;
        src += n;
        count -= n;
    }
    return 0;
}

int cbuf_append_lines(ChainedBuffer& buf, const char* text, std::ptrdiff_t count) {
    if (count <= 0 || !text) return 1;
    std::string_view rest(text, static_cast<std::size_t>(count));
    std::size_t payload =
        static_cast<std::size_t>(std::count_if(rest.begin(), rest.end(), [](char c) { return !is_line_end(c); }));
    if (!fits(buf, payload)) return refuse(buf);
    ChainedBufferChunk* chunk = last_or_new(buf);
    while (!rest.empty()) {
        if (is_line_end(rest.front())) {
            chunk->line_complete = 1;  // a second line end in a row is dropped
            rest.remove_prefix(1);
            continue;
        }
        std::size_t n = std::min(rest.find_first_of("\r\n"), rest.size());
        if (chunk->line_complete) chunk = cbuf_new_chunk(buf);
        chunk->data.append(rest.data(), n);
        buf.total += n;
        rest.remove_prefix(n);
    }
    return 0;
}

namespace {

// Moves up to count bytes from the front into dest (when not null); returns how many.
std::size_t consume(ChainedBuffer& buf, char* dest, std::size_t count) {
    std::size_t done = 0;
    while (done < count && buf.chunks.first) {
        ChainedBufferChunk* chunk = buf.chunks.first;
        std::size_t want = count - done;
        if (want < chunk->used()) {
            if (dest) std::memcpy(dest + done, chunk->data.data(), want);
            take_front(buf, chunk, want);
            done += want;
            break;
        }
        if (dest) std::memcpy(dest + done, chunk->data.data(), chunk->used());
        done += chunk->used();
        cbuf_free_chunk(buf, chunk);
    }
    return done;
}

}  // namespace

int cbuf_discard(ChainedBuffer& buf, std::size_t count) { return consume(buf, nullptr, count) == count ? 0 : 1; }

std::size_t cbuf_read(ChainedBuffer& buf, void* dest, std::size_t count) {
    if (!dest) return 0;
    return consume(buf, static_cast<char*>(dest), count);
}

std::size_t cbuf_peek(const ChainedBuffer& buf, void* dest, std::size_t count) {
    if (!dest) return 0;
    char* out = static_cast<char*>(dest);
    std::size_t done = 0;
    for (const ChainedBufferChunk* chunk = buf.chunks.first; chunk && done < count; chunk = chunk->next) {
        std::size_t n = std::min(count - done, chunk->used());
        std::memcpy(out + done, chunk->data.data(), n);
        done += n;
    }
    return done;
}

std::size_t cbuf_read_line(ChainedBuffer& buf, char* dest, std::size_t capacity, bool* line_end) {
    if (line_end) *line_end = false;
    if (!dest || capacity == 0) return 0;
    const std::size_t room = capacity - 1;
    std::size_t stored = 0;
    while (buf.chunks.first) {
        ChainedBufferChunk* chunk = buf.chunks.first;
        if (chunk->data.empty()) {  // an empty line-mode chunk holds no bytes
            cbuf_free_chunk(buf, chunk);
            continue;
        }
        // The line end itself needs no room, so look one byte further than what can be stored.
        std::size_t look = std::min(chunk->used(), room - stored + 1);
        std::string_view seen(chunk->data.data(), look);
        std::size_t n = seen.find_first_of("\r\n");
        if (n != std::string_view::npos) {
            std::memcpy(dest + stored, seen.data(), n);
            stored += n;
            std::size_t end_len = 1;
            if (seen[n] == '\r') {
                if (n + 1 < chunk->used()) {
                    if (chunk->data[n + 1] == '\n') end_len = 2;
                } else if (chunk->next && !chunk->next->data.empty() && chunk->next->data[0] == '\n') {
                    take_front(buf, chunk->next, 1);  // CR LF split over two chunks
                    free_if_empty(buf, chunk->next);
                }
            }
            if (n + end_len < chunk->used())
                take_front(buf, chunk, n + end_len);
            else
                cbuf_free_chunk(buf, chunk);
            if (line_end) *line_end = true;
            break;
        }
        // When dest is full the loop goes on once more, so that a line end at the start of the
        // next chunk is still consumed with the line.
        std::size_t take = std::min(look, room - stored);
        if (take == 0) break;
        std::memcpy(dest + stored, seen.data(), take);
        stored += take;
        if (take < chunk->used())
            take_front(buf, chunk, take);
        else
            cbuf_free_chunk(buf, chunk);
    }
    dest[stored] = '\0';
    return stored;
}

ChainedBufferChunk* cbuf_new_chunk(ChainedBuffer& buf) {
    if (buf.spare.first) return buf.chunks.push_back(buf.spare.unlink(buf.spare.first));
    auto chunk = std::make_unique<ChainedBufferChunk>();
    chunk->data.reserve(CBUF_CHUNK_SIZE);
    return buf.chunks.push_back(std::move(chunk));
}

int cbuf_free_chunk(ChainedBuffer& buf, ChainedBufferChunk* chunk) {
    if (!chunk) return 1;
    buf.total -= std::min(buf.total, chunk->used());
    std::unique_ptr<ChainedBufferChunk> owned = buf.chunks.unlink(chunk);
    // A chunk that grew past the usual size (a long line) is not kept: its storage would stay with it.
    if (buf.spare.count < CBUF_SPARE_CHUNKS && owned->data.capacity() <= CBUF_CHUNK_SIZE) {
        owned->data.clear();
        owned->line_complete = 0;
        buf.spare.push_back(std::move(owned));
    }
    return 0;
}

}  // namespace engine
