// OpenPGP: the armour switch and the signing credentials that the executor keeps for the next
// encryption, and the key and file operations. The operations are not in this version yet: they
// evaluate and echo their arguments and fail with "Command %s is not available in this version".
#include <string>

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

constexpr CommandRow ROWS[] = {
    {.id = CMD_PGPARMORON, .counts = args_exactly({0}), .run = armour, .needs_engine = false},
    {.id = CMD_PGPARMOROFF, .counts = args_exactly({0}), .run = armour, .needs_engine = false},
    {.id = CMD_PGPSIGN, .counts = args_at_least(1), .run = sign, .secret = 1, .needs_engine = false},
    {.id = CMD_PGPSIGNSRC, .counts = args_at_least(1), .run = sign, .secret = 1, .needs_engine = false},
    {.id = CMD_PGPENCRYPT, .counts = args_at_least(1), .result = KW_PGPRESULT, .run = command_not_available},
    {.id = CMD_PGPDECRYPT,
     .counts = args_at_least(1),
     .result = KW_PGPRESULT,
     .run = command_not_available,
     .secret = 1},
    {.id = CMD_PGPIMPORTPUBKEY, .counts = args_at_least(1), .result = KW_PGPRESULT, .run = command_not_available},
    {.id = CMD_PGPIMPORTPRIVKEY, .counts = args_at_least(1), .result = KW_PGPRESULT, .run = command_not_available},
    {.id = CMD_PGPEXPORTPUBKEY, .counts = args_at_least(1), .result = KW_PGPRESULT, .run = command_not_available},
    {.id = CMD_PGPEXPORTPRIVKEY, .counts = args_at_least(1), .result = KW_PGPRESULT, .run = command_not_available},
};

}  // namespace

const CommandFamily PGP_COMMANDS{"OpenPGP", ROWS};

}  // namespace script
