// OpenPGP commands: the armour switch and the signing credentials are kept by the runtime for the
// next encryption; the file and key operations work beside GnuPG both ways, in a throw-away
// GNUPGHOME, and their failures run the error handler without the passphrase reaching the log.
#include <stdlib.h>

#include "support/gnupg_home.h"
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

// Checks the OpenPGP commands in two ways: a table looks at the settings they leave in the
// runtime, and one long test exchanges files and keys with gpg. In the long test gpg makes the key
// and one encrypted file, the script imports, encrypts, decrypts and exports, and gpg then opens
// the results. The order inside that script matters, since the armour switch and the signing
// request act on the commands after them.
const ScriptCase OPEN_PGP_CASES[] = {
    {.name = "ArmourAndSigningCredentials",
     .script =
         "pgparmoron;\npgpsign \"signer\", \"sign-secret\";\npgpsignsrc \"signer\", \"sign-secret\", \"ring.pgp\";\n",
     .lines = {"Script Engine: Line 2: Executing pgpsign. Parameter(s):  \"signer\"  (not displayed)",
               "Script Engine: PGP Signing Credentials added for use during PGP Encryption",
               "Script Engine: PGP Signing Credentials added for use on source before PGP Encryption"},
     .check =
         [](EngineRun& run, const std::string&) {
             // The script gives a single armour command, yet the flag for the output and the flag
             // for signatures must both be on.
             EXPECT_EQ(run.rt.pgp_armour, 1);
             EXPECT_EQ(run.rt.pgp_armour_signature, 1);
             // Only pgpsignsrc names a keyring, as its third argument, so the value has to come
             // from there.
             EXPECT_EQ(run.rt.pgp_signer_keyring, "ring.pgp");
             EXPECT_EQ(run.result(script::KW_PGPRESULT), 0);
         }},
    {.name = "AnEncryptionWithoutItsArgumentsStillTakesTheSigning",
     .script = "pgpsign \"signer\", \"sign-secret\";\npgpencrypt \"in.txt\";\n",
     .lines = {"Script Engine: Script did not complete correctly."},
     .absent = {"Script Engine: Line 2:"},
     .errors = 1,
     .check =
         [](EngineRun& run, const std::string&) {
             // The command is refused before it is echoed, but it still uses up the signing
             // request. Otherwise the credentials would carry over to a later encryption that did
             // not ask for them.
             EXPECT_EQ(run.rt.pgp_sign_during_encrypt, 0);
             EXPECT_EQ(run.result(script::KW_PGPRESULT), 1);
         }},
};

INSTANTIATE_TEST_SUITE_P(OpenPgp, ScriptFamily, testing::ValuesIn(OPEN_PGP_CASES), case_name);

// The blanks and the apostrophe would show any splitting or quoting on the way through the script
// variable or gpg's arguments.
constexpr const char* PASSPHRASE = "alice's pass phrase";
constexpr const char* CONTENT = "quarterly figures\nline two\n";

// Keys made by gpg are imported; what the commands encrypt gpg decrypts (and finds signed only when
// pgpsign asked for it, for the next encryption); what gpg encrypted the commands decrypt; an exported key is one gpg
// reads.
TEST(PgpCommands, WorkBesideGnupgBothWays) {
    testsupport::GnupgHome gpg;
    ASSERT_EQ(gpg.make_key("Alice <alice@example.org>", PASSPHRASE), 0);
    testsupport::TempDir dir;
    ASSERT_EQ(gpg.export_key("alice@example.org", dir / "pub.asc", false, true), 0);
    ASSERT_EQ(gpg.export_key("alice@example.org", dir / "sec.asc", true, true, PASSPHRASE), 0);
    write_file(dir / "report.txt", CONTENT);
    // Starts at a value other than 0, so a call that never sets it cannot pass for a success.
    int status = -1;
    gpg.gpg({"--output", dir / "from-gpg.gpg", "--recipient", "alice@example.org", "--encrypt", dir / "report.txt"},
            &status);
    ASSERT_EQ(status, 0);
    setenv("TARVO_TEST_PGP_PASSPHRASE", PASSPHRASE, 1);

    EngineRun run(dir.path());
    // Both keyrings are set before the run and lie in the test's own folder, so the keys for the
    // later commands have to come from the script's two imports.
    run.rt.pgp_public_keyring = dir / "public.pgp";
    run.rt.pgp_private_keyring = dir / "private.pgp";
    ASSERT_TRUE(
        run.run(with_folders("onerror begin\n  print \"handled: \", ~ERRORMESSAGE;\nend\n"
                             "getenvvar ~pass, \"TARVO_TEST_PGP_PASSPHRASE\";\n"
                             "pgpimportpubkey \"{dir}/pub.asc\";\n"
                             "pgpimportprivkey \"{dir}/sec.asc\";\n"
                             "pgparmoron;\n"
                             "pgpsign \"alice@example.org\", ~pass;\n"
                             "pgpencrypt \"report.txt\", \"alice@example.org\", \"report.txt.asc\";\n"
                             "pgparmoroff;\n"
                             "pgpencrypt \"report.txt\", \"alice@example.org\", \"plain.pgp\";\n"
                             "pgpdecrypt \"from-gpg.gpg\", ~pass, \"from-gpg.out\";\n"
                             "pgpexportpubkey \"alice@example.org\", \"{dir}/exported.pgp\";\n"
                             "pgpdecrypt \"plain.pgp\", \"not the pass phrase\", \"never.txt\";\n"
                             "pgpencrypt \"report.txt\", \"nobody@example.org\", \"nobody.pgp\";\n"
                             "pgpimportpubkey \"{dir}/missing.asc\";\n",
                             dir.path(), run.data.path())))
        << run.all();
    const std::string log = run.all();
    EXPECT_TRUE(run.logged("Successfully imported PGP key file " + dir / "sec.asc")) << log;
    EXPECT_TRUE(run.logged("PGP encryption successful for report.txt using username alice@example.org")) << log;
    EXPECT_TRUE(run.logged("PGP decryption successful for from-gpg.gpg")) << log;
    EXPECT_TRUE(run.logged("Successfully exported PGP key for user alice@example.org")) << log;
    EXPECT_TRUE(
        run.logged("Script Engine: Line 14: Executing pgpdecrypt. Parameter(s):  \"plain.pgp\"  (not "
                   "displayed)  \"never.txt\""))
        << log;
    // Only the text up to the bracket is compared, because the reason inside it is not fixed by
    // this test.
    EXPECT_TRUE(run.logged_prefix("PGP decryption failed for plain.pgp [")) << log;
    EXPECT_TRUE(run.logged_prefix("PGP Encryption failed for report.txt using username nobody@example.org [")) << log;
    EXPECT_TRUE(run.logged_prefix("Failed to import PGP key file " + dir / "missing.asc" + " [")) << log;
    EXPECT_TRUE(run.logged("handled: Command pgpdecrypt failed with error code 1")) << log;
    // One error each for the wrong pass phrase, the recipient without a key and the missing key
    // file. The handler lets the script go on after each of them, so all three are reached.
    EXPECT_EQ(run.rt.error_count, 3) << log;
    EXPECT_EQ(run.result(script::KW_PGPRESULT), 1);
    // A failed decryption must not leave an output file behind.
    EXPECT_FALSE(file_exists(dir / "never.txt"));
    EXPECT_FALSE(contains(log, PASSPHRASE)) << log;
    EXPECT_FALSE(contains(log, "not the pass phrase")) << log;

    // The armoured encryption with pgpsign is a signed message that holds the encrypted file; the
    // plain encryption that followed it is not signed.
    EXPECT_EQ(read_file(dir / "report.txt.asc").rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    // Decrypts one file and returns gpg's status lines, which --status-fd 1 sends to standard
    // output, so that callers can look for signature marks. A failing gpg is reported here with
    // the file's name, and the caller's own checks still run.
    auto gpg_open = [&](const std::string& in, const std::string& out) {
        int rc = -1;
        std::string status_lines =
            gpg.gpg({"--passphrase", PASSPHRASE, "--status-fd", "1", "--output", out, "--decrypt", in}, &rc);
        EXPECT_EQ(rc, 0) << in << "\n" << status_lines;
        return status_lines;
    };
    // This opens the outer, signed layer and writes inner.asc, which the next check reads, so the
    // two cannot change places.
    EXPECT_TRUE(contains(gpg_open(dir / "report.txt.asc", dir / "inner.asc"), "[GNUPG:] GOODSIG "));
    // gpg writes NEWSIG when it starts on a signature, whether or not it proves good, so its
    // absence shows that there is none at all.
    EXPECT_FALSE(contains(gpg_open(dir / "inner.asc", dir / "check1.txt"), "NEWSIG"));
    EXPECT_EQ(read_file(dir / "check1.txt"), CONTENT);
    // pgpsign was given once and the armoured encryption used it up.
    EXPECT_FALSE(contains(gpg_open(dir / "plain.pgp", dir / "check2.txt"), "NEWSIG"))
        << "the signing is for one encryption only";
    EXPECT_EQ(read_file(dir / "check2.txt"), CONTENT);
    EXPECT_EQ(read_file(dir / "from-gpg.out"), CONTENT);
    // --show-keys lists the keys in a file without importing them, so the address must come from
    // the exported file and not from gpg's keyring.
    EXPECT_TRUE(contains(gpg.gpg({"--show-keys", dir / "exported.pgp"}), "alice@example.org"));
}

}  // namespace
}  // namespace scripttest
