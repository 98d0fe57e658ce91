/*
 * Moves a socket's bytes through its TLS connection. On the way out, fill takes plaintext from
 * on_fill, has it encrypted and swaps the ciphertext into the caller's block; on the way in,
 * received ciphertext goes to the connection and deliver hands the plaintext to on_receive. Both
 * directions share the socket's TlsConnection, so sock_attach_tls must have made it before the
 * layer is used.
 */
#include "engine/net/tls_layer.h"

#include <memory>
#include <mutex>

#include "engine/net/async_socket.h"
#include "engine/net/tls.h"

namespace engine {

namespace {

class TlsLayer final : public SocketLayer {
public:
    size_t fill(AsyncSocket* s, RawBytes& block, size_t* start) override {
        TlsConnection* tls = s->tls.get();
        if (tls->pending) tls_write_pending(tls);
        // New plaintext is asked for only once the old block has gone in whole, because on_fill
        // writes from the start of plain and would overwrite the rest.
        if (!tls->pending && !tls->error && s->on_fill) {
            size_t produced = 0;
            if (s->on_fill(s, tls->plain.data(), &produced, tls->plain.size()) == 0 && produced > 0) {
                tls->pending = produced;
                tls->pending_off = 0;
                tls_write_pending(tls);
            }
        }
        // Done even when on_fill gave nothing, since the connection's own records may be waiting.
        return tls_swap_output(tls, block, start);
    }

    bool received(AsyncSocket* s, const uint8_t* bytes, size_t count) override {
        tls_put_input(s->tls.get(), bytes, count);
        return deliver(s);
    }

    // A read gives one record (16 KiB at most): the block is filled from as many as are waiting before it is handed
    // on, so that a download writes its file in blocks as large as over a plain connection.
    bool deliver(AsyncSocket* s) override {
        uint8_t* block = s->rx_block.data();
        const size_t capacity = s->rx_block.size();
        for (;;) {
            size_t filled = 0;
            while (filled < capacity) {
                const size_t n = tls_read(s->tls.get(), block + filled, capacity - filled);
                if (n == 0) break;
                filled += n;
            }
            if (filled == 0) return false;
            if (s->on_receive && s->on_receive(s, block, filled) == 1) return true;
            // A block left short means tls_read had no more to give, so another round is
            // pointless.
            if (filled < capacity) return false;
        }
    }

    bool output_waiting(AsyncSocket* s) override { return tls_has_output(s->tls.get()) == 1; }

    void network_closed(AsyncSocket* s) override {
        tls_network_closed(s->tls.get());
        // Plaintext that arrived before the close is still handed on.
        deliver(s);
    }
};

}  // namespace

int sock_attach_tls(AsyncSocket* s, TlsContext* context, int role) {
    std::lock_guard<std::mutex> guard(s->layer_lock);
    if (!dynamic_cast<TlsLayer*>(s->layer.get())) s->layer = std::make_shared<TlsLayer>();
    s->mode = SOCK_MODE_TLS;
    // A second call keeps the existing connection and ignores its context and role.
    if (s->tls) return 0;
    s->tls = std::make_unique<TlsConnection>();
    s->tls->log = s->log_cb;
    s->tls->log_user = s->log_user;
    return tls_connection_init(context ? context : tls_process_context(), s->tls.get(), role);
}

}  // namespace engine
