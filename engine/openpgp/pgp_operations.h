// OpenPGP file operations of the engine: encrypt (optionally signing the source or the result),
// decrypt, and import and export keys, against keyring files that the caller names.
//
// Each runs to its end on the calling thread and returns 0 or a small code; every failure is also
// told as log lines through the callback (category 103, warnings 102). Outputs are written beside
// their target and renamed into place when complete, so a failure leaves no partial or empty output;
// an output that is the input itself is refused. Intermediate files (the signed source before it is
// encrypted, the encrypted file before it is signed) are private temporary files that are always
// removed. Keyrings that do not exist are created empty (mode 0600); keyrings are changed under a
// lock and merged by fingerprint; a secret key is kept as protected as it came (one without a
// passphrase serves unattended decryption), and only a protected one is ever exported.
#pragma once
#include <string>

#include "base/engine_log.h"

namespace engine {

// pgp_encrypt_file results.
constexpr int PGP_ENC_NO_INPUT = 1;          // "File to be encrypted does not exist: %s"
constexpr int PGP_ENC_NO_USER = 2;           // "No userid was specified: %s"
constexpr int PGP_ENC_PUBLIC_KEYRING = 3;    // "Could not open public keyring: %s"
constexpr int PGP_ENC_USER_NOT_FOUND = 4;    // "Userid '%s' was not found in public keyring" (or names several keys)
constexpr int PGP_ENC_SIGN_KEYRING = 5;      // "Could not open sign keyring: %s"
constexpr int PGP_ENC_SIGNER_NOT_FOUND = 6;  // "Sign Userid '%s' was not found in sign keyring"
constexpr int PGP_ENC_SIGN_KEY_LOCKED = 7;   // "Sign secret key could not be decrypted"
constexpr int PGP_ENC_FAILED = 8;            // the encryption itself failed (no usable key, ...)
constexpr int PGP_ENC_SIGN_FAILED = 9;       // a signature could not be made
constexpr int PGP_ENC_SAME_FILE = 10;        // the output is the input file
constexpr int PGP_ENC_WRITE_FAILED = 11;     // the output could not be written (a full disk, ...)
constexpr int PGP_ENC_SRC_KEYRING = 15;      // "Could not open src sign keyring: %s"
constexpr int PGP_ENC_SRC_NOT_FOUND = 16;    // "Src sign Userid '%s' was not found in sign keyring"
constexpr int PGP_ENC_SRC_KEY_LOCKED = 17;   // "Src sign secret key could not be decrypted"

// pgp_decrypt_file results.
constexpr int PGP_DEC_NO_INPUT = 1;         // "File to be decrypted does not exist: %s"
constexpr int PGP_DEC_PRIVATE_KEYRING = 3;  // "Could not open private keyring: %s"
constexpr int PGP_DEC_FAILED = 4;           // a wrong passphrase, no key for it, damaged, not encrypted, ...
constexpr int PGP_DEC_SAME_FILE = 5;        // the output is the input file
constexpr int PGP_DEC_WRITE_FAILED = 6;     // the output could not be written

// pgp_import_key results.
constexpr int PGP_IMP_NO_KEY_FILE = 1;   // "Keyfile to be imported does not exist: %s"
constexpr int PGP_IMP_UNREADABLE = 2;    // "Could not read key to be imported (from input keyfile): %s"
constexpr int PGP_IMP_NOT_LISTED = 3;    // "Could not list contents of keyring: %s"
constexpr int PGP_IMP_WRITE_FAILED = 4;  // the keyring could not be written (or holds something else)

// pgp_export_key results.
constexpr int PGP_EXP_NO_KEYRING = 1;    // "... keyring file %s does not exist"
constexpr int PGP_EXP_UNREADABLE = 2;    // "Could not open ... keyring at %s"
constexpr int PGP_EXP_NOT_FOUND = 3;     // "Could not find key corresponding to user %s in keyring"
constexpr int PGP_EXP_WRITE_FAILED = 4;  // the output could not be written (or is the keyring itself)
constexpr int PGP_EXP_UNPROTECTED = 5;   // the secret key is not protected by a passphrase

struct PgpEncryptRequest {
    std::string user_id;  // the recipient
    std::string public_keyring, private_keyring;
    std::string input;
    std::string output;  // empty: the input's name with ".asc" (armoured) or ".pgp"
    int armour = 0;
    int sign = 0;         // sign the encrypted file (output: the input's name with ".signed.asc" or ".signed.pgp")
    int sign_source = 0;  // sign the input before it is encrypted
    int cleartext = 0;    // with sign_source: a cleartext signature instead of a signed message
    std::string sign_user_id, passphrase;
    std::string sign_keyring;  // empty: the private keyring
    std::string temp_folder;   // for the private intermediate files; empty: $TMPDIR, else /tmp
    int stop_fd = -1;          // the host's stop (StopRequest::fd): once readable, the operation fails
};
int pgp_encrypt_file(const PgpEncryptRequest& request, LogCallback cb, void* user);

struct PgpDecryptRequest {
    std::string public_keyring, private_keyring;
    std::string input;
    std::string output;  // empty: the input's name without ".pgp", ".gpg" or ".asc", else with ".decrypted"
    std::string passphrase;
    int stop_fd = -1;  // as for encryption
};
int pgp_decrypt_file(const PgpDecryptRequest& request, LogCallback cb, void* user);
// The output name of a decryption without one: from our input name, never from the message.
std::string pgp_decrypted_name(const std::string& input);

// Adds the keys of a key file (armoured or binary) to the public keyring, or, with private_key, its
// secret keys to the private keyring; the target keyring is listed afterwards (information lines).
int pgp_import_key(const std::string& key_file, const std::string& public_keyring, const std::string& private_keyring,
                   int private_key, LogCallback cb, void* user);
// Writes the key of a user (public, or with private_key the secret key as it is protected) from the
// public or private keyring to the output file, armoured or binary.
int pgp_export_key(const std::string& private_keyring, const std::string& public_keyring, const std::string& user_id,
                   const std::string& output, int private_key, int armour, LogCallback cb, void* user);

}  // namespace engine
