/*
 * Takes a new connection from the server's first bytes to the start of the key exchange.
 * ssh_ident_step takes whole lines out of the input buffer, logs those before the identification
 * and passes the first one starting with "SSH-" to ssh_client_identify. That parses it, sets the
 * compat flags, checks the protocol version, builds the key exchange and moves the state on. If
 * the input holds no full line yet, the step leaves it untouched and waits to be called again.
 */
#include "ssh/session/ssh_ident.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/regex_util.h"
#include "ssh/session/ssh_session.h"
#include "ssh/session/ssh_session_steps.h"
#include "ssh/transport/ssh_compat.h"

namespace ssh {

namespace {

constexpr std::size_t GROUP_MAX = 390;

// Stops at the first character that is not a digit and gives 0 for empty text. The limit is tested
// after each digit, so v cannot overflow: "99999999999" yields INT_MAX.
int to_int(std::string_view digits) {
    long long v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}

// A group longer than GROUP_MAX becomes empty; it is not shortened.
std::string group_text(const engine::RegexMatcher& m, int g) {
    std::string_view v = m.group(g);
    return v.size() > GROUP_MAX ? std::string() : std::string(v);
}

bool starts_ssh(std::string_view line) { return line.size() >= 4 && strncasecmp(line.data(), "SSH-", 4) == 0; }

}  // namespace

bool ssh_ident_parse(std::string_view line, SshIdent& out) {
    out = SshIdent();
    engine::RegexMatcher m;
    // "SSH-2.0-demo_1.4 extra note" gives major 2, minor 0, software "demo_1.4" and comment "extra
    // note".
    if (engine::rx_compile("SSH-([0-9]+)[.]([0-9]+)-([^ $]+)[ ]?([^$]+)?", "i", nullptr, m) == 0 &&
        engine::rx_match(m, line)) {
        out.major = to_int(m.group(1));
        out.minor = to_int(m.group(2));
        out.software = group_text(m, 3);
        out.comment = group_text(m, 4);
        out.by_pattern = true;
        return true;
    }
    // Fallback: "SSH-", a number, ".", a number, "-".
    if (!starts_ssh(line)) return false;
    // Reached, for example, by "SSH-2.0-", which has no software name. The rest is "2.0-", with
    // the dot at 1 and the dash at 3, giving 2 and 0; software and by_pattern stay unset.
    std::string_view rest = line.substr(4);
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return false;
    std::size_t dash = rest.find('-', dot + 1);
    if (dash == std::string_view::npos) return false;
    out.major = to_int(rest.substr(0, dot));
    out.minor = to_int(rest.substr(dot + 1, dash - dot - 1));
    return true;
}

int ssh_client_identify(SshSession& s, const std::string& line) {
    SshIdent id;
    if (!ssh_ident_parse(line, id))
        return ssh_session_fail(
            s, SshErrc::ident_format,
            "Format of identification string from server is incorrect (" +
                ssh_printable(reinterpret_cast<const uint8_t*>(line.data()), line.size(), SSH_IDENT_LINE_MAX) + ")");
    // The fallback parse leaves no software name to derive flags from.
    if (id.by_pattern) ssh_compat_from_version(s.conn.compat, id.software);
    if (!id.comment.empty())
        ssh_session_log(s, LOG_INFO,
                        ssh_printable(reinterpret_cast<const uint8_t*>(id.comment.data()), id.comment.size(), 390));
    // Version 1.99 is how a server says it speaks both protocol 1 and 2. So 2.0 and 1.99 go on,
    // 1.5 is too old, and 3.0 is a format error.
    bool ssh2 = id.major == 2 || (id.major == 1 && id.minor == 99);
    if (!ssh2 && id.major == 1)
        return ssh_session_fail(s, SshErrc::version_too_old,
                                "The SSH software version on the remote computer is too old");
    if (!ssh2)
        return ssh_session_fail(s, SshErrc::ident_format, "Format of identification string from server is incorrect");
    s.conn.compat.ssh2 = true;
    s.server_ident = line;
    s.kex = kx_setup_client(s.conn, s.proposal, s.options.compression, s.our_ident, s.server_ident);
    if (!s.kex)
        return ssh_session_fail(s, SshErrc::kex_or_auth,
                                std::string(SSH_KEX_ERROR_TEXT) + " KInit level 1 - " + s.conn.error.message);
    // The callback holds a reference to the session, so the session must stay at the same address
    // for as long as this key exchange can call it.
    s.kex->host_key_check = [&s](SshConnection&, const SshKey& key, const uint8_t* blob, std::size_t len) {
        return ssh_session_check_host_key(s, key, blob, len);
    };
    s.state = SSH_ST_KEXINIT;
    return 0;
}

int ssh_ident_step(SshSession& s) {
    SshBuffer& in = s.conn.packet.input;
    for (;;) {
        const uint8_t* p = wire_ptr(in);
        std::size_t avail = wire_len(in);
        // The length test keeps memchr away from the pointer of an empty buffer.
        const void* lf = avail != 0 ? std::memchr(p, '\n', avail) : nullptr;
        if (lf == nullptr) {
            // Without this limit a server that never sends a newline could make the buffer grow
            // without end.
            if (avail > SSH_PRE_IDENT_LINE_MAX) {
                ssh_session_fail(s, SshErrc::ident_too_long, "Identification string from server is too long");
                return SSH_STEP_MOVED;
            }
            return SSH_STEP_WAIT;
        }
        std::size_t n = static_cast<std::size_t>(static_cast<const uint8_t*>(lf) - p);
        // Copied out before the bytes are consumed, since p points into the buffer.
        std::string line(reinterpret_cast<const char*>(p), n);
        (void)wire_consume(in, n + 1);  // n + 1 bytes are there
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The check above sees only unfinished lines; a long line that arrived together with its
        // newline is caught here.
        if (line.size() > SSH_PRE_IDENT_LINE_MAX) {
            ssh_session_fail(s, SshErrc::ident_too_long, "Identification string from server is too long");
            return SSH_STEP_MOVED;
        }
        if (starts_ssh(line)) {
            if (line.size() > SSH_IDENT_LINE_MAX) {
                ssh_session_fail(s, SshErrc::ident_too_long, "Identification string from server is too long");
                return SSH_STEP_MOVED;
            }
            // The result is not needed: success and failure both change the session, so the step
            // reports that it moved either way.
            ssh_client_identify(s, line);
            return SSH_STEP_MOVED;
        }
        // Counts the newline too, and lives in the session so that the total covers all calls of
        // this step. Many short lines are thereby limited as well as one long line.
        s.pre_ident_bytes += n + 1;
        if (s.pre_ident_bytes > SSH_PRE_IDENT_MAX) {
            ssh_session_fail(s, SshErrc::ident_format,
                             "Format of identification string from server is incorrect (no identification line in "
                             "the first " +
                                 std::to_string(SSH_PRE_IDENT_MAX) + " bytes)");
            return SSH_STEP_MOVED;
        }
        ssh_session_log(s, LOG_INFO,
                        ssh_printable(reinterpret_cast<const uint8_t*>(line.data()), line.size(), line.size()));
    }
}

}  // namespace ssh
