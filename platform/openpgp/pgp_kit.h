// The OpenPGP kit: the few OpenPGP operations the engine and the console runner use, over librnp.
//
// Keys live in key sets: a keyring or key file that was read, or a key pair just generated. Keyring
// files hold transferable public keys (the public keyring) or transferable secret keys (the private
// keyring), binary and concatenated, the format GnuPG exports and imports. Keyrings are changed only
// through pgpkit_keyring_add: under a lock, merged by fingerprint, written beside the old file and
// renamed over it, mode 0600. Secret keys are never written without their passphrase protection.
//
// Data goes in and out through open file descriptors, so the callers decide where it lives (a
// private temporary file, a file renamed into place when complete). Every operation reports its
// failure: a code and a reason, never a success with an empty or partial output.
//
// Each key set has its own library context and no global state is used: calls on different key sets
// may run on different threads at the same time; one key set serves one thread at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

// Results (0 success).
enum PgpKitResult : int {
    PGPKIT_OK = 0,
    PGPKIT_MISSING = 1,         // a file does not exist
    PGPKIT_UNREADABLE = 2,      // unreadable, or not OpenPGP keys or data
    PGPKIT_NOT_FOUND = 3,       // no key for the user id
    PGPKIT_AMBIGUOUS = 4,       // the user id names more than one key
    PGPKIT_BAD_PASSPHRASE = 5,  // the passphrase does not unlock the secret key
    PGPKIT_FAILED = 6,          // the operation failed (reason given)
    PGPKIT_WRITE_FAILED = 7,    // the output could not be written (a full disk, ...)
    PGPKIT_UNPROTECTED = 8,     // a secret key without passphrase protection is not exported
};

// How an input is read: armoured or binary as the data says; or binary only (ASCII-armoured data
// is then refused).
constexpr int PGPKIT_ARMOUR_DETECT = 1;
constexpr int PGPKIT_BINARY_ONLY = 0;

// Key pair kinds for pgpkit_generate.
constexpr int PGPKIT_KEY_RSA = 1;
constexpr int PGPKIT_KEY_DSA_ELGAMAL = 2;
constexpr unsigned PGPKIT_DEFAULT_KEY_BITS = 3072;

class PgpKeySet {
public:
    PgpKeySet();
    ~PgpKeySet();
    PgpKeySet(PgpKeySet&&) noexcept;
    PgpKeySet& operator=(PgpKeySet&&) noexcept;
    PgpKeySet(const PgpKeySet&) = delete;
    PgpKeySet& operator=(const PgpKeySet&) = delete;

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Reads the keys of a keyring or key file into `keys` (emptied first). An empty file is an empty
// keyring. PGPKIT_MISSING, PGPKIT_UNREADABLE (reason in *error) or PGPKIT_OK.
int pgpkit_read_keys(const std::string& path, int armour, PgpKeySet& keys, std::string* error = nullptr);
// Number of primary keys in the set.
int pgpkit_key_count(const PgpKeySet& keys);

// Finds the one primary key that a user id names: a key with exactly that user id; else a key with a
// user id whose e-mail address (between '<' and '>') is the text, without regard to case; else the
// key whose key id or fingerprint the text is in hexadecimal (with or without "0x"). Revoked user
// ids do not count. PGPKIT_OK with its fingerprint, PGPKIT_NOT_FOUND or PGPKIT_AMBIGUOUS.
int pgpkit_find_key(const PgpKeySet& keys, const std::string& user_id, std::string& fingerprint);
// True when the set holds the secret part of the key.
bool pgpkit_has_secret(const PgpKeySet& keys, const std::string& fingerprint);
// Unlocks the secret key for signing: PGPKIT_OK, PGPKIT_BAD_PASSPHRASE or PGPKIT_FAILED.
int pgpkit_unlock(const PgpKeySet& keys, const std::string& fingerprint, const std::string& passphrase,
                  std::string* error = nullptr);

// Writes the transferable public key (with its subkeys), or the transferable secret key exactly as
// it is protected in the set, to out_fd. PGPKIT_OK, PGPKIT_UNPROTECTED (a secret key without
// protection is never written), PGPKIT_WRITE_FAILED or PGPKIT_FAILED.
int pgpkit_export_key(const PgpKeySet& keys, const std::string& fingerprint, bool secret, bool armour, int out_fd,
                      std::string* error = nullptr);

// Creates an empty keyring file (mode 0600) when none exists: PGPKIT_OK or PGPKIT_WRITE_FAILED. A keyring of the
// data folder (data_folder.h) gets the folder made when it is not there yet; pgpkit_keyring_add does the same.
int pgpkit_keyring_create(const std::string& keyring, std::string* error = nullptr);
// Adds the keys of the set to a keyring file: its public keys (secret = false) or its secret keys
// (secret = true), each exactly as it is protected: a passphrase-protected key stays protected, and
// a key without a passphrase (for unattended decryption) is kept as it is, guarded by the keyring's
// mode. Keys already in the keyring are merged by fingerprint. The keyring is locked while it is
// read and written, written to a temporary file and renamed over the old one, mode 0600.
// PGPKIT_OK, PGPKIT_UNREADABLE (the keyring holds something else), PGPKIT_WRITE_FAILED.
int pgpkit_keyring_add(const std::string& keyring, const PgpKeySet& keys, bool secret, std::string* error = nullptr);

// Generates a key pair (RSA, or DSA with an Elgamal encryption subkey) of `bits` for the user id,
// its secret keys protected with the passphrase (which must not be empty). The pair does not expire.
// PGPKIT_OK with the pair in `keys`, or PGPKIT_FAILED (DSA keys are limited to 1024 to 3072 bits).
int pgpkit_generate(int kind, unsigned bits, const std::string& user_id, const std::string& passphrase, PgpKeySet& keys,
                    std::string& fingerprint, std::string* error = nullptr);
// A listing of the set's primary keys with their user ids and subkeys, one item a line; "sec"
// and "ssb" for keys whose secret part the set holds.
std::string pgpkit_list_keys(const PgpKeySet& keys);

struct PgpEncryptOptions {
    bool armour = false;
    std::string file_name;  // stored in the message's literal data
    int64_t file_time = 0;  // seconds since 1970, stored with it
};
// Encrypts in_fd into out_fd for the key (AES-256 with integrity protection, ZLIB compression).
// PGPKIT_OK, PGPKIT_FAILED (no usable encryption key: expired, revoked, ...) or PGPKIT_WRITE_FAILED.
// Encrypt, sign and decrypt take a stop descriptor (-1: none): once it is readable, the next read of
// the input fails, and the operation with it (PGPKIT_UNREADABLE, "Operation canceled").
int pgpkit_encrypt(const PgpKeySet& keys, const std::string& fingerprint, int in_fd, int out_fd,
                   const PgpEncryptOptions& options, std::string* error = nullptr, int stop_fd = -1);
// Signs in_fd into out_fd with the unlocked secret key (SHA-256): a signed message (armoured or
// binary), or a cleartext-signed text. PGPKIT_OK, PGPKIT_FAILED or PGPKIT_WRITE_FAILED.
int pgpkit_sign(const PgpKeySet& keys, const std::string& fingerprint, int in_fd, int out_fd, bool armour,
                bool cleartext, std::string* error = nullptr, int stop_fd = -1);
// Decrypts in_fd into out_fd with the secret keys of the set and the passphrase. Data that is not
// encrypted, or encrypted without integrity protection, is refused; signatures inside are not
// checked. PGPKIT_OK, PGPKIT_BAD_PASSPHRASE, PGPKIT_UNREADABLE, PGPKIT_FAILED (no secret key for
// it, damaged data, ...) or PGPKIT_WRITE_FAILED.
int pgpkit_decrypt(const PgpKeySet& keys, const std::string& passphrase, int in_fd, int out_fd, int armour,
                   std::string* error = nullptr, int stop_fd = -1);

struct PgpVerifyResult {
    int valid = 0, invalid = 0, unknown = 0;  // signatures: good, bad, of a key not in the set
    std::string signer;                       // user id of the first good signature's key
};
// Checks the signatures of a signed message or cleartext-signed text against the set's keys,
// writing the signed content to out_fd (-1: discarded). PGPKIT_OK when the data was read (see the
// counts), PGPKIT_UNREADABLE or PGPKIT_WRITE_FAILED.
int pgpkit_verify(const PgpKeySet& keys, int in_fd, int out_fd, int armour, PgpVerifyResult& result,
                  std::string* error = nullptr);
