#include "engine/client/transfer_streams.h"

#include "engine/net/async_socket.h"
#include "base/chained_buffer.h"
#include "base/file_object.h"
#include "base/text_line_ends.h"

namespace engine {

namespace {

constexpr size_t TEXT_PIECE = 8192;

// Writes `count` bytes to the file whole: 0, or 1 when it stored less.
int write_all(FileObject& file, const uint8_t* bytes, size_t count) {
    return count == 0 || file_write(file, bytes, count) == static_cast<std::int64_t>(count) ? 0 : 1;
}

// Received text into the file in local form, piece by piece.
int write_text(AsyncSocket* socket, const uint8_t* bytes, size_t count) {
    uint8_t local[TEXT_PIECE + 1];
    for (size_t at = 0; at < count; at += TEXT_PIECE) {
        const size_t piece = count - at < TEXT_PIECE ? count - at : TEXT_PIECE;
        if (write_all(*socket->rx_file, local, text_to_local(socket->line_ends, bytes + at, piece, local)) != 0)
            return 1;
    }
    return 0;
}

}  // namespace

int xfer_on_receive(AsyncSocket* socket, const uint8_t* bytes, size_t count) {
    if (socket->rx_file) {
        if (socket->line_ends.on) return write_text(socket, bytes, count);
        std::int64_t written = file_write(*socket->rx_file, bytes, count);
        return written == static_cast<std::int64_t>(count) ? 0 : 1;
    }
    return cbuf_append(socket->rx_buf, bytes, count) == 0 ? 0 : 1;
}

int xfer_receive_end(AsyncSocket* socket) {
    uint8_t held[1];
    if (!socket->rx_file || !socket->line_ends.on) return 0;
    return write_all(*socket->rx_file, held, text_to_local_end(socket->line_ends, held));
}

int xfer_on_send(AsyncSocket* socket, uint8_t* block, size_t* count, size_t capacity) {
    *count = 0;
    if (socket->tx_buf.total > 0) {
        *count = cbuf_read(socket->tx_buf, block, capacity);
    } else if (socket->tx_file && socket->line_ends.on) {
        // Read into the upper half of the block and converted into the block from its start: every byte may
        // become two.
        const size_t room = capacity / 2;
        std::int64_t n = file_read(*socket->tx_file, block + capacity - room, room);
        if (n > 0) *count = text_to_wire(socket->line_ends, block + capacity - room, static_cast<size_t>(n), block);
    } else if (socket->tx_file) {
        std::int64_t n = file_read(*socket->tx_file, block, capacity);
        *count = n > 0 ? static_cast<size_t>(n) : 0;
    }
    return *count > 0 ? 0 : 1;
}

void xfer_on_idle(AsyncSocket*) {}

}  // namespace engine
