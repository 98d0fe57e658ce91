// The console runner's own OpenPGP tools: key generation, key listing, signing and signature checks, against
// keyring files that the caller names. Progress and listings go to the standard output, problems to the
// standard error. Keyrings that do not exist are created empty (mode 0600) first.
#pragma once
#include <string>

namespace console {

constexpr int KEYTYPE_RSA = 1;
constexpr int KEYTYPE_DSA_ELGAMAL = 2;

// A key pair for the user id, its secret key protected by the passphrase, added to the keyrings. 0, or 1
// generation failed, 2 public key not written, 3 private key not written.
int con_pgp_keygen(int key_type, int key_size, const std::string& private_keyring, const std::string& public_keyring,
                   const std::string& user, const std::string& passphrase);
// Lists both keyrings, or only `override_keyring` when it is not empty. 0, or 1 when a keyring is unreadable.
int con_pgp_list_keys(const std::string& override_keyring, const std::string& public_keyring,
                      const std::string& private_keyring);
// Signs `file` into `output` (empty: the file's name with ".signed", or ".signed.asc" when armoured or clear).
// 0, or 1 file missing, 2 no user name, 3 keyring unreadable, 4 user not found, 5 secret key not decrypted,
// 6 the signed file could not be made.
int con_pgp_sign(const std::string& user, const std::string& private_keyring, const std::string& public_keyring,
                 const std::string& file, const std::string& output, const std::string& passphrase, bool armour,
                 bool clear);
// Checks the signatures of `file` against the public keyring; with `extract` the signed content is written to
// `output`, or, when none is named, to the file's name less ".gpg", ".pgp" or ".asc" (else with ".decrypted"),
// which must not exist yet. Content is kept only when the signatures hold. 0 verified, 1 file missing, 2
// keyring unreadable, 3 verification failed, 4 the content could not be written (or its file exists).
int con_pgp_verify(const std::string& public_keyring, const std::string& private_keyring, const std::string& file,
                   bool extract, const std::string& output);

// The name the signed content of `file` is extracted to when no output is named.
std::string con_pgp_extract_name(const std::string& file);

}  // namespace console
