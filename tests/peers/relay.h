// A TCP relay for tests and benchmarks: it sits between a client and a real server on loopback, passes every
// byte on, and can add a fixed delay each way or inject one fault at a chosen byte.
//
// Each route listens on 127.0.0.1 at a port (a free one, or the port given) and connects every connection it
// accepts onward to its target. It relays any TCP stream as it is (FTP control and data, TLS, SSH): no byte is
// read for its meaning. FTP data connections pass through it when the server announces the relay's address in
// its passive replies: an FTP server started with FtpOptions::behind_relay listens on 127.0.0.2 and announces
// 127.0.0.1 with the same ports, and start_ftp_relay() mirrors its control and passive ports.
//
// Modes:
//   delay   every byte reaches the other side `delay` after the relay read it, and each onward connection is
//           made `delay` after the client's arrived (a link with that one-way latency; bulk rate is bounded by
//           queue_limit / delay per direction).
//   faults  arm(group, kind, after) makes the next byte number `after` (counted from the call, both directions,
//           over the connections of the group's routes) the place where one fault happens to the connection that
//           carries it:
//             Cut      the bytes before it are delivered, then both sides are closed (FIN where the kernel can);
//             Reset    the same, closed with a TCP reset;
//             Stall    nothing moves either way for `stall`, then the stream goes on;
//             Trickle  the next `trickle_bytes` go in pieces of 1 to 16 bytes, 1 to 3 ms apart.
//           A fault fires once and is then disarmed. Piece sizes and gaps come from `seed`: with the same
//           seed and the same traffic a run repeats.
//
// Bounds: the relay ends every connection and accepts no more once `byte_limit` bytes have passed in all or
// `time_limit` has gone by (a test that misbehaves cannot keep it busy); limit_reached() then says so.
//
//   peers::RelayOptions o;
//   o.routes = {{0, "127.0.0.1", sshd->port()}};
//   o.delay = std::chrono::milliseconds(25);
//   peers::Relay relay(o);            // connect to 127.0.0.1:relay.port()
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peers {

class FtpServer;

enum class RelayFault { None = 0, Cut, Reset, Stall, Trickle };
constexpr int RELAY_FAULT_KINDS = 5;
const char* relay_fault_name(RelayFault kind);

struct RelayRoute {
    int listen_port = 0;  // on 127.0.0.1; 0 takes a free port
    std::string to_host = "127.0.0.1";
    int to_port = 0;
    int group = -1;  // routes that share faults (arm); -1: a group of its own, numbered as the route
};

struct RelayOptions {
    std::vector<RelayRoute> routes;
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds stall{3000};
    std::uint64_t trickle_bytes = 4096;
    std::uint64_t seed = 1;
    std::uint64_t byte_limit = 64ull << 30;
    std::chrono::seconds time_limit{3600};
    std::size_t queue_limit = 16u << 20;  // bytes held per direction of a connection
};

struct RelayStats {
    std::uint64_t connections = 0;  // accepted, all routes
    std::uint64_t bytes = 0;        // delivered, both directions
    std::uint64_t fired[RELAY_FAULT_KINDS] = {};
    std::uint64_t faults() const {
        std::uint64_t n = 0;
        for (int i = 1; i < RELAY_FAULT_KINDS; ++i) n += fired[i];
        return n;
    }
};

class Relay {
public:
    explicit Relay(RelayOptions options);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int port(std::size_t route = 0) const;

    void arm(std::size_t group, RelayFault kind, std::uint64_t after_bytes);
    // No fault armed, and none in progress (a stall or a trickle ends).
    void disarm();
    RelayStats stats() const;
    // Connections open now (both sides of each counted once).
    std::size_t open_connections() const;
    bool limit_reached() const;

private:
    struct Impl;
    void run();
    std::unique_ptr<Impl> impl_;
    std::string error_;
    std::thread thread_;
};

// A relay carrying the control port and the passive ports of an FTP server started with FtpOptions::behind_relay:
// clients use server.host() and server.port() as always. Faults are armed on the control connection (group
// RELAY_FTP_CONTROL) or on the data connections (RELAY_FTP_DATA).
constexpr std::size_t RELAY_FTP_CONTROL = 0;
constexpr std::size_t RELAY_FTP_DATA = 1;
std::unique_ptr<Relay> start_ftp_relay(const FtpServer& server, RelayOptions options = {});

}  // namespace peers
