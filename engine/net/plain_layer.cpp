#include "engine/net/plain_layer.h"

#include <memory>
#include <mutex>

#include "engine/net/async_socket.h"

namespace engine {

size_t PlainLayer::fill(AsyncSocket* s, RawBytes& block, size_t*) {
    size_t n = 0;
    if (s->on_fill && s->on_fill(s, block.data(), &n, block.size()) != 0) n = 0;
    return n;
}

bool PlainLayer::received(AsyncSocket* s, const uint8_t* bytes, size_t count) {
    return s->on_receive && s->on_receive(s, bytes, count) == 1;
}

void sock_detach_security(AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(s->layer_lock);
    s->layer = std::make_unique<PlainLayer>();
    s->tls.reset();
    s->mode = SOCK_MODE_PLAIN;
}

}  // namespace engine
