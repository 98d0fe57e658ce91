/*
 * Adapts one ssh::SshSession to the SshTransport interface, so that a socket's SSH layer can feed
 * it received bytes and drain the bytes to send. The methods forward to the session, and input and
 * run first hand it the socket's host name if it has none yet. ssh_install_socket_transport
 * registers the factory, and ssh_socket_session later finds the session behind a socket.
 */
#include "engine/sftp/ssh_socket_transport.h"

#include <memory>

#include "engine/net/host_cache.h"

namespace engine {

namespace {

class SocketTransport final : public SshTransport {
public:
    explicit SocketTransport(AsyncSocket* socket) : socket_(socket) {
        ssh::ssh_session_init(session_, socket->log_cb, socket->log_user);
    }
    ~SocketTransport() override { ssh::ssh_session_free(session_); }

    int input(const uint8_t* bytes, size_t count) override {
        learn_host();
        return ssh::ssh_session_input(session_, bytes, count) == 0 ? 0 : 1;
    }
    size_t take_plain(const uint8_t** bytes) override { return ssh::ssh_session_take_received(session_, bytes); }
    void append_output(const uint8_t* bytes, size_t count) override { ssh::ssh_session_write(session_, bytes, count); }
    void run() override {
        learn_host();
        ssh::ssh_client_run(session_);
    }
    size_t take_raw(uint8_t* block, size_t capacity) override {
        return ssh::ssh_session_take_raw(session_, block, capacity);
    }
    size_t raw_waiting() const override { return ssh::ssh_session_raw_waiting(session_); }
    void trim() override { ssh::ssh_session_trim(session_); }
    // An open channel is not enough: the subsystem must be ready too, and a failed session gives
    // false even while its channel state still says open.
    bool established() const override {
        return !ssh::ssh_session_failed(session_) && session_.channel.state == ssh::CHAN_OPEN &&
               session_.channel.subsystem_ready;
    }
    int set_key(const std::string& key_file, const std::string& passphrase) override {
        ssh::ssh_session_set_key(session_, key_file, passphrase);
        return 0;
    }
    int set_login(const std::string& user, const std::string& password) override {
        ssh::ssh_session_set_login(session_, user, password);
        return 0;
    }

    ssh::SshSession& session() { return session_; }

private:
    // The name the socket connects to ("user@" in front of it is not part of it).
    void learn_host() {
        // Checked on every input and run, since the socket's host may still be empty earlier. The
        // first name learned stays.
        if (!session_.host.empty() || socket_->host.empty()) return;
        // The mask keeps the low 16 bits: 65558 becomes 22.
        ssh::ssh_session_set_host(session_, host_name_part(socket_->host), socket_->port & 0xffff);
    }

    // Not owned; learn_host reads it, so the socket must outlive calls to input and run.
    AsyncSocket* socket_;
    ssh::SshSession session_;
};

std::unique_ptr<SshTransport> make_transport(AsyncSocket* socket) { return std::make_unique<SocketTransport>(socket); }

}  // namespace

void ssh_install_socket_transport() { sock_set_ssh_factory(make_transport); }

ssh::SshSession* ssh_socket_session(AsyncSocket* socket) {
    if (socket == nullptr) return nullptr;
    // The cast also gives null for a transport of another class. The returned session lives inside
    // the transport and goes with it.
    auto* t = dynamic_cast<SocketTransport*>(sock_ssh_transport(socket));
    return t != nullptr ? &t->session() : nullptr;
}

}  // namespace engine
