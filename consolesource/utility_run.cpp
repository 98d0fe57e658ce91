/*
 * Runs one utility operation picked by the command line and turns its outcome into an exit code.
 * con_run_utility first settles which keyring files apply, then branches on the operation: the
 * password and archive operations have helpers of their own, while the OpenPGP ones check their
 * required values, call the engine or the pgp_tools functions, and pass the result code to report.
 * A missing value ends the run with the usage code before any file is touched, and a failing
 * operation ends it with the failure code. Nothing is kept between calls; messages go out through
 * con_print.
 */
#include "consolesource/utility_run.h"

#include <unistd.h>

#include "base/password_protect.h"
#include "base/paths.h"
#include "consolesource/console_output.h"
#include "consolesource/pgp_tools.h"
#include "engine/api/file_tools.h"

namespace console {

namespace {

// The usage lines begin with a space, so the name is joined to them directly, as in "Usage:
// tarvoftp -pgpsign ...".
const char* const kProgram = "tarvoftp";

// The usage line of an operation.
std::string usage_line(int utility) {
    // Only the operations that go through check_required have a line here. A new operation that
    // uses check_required needs a case too, or its usage message would end after the program's
    // name.
    switch (utility) {
        case UTIL_PGP_KEYGEN:
            return " -pgpkeygen [<keysize: 3072(default), 2048, 4096, or 8192>] -username <username> -passphrase "
                   "<passphrase> [-keytype <rsa(default), dsaelg>]";
        case UTIL_PGP_EXPORT_PUBLIC:
            return " -pgpexportpubkey <username> -pgpkeyout <out filename> [-keyring <keyringfile>] [-armor] "
                   "[-compat] [-compat2]";
        case UTIL_PGP_EXPORT_PRIVATE:
            return " -pgpexportprivkey <username> -pgpkeyout <out filename> [-keyring <keyringfile>] [-armor] "
                   "[-compat] [-compat2]";
        case UTIL_PGP_IMPORT_PUBLIC: return " -pgpimportpubkey <key filename> [-keyring <keyringfile>]";
        case UTIL_PGP_IMPORT_PRIVATE: return " -pgpimportprivkey <key filename> [-keyring <keyringfile>]";
        case UTIL_PGP_ENCRYPT:
            return " -pgpencrypt <file to encrypt> -username <username> [-armor] [-compat] [-pgpout <out filename>] "
                   "[-keyring <keyringfile>] [-signusername <sign username>] [-signpassphrase <sign passphrase>] "
                   "[-signkeyring <sign keyringfile>]";
        case UTIL_PGP_DECRYPT:
            return " -pgpdecrypt <file to decrypt> -passphrase <passphrase> [-pgpout <out filename>] [-keyring "
                   "<keyringfile>]";
        case UTIL_PGP_VERIFY:
            return " -pgpsignverify <file to verify> [-keyring <keyringfile>] [-extract] [-pgpout <out filename "
                   "(extracted)>]";
        case UTIL_PGP_SIGN:
            return " -pgpsign <file to sign> -username <sign username> -passphrase <sign passphrase> [-pgpout "
                   "<signed filename>] [-armor] [-keyring <keyringfile>]";
        case UTIL_PGP_CLEARSIGN:
            return " -pgpclearsign <file to sign> -username <sign username> -passphrase <sign passphrase> [-pgpout "
                   "<signed filename>] [-armor] [-keyring <keyringfile>]";
        // Key listing, archives and password protection end up here; they do not call
        // check_required, so the empty line is not printed for them.
        default: return "";
    }
}

// One value to check, with the message to print when it is empty. The string is held by reference,
// not copied, so it must outlive the check; the callers pass members of the options.
struct Required {
    const std::string& value;
    const char* message;
};

// The first required value that is missing: its message and the usage line. True when all are there.
bool check_required(int utility, std::initializer_list<Required> values) {
    // The order of the list decides which message appears: with both the user name and the
    // passphrase missing, only the one listed first is reported. A value counts as missing when it
    // is an empty string, so an option given with an empty text is treated like one left out.
    for (const Required& r : values) {
        if (!r.value.empty()) continue;
        con_print(r.message, LOG_ERROR);
        con_print(std::string("Usage: ") + kProgram + usage_line(utility), LOG_ERROR);
        return false;
    }
    return true;
}

// Maps an operation's own result code to the exit code. Any nonzero code becomes
// UTILITY_EXIT_FAILED, and the original number survives only in the message: code 7 prints the
// failure text followed by " [7]" and the process exits with 1.
int report(int code, const std::string& success, const std::string& failure) {
    if (code == 0) {
        con_print(success, LOG_INFO);
        return 0;
    }
    con_print(failure + " [" + std::to_string(code) + "]", LOG_ERROR);
    return UTILITY_EXIT_FAILED;
}

// The working folder as an absolute path, or "." when getcwd fails, for example because the path
// does not fit in the 4096 bytes or the folder has been removed.
std::string current_folder() {
    std::string folder(4096, '\0');
    if (!getcwd(folder.data(), folder.size())) return ".";
    // getcwd writes a C string into the larger buffer. Without the cut at its terminator the
    // string would keep its 4096 characters, and anything appended, such as "/" and a name, would
    // land after the zero bytes.
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return folder;
}

// The engine's notes about an archive (skipped or refused entries, the reason of a failure).
engine::ArchiveNote archive_note() {
    // The engine passes the category first and con_print takes it last, so the callback swaps the
    // two.
    return [](int category, const std::string& text) { con_print(text, category); };
}

// Prints the protected form of a password text. The work is done on a copy, because
// pw_protect_string replaces the text in place and the options are const.
int protect_string(const ConsoleOptions& o) {
    std::string text = o.protect_text;
    std::string error;
    // The conditions run in this order on purpose: an empty text is refused without calling the
    // engine, and an empty result after a successful call also counts as a failure. In both cases
    // the error text may be empty, and the message then ends without a colon.
    if (text.empty() || !engine::pw_protect_string(text, &error) || text.empty()) {
        con_print("Error: the text could not be protected" + (error.empty() ? std::string() : ": " + error), LOG_ERROR);
        return UTILITY_EXIT_FAILED;
    }
    // The title, an empty line and the text are printed separately, which leaves the result alone
    // on its line for copying.
    con_print("Protected String:", LOG_INFO);
    con_print("", LOG_INFO);
    con_print(text, LOG_INFO);
    return 0;
}

// The folder and the name of what the command line named: a path names its item in its own folder (relative to the
// current one); separators at its end are not part of the name ("docs/" is the folder docs).
void split_named(const std::string& named, const std::string& current, std::string& folder, std::string& item) {
    // Works on a normalized copy, so the name as typed stays available for messages. With the
    // current folder /home/ann, "docs/a.txt" gives the folder /home/ann/docs and the item a.txt,
    // "/a.txt" gives "/" and a.txt, and a plain "a.txt" gives /home/ann and a.txt.
    item = named;
    engine::path_normalize_local(item);
    folder = current;
    // The second test makes sure something follows the last slash; without it the item could
    // become empty.
    if (size_t slash = item.find_last_of('/'); slash != std::string::npos && slash + 1 < item.size()) {
        // A slash at position 0 means the item lies directly in the root. The part before it would
        // be empty, and looking at folder[0] on the next line would then take it for a relative
        // path.
        folder = slash == 0 ? "/" : item.substr(0, slash);
        if (folder[0] != '/') folder = current + "/" + folder;
        item = item.substr(slash + 1);
    }
}

// Compresses the named file or folder. The messages show the target as it was typed, not the split
// folder and item.
int zip(const ConsoleOptions& o) {
    if (o.zip_target.empty()) {
        con_print("Error: name the file or folder to compress after -zip", LOG_ERROR);
        return UTILITY_EXIT_USAGE;
    }
    const std::string folder = current_folder();
    std::string archive_name, source_folder, item;
    // The archive is made in the current folder, wherever its item lies.
    split_named(o.zip_target, folder, source_folder, item);
    // Two folders are passed: the first is where the archive goes, the second is where the item is
    // found. They differ as soon as the target contains a folder, as in "docs/a.txt".
    int rc = engine::zip_compress(folder, source_folder, item, archive_name, archive_note());
    return report(rc, "Successfully compressed " + o.zip_target, "Failed to compress " + o.zip_target);
}

int unzip(const ConsoleOptions& o) {
    if (o.zip_target.empty()) {
        con_print("Error: name the archive to unpack after -unzip", LOG_ERROR);
        return UTILITY_EXIT_USAGE;
    }
    // The archive is looked for in its own folder, but its contents go to the current one:
    // unpacking "in/site.zip" from /home/ann reads /home/ann/in/site.zip and writes below
    // /home/ann.
    const std::string folder = current_folder();
    std::string archive_folder, name;
    split_named(o.zip_target, folder, archive_folder, name);
    // The name comes before its folder here, while zip_compress takes the folders first; all are
    // strings, so a mix-up would still compile.
    int rc = engine::zip_extract_any(name, archive_folder, folder, archive_note());
    return report(rc, "Successfully uncompressed " + o.zip_target, "Failed to uncompress " + o.zip_target);
}

}  // namespace

// Each case returns directly, either through report or with the usage code after a failed check.
// The required values are checked before the engine is called, so an incomplete command line has
// no side effects.
int con_run_utility(const ConsoleOptions& o, const DefaultPaths& paths) {
    const int u = o.utility;
    // -pgpkeyring replaces the keyring the operation reads or changes.
    std::string public_keyring = paths.public_keyring, private_keyring = paths.private_keyring;
    // These two flags tell which ring the single override option stands for. Key generation and
    // key listing are in neither: generation uses the default rings, and listing receives the
    // option's value separately. Encryption counts as public because the option names the ring of
    // the recipient's key; the ring for signing has its own option.
    const bool on_public =
        u == UTIL_PGP_EXPORT_PUBLIC || u == UTIL_PGP_IMPORT_PUBLIC || u == UTIL_PGP_ENCRYPT || u == UTIL_PGP_VERIFY;
    // An operation that reads or changes private keys has to be listed here, or the override would
    // be ignored for it without a message.
    const bool on_private = u == UTIL_PGP_EXPORT_PRIVATE || u == UTIL_PGP_IMPORT_PRIVATE || u == UTIL_PGP_DECRYPT ||
                            u == UTIL_PGP_SIGN || u == UTIL_PGP_CLEARSIGN;
    if (!o.pgp_keyring.empty() && on_public) public_keyring = o.pgp_keyring;
    if (!o.pgp_keyring.empty() && on_private) private_keyring = o.pgp_keyring;
    auto log_cb = con_log_sink;

    switch (u) {
        case UTIL_PROTECT_STRING: return protect_string(o);
        case UTIL_ZIP: return zip(o);
        case UTIL_UNZIP: return unzip(o);
        case UTIL_PGP_KEYGEN: {
            if (!check_required(u,
                                {{o.pgp_user, "A username should be provided using the -username option"},
                                 {o.pgp_passphrase, "A passphrase should be provided using the -passphrase option"}}))
                return UTILITY_EXIT_USAGE;
            // Used only in the messages; the key type itself is passed on unchanged. Every type
            // other than KEYTYPE_DSA_ELGAMAL is shown as RSA. A default run prints "OpenPGP RSA
            // key pair (3072 bit) generation succeeded for username ann".
            const std::string kind = o.pgp_key_type == KEYTYPE_DSA_ELGAMAL ? "DSA/Elgamal" : "RSA";
            const std::string what = "OpenPGP " + kind + " key pair (" + std::to_string(o.pgp_key_size) + " bit) ";
            int rc = con_pgp_keygen(o.pgp_key_type, o.pgp_key_size, private_keyring, public_keyring, o.pgp_user,
                                    o.pgp_passphrase);
            return report(rc, what + "generation succeeded for username " + o.pgp_user,
                          what + "generation failed for username " + o.pgp_user);
        }
        case UTIL_PGP_LIST_KEYS: {
            // The option's value is passed on as it was given, with both default rings beside it,
            // so that the listing can choose. No value is required here, and an empty one reaches
            // the function as well.
            int rc = con_pgp_list_keys(o.pgp_keyring, public_keyring, private_keyring);
            return report(rc, "OpenPGP keyring " + o.pgp_keyring + " listing complete",
                          "OpenPGP keyring " + o.pgp_keyring + " could not be listed");
        }
        case UTIL_PGP_EXPORT_PUBLIC:
        case UTIL_PGP_EXPORT_PRIVATE: {
            // Both exports share this code; the flag selects the message and the kind of key the
            // engine writes.
            const bool priv = u == UTIL_PGP_EXPORT_PRIVATE;
            if (!check_required(u,
                                {{o.pgp_user, priv ? "A username should be provided after the -pgpexportprivkey option"
                                                   : "A username should be provided after the -pgpexportpubkey option"},
                                 {o.pgp_key_out, "An output filename should be provided using the -pgpkeyout option"}}))
                return UTILITY_EXIT_USAGE;
            // The private ring is passed before the public one, the reverse of pgp_import_key
            // below. Both are plain strings, so the compiler would not notice a swap.
            int rc = engine::pgp_export_key(private_keyring, public_keyring, o.pgp_user, o.pgp_key_out, priv ? 1 : 0,
                                            o.armor ? 1 : 0, log_cb, nullptr);
            // The first letter is left out because the success message needs a small p and the
            // failure message, which starts with the word, a capital one: "exported private key"
            // and "Private key export failed".
            const std::string kind = priv ? "rivate" : "ublic";
            return report(rc, "Successfully exported p" + kind + " key for username " + o.pgp_user,
                          "P" + kind + " key export failed for username " + o.pgp_user);
        }
        case UTIL_PGP_IMPORT_PUBLIC:
        case UTIL_PGP_IMPORT_PRIVATE: {
            const bool priv = u == UTIL_PGP_IMPORT_PRIVATE;
            if (!check_required(
                    u, {{o.pgp_file, priv ? "A key filename should be provided after the -pgpimportprivkey option"
                                          : "A key filename should be provided after the -pgpimportpubkey option"}}))
                return UTILITY_EXIT_USAGE;
            // Both rings are passed for either kind of key, but the override replaced only the one
            // that matches the operation; the other is still the default.
            int rc = engine::pgp_import_key(o.pgp_file, public_keyring, private_keyring, priv ? 1 : 0, log_cb, nullptr);
            const std::string kind = priv ? "rivate" : "ublic";
            return report(rc, "Successfully imported p" + kind + " key", "P" + kind + " key import failed");
        }
        case UTIL_PGP_ENCRYPT: {
            if (!check_required(
                    u, {{o.pgp_file, "The name of the file to encrypt must be specified after the -pgpencrypt option"},
                        {o.pgp_user,
                         "The username (whose public key will be used for encryption) should be provided "
                         "using the -username option"}}))
                return UTILITY_EXIT_USAGE;
            // Signing is optional and is asked for by giving a sign user name. Only then is its
            // passphrase required; a sign passphrase without a sign user name is accepted and the
            // file is encrypted unsigned.
            if (!o.pgp_sign_user.empty() &&
                !check_required(u, {{o.pgp_sign_passphrase,
                                     "A sign username was provided for signing, but the corresponding passphrase was "
                                     "not provided using the -signpassphrase option"}}))
                return UTILITY_EXIT_USAGE;
            // The recipient and the signer are separate identities: user_id picks the public key
            // to encrypt to, while sign_user_id and passphrase belong to the signer's private key.
            engine::PgpEncryptRequest rq;
            rq.user_id = o.pgp_user;
            rq.public_keyring = public_keyring;
            rq.private_keyring = private_keyring;
            rq.input = o.pgp_file;
            rq.output = o.pgp_out;
            rq.armour = o.armor ? 1 : 0;
            rq.sign = o.pgp_sign_user.empty() ? 0 : 1;
            rq.sign_user_id = o.pgp_sign_user;
            rq.passphrase = o.pgp_sign_passphrase;
            // Passed on even when it is empty; private_keyring then still carries the default
            // ring, since the keyring override does not touch it for encryption.
            rq.sign_keyring = o.pgp_sign_keyring;
            rq.temp_folder = paths.temp_folder;
            int rc = engine::pgp_encrypt_file(rq, log_cb, nullptr);
            return report(rc, "Successfully encrypted file " + o.pgp_file + " using public key " + o.pgp_user,
                          "Failed to encrypt file " + o.pgp_file + " using public key " + o.pgp_user);
        }
        case UTIL_PGP_DECRYPT: {
            if (!check_required(
                    u, {{o.pgp_file, "The name of the file to decrypt must be specified after the -pgpdecrypt option"},
                        {o.pgp_passphrase,
                         "The passphrase for the recipient user's private key must be provided "
                         "using the -passphrase option"}}))
                return UTILITY_EXIT_USAGE;
            // No user name is asked for: the request carries only the private ring and the
            // passphrase. An empty output name is passed on as it is.
            engine::PgpDecryptRequest rq;
            rq.public_keyring = public_keyring;
            rq.private_keyring = private_keyring;
            rq.input = o.pgp_file;
            rq.output = o.pgp_out;
            rq.passphrase = o.pgp_passphrase;
            int rc = engine::pgp_decrypt_file(rq, log_cb, nullptr);
            return report(rc, "Successfully decrypted file " + o.pgp_file, "Failed to decrypt file " + o.pgp_file);
        }
        case UTIL_PGP_VERIFY: {
            if (!check_required(u, {{o.pgp_file,
                                     "The name of the file to be sign verified must be specified after "
                                     "the -pgpsignverify option"}}))
                return UTILITY_EXIT_USAGE;
            // Naming an output file implies extraction, so -pgpout works without -extract. With
            // -extract alone the output name passed on is empty.
            int rc =
                con_pgp_verify(public_keyring, private_keyring, o.pgp_file, o.extract || !o.pgp_out.empty(), o.pgp_out);
            return report(rc, "Successfully verified signature of file " + o.pgp_file,
                          "Failed to verify signature of file " + o.pgp_file);
        }
        case UTIL_PGP_SIGN:
        case UTIL_PGP_CLEARSIGN: {
            // A clear signature differs from an ordinary one only in this flag and in the option
            // named by the first message; the required values are the same.
            const bool clear = u == UTIL_PGP_CLEARSIGN;
            if (!check_required(
                    u, {{o.pgp_file, clear ? "The name of the file to be signed must be specified after the "
                                             "-pgpclearsign option"
                                           : "The name of the file to be signed must be specified after the -pgpsign "
                                             "option"},
                        {o.pgp_user,
                         "The username (whose private key will be used for signing) should be provided "
                         "using the -username option"},
                        {o.pgp_passphrase,
                         "The passphrase for the private key of the signing username must be "
                         "provided using the -passphrase option"}}))
                return UTILITY_EXIT_USAGE;
            int rc = con_pgp_sign(o.pgp_user, private_keyring, public_keyring, o.pgp_file, o.pgp_out, o.pgp_passphrase,
                                  o.armor, clear);
            return report(rc, "Successfully signed file " + o.pgp_file, "Failed to sign file " + o.pgp_file);
        }
        // Reached when the operation has no case above. It counts as a usage error, and no usage
        // line is printed because none belongs to it.
        default: con_print("Error: unknown utility operation", LOG_ERROR); return UTILITY_EXIT_USAGE;
    }
}

}  // namespace console
