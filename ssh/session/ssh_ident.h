// The identification exchange (RFC 4253 section 4.2): the server's lines before its
// identification line, the line itself, and the versions that decide how the session goes on.
#pragma once
#include <string>
#include <string_view>

namespace ssh {

struct SshSession;

// What a server's identification line says.
struct SshIdent {
    int major = 0;
    int minor = 0;
    std::string software;  // sets the compat flags
    std::string comment;
    bool by_pattern = false;  // false: only the fallback parse succeeded
};

// Parses "SSH-major.minor-software[ comment]" (case-insensitive "SSH-"): the expression first,
// then a fallback that needs only "SSH-", a "." and a "-" after it. False when neither parses.
bool ssh_ident_parse(std::string_view line, SshIdent& out);

// The identification state: reads the server's lines from the received bytes, skips (and logs)
// the lines before its identification, parses it and starts the key exchange. A step result of
// the session machine (ssh_session_steps.h).
int ssh_ident_step(SshSession& s);

// Decides on a parsed identification and starts the key exchange: 0, or SSH_FATAL.
int ssh_client_identify(SshSession& s, const std::string& line);

}  // namespace ssh
