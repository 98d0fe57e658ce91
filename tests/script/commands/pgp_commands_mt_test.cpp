// OpenPGP commands: the armour switch and the signing credentials are kept by the executor; the key
// and file operations are not in this version yet and fail with a clear message.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

const ScriptCase CASES[] = {
    {.name = "ArmourAndSigningCredentials",
     .script =
         "pgparmoron;\npgpsign \"signer\", \"sign-secret\";\npgpsignsrc \"signer\", \"sign-secret\", \"ring.pgp\";\n",
     .lines = {"Script Engine: Line 2: Executing pgpsign. Parameter(s):  \"signer\"  (not displayed)",
               "Script Engine: PGP Signing Credentials added for use during PGP Encryption",
               "Script Engine: PGP Signing Credentials added for use on source before PGP Encryption"},
     .check =
         [](EngineRun& run, const std::string&) {
             EXPECT_EQ(run.rt.pgp_armour, 1);
             EXPECT_EQ(run.rt.pgp_armour_signature, 1);
             EXPECT_EQ(run.rt.pgp_signer_keyring, "ring.pgp");
             EXPECT_EQ(run.result(script::KW_PGPRESULT), 0);
         }},
    {.name = "OperationsAreNotAvailable",
     .script =
         "pgpencrypt \"in.txt\", \"out.pgp\", \"recipient\";\npgpdecrypt \"out.pgp\", \"pass-secret\", \"in.txt\";\n"
         "pgpimportpubkey \"key.asc\";\n",
     .lines = {"Script Engine: Runtime Error on line 1 - Command pgpencrypt is not available in this version",
               "Script Engine: Line 2: Executing pgpdecrypt. Parameter(s):  \"out.pgp\"  (not displayed)  \"in.txt\"",
               "Script Engine: Runtime Error on line 3 - Command pgpimportpubkey is not available in this version"},
     .errors = 3,
     .check = [](EngineRun& run, const std::string&) { EXPECT_EQ(run.result(script::KW_PGPRESULT), 1); }},
};

INSTANTIATE_TEST_SUITE_P(OpenPgp, ScriptFamily, testing::ValuesIn(CASES), case_name);

}  // namespace
}  // namespace scripttest
