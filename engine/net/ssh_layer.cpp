#include "engine/net/ssh_layer.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <utility>

#include "engine/net/async_socket.h"
#include "engine/net/plain_layer.h"

namespace engine {

namespace {

std::atomic<SshTransportFactory> ssh_factory{nullptr};

// Blocks the idle service reads in one pass.
constexpr int IDLE_ROUNDS = 2;

class SshLayer final : public SocketLayer {
public:
    explicit SshLayer(std::unique_ptr<SshTransport> transport) : ssh_(std::move(transport)) {}

    SshTransport* transport() { return ssh_.get(); }

    // Encrypts no more than about one block ahead of the send, so the peer can decrypt the first packets while the
    // next ones are made.
    size_t fill(AsyncSocket* s, RawBytes& block, size_t*) override {
        size_t produced = 0;
        while (ssh_->raw_waiting() < block.size() && s->on_fill &&
               s->on_fill(s, block.data(), &produced, block.size()) == 0) {
            if (produced == 0) break;
            ssh_->append_output(block.data(), produced);
            ssh_->run();
            produced = 0;
        }
        ssh_->run();
        return ssh_->take_raw(block.data(), block.size());
    }

    bool received(AsyncSocket* s, const uint8_t* bytes, size_t count) override {
        ssh_->input(bytes, count);
        return deliver(s);
    }

    // Handed on from where they were decrypted: the receive callback does not call into the transport.
    bool deliver(AsyncSocket* s) override {
        for (;;) {
            const uint8_t* plain = nullptr;
            size_t n = ssh_->take_plain(&plain);
            if (n == 0) return false;
            if (s->on_receive && s->on_receive(s, plain, n) == 1) return true;
            ssh_->run();
        }
    }

    bool output_waiting(AsyncSocket*) override { return ssh_->raw_waiting() != 0; }

    bool answers_first() const override { return true; }

    // Reads what arrived while no step runs into the session, which handles it, and sends its answers. One pass reads
    // at most IDLE_ROUNDS blocks: when more is waiting, the socket is served again without waiting, after its thread
    // has looked at its other work (the owner's wait at a stop). While the socket takes not all of the answers, the
    // service reads nothing more: a server gets no more answers than it reads.
    void idle(AsyncSocket* s) override {
        if (!ssh_->established()) return;
        const std::function<size_t(uint8_t*, size_t)> answers = [this](uint8_t* block, size_t capacity) {
            return ssh_->take_raw(block, capacity);
        };
        bool readable = sock_idle_readable(s);
        readable = sock_idle_send(s, answers) && readable;
        for (int round = 0; readable;) {
            if (round == IDLE_ROUNDS) {
                sock_idle_again(s);
                break;
            }
            int err = 0;
            const ssize_t n = sock_idle_recv(s, &err);
            if (n > 0) {
                ++round;
                readable = ssh_->input(s->rx_block.data(), static_cast<size_t>(n)) == 0 && sock_idle_send(s, answers);
                continue;
            }
            readable = n < 0 && err == EINTR;
        }
        sock_idle_send(s, answers);
    }

    void trim() override { ssh_->trim(); }

private:
    std::unique_ptr<SshTransport> ssh_;
};

SshLayer* ssh_layer(AsyncSocket* s) { return dynamic_cast<SshLayer*>(s->layer.get()); }

}  // namespace

void sock_set_ssh_factory(SshTransportFactory factory) { ssh_factory = factory; }

int sock_attach_ssh(AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(s->layer_lock);
    s->tls.reset();
    if (!ssh_layer(s)) {
        SshTransportFactory factory = ssh_factory.load();
        std::unique_ptr<SshTransport> transport = factory ? factory(s) : nullptr;
        if (!transport) {
            s->layer = plain_layer();  // a TLS connection's layer went with it
            return 1;
        }
        s->layer = std::make_shared<SshLayer>(std::move(transport));
    }
    s->mode = SOCK_MODE_SSH;
    return 0;
}

SshTransport* sock_ssh_transport(AsyncSocket* s) {
    SshLayer* layer = s->mode == SOCK_MODE_SSH ? ssh_layer(s) : nullptr;
    return layer ? layer->transport() : nullptr;
}

int sock_set_ssh_key(AsyncSocket* s, const std::string& key_file, const std::string& passphrase) {
    std::lock_guard<std::mutex> guard(s->layer_lock);
    SshLayer* layer = ssh_layer(s);
    return layer ? layer->transport()->set_key(key_file, passphrase) : 1;
}

int sock_set_ssh_login(AsyncSocket* s, const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> guard(s->layer_lock);
    SshLayer* layer = ssh_layer(s);
    return layer ? layer->transport()->set_login(user, password) : 1;
}

}  // namespace engine
