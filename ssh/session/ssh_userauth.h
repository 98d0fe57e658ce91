// User authentication (RFC 4252, RFC 4256): the public key of a PEM key file when one is given,
// else the password, falling back to keyboard-interactive answered with the password when the
// server asks exactly one hidden prompt. The server's EXT_INFO (RFC 8308) is read here too.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ssh {

struct SshSession;

inline constexpr uint8_t SSH_MSG_SERVICE_ACCEPT = 6;
inline constexpr uint8_t SSH_MSG_EXT_INFO = 7;
inline constexpr uint8_t SSH_MSG_USERAUTH_REQUEST = 50;
inline constexpr uint8_t SSH_MSG_USERAUTH_FAILURE = 51;
inline constexpr uint8_t SSH_MSG_USERAUTH_SUCCESS = 52;
inline constexpr uint8_t SSH_MSG_USERAUTH_BANNER = 53;
inline constexpr uint8_t SSH_MSG_USERAUTH_INFO_REQUEST = 60;
inline constexpr uint8_t SSH_MSG_USERAUTH_INFO_RESPONSE = 61;

// Messages that carry a password are padded to a multiple of this many bytes.
inline constexpr uint8_t SSH_PASSWORD_PADDING = 64;

// State SSH_ST_SERVICE (after SERVICE_REQUEST) and SSH_ST_USERAUTH: step results of the machine.
int ssh_userauth_service_step(SshSession& s);
int ssh_userauth_step(SshSession& s);

// Reads the key file, signs and sends the public-key USERAUTH_REQUEST: 0, or 1 with the reason
// in *reason (file, format, passphrase, key type, key check, signing).
int ssh_userauth_publickey(SshSession& s, std::string* reason);
// The signature algorithm for an RSA user key: what the server's EXT_INFO accepts (rsa-sha2-512,
// then rsa-sha2-256), else what its host-key list shows it knows, else "ssh-rsa".
std::string ssh_userauth_rsa_algorithm(const SshSession& s);
// Reads an EXT_INFO body (the incoming packet): the "server-sig-algs" value is kept.
void ssh_ext_info_read(SshSession& s);

// A keyboard-interactive request's prompts and what the client does with them.
struct SshKbdPrompt {
    std::string text;
    bool echo = false;
};
enum class KbdAnswer {
    none,      // no prompt: answer with zero responses
    password,  // one hidden prompt, the first of the exchange: answer with the password
    refuse,    // anything else: fail instead of handing the password to it
};
KbdAnswer ssh_kbdint_decide(const std::vector<SshKbdPrompt>& prompts, bool answered_before);

}  // namespace ssh
