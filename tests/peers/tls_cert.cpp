/*
 * Makes an RSA key and then a certificate signed with it by running openssl twice; the second run
 * reads the key file that the first one wrote.
 */
#include "peers/tls_cert.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace peers {

TlsCert make_self_signed_cert(const std::string& folder, const std::string& host) {
    TlsCert c{folder + "/cert.pem", folder + "/key.pem", ""};
    int status = 0;
    testsupport::run_output(
        "openssl", {"genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", c.key_file},
        &status);
    if (status != 0) {
        c.error = "openssl genpkey failed";
        return c;
    }
    chmod(c.key_file.c_str(), 0600);
    in_addr address;
    const bool is_ipv4 = inet_pton(AF_INET, host.c_str(), &address) == 1;
    testsupport::run_output("openssl",
                            {"req", "-x509", "-key", c.key_file, "-out", c.cert_file, "-days", "2", "-subj",
                             "/CN=" + host, "-addext",
                             "subjectAltName=" + std::string(is_ipv4 ? "IP:" : "DNS:") + host},
                            &status);
    if (status != 0 || !testsupport::file_exists(c.cert_file)) c.error = "openssl req failed";
    return c;
}

}  // namespace peers
