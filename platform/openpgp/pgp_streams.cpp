// Encrypting, signing, decrypting and verifying data streams.
#include <cerrno>
#include <cstring>

#include "platform/openpgp/library_console.h"
#include "platform/openpgp/pgp_kit_internal.h"

using namespace pgpkit;

namespace {

// The outcome of an operation on a stream pair: a failed read or write of ours first, then the
// library's result.
int outcome(rnp_result_t rc, const FdInput& in, FdOutput& out, std::string* error) {
    // Finishing can itself write, so it comes before the error checks, which then also see a write
    // that fails at this point. After a failure the output is not finished, and the first failing
    // result stays in rc. rc is a copy: the caller's own value does not change.
    if (rc == RNP_SUCCESS) rc = rnp_output_finish(out.output);
    if (out.error) {
        set_error(error, std::strerror(out.error));
        return PGPKIT_WRITE_FAILED;
    }
    // Our errno says more than the library's general read or write result, so both stream errors
    // are looked at before rc. When both are set, the write error is the one reported.
    if (in.error) {
        set_error(error, std::strerror(in.error));
        return PGPKIT_UNREADABLE;
    }
    if (rc == RNP_SUCCESS) return PGPKIT_OK;
    if (rc == RNP_ERROR_BAD_PASSWORD) {
        set_error(error, "the passphrase does not unlock the secret key");
        return PGPKIT_BAD_PASSPHRASE;
    }
    set_error(error, result_text(rc));
    return PGPKIT_FAILED;
}

// Shared between pgpkit_decrypt and key_passphrase. The passphrase is borrowed, not copied, and
// asked counts the times it was handed over, which later helps to tell a wrong passphrase from a
// missing key.
struct PassContext {
    const std::string* passphrase;
    int asked = 0;
};

// Answers requests for a secret key's passphrase; symmetric passwords are never guessed.
bool key_passphrase(rnp_ffi_t, void* ctx, rnp_key_handle_t key, const char* purpose, char buf[], size_t len) {
    auto* pass = static_cast<PassContext*>(ctx);
    // A request without a key is one for a symmetric password. The size test leaves room for the
    // terminating NUL: a buffer of 256 bytes takes a passphrase of at most 255.
    if (!key || std::strcmp(purpose, "decrypt") != 0 || pass->passphrase->size() >= len) return false;
    ++pass->asked;
    std::memcpy(buf, pass->passphrase->c_str(), pass->passphrase->size() + 1);
    return true;
}

}  // namespace

int pgpkit_encrypt(const PgpKeySet& keys, const std::string& fingerprint, int in_fd, int out_fd,
                   const PgpEncryptOptions& options, std::string* error, int stop_fd) {
    // Declared first, so it is released last, after the streams and the key handle are destroyed.
    const pgpkit::LibraryConsoleHold hold;
    Key key;
    if (int rc = need_key(keys, fingerprint, key, error)) return rc;
    FdInput in(in_fd, stop_fd);
    FdOutput out(out_fd);
    rnp_op_encrypt_t op = nullptr;
    // From here each step runs only while rc is still a success, so the first failure skips the
    // rest and reaches outcome unchanged.
    rnp_result_t rc = rnp_op_encrypt_create(&op, keys.impl().ffi, in.input, out.output);
    if (rc == RNP_SUCCESS) rc = rnp_op_encrypt_add_recipient(op, key.get());
    // Answered here, before anything is executed, because the reason can name the key; outcome
    // would give only the library's text.
    if (rc == RNP_ERROR_NO_SUITABLE_KEY) {
        rnp_op_encrypt_destroy(op);
        set_error(error, "the key " + fingerprint + " has no usable encryption key (expired, revoked or signing only)");
        return PGPKIT_FAILED;
    }
    if (rc == RNP_SUCCESS) rc = rnp_op_encrypt_set_armor(op, options.armour);
    if (rc == RNP_SUCCESS) rc = rnp_op_encrypt_set_cipher(op, "AES256");
    if (rc == RNP_SUCCESS) rc = rnp_op_encrypt_set_compression(op, "ZLIB", 6);
    if (rc == RNP_SUCCESS) rc = rnp_op_encrypt_set_file_name(op, options.file_name.c_str());
    // The literal data's date is a 32-bit field. A time outside 1 to 4294967294 is left unset, as
    // the cast would change it: 4294967296 would become 0.
    if (rc == RNP_SUCCESS && options.file_time > 0 && options.file_time < 0xFFFFFFFFLL)
        rc = rnp_op_encrypt_set_file_mtime(op, static_cast<uint32_t>(options.file_time));
    if (rc == RNP_SUCCESS) rc = rnp_op_encrypt_execute(op);
    if (op) rnp_op_encrypt_destroy(op);
    return outcome(rc, in, out, error);
}

// No passphrase provider is installed here, so a protected key has to be unlocked with
// pgpkit_unlock on the same key set beforehand.
int pgpkit_sign(const PgpKeySet& keys, const std::string& fingerprint, int in_fd, int out_fd, bool armour,
                bool cleartext, std::string* error, int stop_fd) {
    const pgpkit::LibraryConsoleHold hold;
    Key key;
    if (int rc = need_key(keys, fingerprint, key, error)) return rc;
    FdInput in(in_fd, stop_fd);
    FdOutput out(out_fd);
    rnp_op_sign_t op = nullptr;
    rnp_result_t rc = cleartext ? rnp_op_sign_cleartext_create(&op, keys.impl().ffi, in.input, out.output)
                                : rnp_op_sign_create(&op, keys.impl().ffi, in.input, out.output);
    if (rc == RNP_SUCCESS) rc = rnp_op_sign_add_signature(op, key.get(), nullptr);
    if (rc == RNP_SUCCESS) rc = rnp_op_sign_set_hash(op, "SHA256");
    // A cleartext-signed text is always text with an armoured signature, so armour has no say
    // there.
    if (rc == RNP_SUCCESS && !cleartext) rc = rnp_op_sign_set_armor(op, armour);
    if (rc == RNP_SUCCESS) rc = rnp_op_sign_execute(op);
    if (op) rnp_op_sign_destroy(op);
    return outcome(rc, in, out, error);
}

int pgpkit_decrypt(const PgpKeySet& keys, const std::string& passphrase, int in_fd, int out_fd, int armour,
                   std::string* error, int stop_fd) {
    const pgpkit::LibraryConsoleHold hold;
    // Looked at before the input stream exists; starts_binary keeps the position, so the library
    // still reads from the first byte.
    if (armour == PGPKIT_BINARY_ONLY && !starts_binary(in_fd)) {
        set_error(error, "the file is not binary OpenPGP data");
        return PGPKIT_UNREADABLE;
    }
    rnp_ffi_t ffi = keys.impl().ffi;
    FdInput in(in_fd, stop_fd);
    FdOutput out(out_fd);
    PassContext pass{&passphrase};
    // The provider belongs to the key set's context but points at pass on this stack frame. It
    // must be removed again before the function returns, on every path.
    rnp_ffi_set_pass_provider(ffi, key_passphrase, &pass);
    rnp_op_verify_t op = nullptr;
    rnp_result_t rc = rnp_op_verify_create(&op, ffi, in.input, out.output);
    // Signatures inside an encrypted message (from keys we may not have) do not stop decryption.
    if (rc == RNP_SUCCESS) rc = rnp_op_verify_set_flags(op, RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT);
    if (rc == RNP_SUCCESS) rc = rnp_op_verify_execute(op);
    Text mode;
    bool valid = false;
    if (rc == RNP_SUCCESS) rc = rnp_op_verify_get_protection_info(op, mode.out(), nullptr, &valid);
    if (op) rnp_op_verify_destroy(op);
    rnp_ffi_set_pass_provider(ffi, nullptr, nullptr);
    int result = outcome(rc, in, out, error);
    if (result != PGPKIT_OK) {
        // This tests the library's own result, not the mapped one. With asked above 0 a secret key
        // was found and the passphrase given for it, yet decryption failed; with 0 the passphrase
        // was never handed over.
        if (rc == RNP_ERROR_NO_SUITABLE_KEY || rc == RNP_ERROR_DECRYPT_FAILED) {
            if (pass.asked > 0) {
                set_error(error, "the passphrase does not unlock the secret key");
                return PGPKIT_BAD_PASSPHRASE;
            }
            set_error(error, "no secret key in the keyring can decrypt the file");
        }
        return result;
    }
    // The library's verify operation also reads messages that are only signed or compressed, so
    // success alone does not prove encryption. By now the content has been written to out_fd: a
    // caller may use it only after PGPKIT_OK.
    if (mode.str() == "none") {
        set_error(error, "the file is not encrypted");
        return PGPKIT_FAILED;
    }
    if (!valid) {
        set_error(error, "the file is encrypted without integrity protection (or its protection does not check)");
        return PGPKIT_FAILED;
    }
    return PGPKIT_OK;
}

int pgpkit_verify(const PgpKeySet& keys, int in_fd, int out_fd, int armour, PgpVerifyResult& result,
                  std::string* error) {
    const pgpkit::LibraryConsoleHold hold;
    // Cleared before the first possible return, so counts and signer never carry over from an
    // earlier call.
    result = PgpVerifyResult{};
    if (armour == PGPKIT_BINARY_ONLY && !starts_binary(in_fd)) {
        set_error(error, "the file is not binary OpenPGP data");
        return PGPKIT_UNREADABLE;
    }
    FdInput in(in_fd);
    FdOutput out(out_fd);
    rnp_op_verify_t op = nullptr;
    rnp_result_t rc = rnp_op_verify_create(&op, keys.impl().ffi, in.input, out.output);
    if (rc != RNP_SUCCESS) return outcome(rc, in, out, error);
    // Kept apart from rc because the signatures are counted even when the run fails.
    rnp_result_t run = rnp_op_verify_execute(op);
    size_t count = 0;
    rnp_op_verify_get_signature_count(op, &count);
    for (size_t i = 0; i < count; ++i) {
        rnp_op_verify_signature_t sig = nullptr;
        if (rnp_op_verify_get_signature_at(op, i, &sig) != RNP_SUCCESS) continue;
        rnp_result_t status = rnp_op_verify_signature_get_status(sig);
        if (status == RNP_SUCCESS) {
            // Only the first good signature names the signer. For the statuses unknown key, good,
            // good the result is unknown 1, valid 2 and the signer of the second signature.
            if (++result.valid == 1) {
                Key key;
                Text uid;
                if (rnp_op_verify_signature_get_key(sig, key.out()) == RNP_SUCCESS && key &&
                    rnp_key_get_primary_uid(key.get(), uid.out()) == RNP_SUCCESS)
                    result.signer = uid.str();
                // A key without a usable primary user id is named by its key id; without a key
                // handle the signer stays empty.
                if (result.signer.empty() && key) {
                    Text keyid;
                    rnp_key_get_keyid(key.get(), keyid.out());
                    result.signer = keyid.str();
                }
            }
        } else if (status == RNP_ERROR_KEY_NOT_FOUND) {
            ++result.unknown;
        } else {
            // Every other status lands here, so an expired signature counts as invalid too.
            ++result.invalid;
        }
    }
    rnp_op_verify_destroy(op);
    // Signatures that do not check make the library's run fail although the data was read whole;
    // the counts say how the signatures fared.
    if (run != RNP_SUCCESS && count > 0) run = RNP_SUCCESS;
    int rc_out = outcome(run, in, out, error);
    // A library failure here means that the data could not be processed, so it is reported as
    // unreadable; the reason set by outcome is kept.
    return rc_out == PGPKIT_FAILED ? PGPKIT_UNREADABLE : rc_out;
}
