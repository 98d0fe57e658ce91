/*
 * Connects a socket's fill and receive callbacks directly to its connection through one shared
 * stateless layer, and switches sockets back to it.
 */
#include "engine/net/plain_layer.h"

#include <mutex>

#include "engine/net/async_socket.h"

namespace engine {

namespace {

class PlainLayer final : public SocketLayer {
public:
    size_t fill(AsyncSocket* s, RawBytes& block, size_t*) override {
        size_t n = 0;
        // A nonzero return discards any count the callback set, so nothing is sent.
        if (s->on_fill && s->on_fill(s, block.data(), &n, block.size()) != 0) n = 0;
        return n;
    }
    bool received(AsyncSocket* s, const uint8_t* bytes, size_t count) override {
        return s->on_receive && s->on_receive(s, bytes, count) == 1;
    }
};

}  // namespace

std::shared_ptr<SocketLayer> plain_layer() {
    // Never destroyed: a step may switch its socket to plain while the process exits.
    static const auto* const shared = new std::shared_ptr<SocketLayer>(std::make_shared<PlainLayer>());
    return *shared;
}

void sock_detach_security(AsyncSocket* s) {
    std::shared_ptr<SocketLayer> plain = plain_layer();
    // Idle service holds this lock too, so it cannot meet a TLS layer whose connection is already
    // freed.
    std::lock_guard<std::mutex> guard(s->layer_lock);
    s->layer = std::move(plain);
    s->tls.reset();
    s->mode = SOCK_MODE_PLAIN;
}

}  // namespace engine
