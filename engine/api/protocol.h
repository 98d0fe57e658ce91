// The protocols of the transfer client and the questions a connect may ask its host. Part of the
// engine's public face (engine/api/): what the programs and the script interpreter name when they
// choose a protocol.
#pragma once
#include <functional>
#include <string>

namespace engine {

// The transfer client's protocols (the values are the protocol ids that the script commands and the
// stored settings use).
enum Protocol : int {
    PROTO_FTP = 100,
    PROTO_SFTP = 101,
    PROTO_FTPS_EXPLICIT = 102,             // "AUTH TLS", protected data connections
    PROTO_FTPS_EXPLICIT_CLEAR_DATA = 103,  // "AUTH TLS", clear data connections ("PROT C")
    PROTO_FTPS_IMPLICIT = 104,             // TLS from the first byte
};

// Kinds of InteractionCallback calls.
constexpr int INTERACT_GREETING = 1;  // text: the greeting reply; flag 1 when it is an error
constexpr int INTERACT_USER = 2;      // text: the user name, which the callback may rewrite
constexpr int INTERACT_PASSWORD = 3;  // text: the password, which the callback may rewrite

// Called on a socket worker thread during a connect (only the interactive shell sets one).
using InteractionCallback = std::function<void(int kind, std::string& text, int flag)>;

}  // namespace engine
