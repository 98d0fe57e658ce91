// A self-signed TLS certificate for a test server, made at test time.
#pragma once
#include <string>

namespace peers {

struct TlsCert {
    std::string cert_file;  // PEM certificate, CN and subjectAltName the host it was made for
    std::string key_file;   // PEM private key (RSA 2048), mode 0600
    std::string error;      // empty when both files were made
    bool ok() const { return error.empty(); }
};

// Writes cert.pem and key.pem into `folder` with `openssl`, issued for `host` (an IPv4 address or a DNS name).
TlsCert make_self_signed_cert(const std::string& folder, const std::string& host = "127.0.0.1");

}  // namespace peers
