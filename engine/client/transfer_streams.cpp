#include "engine/client/transfer_streams.h"

#include "engine/net/async_socket.h"
#include "base/chained_buffer.h"
#include "base/file_object.h"

namespace engine {

int xfer_on_receive(AsyncSocket* socket, const uint8_t* bytes, size_t count) {
    if (socket->rx_file) {
        std::int64_t written = file_write(*socket->rx_file, bytes, count);
        return written == static_cast<std::int64_t>(count) ? 0 : 1;
    }
    return cbuf_append(socket->rx_buf, bytes, count) == 0 ? 0 : 1;
}

int xfer_on_send(AsyncSocket* socket, uint8_t* block, size_t* count, size_t capacity) {
    *count = 0;
    if (socket->tx_buf.total > 0) {
        *count = cbuf_read(socket->tx_buf, block, capacity);
    } else if (socket->tx_file) {
        std::int64_t n = file_read(*socket->tx_file, block, capacity);
        *count = n > 0 ? static_cast<size_t>(n) : 0;
    }
    return *count > 0 ? 0 : 1;
}

int xfer_on_idle(AsyncSocket*) { return 0; }

}  // namespace engine
