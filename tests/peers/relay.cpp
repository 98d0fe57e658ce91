/*
 * Relays TCP connections from local ports to target servers on one thread and can add a delay,
 * byte and time limits, or a fault at a chosen byte. Each accepted client becomes a Pair with two
 * Flows: read_into() queues bytes with the time they fall due, and write_from() sends them and
 * counts them against the fault armed for the route's group. serve() takes one pair through a
 * round of run(), whose poll timeout comes from next_deadline(). arm(), disarm() and the
 * destructor change the shared state under the mutex and wake the loop through an eventfd.
 */
#include "peers/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>

#include "peers/ftp_servers.h"
#include "peers/peer_process.h"

namespace peers {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t READ_SIZE = 256 * 1024;

// Bytes from one recv(). Those before `off` are already sent; the rest may go out from `due` on.
struct Chunk {
    std::vector<char> bytes;
    std::size_t off = 0;
    Clock::time_point due;
};

// One direction of a relayed connection.
struct Flow {
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    bool src_ended = false;  // the source ended its stream
    bool src_reset = false;  // ... with a reset, passed on once the bytes before it are delivered
    bool dst_shut = false;   // that end was passed on
    bool blocked = false;    // the destination had no room at the last write
    bool done() const { return src_ended && queue.empty() && dst_shut; }
};

// A client connection and the server connection made for it. `server` stays -1 until connect_at;
// then `connecting` holds while the connect is in progress and `connected` after it succeeded. A
// dead pair has both sockets closed and waits for run() to remove it.
struct Pair {
    std::size_t route = 0;
    int client = -1;
    int server = -1;
    bool connecting = false;
    bool connected = false;
    Clock::time_point connect_at;
    Flow up;    // client to server
    Flow down;  // server to client
    Clock::time_point stall_until{};
    std::uint64_t trickle_left = 0;
    Clock::time_point next_piece{};
    bool dead = false;
};

// Without this the kernel could hold small writes back and merge them, and the pieces of a trickle
// would not leave one by one.
void set_nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void close_fd(int& fd, bool reset) {
    if (fd < 0) return;
    // Lingering for 0 seconds makes close() drop unsent data and send a reset instead of an
    // orderly end.
    if (reset) {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
    fd = -1;
}

sockaddr_in address_of(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

}  // namespace

const char* relay_fault_name(RelayFault kind) {
    switch (kind) {
        case RelayFault::None: return "none";
        case RelayFault::Cut: return "cut";
        case RelayFault::Reset: return "reset";
        case RelayFault::Stall: return "stall";
        case RelayFault::Trickle: return "trickle";
    }
    return "?";
}

struct Relay::Impl {
    // A fault waiting for its byte. `left` counts down over the bytes sent in both directions on
    // every connection of the group.
    struct Armed {
        RelayFault kind = RelayFault::None;
        std::uint64_t left = 0;
    };

    RelayOptions o;
    std::vector<int> listeners;
    std::vector<int> ports;
    int wake_fd = -1;
    mutable std::mutex mutex;  // everything below; the loop holds it except while it polls
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<Armed> armed;           // by group
    std::vector<std::size_t> group_of;  // by route
    RelayStats stats;
    bool stop = false;
    bool limited = false;
    std::mt19937_64 random;
    Clock::time_point end;

    bool stalled(const Pair& p, Clock::time_point now) const { return now < p.stall_until; }

    // A full queue or a stall leaves the bytes in the kernel's buffer, so TCP itself slows the
    // source down.
    bool can_read(const Pair& p, const Flow& f, Clock::time_point now) const {
        return !f.src_ended && f.queued < o.queue_limit && !stalled(p, now);
    }

    // Closes both sockets but only marks the pair; run() removes it after the round, so the
    // references held by serve() and write_from() stay valid.
    void kill(Pair& p, bool reset) {
        close_fd(p.client, reset);
        close_fd(p.server, reset);
        p.dead = true;
    }

    // Stall and trickle affect both directions of the pair on which the count ran out, not the
    // other connections of the group.
    void fire(Pair& p, RelayFault kind, Clock::time_point now) {
        stats.fired[static_cast<int>(kind)]++;
        switch (kind) {
            case RelayFault::Cut: kill(p, false); break;
            case RelayFault::Reset: kill(p, true); break;
            case RelayFault::Stall: p.stall_until = now + o.stall; break;
            case RelayFault::Trickle:
                p.trickle_left = o.trickle_bytes;
                p.next_piece = now;
                break;
            case RelayFault::None: break;
        }
    }

    void note_bytes(std::uint64_t n) {
        stats.bytes += n;
        if (stats.bytes >= o.byte_limit) limited = true;
    }

    // Reads what the source has into the flow.
    void read_into(Pair& p, Flow& f, int src, Clock::time_point now) {
        // Above 0 because serve() checks can_read() first; recv() with no room would return 0 and
        // look like the end of the stream.
        std::size_t room = std::min(READ_SIZE, o.queue_limit - f.queued);
        Chunk c;
        c.bytes.resize(room);
        ssize_t n = ::recv(src, c.bytes.data(), room, MSG_DONTWAIT);
        if (n > 0) {
            c.bytes.resize(static_cast<std::size_t>(n));
            c.due = now + o.delay;
            f.queued += c.bytes.size();
            f.queue.push_back(std::move(c));
        } else if (n == 0) {
            f.src_ended = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            source_reset(p, f);
        }
    }

    // The source of `f` reset its connection (or failed). As on a link, the reset travels behind the bytes sent
    // before it: they are still delivered when due, then the other side is reset. What was on its way to the side
    // that reset is dropped, and that side is closed now (a reset socket would only keep poll busy).
    void source_reset(Pair& p, Flow& f) {
        const bool from_client = &f == &p.up;
        f.src_ended = true;
        f.src_reset = true;
        Flow& back = from_client ? p.down : p.up;
        back.queue.clear();
        back.queued = 0;
        // With the queue empty, these two flags make the dropped direction done(), and can_read()
        // no longer asks for it.
        back.src_ended = true;
        back.dst_shut = true;
        close_fd(from_client ? p.client : p.server, false);
    }

    // Delivers what is due; a fault fires at its byte.
    void write_from(Pair& p, Flow& f, int dst, Clock::time_point now) {
        if (dst < 0 || (&f == &p.up && !p.connected)) return;
        while (!p.dead && !f.queue.empty() && !stalled(p, now)) {
            Chunk& c = f.queue.front();
            if (c.due > now) break;
            std::size_t n = c.bytes.size() - c.off;
            bool piece = p.trickle_left > 0;
            if (piece) {
                if (now < p.next_piece) break;
                n = std::min<std::uint64_t>({n, p.trickle_left, 1 + random() % 16});
            }
            Armed& a = armed[group_of[p.route]];
            bool firing = false;
            // Shortens the write so that it ends at the fault's byte. Armed after 1000 bytes with
            // a 4096-byte chunk in front, n becomes 1000; if the kernel takes only 600, `left`
            // drops to 400 and the fault waits for a later write. With `left` at 0 nothing is sent
            // and the fault fires ahead of the next due byte.
            if (a.kind != RelayFault::None && a.left <= n) {
                n = static_cast<std::size_t>(a.left);
                firing = true;
            }
            std::size_t sent = 0;
            if (n > 0) {
                ssize_t w = ::send(dst, c.bytes.data() + c.off, n, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        f.blocked = true;
                    } else if (errno != EINTR) {
                        kill(p, true);
                    }
                    return;
                }
                sent = static_cast<std::size_t>(w);
            }
            c.off += sent;
            f.queued -= sent;
            note_bytes(sent);
            if (a.kind != RelayFault::None) a.left -= sent;
            if (piece) {
                p.trickle_left -= std::min<std::uint64_t>(sent, p.trickle_left);
                p.next_piece = now + std::chrono::milliseconds(1 + random() % 3);
            }
            if (c.off == c.bytes.size()) f.queue.pop_front();
            if (firing && a.left == 0) {
                RelayFault kind = a.kind;
                // Cleared before firing, so an armed fault hits one connection once.
                a.kind = RelayFault::None;
                fire(p, kind, now);
                return;
            }
            if (sent < n) {
                f.blocked = true;
                return;
            }
        }
        if (!p.dead && f.queue.empty() && f.src_ended && !f.dst_shut) {
            // A reset waits until here, when all bytes before it are delivered. An ordinary end
            // shuts only the sending side, so the opposite direction can go on.
            if (f.src_reset) return kill(p, true);
            ::shutdown(dst, SHUT_WR);
            f.dst_shut = true;
        }
    }

    void start_connect(Pair& p) {
        const RelayRoute& r = o.routes[p.route];
        p.server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (p.server < 0) return kill(p, true);
        set_nodelay(p.server);
        // A fixed send buffer: the kernel would grow it to megabytes, and a fault armed after a count of bytes sent
        // could then fire while the server has read none of them (a plain upload sent before its command was taken).
        const int send_buffer = 64 * 1024;
        ::setsockopt(p.server, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
        sockaddr_in a = address_of(r.to_host, r.to_port);
        if (::connect(p.server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            p.connected = true;
        } else if (errno == EINPROGRESS) {
            p.connecting = true;
        } else {
            kill(p, true);
        }
    }

    void serve(Pair& p, short client_rev, short server_rev, Clock::time_point now) {
        // The client is accepted at once, while the server is contacted only after the delay, as
        // if the request had travelled the link.
        if (p.server < 0 && !p.connecting && !p.connected && now >= p.connect_at) start_connect(p);
        if (p.dead) return;
        if (p.connecting && server_rev) {
            // An event on a connecting socket means the attempt is over, and SO_ERROR tells how it
            // ended. The events are then cleared, since they were about the connect.
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(p.server, SOL_SOCKET, SO_ERROR, &err, &len);
            p.connecting = false;
            if (err != 0) return kill(p, true);
            p.connected = true;
            server_rev = 0;
        }
        if (client_rev & POLLOUT) p.down.blocked = false;
        if (p.connected && (server_rev & POLLOUT)) p.up.blocked = false;
        if ((client_rev & (POLLIN | POLLHUP | POLLERR)) && can_read(p, p.up, now)) read_into(p, p.up, p.client, now);
        if (!p.dead && p.connected && (server_rev & (POLLIN | POLLHUP | POLLERR)) && can_read(p, p.down, now))
            read_into(p, p.down, p.server, now);
        if (!p.dead && !p.up.blocked) write_from(p, p.up, p.server, now);
        if (!p.dead && !p.down.blocked) write_from(p, p.down, p.client, now);
        if (!p.dead && p.up.done() && p.down.done()) kill(p, false);
    }

    // When the loop must look again without an event.
    Clock::time_point next_deadline(Clock::time_point now) const {
        Clock::time_point t = end;
        for (const auto& p : pairs) {
            if (p->server < 0 && !p->connecting && !p->connected) t = std::min(t, p->connect_at);
            if (stalled(*p, now)) {
                t = std::min(t, p->stall_until);
                // A stalled pair neither reads nor writes, so nothing in its queues matters before
                // the stall ends.
                continue;
            }
            for (const Flow* f : {&p->up, &p->down}) {
                // These flows are woken by poll instead: an empty one by new input, a blocked one
                // by POLLOUT. Counting a blocked flow's past due time would keep the timeout at 0.
                if (f->queue.empty() || f->blocked) continue;
                Clock::time_point due = f->queue.front().due;
                if (p->trickle_left > 0) due = std::max(due, p->next_piece);
                t = std::min(t, due);
            }
        }
        return t;
    }
};

Relay::Relay(RelayOptions options) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.o = std::move(options);
    m.random.seed(m.o.seed);
    // A negative group gives the route its own index as group. `armed` then gets an entry for each
    // number up to the highest: groups 0, 1, 1 give two entries.
    for (std::size_t r = 0; r < m.o.routes.size(); ++r)
        m.group_of.push_back(m.o.routes[r].group >= 0 ? static_cast<std::size_t>(m.o.routes[r].group) : r);
    m.armed.resize(m.group_of.empty() ? 0 : *std::max_element(m.group_of.begin(), m.group_of.end()) + 1);
    m.end = Clock::now() + m.o.time_limit;
    m.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (const RelayRoute& r : m.o.routes) {
        int port = r.listen_port > 0 ? r.listen_port : free_port();
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = address_of("127.0.0.1", port);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
            error_ = "relay: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            break;
        }
        m.listeners.push_back(fd);
        m.ports.push_back(port);
    }
    if (m.o.routes.empty()) error_ = "relay: no routes";
    if (m.wake_fd < 0) error_ = "relay: eventfd failed";
    // Started last, because run() uses everything set up above. After an error there is no thread
    // to join.
    if (ok()) thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        impl_->stop = true;
    }
    if (impl_->wake_fd >= 0) eventfd_write(impl_->wake_fd, 1);
    if (thread_.joinable()) thread_.join();
    for (auto& p : impl_->pairs) impl_->kill(*p, false);
    for (int fd : impl_->listeners) ::close(fd);
    if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
}

int Relay::port(std::size_t route) const { return route < impl_->ports.size() ? impl_->ports[route] : 0; }

void Relay::arm(std::size_t group, RelayFault kind, std::uint64_t after_bytes) {
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        if (group >= impl_->armed.size()) return;
        // Replaces a fault still waiting in this group; the count starts with the bytes sent from
        // now on.
        impl_->armed[group] = {kind, after_bytes};
    }
    eventfd_write(impl_->wake_fd, 1);
}

void Relay::disarm() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    for (auto& a : impl_->armed) a = {};
    // Stalls and trickles already in effect end as well, so held bytes move again. Connections
    // that were cut or reset stay gone.
    for (auto& p : impl_->pairs) {
        p->trickle_left = 0;
        p->stall_until = {};
    }
    eventfd_write(impl_->wake_fd, 1);
}

RelayStats Relay::stats() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->stats;
}

std::size_t Relay::open_connections() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->pairs.size();
}

bool Relay::limit_reached() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->limited;
}

void Relay::run() {
    Impl& m = *impl_;
    std::vector<pollfd> pfds;
    std::unique_lock<std::mutex> lock(m.mutex);
    while (!m.stop) {
        Clock::time_point now = Clock::now();
        pfds.clear();
        pfds.push_back({m.wake_fd, POLLIN, 0});
        for (int fd : m.listeners) pfds.push_back({fd, POLLIN, 0});
        for (const auto& p : m.pairs) {
            short c = 0, s = 0;
            if (m.can_read(*p, p->up, now)) c |= POLLIN;
            if (p->down.blocked) c |= POLLOUT;
            if (p->connecting) {
                s = POLLOUT;
            } else if (p->connected) {
                if (m.can_read(*p, p->down, now)) s |= POLLIN;
                if (p->up.blocked) s |= POLLOUT;
            }
            // Two entries for each pair, in the order of `pairs`, which only this thread changes
            // while it runs; the loop below finds them by index. poll() ignores a descriptor of
            // -1, so a server not yet contacted or a side already closed keeps its place.
            pfds.push_back({p->client, c, 0});
            pfds.push_back({p->server, s, 0});
        }
        // Rounds down to whole milliseconds, so a deadline 0.4 ms away gives 0 and the loop comes
        // round again; one in the past is raised to 0.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m.next_deadline(now) - now).count();
        int timeout = static_cast<int>(std::clamp<long long>(wait, 0, 1000));
        lock.unlock();
        int n = ::poll(pfds.data(), pfds.size(), timeout);
        lock.lock();
        if (m.stop) break;
        if (n < 0 && errno != EINTR) break;
        now = Clock::now();
        if (pfds[0].revents & POLLIN) {
            eventfd_t v;
            // Reading resets the counter; otherwise poll would return at once from then on.
            eventfd_read(m.wake_fd, &v);
        }
        std::size_t i = 1;
        for (std::size_t r = 0; r < m.listeners.size(); ++r, ++i) {
            if (!(pfds[i].revents & POLLIN)) continue;
            for (;;) {
                int fd = ::accept4(m.listeners[r], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                if (m.limited) {
                    close_fd(fd, true);
                    continue;
                }
                set_nodelay(fd);
                auto p = std::make_unique<Pair>();
                p->route = r;
                p->client = fd;
                p->connect_at = now + m.o.delay;
                m.stats.connections++;
                m.pairs.push_back(std::move(p));
            }
        }
        // Pairs accepted just now have no poll entry yet: they are served with no events.
        const std::size_t polled = (pfds.size() - i) / 2;
        // With 2 listeners and 3 polled pairs, pfds has 1 + 2 + 6 = 9 entries, i is 3 here and
        // `polled` is 3; a pair at k = 3 is new.
        for (std::size_t k = 0; k < m.pairs.size(); ++k) {
            Pair& p = *m.pairs[k];
            short c = k < polled ? pfds[i + 2 * k].revents : 0;
            short s = k < polled ? pfds[i + 2 * k + 1].revents : 0;
            m.serve(p, c, s, now);
        }
        // The flag is never cleared, so after either limit each connection is reset, in this round
        // and in later ones.
        if (now >= m.end) m.limited = true;
        if (m.limited)
            for (auto& p : m.pairs) m.kill(*p, true);
        m.pairs.erase(std::remove_if(m.pairs.begin(), m.pairs.end(), [](const auto& p) { return p->dead; }),
                      m.pairs.end());
    }
}

std::unique_ptr<Relay> start_ftp_relay(const FtpServer& server, RelayOptions options) {
    // Replaces the caller's routes. Listening and target port are the same number, so a passive
    // port of the server is also the relay's port for it; this needs a listen_host other than
    // 127.0.0.1. The passive routes share one group, so a fault's count runs on from one data
    // connection to the next.
    options.routes = {{server.port(), server.listen_host(), server.port(), static_cast<int>(RELAY_FTP_CONTROL)}};
    for (int i = 0; i < FTP_RELAY_PASSIVE_PORTS; ++i)
        options.routes.push_back({server.passive_port() + i, server.listen_host(), server.passive_port() + i,
                                  static_cast<int>(RELAY_FTP_DATA)});
    return std::make_unique<Relay>(std::move(options));
}

}  // namespace peers
