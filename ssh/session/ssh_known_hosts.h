// Server host keys checked against a known_hosts file in OpenSSH's format: "[marker] hosts
// keytype base64 [comment]" per line, hosts as comma-separated patterns ("*", "?", "!" to
// negate, "[host]:port" for ports other than 22) or one hashed name "|1|salt|hmac"
// (HMAC-SHA1 of the name keyed with the salt, both base64). A host whose name no line matches
// is recorded on first use; a host that is known with other keys only is refused as changed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ssh {

enum class KnownHostResult {
    known,       // a line of this host holds the key
    added,       // the host was unknown; the key is recorded now
    unrecorded,  // the host was unknown and the key could not be recorded (message says why)
    changed,     // the host is known with other keys only (message names them)
    revoked,     // an @revoked line holds the key
    unreadable,  // the file exists but cannot be read: nothing can be checked
};

struct KnownHostCheck {
    KnownHostResult result = KnownHostResult::unreadable;
    std::string message;  // what to tell the user for every result but `known`
};

// The name a host has in the file: lower-cased, "[host]:port" when the port is not 22.
std::string kh_host_name(std::string_view host, int port);
// "SHA256:" and the unpadded base64 of the SHA-256 of the key blob, as ssh-keygen -l prints it.
std::string kh_fingerprint(const uint8_t* blob, std::size_t len);
// The key's kind as ssh-keygen -l prints it: "RSA", "DSA", "ECDSA" (or the blob's type name).
std::string kh_key_kind(const uint8_t* blob, std::size_t len);
// True when the hosts field of a line names `name` (plain patterns or one hashed name).
bool kh_hosts_match(std::string_view hosts_field, std::string_view name);

// Looks the key up in `file` and records it when the host is new. Safe from several threads and
// processes at once (the file is locked while it is re-read and appended to).
KnownHostCheck kh_check_and_record(const std::string& file, std::string_view host, int port, const uint8_t* blob,
                                   std::size_t len);

}  // namespace ssh
