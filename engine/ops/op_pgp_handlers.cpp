/*
 * Runs the OpenPGP commands on behalf of the operation layer and turns each outcome into a posted
 * completion. A handler checks that the client can take a command, gathers its names, keyrings and
 * switches, runs the blocking work through sock_run_local_work, then logs and posts. The result
 * code of the work appears only in the log line, since the completion carries just 0 or 1.
 * PgpSettings supplies the defaults and is read but not changed here.
 */
#include "engine/ops/op_pgp_handlers.h"

#include "engine/net/local_work.h"
#include "engine/openpgp/pgp_operations.h"
#include "engine/ops/op_context_log.h"

namespace engine {

namespace {

// The absolute form of a name the script gave; false (logged) when it cannot be made absolute.
bool local(EngineContext& ctx, const std::string& name, std::string& path) {
    path = name;
    // An empty name is accepted and stays empty, so that an omitted output still reaches the
    // encryption as "not given" and the output name is derived from the input's.
    if (path.empty() || eng_local_path(ctx, path)) return true;
    eng_log(ctx, LOG_ERROR, "Specified local path is invalid");
    return false;
}

// Returns a reference to one of its arguments, not a copy, so both strings must outlive the use of
// the result.
const std::string& either(const std::string& given, const std::string& fallback) {
    return given.empty() ? fallback : given;
}

}  // namespace

int op_pgp_encrypt(EngineContext& ctx, const PgpSettings& settings, const std::string& input,
                   const std::string& recipient, const std::string& output, const std::string& public_keyring) {
    if (!op_client_ready(ctx)) return 1;
    PgpEncryptRequest rq;
    rq.user_id = recipient;
    rq.public_keyring = either(public_keyring, settings.public_keyring);
    rq.private_keyring = settings.private_keyring;
    // Both names are resolved before the passphrase is copied, so this early return leaves no copy
    // of it in the request. A bad name still completes the command, with status 1, rather than
    // reporting the client as busy.
    if (!local(ctx, input, rq.input) || !local(ctx, output, rq.output)) return eng_post(ctx, OP_PGP_ENCRYPT, 1);
    rq.armour = settings.armour;
    rq.sign = settings.sign;
    rq.sign_source = settings.sign_source;
    rq.cleartext = settings.armour_signature;
    rq.sign_user_id = settings.signer;
    rq.passphrase = settings.passphrase;
    rq.sign_keyring = settings.signer_keyring;
    rq.temp_folder = settings.temp_folder;
    rq.stop_fd = ctx.stop.fd;
    // The -1 stands until the work assigns its result, so work that set nothing would count as
    // failed. The lambda captures these locals by reference, which relies on the owner thread
    // waiting until the work is done.
    int rc = -1;
    sock_run_local_work([&] { rc = pgp_encrypt_file(rq, op_context_log, &ctx); });
    // The request's copy is overwritten before the result is examined, so the success and failure
    // paths are both covered. The string in settings is const here and keeps its value.
    rq.passphrase.assign(rq.passphrase.size(), '\0');
    if (rc != 0) {
        eng_log(ctx, LOG_ERROR, "PGP Encryption failed for %s using username %s [%d]", input.c_str(), recipient.c_str(),
                rc);
        return eng_post(ctx, OP_PGP_ENCRYPT, 1);
    }
    eng_log(ctx, LOG_INFO, "PGP encryption successful for %s using username %s", input.c_str(), recipient.c_str());
    return eng_post(ctx, OP_PGP_ENCRYPT, 0);
}

int op_pgp_decrypt(EngineContext& ctx, const PgpSettings& settings, const std::string& input,
                   const std::string& passphrase, const std::string& output, const std::string& private_keyring) {
    if (!op_client_ready(ctx)) return 1;
    PgpDecryptRequest rq;
    rq.public_keyring = settings.public_keyring;
    rq.private_keyring = either(private_keyring, settings.private_keyring);
    if (!local(ctx, input, rq.input) || !local(ctx, output, rq.output)) return eng_post(ctx, OP_PGP_DECRYPT, 1);
    // Decryption takes its passphrase from the argument; the one in settings goes with the signer
    // and is not used here.
    rq.passphrase = passphrase;
    rq.stop_fd = ctx.stop.fd;
    int rc = -1;
    sock_run_local_work([&] { rc = pgp_decrypt_file(rq, op_context_log, &ctx); });
    rq.passphrase.assign(rq.passphrase.size(), '\0');
    if (rc != 0) {
        eng_log(ctx, LOG_ERROR, "PGP decryption failed for %s [%d]", input.c_str(), rc);
        return eng_post(ctx, OP_PGP_DECRYPT, 1);
    }
    eng_log(ctx, LOG_INFO, "PGP decryption successful for %s", input.c_str());
    return eng_post(ctx, OP_PGP_DECRYPT, 0);
}

int op_pgp_import_key(EngineContext& ctx, const PgpSettings& settings, int kind, const std::string& key_file,
                      const std::string& keyring) {
    if (!op_client_ready(ctx)) return 1;
    const bool priv = kind == PGP_KEY_PRIVATE;
    int rc = -1;
    sock_run_local_work([&] {
        // The given keyring replaces only the ring of the imported kind, and the other ring stays
        // the settings' one. With PGP_KEY_PRIVATE and keyring "k", the call gets the settings'
        // public ring, then "k", then 1. A kind other than PGP_KEY_PRIVATE is treated as public.
        rc = pgp_import_key(key_file, priv ? settings.public_keyring : either(keyring, settings.public_keyring),
                            priv ? either(keyring, settings.private_keyring) : settings.private_keyring, priv ? 1 : 0,
                            op_context_log, &ctx);
    });
    if (rc != 0) {
        eng_log(ctx, LOG_ERROR, "Failed to import PGP key file %s [%d]", key_file.c_str(), rc);
        return eng_post(ctx, OP_PGP_IMPORT, 1);
    }
    eng_log(ctx, LOG_INFO, "Successfully imported PGP key file %s", key_file.c_str());
    return eng_post(ctx, OP_PGP_IMPORT, 0);
}

int op_pgp_export_key(EngineContext& ctx, const PgpSettings& settings, int kind, const std::string& user_id,
                      const std::string& output, const std::string& keyring) {
    if (!op_client_ready(ctx)) return 1;
    const bool priv = kind == PGP_KEY_PRIVATE;
    int rc = -1;
    sock_run_local_work([&] {
        // The private ring comes first here, the reverse of pgp_import_key, so the two argument
        // lists must not be copied from one another.
        rc = pgp_export_key(priv ? either(keyring, settings.private_keyring) : settings.private_keyring,
                            priv ? settings.public_keyring : either(keyring, settings.public_keyring), user_id, output,
                            priv ? 1 : 0, settings.armour, op_context_log, &ctx);
    });
    if (rc != 0) {
        eng_log(ctx, LOG_ERROR, "Failed to export PGP key for user %s [%d]", user_id.c_str(), rc);
        return eng_post(ctx, OP_PGP_EXPORT, 1);
    }
    eng_log(ctx, LOG_INFO, "Successfully exported PGP key for user %s", user_id.c_str());
    return eng_post(ctx, OP_PGP_EXPORT, 0);
}

}  // namespace engine
