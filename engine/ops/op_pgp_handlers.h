// Handlers of the OpenPGP commands: pgpencrypt (1049), pgpdecrypt (1050), pgpimportpubkey and
// pgpimportprivkey (1047), pgpexportpubkey and pgpexportprivkey (1048). Each works at once, beside
// the network (sock_run_local_work: the owner thread waits for it, serving idle connections), and
// completes through the context's transfer client; 0 when the completion will
// follow, 1 when the client was busy (nothing is done and nothing completes).
#pragma once
#include <string>

#include "engine/ops/engine_context.h"

namespace engine {

// What a script run (or automation object) keeps for its OpenPGP commands: the default keyrings,
// the armour switch (pgparmoron, pgparmoroff) and the signing of the next encryption (pgpsign,
// pgpsignsrc; the caller clears these one-shot flags once an encryption has taken them).
struct PgpSettings {
    std::string public_keyring, private_keyring;
    std::string temp_folder;  // for private intermediate files; empty: $TMPDIR, else /tmp
    int armour = 0;
    int sign = 0;              // pgpsign: sign the encrypted file
    int sign_source = 0;       // pgpsignsrc: sign the source before it is encrypted
    int armour_signature = 0;  // with sign_source: a cleartext signature
    std::string signer, passphrase, signer_keyring;
};

// The kinds of key import and export.
constexpr int PGP_KEY_PUBLIC = 0;
constexpr int PGP_KEY_PRIVATE = 1;

// pgpencrypt: input and output are user-written local names (an empty output: the input's name with
// ".asc" or ".pgp"); `public_keyring` replaces the settings' one when not empty.
int op_pgp_encrypt(EngineContext& ctx, const PgpSettings& settings, const std::string& input,
                   const std::string& recipient, const std::string& output, const std::string& public_keyring);
// pgpdecrypt: the same for decryption; `private_keyring` replaces the settings' one when not empty.
int op_pgp_decrypt(EngineContext& ctx, const PgpSettings& settings, const std::string& input,
                   const std::string& passphrase, const std::string& output, const std::string& private_keyring);
// pgpimportpubkey / pgpimportprivkey (kind PGP_KEY_PUBLIC / PGP_KEY_PRIVATE): `keyring` replaces
// the settings' keyring of that kind when not empty.
int op_pgp_import_key(EngineContext& ctx, const PgpSettings& settings, int kind, const std::string& key_file,
                      const std::string& keyring);
// pgpexportpubkey / pgpexportprivkey, armoured when the settings' armour switch is on.
int op_pgp_export_key(EngineContext& ctx, const PgpSettings& settings, int kind, const std::string& user_id,
                      const std::string& output, const std::string& keyring);

}  // namespace engine
