/*
 * Carries out four OpenPGP operations on keyring files, namely generating, listing, signing and
 * verifying, with the cryptography left to the pgpkit calls. Each operation is a chain of steps
 * that stops at the first failure, prints the problem and returns the number of that step, so the
 * order of the checks decides which code a caller sees. Nothing is held in memory between calls;
 * the keyring files carry the keys from one call to the next. Signed or extracted content goes
 * into a ReplacementFile whose commit comes only after the pgpkit call has succeeded.
 */
#include "consolesource/pgp_tools.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/regular_file.h"
#include "platform/openpgp/pgp_kit.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace console {

namespace {

// The text is written with fputs, not as a format, so a '%' in a user id or file name comes out
// unchanged. The flush puts the line out at once.
void out(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The text brings its own line end; a reason, when there is one, follows on an indented line of
// its own in parentheses.
void problem(const std::string& text, const std::string& reason = "") {
    std::fputs(text.c_str(), stderr);
    if (!reason.empty()) std::fprintf(stderr, "  (%s)\n", reason.c_str());
    std::fflush(stderr);
}

// The results of both calls are dropped here. The callers go on to read or extend a keyring and
// report a failure at that step.
void ensure_keyrings(const std::string& public_keyring, const std::string& private_keyring) {
    pgpkit_keyring_create(public_keyring);
    pgpkit_keyring_create(private_keyring);
}

// The comparison is case-sensitive. The length test has to come first: for a text shorter than the
// tail, size() - n would wrap round to a huge position.
bool ends_with(const std::string& text, const char* tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// "BEGIN PGP", in any case, within the first 260 bytes.
bool looks_armoured(int fd) {
    char head[261] = {};
    // pread leaves the descriptor's offset alone, so con_pgp_verify can pass the same descriptor
    // to pgpkit_verify afterwards without rewinding it. An empty or unreadable file counts as not
    // armoured.
    ssize_t n = pread(fd, head, 260, 0);
    if (n <= 0) return false;
    const std::string text(head, static_cast<size_t>(n));
    const std::string mark = "begin pgp";
    // The mark has 9 characters, so with a full 260 bytes the last start tried is 251; a text
    // shorter than the mark gives no round at all.
    for (size_t i = 0; i + mark.size() <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, mark.c_str(), mark.size()) == 0) return true;
    return false;
}

}  // namespace

std::string con_pgp_extract_name(const std::string& file) {
    // All three endings are four characters long, which is what the cut relies on: "a.txt.gpg"
    // becomes "a.txt", while "a.sig" becomes "a.sig.decrypted". A longer or shorter ending added
    // here would need its own length.
    if (ends_with(file, ".gpg") || ends_with(file, ".pgp") || ends_with(file, ".asc"))
        return file.substr(0, file.size() - 4);
    return file + ".decrypted";
}

int con_pgp_keygen(int key_type, int key_size, const std::string& private_keyring, const std::string& public_keyring,
                   const std::string& user, const std::string& passphrase) {
    ensure_keyrings(public_keyring, private_keyring);
    // Any key type other than KEYTYPE_DSA_ELGAMAL generates an RSA key.
    const bool dsa = key_type == KEYTYPE_DSA_ELGAMAL;
    PgpKeySet keys;
    std::string fingerprint, reason;
    // The size is tested first, so zero or a negative number never reaches the cast to unsigned,
    // where it could turn into a huge size. In that case the reason stays empty and only the main
    // message is printed.
    if (key_size <= 0 || pgpkit_generate(dsa ? PGPKIT_KEY_DSA_ELGAMAL : PGPKIT_KEY_RSA, static_cast<unsigned>(key_size),
                                         user, passphrase, keys, fingerprint, &reason) != PGPKIT_OK) {
        problem(std::string("Could not generate ") + (dsa ? "DSA/Elgamal" : "RSA") + " key pair for username " + user +
                    "\n",
                reason);
        return 1;
    }
    // The public keyring is written before the private one, so a return of 3 means that the public
    // key has been added already.
    if (pgpkit_keyring_add(public_keyring, keys, false, &reason) != PGPKIT_OK) {
        problem("Could not write public key to keyring at " + public_keyring + " for username " + user + "\n", reason);
        return 2;
    }
    if (pgpkit_keyring_add(private_keyring, keys, true, &reason) != PGPKIT_OK) {
        problem("Could not write private key to keyring at " + private_keyring + " for user " + user + "\n", reason);
        return 3;
    }
    out("Key " + fingerprint + " generated for " + user + "\n");
    return 0;
}

int con_pgp_list_keys(const std::string& override_keyring, const std::string& public_keyring,
                      const std::string& private_keyring) {
    ensure_keyrings(public_keyring, private_keyring);
    PgpKeySet keys;
    std::string reason;
    // An override keyring replaces both defaults in the listing, although the defaults have been
    // created by then if they were missing.
    if (!override_keyring.empty()) {
        if (pgpkit_read_keys(override_keyring, PGPKIT_ARMOUR_DETECT, keys, &reason) != PGPKIT_OK) {
            problem("Could not open keyring: " + override_keyring + "\n", reason);
            return 1;
        }
        out("Listing keys in keyring: " + override_keyring + "\n" + pgpkit_list_keys(keys));
        return 0;
    }
    if (pgpkit_read_keys(public_keyring, PGPKIT_ARMOUR_DETECT, keys, &reason) != PGPKIT_OK) {
        problem("Could not open public keyring: " + public_keyring + "\n", reason);
        return 1;
    }
    out("Listing keys in public keyring: " + public_keyring + "\n" + pgpkit_list_keys(keys));
    // A failure here returns 1 after the public listing has been printed.
    if (pgpkit_read_keys(private_keyring, PGPKIT_ARMOUR_DETECT, keys, &reason) != PGPKIT_OK) {
        problem("Could not open private keyring: " + private_keyring + "\n", reason);
        return 1;
    }
    out("\nListing keys in private keyring: " + private_keyring + "\n" + pgpkit_list_keys(keys));
    return 0;
}

int con_pgp_sign(const std::string& user, const std::string& private_keyring, const std::string& public_keyring,
                 const std::string& file, const std::string& output, const std::string& passphrase, bool armour,
                 bool clear) {
    std::string refused;
    // The input is opened before anything else is checked, so a missing file gives 1 even when the
    // user is empty too, and no keyring is created for it.
    UniqueFd input(regular_file_open_input(file, &refused));
    if (input.get() < 0) {
        problem("File to be signed does not exist: " + file + "\n", refused);
        return 1;
    }
    if (user.empty()) {
        problem("No userid was specified for signing: " + file + "\n");
        return 2;
    }
    ensure_keyrings(public_keyring, private_keyring);
    PgpKeySet keys;
    std::string reason, fingerprint;
    if (pgpkit_read_keys(private_keyring, PGPKIT_ARMOUR_DETECT, keys, &reason) != PGPKIT_OK) {
        problem("Could not open sign/private keyring: " + private_keyring + "\n", reason);
        return 3;
    }
    // A user whose key is present without its secret part gets the same answer, 4, as a user who
    // is not found.
    if (pgpkit_find_key(keys, user, fingerprint) != PGPKIT_OK || !pgpkit_has_secret(keys, fingerprint)) {
        problem("Sign Userid '" + user + "' was not found in sign/private keyring\n");
        return 4;
    }
    if (pgpkit_unlock(keys, fingerprint, passphrase, &reason) != PGPKIT_OK) {
        problem("Sign secret key could not be decrypted\n", reason);
        return 5;
    }
    // For "a.txt" the derived name is "a.txt.signed", or "a.txt.signed.asc" when armour or clear
    // is set.
    const std::string target = !output.empty() ? output : file + (armour || clear ? ".signed.asc" : ".signed");
    ReplacementFile signed_file;
    // The || chain fixes the order of open, sign and commit: a failed signature skips the commit,
    // and any of the three failing gives 6.
    if (signed_file.open_path(target, 0644, &reason) != 0 ||
        pgpkit_sign(keys, fingerprint, input.get(), signed_file.fd(), armour, clear, &reason) != PGPKIT_OK ||
        signed_file.commit(true, &reason) != 0) {
        problem("Could not write the signed file " + target + "\n", reason);
        return 6;
    }
    out("Signed " + file + " into " + target + "\n");
    return 0;
}

int con_pgp_verify(const std::string& public_keyring, const std::string& private_keyring, const std::string& file,
                   bool extract, const std::string& output) {
    std::string refused;
    UniqueFd input(regular_file_open_input(file, &refused));
    if (input.get() < 0) {
        problem("File to be sign verified does not exist: " + file + "\n", refused);
        return 1;
    }
    const int armour = looks_armoured(input.get()) ? PGPKIT_ARMOUR_DETECT : PGPKIT_BINARY_ONLY;
    ensure_keyrings(public_keyring, private_keyring);
    PgpKeySet keys;
    std::string reason;
    if (pgpkit_read_keys(public_keyring, PGPKIT_ARMOUR_DETECT, keys, &reason) != PGPKIT_OK) {
        problem("Could not open public keyring: " + public_keyring + "\n", reason);
        return 2;
    }
    ReplacementFile content;
    std::string target;
    if (extract) {
        target = output.empty() ? con_pgp_extract_name(file) : output;
        // lstat does not follow a symbolic link, so a link with the derived name counts as
        // existing even when it points to nothing.
        struct stat st {};
        // A name made up here never replaces a file that is there already (it may be the original).
        if (output.empty() && lstat(target.c_str(), &st) == 0) {
            problem("The signed content of " + file + " was not extracted: " + target +
                    " exists already (name an output file with -pgpout to replace it)\n");
            return 4;
        }
        // The target is opened before the check because pgpkit_verify takes the descriptor for the
        // content; without extract it gets -1 instead.
        if (content.open_path(target, 0644, &reason) != 0) {
            problem("Could not write the signed content to " + target + "\n", reason);
            return 4;
        }
    }
    PgpVerifyResult result;
    if (pgpkit_verify(keys, input.get(), extract ? content.fd() : -1, armour, result, &reason) != PGPKIT_OK) {
        problem("Signature verification failed: " + file + " holds no signed data that could be read\n", reason);
        return 3;
    }
    // At least one signature must be valid and none invalid or unknown. Two valid and one unknown
    // still give 3, and so does a file whose counts are all zero.
    if (result.valid == 0 || result.invalid != 0 || result.unknown != 0) {
        problem("Signature verification failed: (" + std::to_string(result.invalid) + " invalid, and " +
                std::to_string(result.unknown) + " unknown)\n");
        return 3;
    }
    // The commit waits until the signature counts have passed, so content with a failed signature
    // is never committed under the target name.
    if (extract && content.commit(true, &reason) != 0) {
        problem("Could not write the signed content to " + target + "\n", reason);
        return 4;
    }
    out("Signature from " + result.signer + " verified\n");
    return 0;
}

}  // namespace console
