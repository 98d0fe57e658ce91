// SshCompatState: what the session knows about the peer's protocol quirks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ssh {

// Compatibility flags that change what the client does (the others are carried, never tested).
inline constexpr uint32_t SSH_COMPAT_DSA_BARE_SIG = 0x1;         // DSA signature blob is the bare 40 bytes
inline constexpr uint32_t SSH_COMPAT_PK_SERVICE_USERAUTH = 0x2;  // public-key auth signs "ssh-userauth"
inline constexpr uint32_t SSH_COMPAT_HMAC_KEY16 = 0x4;           // every HMAC key is 16 bytes
inline constexpr uint32_t SSH_COMPAT_PK_SID_NO_LEN = 0x10;       // session id signed without its length
inline constexpr uint32_t SSH_COMPAT_PK_OLD_REQUEST = 0x20;      // no method and algorithm names before the flag
inline constexpr uint32_t SSH_COMPAT_NO_AES = 0x1000;            // "aes" names removed from the cipher lists
inline constexpr uint32_t SSH_COMPAT_RSA_MD5 = 0x2000;           // "ssh-rsa" signatures over MD5
inline constexpr uint32_t SSH_COMPAT_GEX_OLD_REQUEST = 0x4000;   // group exchange sends the old request
inline constexpr uint32_t SSH_COMPAT_SEQ_WRAP = 0x8000;          // receive packet counter may wrap
inline constexpr uint32_t SSH_COMPAT_KDF_NO_SECRET = 0x40000;    // shared secret left out of key derivation
inline constexpr uint32_t SSH_COMPAT_NO_GUESS_SKIP = 0x800000;   // a wrong guess is not followed by a packet

// RSA signature forms.
inline constexpr int SSH_RSA_SHA1 = 0;    // "ssh-rsa"
inline constexpr int SSH_RSA_SHA256 = 1;  // "rsa-sha2-256"
inline constexpr int SSH_RSA_SHA512 = 2;  // "rsa-sha2-512"

struct SshCompatState {
    bool ssh2 = false;
    uint32_t flags = 0;
    bool skip_next_kex_packet = false;
    bool negotiation_failed = false;
    int rsa_variant = SSH_RSA_SHA1;
};

// A row of SSH_COMPAT_TABLE: comma-separated wildcard patterns over the software version of the
// server's identification line, and the flags they give.
struct SshCompatRow {
    const char* patterns;
    uint32_t flags;
};
// The table, matched in order (the first matching row wins), ended by a row whose patterns are null.
extern const SshCompatRow SSH_COMPAT_TABLE[];

// Sets compat.flags from the first matching row (case kept); 0 when none matches.
void ssh_compat_from_version(SshCompatState& compat, std::string_view version);
// The cipher list without names that begin with "aes" when SSH_COMPAT_NO_AES is set, else unchanged.
std::string ssh_compat_filter_ciphers(const SshCompatState& compat, std::string_view list);

}  // namespace ssh
