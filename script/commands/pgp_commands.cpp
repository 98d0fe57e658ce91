// OpenPGP: the armour switch and the signing credentials that the runtime keeps for the next
// encryption, and the file and key operations, which take the runtime's keyrings and settings.
#include <string>

#include "engine/ops/op_pgp_handlers.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

void armour(CommandCall& c) {
    c.echo();
    c.rt.pgp_armour = c.st.id == CMD_PGPARMORON ? 1 : 0;
    rt_result(c.rt, KW_PGPRESULT) = 0;
    c.finish(0);
}

// pgpsign and pgpsignsrc: signer, passphrase, [keyring].
void sign(CommandCall& c) {
    ScriptRuntime& rt = c.rt;
    std::string signer, passphrase, keyring = rt.pgp_private_keyring;
    if (!c.text(signer) || !c.secret(passphrase) || !c.optional_text(keyring)) return c.fail_args();
    c.echo();
    const bool during_encrypt = c.st.id == CMD_PGPSIGN;
    if (during_encrypt) {
        rt.pgp_sign_during_encrypt = 1;
    } else {
        rt.pgp_sign_source = 1;
        rt.pgp_armour_signature = rt.pgp_armour;
    }
    rt.pgp_signer = signer;
    rt.pgp_passphrase = passphrase;
    rt.pgp_signer_keyring = keyring;
    rt_result(rt, KW_PGPRESULT) = 0;
    rt_info(rt, during_encrypt ? "PGP Signing Credentials added for use during PGP Encryption"
                               : "PGP Signing Credentials added for use on source before PGP Encryption");
    c.finish(0);
}

// The runtime's keyrings and settings as the OpenPGP handlers take them. With `take_signing` the
// signing asked for with pgpsign and pgpsignsrc goes with them and the runtime's one-shot flags
// return to 0, so that only the next encryption signs.
engine::PgpSettings pgp_settings(ScriptRuntime& rt, bool take_signing) {
    engine::PgpSettings s;
    s.public_keyring = rt.pgp_public_keyring;
    s.private_keyring = rt.pgp_private_keyring;
    s.temp_folder = rt.pgp_temp_folder;
    s.armour = rt.pgp_armour;
    if (!take_signing) return s;
    s.sign = rt.pgp_sign_during_encrypt;
    s.sign_source = rt.pgp_sign_source;
    s.armour_signature = rt.pgp_armour_signature;
    s.signer = rt.pgp_signer;
    s.passphrase = rt.pgp_passphrase;
    s.signer_keyring = rt.pgp_signer_keyring;
    rt.pgp_sign_during_encrypt = rt.pgp_sign_source = rt.pgp_armour_signature = 0;
    return s;
}

// pgpencrypt input, recipient, output, [public keyring].
void encrypt(CommandCall& c) {
    // The signing flags belong to this encryption, whether or not its arguments are good.
    engine::PgpSettings s = pgp_settings(c.rt, true);
    std::string input, recipient, output, keyring;
    if (!c.text(input) || !c.text(recipient) || !c.text(output) || !c.optional_text(keyring)) {
        wipe_secret(s.passphrase);
        return c.fail_args();
    }
    c.echo();
    const int started = engine::op_pgp_encrypt(c.engine(), s, input, recipient, output, keyring);
    wipe_secret(s.passphrase);
    c.started(started);
}

// pgpdecrypt input, passphrase, output, [private keyring].
void decrypt(CommandCall& c) {
    std::string input, passphrase, output, keyring;
    if (!c.text(input) || !c.secret(passphrase) || !c.text(output) || !c.optional_text(keyring)) {
        wipe_secret(passphrase);
        return c.fail_args();
    }
    c.echo();
    const int started =
        engine::op_pgp_decrypt(c.engine(), pgp_settings(c.rt, false), input, passphrase, output, keyring);
    wipe_secret(passphrase);
    c.started(started);
}

int key_kind(int id) {
    return id == CMD_PGPIMPORTPRIVKEY || id == CMD_PGPEXPORTPRIVKEY ? engine::PGP_KEY_PRIVATE : engine::PGP_KEY_PUBLIC;
}

// pgpimportpubkey, pgpimportprivkey: key file, [keyring].
void import_key(CommandCall& c) {
    std::string key_file, keyring;
    if (!c.text(key_file) || !c.optional_text(keyring)) return c.fail_args();
    c.echo();
    c.started(engine::op_pgp_import_key(c.engine(), pgp_settings(c.rt, false), key_kind(c.st.id), key_file, keyring));
}

// pgpexportpubkey, pgpexportprivkey: user id, output file, [keyring].
void export_key(CommandCall& c) {
    std::string user_id, output, keyring;
    if (!c.text(user_id) || !c.text(output) || !c.optional_text(keyring)) return c.fail_args();
    c.echo();
    c.started(
        engine::op_pgp_export_key(c.engine(), pgp_settings(c.rt, false), key_kind(c.st.id), user_id, output, keyring));
}

constexpr CommandRow ROWS[] = {
    {.id = CMD_PGPARMORON, .counts = args_exactly({0}), .run = armour, .needs_engine = false},
    {.id = CMD_PGPARMOROFF, .counts = args_exactly({0}), .run = armour, .needs_engine = false},
    {.id = CMD_PGPSIGN, .counts = args_at_least(1), .run = sign, .secret = 1, .needs_engine = false},
    {.id = CMD_PGPSIGNSRC, .counts = args_at_least(1), .run = sign, .secret = 1, .needs_engine = false},
    {.id = CMD_PGPENCRYPT, .counts = args_at_least(1), .result = KW_PGPRESULT, .run = encrypt},
    {.id = CMD_PGPDECRYPT, .counts = args_at_least(1), .result = KW_PGPRESULT, .run = decrypt, .secret = 1},
    {.id = CMD_PGPIMPORTPUBKEY, .counts = args_at_least(1), .result = KW_PGPRESULT, .run = import_key},
    {.id = CMD_PGPIMPORTPRIVKEY, .counts = args_at_least(1), .result = KW_PGPRESULT, .run = import_key},
    {.id = CMD_PGPEXPORTPUBKEY, .counts = args_at_least(1), .result = KW_PGPRESULT, .run = export_key},
    {.id = CMD_PGPEXPORTPRIVKEY, .counts = args_at_least(1), .result = KW_PGPRESULT, .run = export_key},
};

}  // namespace

const CommandFamily PGP_COMMANDS{"OpenPGP", ROWS};

}  // namespace script
