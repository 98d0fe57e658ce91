/*
 * Builds the CONNECT request for a tunnel through an HTTP proxy and reads the proxy's answer,
 * working on text alone with no socket calls. The refusal check must run first, because the
 * request builder inserts host, user and password unchanged. The parser keeps no state between
 * calls, so each call needs the whole answer received so far, not just the newest bytes.
 */
#include "engine/sftp/sftp_http_proxy.h"

#include <algorithm>

#include "base/base64.h"

namespace engine {

namespace {

bool has_control(const std::string& text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up pass; as negative signed values they would count
    // as below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string host_port(const std::string& host, int port) {
    // Only an IPv6 address can hold a colon here: "::1" with port 22 becomes "[::1]:22", which
    // keeps the port distinct.
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The next line of `data` from `pos` without its line end; false when it has no LF yet.
bool next_line(std::string_view data, std::size_t* pos, std::string_view* line) {
    const std::size_t lf = data.find('\n', *pos);
    if (lf == std::string_view::npos) return false;
    std::size_t len = lf - *pos;
    if (len > 0 && data[*pos + len - 1] == '\r') --len;
    *line = data.substr(*pos, len);
    *pos = lf + 1;
    return true;
}

}  // namespace

std::string sftp_proxy_refusal(const std::string& host, const std::string& user, const std::string& password) {
    if (host.empty()) return "The SSH server's host name is empty";
    if (has_control(host) || host.find_first_of(" @") != std::string::npos)
        return "The SSH server's host name holds a blank, '@' or a control character and cannot be sent to the proxy";
    if (has_control(user) || user.find(':') != std::string::npos)
        return "The proxy user name holds ':' or a control character and cannot be sent to the proxy";
    if (has_control(password)) return "The proxy password holds a control character and cannot be sent to the proxy";
    return "";
}

std::string sftp_proxy_request(const std::string& host, int port, const std::string& user,
                               const std::string& password) {
    const std::string target = host_port(host, port);
    std::string request = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n";
    if (!user.empty() || !password.empty()) {
        std::string credentials = user + ":" + password;
        request += "Proxy-Authorization: Basic " + b64_encode(credentials) + "\r\n";
        // Clears only the joined plain text; the returned request still carries the password,
        // merely Base64-encoded.
        std::fill(credentials.begin(), credentials.end(), '\0');
    }
    request += "\r\n";
    return request;
}

ProxyAnswer sftp_proxy_parse(std::string_view data, std::size_t* end, std::string* status_line) {
    std::size_t pos = 0;
    std::string_view line;
    const bool whole = next_line(data, &pos, &line);
    if (!whole || line.size() < 3)
        return data.size() >= SFTP_PROXY_ANSWER_MAX ? ProxyAnswer::too_long : ProxyAnswer::incomplete;
    if (status_line) status_line->assign(line);
    const std::size_t blank = line.find(' ');
    // In "HTTP/1.0 407 Denied" the blank is at 8, so "407" is compared and the answer is rejected
    // without waiting for its headers.
    if (blank == std::string_view::npos || line.substr(blank + 1, 3) != "200") return ProxyAnswer::rejected;
    while (next_line(data, &pos, &line)) {
        // Bytes from *end on already belong to the tunnelled connection and must be kept.
        if (line.empty()) {
            *end = pos;
            return ProxyAnswer::accepted;
        }
        if (pos >= SFTP_PROXY_ANSWER_MAX) return ProxyAnswer::too_long;
    }
    return data.size() >= SFTP_PROXY_ANSWER_MAX ? ProxyAnswer::too_long : ProxyAnswer::incomplete;
}

}  // namespace engine
