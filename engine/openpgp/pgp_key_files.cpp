// Importing keys into a keyring and exporting them from one.
#include "engine/openpgp/pgp_armour.h"
#include "engine/openpgp/pgp_files.h"
#include "engine/openpgp/pgp_operations.h"
#include "platform/openpgp/pgp_kit.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace engine {

using pgpfiles::say;

namespace {

// Logs the underlying reason as a second line after the operation's own message, and nothing when
// there is none.
void detail(LogCallback cb, void* user, const std::string& reason) {
    if (!reason.empty()) say(cb, user, LOG_ERROR, "ERROR: %s", reason.c_str());
}

}  // namespace

// Checks the key file first, so that a wrong path leaves no new keyrings behind. Both keyrings are
// then created if needed, the keys are read and added to one of them, and that keyring is read
// back for the listing.
int pgp_import_key(const std::string& key_file, const std::string& public_keyring, const std::string& private_keyring,
                   int private_key, LogCallback cb, void* user) {
    {
        std::string refused;
        // Opened only to learn whether the file can be read and why not; the descriptor closes
        // with this block, and the key file is read again by its path below.
        UniqueFd probe(regular_file_open_input(key_file, &refused));
        if (probe.get() < 0) {
            say(cb, user, LOG_ERROR, "Keyfile to be imported does not exist: %s%s", key_file.c_str(),
                pgpfiles::because(refused).c_str());
            return PGP_IMP_NO_KEY_FILE;
        }
    }
    pgpkit_keyring_create(public_keyring);
    pgpkit_keyring_create(private_keyring);
    const int armour = pgp_armour_check(key_file) ? PGPKIT_ARMOUR_DETECT : PGPKIT_BINARY_ONLY;
    PgpKeySet keys;
    std::string reason;
    // A file that parses but holds no key fails too; `reason` can then be empty, so a text of our
    // own takes its place.
    if (pgpkit_read_keys(key_file, armour, keys, &reason) != PGPKIT_OK || pgpkit_key_count(keys) == 0) {
        say(cb, user, LOG_ERROR, "Could not read key to be imported (from input keyfile): %s", key_file.c_str());
        detail(cb, user, reason.empty() ? "the file holds no key" : reason);
        return PGP_IMP_UNREADABLE;
    }
    const std::string& keyring = private_key ? private_keyring : public_keyring;
    const int rc = pgpkit_keyring_add(keyring, keys, private_key != 0, &reason);
    if (rc != PGPKIT_OK) {
        say(cb, user, LOG_ERROR, "ERROR: Could not add the keys of %s to the keyring %s", key_file.c_str(),
            keyring.c_str());
        detail(cb, user, reason);
        return PGP_IMP_WRITE_FAILED;
    }
    PgpKeySet listed;
    // The keys are already stored at this point: PGP_IMP_NOT_LISTED means that the listing failed,
    // not that the import was undone.
    if (pgpkit_read_keys(keyring, PGPKIT_ARMOUR_DETECT, listed, &reason) != PGPKIT_OK) {
        say(cb, user, LOG_ERROR, "Could not list contents of keyring: %s", keyring.c_str());
        detail(cb, user, reason);
        return PGP_IMP_NOT_LISTED;
    }
    const std::string listing = pgpkit_list_keys(listed);
    for (size_t start = 0; start < listing.size();) {
        // Logs one line at a time without blank ones: "a\n\nb" gives "a" (0 to 1), skips the empty
        // piece at 2, then gives "b" (3 to 4), and start = 5 ends the loop.
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        if (end > start) say(cb, user, LOG_INFO, "%s", listing.substr(start, end - start).c_str());
        start = end + 1;
    }
    return 0;
}

// Finds exactly one key for the user id, then writes it to a replacement file that takes the
// output's place only at commit. The returns before the commit leave an existing output as it was.
int pgp_export_key(const std::string& private_keyring, const std::string& public_keyring, const std::string& user_id,
                   const std::string& output, int private_key, int armour, LogCallback cb, void* user) {
    const std::string& keyring = private_key ? private_keyring : public_keyring;
    const char* kind = private_key ? "Private" : "Public";
    PgpKeySet keys;
    std::string reason, fingerprint;
    const int read = pgpkit_read_keys(keyring, PGPKIT_ARMOUR_DETECT, keys, &reason);
    if (read == PGPKIT_MISSING) {
        say(cb, user, LOG_ERROR, "%s keyring file %s does not exist", kind, keyring.c_str());
        return PGP_EXP_NO_KEYRING;
    }
    if (read != PGPKIT_OK) {
        say(cb, user, LOG_ERROR, "Could not open %s keyring at %s", private_key ? "private" : "public",
            keyring.c_str());
        detail(cb, user, reason);
        return PGP_EXP_UNREADABLE;
    }
    const int found = pgpkit_find_key(keys, user_id, fingerprint);
    if (found != PGPKIT_OK) {
        pgpfiles::say_no_key(cb, user, found, "Could not find key corresponding to user %s in keyring",
                             "User %s names more than one key in keyring: give the key id or fingerprint of the one "
                             "to use",
                             user_id);
        return PGP_EXP_NOT_FOUND;
    }
    // A public export is always the public key, even when the keyring holds the secret one.
    const bool secret = private_key && pgpkit_has_secret(keys, fingerprint);
    // Not a failure: the public key is written and the result can still be 0, so this warning is
    // the caller's only sign that no secret key was exported.
    if (private_key && !secret)
        say(cb, user, LOG_WARNING, "Warning: Could not retrieve private key. Exporting public key for user %s",
            user_id.c_str());
    // Has to come before the replacement is opened, since committing it would put a single
    // exported key in place of the whole keyring.
    if (pgpfiles::same_file(output, keyring)) {
        say(cb, user, LOG_ERROR, "ERROR: The output file is the keyring itself: %s", output.c_str());
        return PGP_EXP_WRITE_FAILED;
    }
    ReplacementFile file;
    // Secret key material is readable by its owner only; a public key gets the ordinary file mode.
    if (file.open_path(output, secret ? 0600 : 0666, &reason) != 0) {
        say(cb, user, LOG_ERROR, "ERROR: %s", reason.c_str());
        return PGP_EXP_WRITE_FAILED;
    }
    const int rc = pgpkit_export_key(keys, fingerprint, secret, armour != 0, file.fd(), &reason);
    if (rc == PGPKIT_UNPROTECTED) {
        say(cb, user, LOG_ERROR,
            "ERROR: The secret key of user %s is not protected by a passphrase; it is not exported", user_id.c_str());
        return PGP_EXP_UNPROTECTED;
    }
    // The commit runs only after a successful export, and whichever of the two fails leaves its
    // text in `reason`.
    if (rc != PGPKIT_OK || file.commit(false, &reason) != 0) {
        say(cb, user, LOG_ERROR, "ERROR: Could not write %s: %s", output.c_str(), reason.c_str());
        return PGP_EXP_WRITE_FAILED;
    }
    return 0;
}

}  // namespace engine
