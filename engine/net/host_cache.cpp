/*
 * Fills a socket's address text from its host text, then connects or binds from that text, so
 * sock_resolve has to run before sock_connect or sock_bind, and the descriptor must already exist.
 * Resolution goes from the cheapest source to the dearest: empty or dotted text, then the cache,
 * then the replaceable resolver, whose answer is cached. The cache is shared by all sockets under
 * cache_lock, while calls on a descriptor hold that socket's flag_lock so that it cannot be closed
 * and its number reused halfway.
 */
#include "engine/net/host_cache.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/monotonic_clock.h"
#include "engine/net/async_socket.h"

namespace engine {

namespace {

int system_resolve(const std::string& name, std::string* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return 1;
    int rc = 1;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            *address = text;
            rc = 0;
        }
        // Ends at the first IPv4 entry, even if its conversion failed; rc is then still 1.
        break;
    }
    freeaddrinfo(list);
    return rc;
}

uint32_t system_tick() { return static_cast<uint32_t>(monotonic_ms()); }

std::atomic<HostResolverFn> resolver{system_resolve};
std::atomic<TickFn> clock_fn{system_tick};

std::mutex cache_lock;
HostCacheEntry cache[HOST_CACHE_SIZE];

bool is_dotted_ipv4(const std::string& text) {
    in_addr a;
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

// Answers already cached stay in use until they expire or dns_cache_clear runs, so a new resolver
// is not asked for those names at once.
void host_set_resolver(HostResolverFn fn) { resolver = fn ? fn : system_resolve; }
void host_set_clock(TickFn fn) { clock_fn = fn ? fn : system_tick; }
uint32_t host_tick() { return clock_fn.load()(); }

int dns_cache_lookup(const std::string& name, std::string* address) {
    uint32_t now = host_tick();
    std::lock_guard<std::mutex> guard(cache_lock);
    for (auto& e : cache) {
        if (!e.valid || strcasecmp(e.name.c_str(), name.c_str()) != 0) continue;
        // Unsigned subtraction survives the wrap of the tick count: entered at 0xFFFFFF00 and
        // looked up at 0x00000100 gives an age of 0x200, or 512 ms.
        if (static_cast<uint32_t>(now - e.entered) < HOST_CACHE_LIFETIME_MS) {
            *address = e.address;
            return 0;
        }
        // Gives the slot up, so the insert that follows a fresh resolution can take it.
        e.valid = 0;
        return 1;
    }
    return 1;
}

void dns_cache_insert(const std::string& name, const std::string& address) {
    uint32_t now = host_tick();
    std::lock_guard<std::mutex> guard(cache_lock);
    HostCacheEntry* slot = nullptr;
    for (auto& e : cache) {
        if (!e.valid) {
            slot = &e;
            break;
        }
    }
    if (!slot) {
        // With every slot taken, the oldest entry gives way: ages 10, 500 and 200 evict the one of
        // 500. Testing !slot first guarantees a choice even when all ages are 0.
        uint32_t oldest = 0;
        for (auto& e : cache) {
            uint32_t age = now - e.entered;
            if (!slot || age > oldest) {
                slot = &e;
                oldest = age;
            }
        }
    }
    slot->name = name.substr(0, 64);
    slot->address = address.substr(0, 64);
    slot->entered = now;
    slot->valid = 1;
}

void dns_cache_clear() {
    std::lock_guard<std::mutex> guard(cache_lock);
    for (auto& e : cache) e = HostCacheEntry();
}

std::string host_name_part(const std::string& host) {
    size_t at = host.rfind('@');
    if (at == std::string::npos || at == 0) return host;
    return host.substr(at + 1);
}

int sock_resolve(AsyncSocket* socket) {
    const std::string& host = socket->host;
    if (host.empty()) {
        socket->address_text.clear();
        return 0;
    }
    if (is_dotted_ipv4(host)) {
        socket->address_text = host;
        return 0;
    }
    std::string name = host_name_part(host);
    // A longer text is no host name; cutting it would connect (and log in) somewhere else.
    if (name.empty() || name.size() > HOST_NAME_MAX_LENGTH) return 1;
    if (is_dotted_ipv4(name)) {
        socket->address_text = name;
        return 0;
    }
    std::string address;
    if (dns_cache_lookup(name, &address) == 0) {
        socket->address_text = address;
        return 0;
    }
    // Runs without cache_lock, so a slow lookup does not hold up other threads' cache hits.
    // Failures are not cached; the next call asks again.
    if (resolver.load()(name, &address) != 0 || address.empty()) return 1;
    socket->address_text = address;
    dns_cache_insert(name, address);
    return 0;
}

static bool fill_address(AsyncSocket* socket, bool any_when_empty) {
    socket->address = sockaddr_in{};
    socket->address.sin_family = AF_INET;
    socket->address.sin_port = htons(static_cast<uint16_t>(socket->port & 0xffff));
    // Only sock_bind accepts an empty text; for sock_connect it fails the parse below and becomes
    // 103.
    if (socket->address_text.empty() && any_when_empty) {
        socket->address.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, socket->address_text.c_str(), &socket->address.sin_addr) == 1;
}

int sock_connect(AsyncSocket* socket) {
    if (!fill_address(socket, false)) return 103;
    std::lock_guard<std::mutex> guard(socket->flag_lock);
    if (socket->fd < 0) return 103;
    int rc = connect(socket->fd, reinterpret_cast<sockaddr*>(&socket->address), sizeof socket->address);
    // An interrupted connect goes on in the background like one in progress, so calling it again
    // would be wrong. An immediate success is also marked as connecting, and all three outcomes
    // take the same path.
    if (rc == 0 || errno == EINPROGRESS || errno == EINTR) {
        socket->connecting = true;
        // Starts the peer's time limit from this moment rather than from earlier progress.
        socket->last_progress_ms = monotonic_ms();
        return 0;
    }
    switch (errno) {
        case ECONNREFUSED: return 101;
        case ETIMEDOUT: return 102;
        default: return 103;
    }
}

int sock_bind(AsyncSocket* socket) {
    if (!fill_address(socket, true)) return 105;
    std::lock_guard<std::mutex> guard(socket->flag_lock);
    if (socket->fd < 0) return 106;
    if (bind(socket->fd, reinterpret_cast<sockaddr*>(&socket->address), sizeof socket->address) == 0) return 0;
    switch (errno) {
        case EADDRINUSE: return 104;
        case EADDRNOTAVAIL: return 105;
        default: return 106;
    }
}

int sock_listen(AsyncSocket* socket, int backlog) {
    std::lock_guard<std::mutex> guard(socket->flag_lock);
    if (socket->fd < 0) return 1;
    return listen(socket->fd, backlog) == 0 ? 0 : 1;
}

// Either output may be null. After a bind to port 0 this is how the port chosen by the system is
// learned.
int sock_local_address(AsyncSocket* socket, std::string* address, int* port) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    {
        std::lock_guard<std::mutex> guard(socket->flag_lock);
        if (socket->fd < 0 || getsockname(socket->fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 1;
    }
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return 1;
    if (address) *address = text;
    if (port) *port = ntohs(a.sin_port);
    return 0;
}

std::string sock_local_address_text(AsyncSocket* socket) {
    std::string text;
    if (sock_local_address(socket, &text, nullptr) != 0) return std::string();
    return text;
}

// 0 stands for failure, and is also what an unbound socket reports.
int sock_local_port(AsyncSocket* socket) {
    int port = 0;
    if (sock_local_address(socket, nullptr, &port) != 0) return 0;
    return port;
}

std::string sock_peer_address_text(AsyncSocket* socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    {
        std::lock_guard<std::mutex> guard(socket->flag_lock);
        // Fails while a connect is still pending, so the text is empty until the connection is
        // established.
        if (socket->fd < 0 || getpeername(socket->fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::string();
    }
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return std::string();
    return text;
}

}  // namespace engine
