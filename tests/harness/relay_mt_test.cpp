// The relay of the test harness, between a blocking client and a small server of the test's own.
#include "peers/relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 is meant for bind, where it lets the kernel pick a free port; callers then learn the
// number with getsockname.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// Returns a connected blocking socket that the caller must close, or -1 when the connection fails.
int dial(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A read that gets nothing for 10 seconds fails with EAGAIN, which read_all reports as an
    // error, so a stuck relay fails the test instead of hanging it.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One connection at a time: sends `payload` and closes, or (payload empty) echoes what it reads.
class Server {
public:
    // The thread starts last, once the socket listens and port_ is known, so run() never sees a
    // half-built object and a client can connect as soon as the constructor returns.
    explicit Server(std::string payload) : payload_(std::move(payload)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // shutdown wakes a thread blocked in accept, and the descriptor is closed only after the join
    // so that its number cannot be reused under the thread. A connection still being echoed holds
    // up the join until its peer ends; the tests declare the relay after the server, so the relay
    // is destroyed first.
    ~Server() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    void run() {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            if (!payload_.empty()) {
                // MSG_NOSIGNAL makes a send to a closed peer return an error; the default SIGPIPE
                // would end the whole test program, and the fault cases do break connections in
                // mid-payload.
                send(c, payload_.data(), payload_.size(), MSG_NOSIGNAL);
            } else {
                char buf[65536];
                ssize_t n;
                while ((n = recv(c, buf, sizeof buf, 0)) > 0) send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            close(c);
        }
    }
    std::string payload_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Reads to the end of the stream: what came, the number of reads and the error that ended it (0: an orderly end).
struct Received {
    std::string bytes;
    int reads = 0;
    // Holds the errno of the failed read: ECONNRESET for a reset, EAGAIN when the receive timeout
    // from dial ran out.
    int error = 0;
};
// Bytes that arrived before an error are kept, so callers can check how far the stream got as well
// as how it ended.
Received read_all(int fd) {
    Received r;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            r.error = n < 0 ? errno : 0;
            return r;
        }
        r.bytes.append(buf, static_cast<size_t>(n));
        r.reads++;
    }
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    // The i / 977 term shifts the sequence by one every 977 bytes, so it repeats after 977 * 256 =
    // 250112 bytes and not after 256. A lost or misplaced block therefore shows up in a
    // comparison.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + i / 977);
    return s;
}

TEST(Relay, DelayEachWayKeepsEveryByte) {
    Server echo("");
    peers::RelayOptions o;
    o.routes = {{0, "127.0.0.1", echo.port()}};
    o.delay = std::chrono::milliseconds(60);
    peers::Relay relay(o);
    ASSERT_TRUE(relay.ok()) << relay.error();
    int fd = dial(relay.port());
    ASSERT_GE(fd, 0);
    auto start = Clock::now();
    // A single byte is timed first: 60 ms there and 60 ms back give the 120 ms minimum, without
    // the time a large transfer would add.
    ASSERT_EQ(send(fd, "x", 1, 0), 1);
    char c = 0;
    ASSERT_EQ(recv(fd, &c, 1, 0), 1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(120)) << "one delay each way";
    const std::string data = pattern(3 << 20);
    // Sending needs its own thread because the server echoes while it reads: if nobody took the
    // echo, the buffers along the way would fill and the 3 MiB send would block for good.
    std::thread writer([&] {
        send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // Closing only the sending half lets the echo server see the end of input and close, which
        // in turn ends read_all with error 0.
        shutdown(fd, SHUT_WR);
    });
    Received back = read_all(fd);
    writer.join();
    close(fd);
    EXPECT_EQ(back.error, 0);
    // EXPECT_TRUE on the comparison keeps a failure from printing both 3 MiB strings.
    EXPECT_TRUE(back.bytes == data) << back.bytes.size() << " bytes came back";
    EXPECT_EQ(relay.stats().connections, 1u);
    // The count covers both directions and includes the timing byte: 2 * (3145728 + 1) = 6291458.
    EXPECT_EQ(relay.stats().bytes, 2 * (data.size() + 1));
}

// A client that resets its connection (as one does that closes with unread data) has its reset passed on behind the
// bytes it sent before: a delayed link still delivers them, then the reset. (What the server has not read by the time
// the reset arrives, its own kernel drops: the relay's count says what was delivered.) The server here only reads.
TEST(Relay, ResetArrivesBehindTheBytesBeforeIt) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    // Written by the server thread and read here only after the join, so it needs no lock.
    Received got;
    std::thread server([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;  // no onward connection: the bytes were dropped
        int c = accept(listener, nullptr, nullptr);
        timeval tv{10, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        got = read_all(c);
        close(c);
    });
    peers::RelayOptions o;
    o.routes = {{0, "127.0.0.1", ntohs(a.sin_port)}};
    // Must stay well above the 200 ms pause before the reset, so that the bytes are still held in
    // the relay when the reset reaches it.
    o.delay = std::chrono::milliseconds(600);
    peers::Relay relay(o);
    ASSERT_TRUE(relay.ok()) << relay.error();
    int fd = dial(relay.port());
    ASSERT_GE(fd, 0);
    const std::string data = pattern(256 << 10);
    ASSERT_EQ(send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
    // Reset once the relay has read every byte (a reset drops what a kernel still holds unread), long before the
    // bytes are due on the other side.
    for (int i = 0, unsent = 1; i < 5000 && unsent > 0; ++i) {
        // SIOCOUTQ gives the bytes the other side's kernel has not yet acknowledged. Zero means
        // they reached that kernel, not that the relay has read them, hence the further pause
        // after the loop.
        if (ioctl(fd, SIOCOUTQ, &unsent) != 0) break;
        if (unsent > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Linger switched on with a time of zero makes close send a reset instead of an orderly end.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
    server.join();
    close(listener);
    EXPECT_EQ(relay.stats().bytes, data.size()) << "every byte sent before the reset was delivered";
    EXPECT_EQ(got.error, ECONNRESET);
    // Only a prefix is compared, since the reset may discard bytes that the server had not read
    // yet.
    EXPECT_EQ(data.compare(0, got.bytes.size(), got.bytes), 0);
}

TEST(Relay, EachFaultAtItsByte) {
    const std::string payload = pattern(200000);
    Server server(payload);
    struct Case {
        peers::RelayFault kind;
        std::uint64_t at;
    };
    const Case cases[] = {
        {peers::RelayFault::Cut, 5000},  {peers::RelayFault::Reset, 5000}, {peers::RelayFault::Stall, 5000},
        {peers::RelayFault::Trickle, 0}, {peers::RelayFault::Cut, 0},
    };
    peers::RelayOptions o;
    o.routes = {{0, "127.0.0.1", server.port()}};
    o.stall = std::chrono::milliseconds(400);
    o.trickle_bytes = 300;
    peers::Relay relay(o);
    ASSERT_TRUE(relay.ok()) << relay.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(peers::relay_fault_name(c.kind));
        // Armed before dialling, so that the fault is in place when the connection opens; the same
        // relay serves all the cases in turn.
        relay.arm(0, c.kind, c.at);
        int fd = dial(relay.port());
        ASSERT_GE(fd, 0);
        auto start = Clock::now();
        Received r = read_all(fd);
        auto took = Clock::now() - start;
        close(fd);
        switch (c.kind) {
            case peers::RelayFault::Cut:
                EXPECT_EQ(r.error, 0);
                // For the case at byte 0 this expects an empty stream with an orderly end.
                EXPECT_EQ(r.bytes, payload.substr(0, c.at));
                break;
            case peers::RelayFault::Reset:
                EXPECT_EQ(r.error, ECONNRESET);
                // The client's kernel may drop unread bytes when the reset arrives, so fewer than
                // 5000 are accepted as long as they are the right ones.
                EXPECT_LE(r.bytes.size(), c.at);
                EXPECT_EQ(r.bytes, payload.substr(0, r.bytes.size()));
                break;
            case peers::RelayFault::Stall:
                EXPECT_EQ(r.bytes, payload);
                EXPECT_GE(took, std::chrono::milliseconds(400));
                break;
            case peers::RelayFault::Trickle:
                EXPECT_EQ(r.bytes, payload);
                // 300 / 16 = 18.75, so the slow part takes at least 19 pieces; the remaining
                // 199700 bytes can only add reads.
                EXPECT_GE(r.reads, 19) << "300 bytes in pieces of at most 16";
                break;
            case peers::RelayFault::None: break;
        }
    }
    peers::RelayStats s = relay.stats();
    EXPECT_EQ(s.faults(), std::size(cases));
    // Cut stands twice in the table, at byte 5000 and at byte 0.
    EXPECT_EQ(s.fired[static_cast<int>(peers::RelayFault::Cut)], 2u);
    // The relay may notice the closed sockets a little later than the client, so it gets up to 200
    // * 10 ms = 2 s to drop them.
    for (int i = 0; i < 200 && relay.open_connections() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(relay.open_connections(), 0u);
}

TEST(Relay, EndsEverythingPastItsByteLimit) {
    const std::string payload = pattern(1 << 20);
    Server server(payload);
    peers::RelayOptions o;
    o.routes = {{0, "127.0.0.1", server.port()}};
    o.byte_limit = 100000;
    peers::Relay relay(o);
    int fd = dial(relay.port());
    Received r = read_all(fd);
    close(fd);
    // Asks only that the 1048576 byte payload was cut short, not that exactly 100000 bytes came
    // through.
    EXPECT_LT(r.bytes.size(), payload.size());
    EXPECT_TRUE(relay.limit_reached());
    fd = dial(relay.port());
    // Holds whether the relay refuses the connection or accepts and closes it: after a refusal
    // dial gives -1, recv fails at once and the bytes stay empty.
    EXPECT_EQ(read_all(fd).bytes, "") << "no more connections are relayed";
    close(fd);
}

}  // namespace
