// A self-signed TLS certificate for a test server, made at test time.
#pragma once
#include <string>

namespace peers {

struct TlsCert {
    std::string cert_file;  // PEM certificate, CN and subjectAltName 127.0.0.1
    std::string key_file;   // PEM private key (RSA 2048), mode 0600
    std::string error;      // empty when both files were made
    bool ok() const { return error.empty(); }
};

// Writes cert.pem and key.pem into `folder` with `openssl`.
TlsCert make_self_signed_cert(const std::string& folder);

}  // namespace peers
