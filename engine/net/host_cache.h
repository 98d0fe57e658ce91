// Host names turned into dotted IPv4 addresses, with a small process-wide cache of recent answers, and the
// connection set-up of sockets: connect, bind and address queries.
#pragma once
#include <cstdint>
#include <string>

namespace engine {

struct AsyncSocket;

constexpr int HOST_CACHE_SIZE = 8;
constexpr uint32_t HOST_CACHE_LIFETIME_MS = 300000;
constexpr size_t HOST_NAME_MAX_LENGTH = 253;

struct HostCacheEntry {
    std::string name;      // at most 64 characters
    std::string address;   // dotted address text
    uint32_t entered = 0;  // tick count in milliseconds
    int valid = 0;
};

// Name resolution: 0 with the dotted address of the name's first IPv4 address in *address, or 1.
using HostResolverFn = int (*)(const std::string& name, std::string* address);
// Millisecond tick count (wraps around).
using TickFn = uint32_t (*)();

// Replaces the system resolver or the clock (tests); nullptr restores the default.
void host_set_resolver(HostResolverFn resolver);
void host_set_clock(TickFn clock);
uint32_t host_tick();

int dns_cache_lookup(const std::string& name, std::string* address);
void dns_cache_insert(const std::string& name, const std::string& address);
void dns_cache_clear();

// The name part of a host text: after the last '@' that is not its first character.
std::string host_name_part(const std::string& host);

// 0 when the socket's address text is set (empty host: empty address), 1 when the name cannot be resolved.
int sock_resolve(AsyncSocket* socket);
// 0 connected or pending (the CONNECT event follows), 101 refused, 102 timed out, 103 any other failure.
int sock_connect(AsyncSocket* socket);
// 0 bound, 104 address in use, 105 address not available, 106 any other failure. An empty address text binds
// to any local address.
int sock_bind(AsyncSocket* socket);
// Listens on a bound socket: 0, or 1 on failure.
int sock_listen(AsyncSocket* socket, int backlog);
int sock_local_address(AsyncSocket* socket, std::string* address, int* port);
std::string sock_local_address_text(AsyncSocket* socket);
int sock_local_port(AsyncSocket* socket);
std::string sock_peer_address_text(AsyncSocket* socket);

}  // namespace engine
