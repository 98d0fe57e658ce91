// SshKey: public RSA, DSA and ECDSA keys (plain and certified) decoded from SSH public-key
// blobs, and the verification of SSH signatures made with them. The calls take the connection
// first: its compat state decides the signature forms and its error record takes the messages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/base/ssh_buffer.h"
#include "ssh/base/ssh_openssl.h"

namespace ssh {

struct SshConnection;

inline constexpr int SKEY_RSA1 = 0;
inline constexpr int SKEY_RSA = 1;
inline constexpr int SKEY_DSA = 2;
inline constexpr int SKEY_ECDSA = 3;
inline constexpr int SKEY_RSA_CERT = 4;
inline constexpr int SKEY_DSA_CERT = 5;
inline constexpr int SKEY_ECDSA_CERT = 6;
inline constexpr int SKEY_RSA_CERT_V00 = 7;
inline constexpr int SKEY_DSA_CERT_V00 = 8;
inline constexpr int SKEY_UNSPEC = 9;

// RSA host keys shorter than this are refused (768-bit moduli have been factored).
inline constexpr int SKEY_RSA_MIN_BITS = 1024;
inline constexpr uint32_t SKEY_CERT_MAX_PRINCIPALS = 256;

struct SshKeyCert;

struct SshKey {
    int type = SKEY_UNSPEC;
    int curve = -1;  // OpenSSL curve identifier for ECDSA keys
    PkeyPtr pkey;    // the public key, once a blob supplied it
    std::unique_ptr<SshKeyCert> cert;
};
using SshKeyPtr = std::unique_ptr<SshKey>;

struct SshKeyCert {
    SshBuffer blob;          // the whole public-key blob the certificate came in
    uint32_t cert_type = 0;  // 1 user, 2 host
    uint64_t serial = 0;
    std::string key_id;
    std::vector<std::string> principals;
    uint64_t valid_after = 0;
    uint64_t valid_before = 0;
    SshBuffer critical;
    SshBuffer extensions;
    SshKeyPtr signature_key;
};

SshKeyPtr skey_new(int type);
std::unique_ptr<SshKeyCert> skey_cert_new();
const char* skey_ssh_name(int curve, int type);
const char* skey_ssh_name_plain(const SshKey& key);
int skey_type_from_name(std::string_view name);
int skey_plain_type(int type);
int skey_curve_from_key_name(std::string_view name);
int skey_curve_name_to_nid(std::string_view curve_name);
bool skey_is_cert(const SshKey* key);
bool skey_is_cert_type(int type);

// A key decoded from a public-key blob, or null. Bytes behind the key fields are ignored.
SshKeyPtr skey_from_blob(SshConnection& c, const uint8_t* blob, std::size_t len);
// Reads the certificate part (b positioned behind the key fields) and checks its signature:
// 0, or -1.
[[nodiscard]] int skey_cert_parse(SshConnection& c, SshBuffer& b, SshKey& key, const uint8_t* blob, std::size_t len);
[[nodiscard]] int skey_ec_validate_public(const EC_GROUP* group, const EC_POINT* point);

// 1 good signature, 0 bad signature, -1 error (messages in the connection's error record).
[[nodiscard]] int key_verify(SshConnection& c, const SshKey& key, const uint8_t* sig, std::size_t sig_len,
                             const uint8_t* data, std::size_t data_len);
[[nodiscard]] int sig_rsa_verify(SshConnection& c, const SshKey& key, const uint8_t* sig, std::size_t sig_len,
                                 const uint8_t* data, std::size_t data_len);
[[nodiscard]] int sig_dss_verify(SshConnection& c, const SshKey& key, const uint8_t* sig, std::size_t sig_len,
                                 const uint8_t* data, std::size_t data_len);
[[nodiscard]] int sig_ecdsa_verify(SshConnection& c, const SshKey& key, const uint8_t* sig, std::size_t sig_len,
                                   const uint8_t* data, std::size_t data_len);
// 1 when the RSA signature value carries exactly this digest (PKCS #1 v1.5 DigestInfo), else 0.
[[nodiscard]] int sig_rsa_verify_digestinfo(EVP_PKEY* pkey, int digest_nid, const uint8_t* digest,
                                            std::size_t digest_len, const uint8_t* sig, std::size_t sig_len);

}  // namespace ssh
