// Encrypting (with optional signatures) and decrypting files.
#include <sys/stat.h>

#include "engine/openpgp/pgp_armour.h"
#include "engine/openpgp/pgp_files.h"
#include "engine/openpgp/pgp_operations.h"
#include "platform/openpgp/pgp_kit.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace engine {

using pgpfiles::PrivateTemp;
using pgpfiles::say;

namespace {

// The texts and codes of one signer: the source signer or the signer of the encrypted file.
struct SignerTexts {
    // The keyring, not-found and ambiguous texts are formats that take one string; locked_text is
    // printed as it is and takes none.
    int keyring_code, not_found_code, locked_code;
    const char *keyring_text, *not_found_text, *ambiguous_text, *locked_text;
};
constexpr SignerTexts SOURCE_SIGNER{PGP_ENC_SRC_KEYRING,
                                    PGP_ENC_SRC_NOT_FOUND,
                                    PGP_ENC_SRC_KEY_LOCKED,
                                    "Could not open src sign keyring: %s",
                                    "Src sign Userid '%s' was not found in sign keyring",
                                    "Src sign Userid '%s' names more than one key in sign keyring: give the key id "
                                    "or fingerprint of the one to use",
                                    "Src sign secret key could not be decrypted"};
constexpr SignerTexts RESULT_SIGNER{PGP_ENC_SIGN_KEYRING,
                                    PGP_ENC_SIGNER_NOT_FOUND,
                                    PGP_ENC_SIGN_KEY_LOCKED,
                                    "Could not open sign keyring: %s",
                                    "Sign Userid '%s' was not found in sign keyring",
                                    "Sign Userid '%s' names more than one key in sign keyring: give the key id or "
                                    "fingerprint of the one to use",
                                    "Sign secret key could not be decrypted"};

// Adds the kit's reason as a second log line after the general message, or nothing when there is
// no reason.
void detail(LogCallback cb, void* user, const std::string& reason) {
    if (!reason.empty()) say(cb, user, LOG_ERROR, "ERROR: %s", reason.c_str());
}

// Reads the signer's keyring, finds the signer and unlocks the secret key: 0 or the signer's code.
int load_signer(const PgpEncryptRequest& rq, const SignerTexts& t, PgpKeySet& keys, std::string& fingerprint,
                LogCallback cb, void* user) {
    // Both signer roles use this same keyring, user id and passphrase; without a signing keyring
    // the private one serves.
    const std::string& keyring = rq.sign_keyring.empty() ? rq.private_keyring : rq.sign_keyring;
    std::string reason;
    if (pgpkit_read_keys(keyring, PGPKIT_ARMOUR_DETECT, keys, &reason) != PGPKIT_OK) {
        say(cb, user, LOG_ERROR, t.keyring_text, keyring.c_str());
        detail(cb, user, reason);
        return t.keyring_code;
    }
    const int found = pgpkit_find_key(keys, rq.sign_user_id, fingerprint);
    if (found != PGPKIT_OK) {
        pgpfiles::say_no_key(cb, user, found, t.not_found_text, t.ambiguous_text, rq.sign_user_id);
        return t.not_found_code;
    }
    // The key found may be a public one only, which cannot sign. This shares the code of a key
    // that does not unlock, and the second log line tells the two apart.
    if (!pgpkit_has_secret(keys, fingerprint)) {
        say(cb, user, LOG_ERROR, "%s", t.locked_text);
        detail(cb, user, "the keyring holds no secret key for " + rq.sign_user_id);
        return t.locked_code;
    }
    // The key is unlocked inside keys, so the caller must pass this same set to pgpkit_sign, which
    // is given no passphrase.
    if (pgpkit_unlock(keys, fingerprint, rq.passphrase, &reason) != PGPKIT_OK) {
        say(cb, user, LOG_ERROR, "%s", t.locked_text);
        detail(cb, user, reason);
        return t.locked_code;
    }
    return 0;
}

std::string base_name(const std::string& path) {
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A kit failure of writing an output, or of the operation itself.
int kit_failure(int rc, int failed_code, const char* what, const std::string& path, const std::string& reason,
                LogCallback cb, void* user) {
    // A failed write has its own code whichever operation was running, so the caller can tell an
    // output problem from a failed encryption or signature.
    if (rc == PGPKIT_WRITE_FAILED) {
        say(cb, user, LOG_ERROR, "ERROR: Could not write %s: %s", path.c_str(), reason.c_str());
        return PGP_ENC_WRITE_FAILED;
    }
    say(cb, user, LOG_ERROR, "ERROR: %s failed for %s: %s", what, path.c_str(), reason.c_str());
    return failed_code;
}

}  // namespace

// Runs up to three stages: an optional signature over the source, the encryption, and an optional
// signature over the encrypted result. Input, recipient, target and signers are checked first, in
// an order that decides which code is returned when several are wrong. Intermediate results live
// in private temporary files, and the target is committed only after the last stage succeeded.
// Returns 0 or a PGP_ENC_ code.
int pgp_encrypt_file(const PgpEncryptRequest& rq, LogCallback cb, void* user) {
    std::string refused;
    // Opened once and held to the end: the kit reads this descriptor, and the file time is taken
    // from it too.
    UniqueFd in(regular_file_open_input(rq.input, &refused));
    if (in.get() < 0) {
        say(cb, user, LOG_ERROR, "File to be encrypted does not exist: %s%s", rq.input.c_str(),
            pgpfiles::because(refused).c_str());
        return PGP_ENC_NO_INPUT;
    }
    if (rq.user_id.empty()) {
        say(cb, user, LOG_ERROR, "No userid was specified: %s", rq.input.c_str());
        return PGP_ENC_NO_USER;
    }
    // The results are not looked at; the read that follows decides whether the public keyring is
    // usable.
    pgpkit_keyring_create(rq.public_keyring);
    pgpkit_keyring_create(rq.private_keyring);
    PgpKeySet recipients;
    std::string reason, recipient;
    if (pgpkit_read_keys(rq.public_keyring, PGPKIT_ARMOUR_DETECT, recipients, &reason) != PGPKIT_OK) {
        say(cb, user, LOG_ERROR, "Could not open public keyring: %s", rq.public_keyring.c_str());
        detail(cb, user, reason);
        return PGP_ENC_PUBLIC_KEYRING;
    }
    const int found = pgpkit_find_key(recipients, rq.user_id, recipient);
    // A missing and an ambiguous user id return the same code; only the logged text differs.
    if (found != PGPKIT_OK) {
        pgpfiles::say_no_key(cb, user, found, "Userid '%s' was not found in public keyring",
                             "Userid '%s' names more than one key in public keyring: give the key id or fingerprint "
                             "of the one to use",
                             rq.user_id);
        return PGP_ENC_USER_NOT_FOUND;
    }
    const std::string encrypted = rq.output.empty() ? rq.input + (rq.armour ? ".asc" : ".pgp") : rq.output;
    // With no output given, "a.txt" with armour becomes "a.txt.asc", or "a.txt.signed.asc" when
    // the result is signed. A given output name is used unchanged in both cases.
    const std::string target = !rq.sign            ? encrypted
                               : rq.output.empty() ? rq.input + (rq.armour ? ".signed.asc" : ".signed.pgp")
                                                   : rq.output;
    // Must come before the output is opened, or the commit could replace the input with its own
    // encrypted form.
    if (pgpfiles::same_file(rq.input, target)) {
        say(cb, user, LOG_ERROR, "ERROR: The output file is the file to be encrypted: %s", target.c_str());
        return PGP_ENC_SAME_FILE;
    }
    // Every signer is checked before any work is done.
    PgpKeySet source_keys, sign_keys;
    // Each role has a key set of its own, so a request for both signatures reads and unlocks the
    // keyring twice.
    std::string source_signer, signer;
    if (rq.sign_source)
        if (int rc = load_signer(rq, SOURCE_SIGNER, source_keys, source_signer, cb, user)) return rc;
    if (rq.sign)
        if (int rc = load_signer(rq, RESULT_SIGNER, sign_keys, signer, cb, user)) return rc;

    // What the encryption reads: the input itself, or the signed copy once there is one.
    int source = in.get();
    PrivateTemp signed_source, unsigned_result;
    if (rq.sign_source) {
        if (signed_source.open(rq.temp_folder, &reason) != 0) {
            say(cb, user, LOG_ERROR, "ERROR: %s", reason.c_str());
            return PGP_ENC_WRITE_FAILED;
        }
        // The cleartext choice applies to this signature only; the one over the encrypted result
        // passes false.
        int rc = pgpkit_sign(source_keys, source_signer, source, signed_source.fd(), rq.armour, rq.cleartext, &reason,
                             rq.stop_fd);
        if (rc != PGPKIT_OK) return kit_failure(rc, PGP_ENC_SIGN_FAILED, "Signing", rq.input, reason, cb, user);
        // The descriptor just written is read next, so it has to go back to the start.
        signed_source.rewind();
        source = signed_source.fd();
    }
    // Declared outside the branches because both ways end in the same commit. Without a result
    // signature the encryption writes straight into it; with one, it is opened only after the
    // encryption succeeded.
    ReplacementFile output;
    int encrypted_fd = -1;
    if (rq.sign) {
        if (unsigned_result.open(rq.temp_folder, &reason) != 0) {
            say(cb, user, LOG_ERROR, "ERROR: %s", reason.c_str());
            return PGP_ENC_WRITE_FAILED;
        }
        encrypted_fd = unsigned_result.fd();
    } else {
        if (output.open_path(encrypted, 0666, &reason) != 0) {
            say(cb, user, LOG_ERROR, "ERROR: %s", reason.c_str());
            return PGP_ENC_WRITE_FAILED;
        }
        encrypted_fd = output.fd();
    }
    struct stat st {};
    // Taken from the input and not from source, which may be the temporary signed copy with a time
    // of its own.
    fstat(in.get(), &st);
    PgpEncryptOptions options;
    options.armour = rq.armour != 0;
    // Only the last part of the path is handed on, so the sender's folders do not go into the
    // options.
    options.file_name = base_name(rq.input);
    options.file_time = st.st_mtim.tv_sec;
    int rc = pgpkit_encrypt(recipients, recipient, source, encrypted_fd, options, &reason, rq.stop_fd);
    if (rc != PGPKIT_OK) return kit_failure(rc, PGP_ENC_FAILED, "Encryption", rq.input, reason, cb, user);
    if (rq.sign) {
        // As with the signed source, the encrypted data is read back through the descriptor that
        // wrote it.
        unsigned_result.rewind();
        if (output.open_path(target, 0666, &reason) != 0) {
            say(cb, user, LOG_ERROR, "ERROR: %s", reason.c_str());
            return PGP_ENC_WRITE_FAILED;
        }
        rc = pgpkit_sign(sign_keys, signer, unsigned_result.fd(), output.fd(), rq.armour, false, &reason, rq.stop_fd);
        if (rc != PGPKIT_OK) return kit_failure(rc, PGP_ENC_SIGN_FAILED, "Signing", target, reason, cb, user);
    }
    // Every failure above returns before this point, so an incomplete result is never committed.
    if (output.commit(false, &reason) != 0) {
        say(cb, user, LOG_ERROR, "ERROR: %s", reason.c_str());
        return PGP_ENC_WRITE_FAILED;
    }
    return 0;
}

// Takes off one known extension, compared with case: "a.txt.pgp" gives "a.txt", and
// "a.txt.signed.asc" gives "a.txt.signed". A name that is nothing but the extension, such as
// "dir/.pgp", would leave no file name, so it becomes "dir/.pgp.decrypted" instead.
std::string pgp_decrypted_name(const std::string& input) {
    for (const char* ext : {".pgp", ".gpg", ".asc"}) {
        const size_t n = 4;
        if (input.size() > n && input.compare(input.size() - n, n, ext) == 0 && input[input.size() - n - 1] != '/')
            return input.substr(0, input.size() - n);
    }
    return input + ".decrypted";
}

// Reads the private keyring and settles the target before it opens the output, so a bad keyring or
// a target equal to the input fails without an output being started. The kit then decrypts from
// the open input straight into the replacement file, which is committed only on success. Returns 0
// or a PGP_DEC_ code.
int pgp_decrypt_file(const PgpDecryptRequest& rq, LogCallback cb, void* user) {
    std::string refused;
    UniqueFd in(regular_file_open_input(rq.input, &refused));
    if (in.get() < 0) {
        say(cb, user, LOG_ERROR, "File to be decrypted does not exist: %s%s", rq.input.c_str(),
            pgpfiles::because(refused).c_str());
        return PGP_DEC_NO_INPUT;
    }
    // The sniff opens the file by its path for itself, so the read position of in stays at the
    // start for the decryption.
    const int armour = pgp_armour_sniff(rq.input) ? PGPKIT_ARMOUR_DETECT : PGPKIT_BINARY_ONLY;
    pgpkit_keyring_create(rq.public_keyring);
    pgpkit_keyring_create(rq.private_keyring);
    PgpKeySet secret;
    std::string reason;
    if (pgpkit_read_keys(rq.private_keyring, PGPKIT_ARMOUR_DETECT, secret, &reason) != PGPKIT_OK) {
        say(cb, user, LOG_ERROR, "Could not open private keyring: %s", rq.private_keyring.c_str());
        detail(cb, user, reason);
        return PGP_DEC_PRIVATE_KEYRING;
    }
    const std::string target = rq.output.empty() ? pgp_decrypted_name(rq.input) : rq.output;
    // The name may come from the caller, so it is compared with the input before anything is
    // opened for writing.
    if (pgpfiles::same_file(rq.input, target)) {
        say(cb, user, LOG_ERROR, "ERROR: The output file is the file to be decrypted: %s", target.c_str());
        return PGP_DEC_SAME_FILE;
    }
    ReplacementFile output;
    if (output.open_path(target, 0666, &reason) != 0) {
        say(cb, user, LOG_ERROR, "ERROR: %s", reason.c_str());
        return PGP_DEC_WRITE_FAILED;
    }
    // The literal data of a message declares no size to hold it to: it is written while the disk takes it, and
    // what was written of it goes when it fails.
    const int rc = pgpkit_decrypt(secret, rq.passphrase, in.get(), output.fd(), armour, &reason, rq.stop_fd);
    // Kept apart from the other failures so that a full disk is not reported as a message that
    // cannot be decrypted.
    if (rc == PGPKIT_WRITE_FAILED) {
        say(cb, user, LOG_ERROR, "ERROR: Could not write %s: %s; the partial file was removed", target.c_str(),
            reason.c_str());
        return PGP_DEC_WRITE_FAILED;
    }
    if (rc != PGPKIT_OK) {
        say(cb, user, LOG_ERROR, "ERROR: Could not decrypt %s: %s", rq.input.c_str(), reason.c_str());
        return PGP_DEC_FAILED;
    }
    // Reached only when the kit reported success, so plaintext from a message that failed part way
    // is not committed under the target name.
    if (output.commit(false, &reason) != 0) {
        say(cb, user, LOG_ERROR, "ERROR: %s", reason.c_str());
        return PGP_DEC_WRITE_FAILED;
    }
    return 0;
}

}  // namespace engine
