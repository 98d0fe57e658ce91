// Loopback servers and a small owner for the socket layer's tests.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/owner_wake.h"
#include "engine/net/async_socket.h"
#include "engine/net/host_cache.h"
#include "base/chained_buffer.h"
#include "engine/net/socket_manager.h"

namespace sockettest {

using namespace engine;

// A TCP server on 127.0.0.1 with a handler per accepted connection (each on its own thread).
class LoopbackServer {
public:
    using Handler = std::function<void(int fd, const std::atomic<bool>& stop)>;
    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 512);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : conns_) t.join();
        close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            accepted_++;
            conns_.emplace_back([this, c] {
                handler_(c, stop_);
                close(c);
            });
        }
    }
    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::vector<std::thread> conns_;
};

// Reads one line (up to LF) from a blocking descriptor, giving up when `stop` is set; false at the end.
inline bool read_line(int fd, std::string* line, const std::atomic<bool>& stop) {
    line->clear();
    char c;
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(fd, &c, 1, 0);
        if (n <= 0) return false;
        *line += c;
        if (c == '\n') return true;
    }
    return false;
}

inline void send_all(int fd, const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// Answers every line with "200 " and the line.
inline void line_server(int fd, const std::atomic<bool>& stop) {
    send_all(fd, "220 ready\r\n");
    std::string line;
    while (read_line(fd, &line, stop)) send_all(fd, "200 " + line);
}

// Waits for steps to finish and delivers their completions, as a host's owner thread does.
class Owner {
public:
    // The OwnerWakeFn of the steps (user word: the Owner).
    static void wake(void* user) { engine::OwnerWake::wake_transfer(&static_cast<Owner*>(user)->wake_); }
    // Drains the manager's completions until `done` holds; false after the time limit.
    bool drain_until(SocketManager* m, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        manager_ = m;
        return wake_.wait_for(done, limit);
    }

private:
    SocketManager* manager_ = nullptr;
    engine::OwnerWake wake_{
        engine::OwnerWake::Drains{.transfer = [this] { sock_manager_run_completions(manager_); }, .mail = {}}};
};

// Receive and send-fill callbacks over the socket's buffers.
inline int buffer_receive(AsyncSocket* s, const uint8_t* bytes, size_t count) {
    return engine::cbuf_append(s->rx_buf, bytes, count) == 0 ? 0 : 1;
}
inline int buffer_fill(AsyncSocket* s, uint8_t* block, size_t* count, size_t capacity) {
    *count = engine::cbuf_read(s->tx_buf, block, capacity);
    return *count > 0 ? 0 : 1;
}
inline std::string buffer_text(engine::ChainedBuffer& b) {
    std::string out(b.total, '\0');
    engine::cbuf_peek(b, out.data(), out.size());
    return out;
}

// Log lines of the socket layer, kept for the test to look at.
inline std::mutex log_lock;
inline std::vector<std::string> log_lines;
inline void capture_log(const char* text, int category, int, void*) {
    std::lock_guard<std::mutex> guard(log_lock);
    log_lines.push_back(std::to_string(category) + " " + text);
}
inline int count_logged(const std::string& part) {
    std::lock_guard<std::mutex> guard(log_lock);
    int n = 0;
    for (auto& l : log_lines) n += l.find(part) != std::string::npos;
    return n;
}

// Resolves, creates and connects: finishes Ok once connected (read and close events selected), else with 101, 102
// or 103.
inline void connect_step(AsyncSocket* s) {
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        if (sock_resolve(s) != 0) return sock_finish_step(s, StepResult::Failed);
        sock_create(s);
        int rc = sock_connect(s);
        if (rc != 0) return sock_finish_step(s, step_result(rc));
        sock_select_events(s, SOCK_EV_WRITE | SOCK_EV_CONNECT | SOCK_EV_CLOSE);
        return;
    }
    if (s->current.has(SOCK_EV_CONNECT) && s->current.error(SOCK_EV_CONNECT) != 0) {
        int e = s->current.error(SOCK_EV_CONNECT);
        return sock_finish_step(s, step_result(e == ECONNREFUSED ? 101 : e == ETIMEDOUT ? 102 : 103));
    }
    if (s->current.has(SOCK_EV_WRITE)) {
        sock_select_events(s, SOCK_EV_READ | SOCK_EV_CLOSE);
        return sock_finish_step(s, StepResult::Ok);
    }
    return;
}

// Completions counted in the owner record.
struct Result {
    int count = 0;
    int last = -1;
    std::vector<int> all;
};
inline int record_result(int, void* owner, StepResult status) {
    auto* r = static_cast<Result*>(owner);
    r->count++;
    r->last = status_of(status);
    r->all.push_back(status_of(status));
    return 0;
}

}  // namespace sockettest
