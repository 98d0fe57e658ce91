// A TCP relay on 127.0.0.1 that holds every byte for a fixed delay in each direction, for benchmarks
// of links with latency (this kernel has no netem). Each accepted connection is relayed to the target
// port by two threads per direction (a reader that stamps what arrives, a writer that sends it when
// its time has come). Bounded: at most RELAY_QUEUE_MAX bytes wait per direction; the relay stops with
// the object.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Adds latency to TCP connections without limiting them to one chunk per delay. The accept loop
// opens a connection to the target for each client and starts a reader and a writer for each way.
// Such a pair shares a Direction, whose queue holds chunks stamped with the time they fall due. An
// end of stream passes through its closed flag to the other socket. The destructor raises stop_
// and joins the threads.
class DelayRelay {
public:
    static constexpr std::size_t RELAY_QUEUE_MAX = 64u << 20;

    DelayRelay(int target_port, std::chrono::milliseconds delay) : target_(target_port), delay_(delay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel pick a free port; getsockname below reads back which one, for
        // port() to hand out.
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~DelayRelay() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        // The acceptor goes first: it alone appends to threads_, so after this join the vector can
        // be walked.
        acceptor_.join();
        for (auto& t : threads_) t.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    // Guarded by mutex; queued is the byte total of queue. Both sides wait on the one cv, the
    // reader for room and the writer for data.
    struct Direction {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Chunk> queue;
        std::size_t queued = 0;
        bool closed = false;
    };

    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void accept_loop() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = loopback(target_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            auto up = std::make_shared<Direction>();
            auto down = std::make_shared<Direction>();
            // Each lambda copies the shared_ptr, so a Direction lives until both its threads have
            // returned.
            threads_.emplace_back([=, this] { read_side(client, up); });
            threads_.emplace_back([=, this] { write_side(server, up); });
            threads_.emplace_back([=, this] { read_side(server, down); });
            threads_.emplace_back([=, this] { write_side(client, down); });
        }
    }

    void read_side(int fd, std::shared_ptr<Direction> d) {
        std::vector<char> buf(1 << 16);
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            std::unique_lock<std::mutex> lock(d->mutex);
            if (n <= 0) break;
            // The test looks at what is already queued, so one read of up to 64 KiB can carry the
            // total past the limit.
            d->cv.wait(lock, [&] { return d->queued < RELAY_QUEUE_MAX || stop_; });
            // One reader stamps from a steady clock, so due times never decrease and the writer
            // need only look at the front.
            d->queue.push_back({Clock::now() + delay_, std::string(buf.data(), static_cast<std::size_t>(n))});
            d->queued += static_cast<std::size_t>(n);
            d->cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(d->mutex);
        d->closed = true;
        d->cv.notify_all();
    }

    void write_side(int fd, std::shared_ptr<Direction> d) {
        for (;;) {
            Chunk c;
            {
                std::unique_lock<std::mutex> lock(d->mutex);
                // The destructor does not notify cv, so the time limit is what lets an idle writer
                // see stop_.
                d->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return !d->queue.empty() || d->closed; });
                if (d->queue.empty()) {
                    // Checked only when the queue is empty: bytes read before the end of stream
                    // are still sent.
                    if (d->closed || stop_) break;
                    continue;
                }
                c = std::move(d->queue.front());
                d->queue.pop_front();
                d->queued -= c.bytes.size();
                d->cv.notify_all();
            }
            // Sleeps without the lock, so the reader keeps queueing. Due times are absolute: with
            // a 25 ms delay, chunks read at 0 and 1 ms leave at 25 and 26 ms, not 25 and 50.
            std::this_thread::sleep_until(c.due);
            for (std::size_t done = 0; done < c.bytes.size();) {
                ssize_t n = ::send(fd, c.bytes.data() + done, c.bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    ::shutdown(fd, SHUT_RDWR);
                    return;
                }
                done += static_cast<std::size_t>(n);
            }
        }
        ::shutdown(fd, SHUT_WR);
    }

    int target_, listener_ = -1, port_ = 0;
    std::chrono::milliseconds delay_;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> threads_;
};

}  // namespace bench
