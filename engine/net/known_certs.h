// What the client has seen of each TLS server, in the file "known_certs" of the data folder, one line per server:
//   host:port SHA-256-fingerprint   a certificate that no trusted authority vouches for, accepted on first use,
//                                   or written by the user to trust one that is not issued for the host's name
//   host:port ca-verified           the server showed a certificate that a trusted authority verified: from then
//                                   on it must always show one (a self-signed stand-in is refused)
// '#' starts a comment. The file is changed under an exclusive lock on "known_certs.lock" beside it (other
// processes record at the same time) and replaced through a temporary file, so a crash leaves the old or the new
// file. A file that cannot be read, locked or written never lets a new certificate in.
#pragma once
#include <string>

namespace engine {

enum KnownCertResult {
    KNOWN_CERT_MATCH,        // recorded before with this fingerprint
    KNOWN_CERT_NEW,          // first use: recorded now
    KNOWN_CERT_UNAVAILABLE,  // not recorded before, and the file cannot be read, locked or written (*message says why)
    KNOWN_CERT_CHANGED,      // recorded before with another fingerprint (that one in *message)
    KNOWN_CERT_NEEDS_CA,     // the server showed an authority-verified certificate before
    KNOWN_CERT_NOT_RECORDED, // not recorded, and the caller asked only to look (*message is the file's path)
};

// For a certificate that no trusted authority verified: looks `peer` ("host:port") up and, when `record_new`,
// records the fingerprint when the peer is new. Safe to call from several threads and processes.
KnownCertResult known_certs_check(const std::string& peer, const std::string& fingerprint, std::string* message,
                                  bool record_new = true);

// For a certificate that a trusted authority verified: records that `peer` needs one from now on (a fingerprint
// recorded before gives way). 0, also when it was recorded before; 1 with *message when it cannot be recorded.
[[nodiscard]] int known_certs_record_verified(const std::string& peer, std::string* message);

}  // namespace engine
