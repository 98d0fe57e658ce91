// The client's own key for public-key authentication: a PEM private key file (RSA, DSA, or ECDSA
// on P-256, P-384, P-521, encrypted or not), its public-key blob and the SSH signatures it makes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ssh/base/ssh_buffer.h"
#include "ssh/base/ssh_openssl.h"
#include "ssh/base/ssh_util.h"

namespace ssh {

struct SshPrivateKey {
    PkeyPtr pkey;
    int type = 0;    // SKEY_RSA, SKEY_DSA or SKEY_ECDSA
    int curve = -1;  // for ECDSA
};

// Largest key file read.
inline constexpr std::size_t SSH_KEY_FILE_MAX = 1024 * 1024;

// Reads a PEM private key: 0, or -1 with the reason in *error (a missing file, a key in OpenSSH's
// own format, a wrong or missing passphrase, a key type or curve that is not supported, a key
// that fails its check).
[[nodiscard]] int pkey_load_pem(SshPrivateKey& key, const std::string& path, const SshSecret& passphrase,
                                std::string* error);
// The public-key blob of the key (as a server's authorized keys hold it): 0 or -1.
[[nodiscard]] int pkey_public_blob(const SshPrivateKey& key, SshBuffer& out);
// The plain SSH key name: "ssh-rsa", "ssh-dss" or "ecdsa-sha2-nistp256/384/521".
const char* pkey_ssh_name(const SshPrivateKey& key);
// Signs data and writes the signature blob (without an outer length) into out. `algorithm` is
// "rsa-sha2-512", "rsa-sha2-256" or "ssh-rsa" for RSA keys (the last over MD5 under
// SSH_COMPAT_RSA_MD5), otherwise the key's name; DSA signatures are the bare 40 bytes under
// SSH_COMPAT_DSA_BARE_SIG. 0 or -1.
[[nodiscard]] int pkey_sign(const SshPrivateKey& key, std::string_view algorithm, uint32_t compat_flags,
                            const uint8_t* data, std::size_t len, SshBuffer& out);

}  // namespace ssh
