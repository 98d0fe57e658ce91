// The HTTP proxy of an SFTP connection: the CONNECT request and the reading of the proxy's answer.
//
// The request names the SSH server and, when a proxy user or password is set, carries them as
// Basic authorization. Nothing from a script reaches the request unchecked: a host, user or
// password holding a control character (CR and LF included), a host holding a blank or '@' and a
// user holding ':' (which Basic cannot carry) are refused before anything is sent. The request is
// never logged: it carries the proxy password.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// Most bytes of a proxy answer up to its empty line.
inline constexpr std::size_t SFTP_PROXY_ANSWER_MAX = 16384;

// "" when the texts can be sent, else why not (a whole sentence naming what is wrong).
std::string sftp_proxy_refusal(const std::string& host, const std::string& user, const std::string& password);
// "CONNECT host:port HTTP/1.0", "Host: host:port", the authorization line when a user or a
// password is set, and the empty line. An IPv6 address is put in brackets.
std::string sftp_proxy_request(const std::string& host, int port, const std::string& user, const std::string& password);

enum class ProxyAnswer {
    incomplete,  // keep receiving
    accepted,    // "200" after the first blank of the status line, and the empty line seen
    rejected,    // another status, or a status line without a blank
    too_long,    // SFTP_PROXY_ANSWER_MAX bytes without the empty line
};
// Reads an answer from its start. *end receives the offset after the empty line (accepted); the
// status line (without its line end) is put into *status_line once it is complete.
ProxyAnswer sftp_proxy_parse(std::string_view data, std::size_t* end, std::string* status_line);

}  // namespace engine
