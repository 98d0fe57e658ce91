// Server certificates that no trusted authority vouches for, remembered by their SHA-256 fingerprint in the
// file "known_certs" of the data folder: one line "host:port fingerprint" each, '#' starts a comment.
#pragma once
#include <string>

namespace engine {

enum KnownCertResult {
    KNOWN_CERT_MATCH,       // recorded before with this fingerprint
    KNOWN_CERT_NEW,         // first use: recorded now
    KNOWN_CERT_UNRECORDED,  // first use, but the file could not be written (reason in *message)
    KNOWN_CERT_CHANGED,     // recorded before with another fingerprint (that one in *message)
};

// Looks `peer` ("host:port") up and records it when it is new. Safe to call from several threads.
KnownCertResult known_certs_check(const std::string& peer, const std::string& fingerprint, std::string* message);

}  // namespace engine
