// The one-shot utility operations of tarvoftp, run as a process and checked with independent tools: GnuPG for
// the OpenPGP keys, signatures and messages, Info-ZIP and GNU tar for the archives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "support/gnupg_home.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::RunResult;
using testsupport::file_exists;
using testsupport::GnupgHome;
using testsupport::read_file;
using testsupport::run_output;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

using consoletest::contains;

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a
// private regular file gives 0600. A path that cannot be examined gives 0, which makes a
// comparison with 0600 or 0700 fail for a file that is absent as well.
mode_t file_mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// tarvoftp in `cwd` with its data folder (and so its keyrings) in `data`.
RunResult tarvoftp(const std::string& data, const std::string& cwd, std::vector<std::string> args) {
    // The list was taken by value, so the switch can be appended without changing the caller's,
    // such as the const case table below.
    args.push_back("-nocolor");
    return consoletest::run_tarvoftp(args, cwd, {"TARVO_DATA_DIR=" + data});
}

}  // namespace

// Each case leaves out one value its operation needs. The expected status is 2, apart from the 1
// that the tests below expect when an operation was started and failed.
TEST(UtilityUsage, AMissingValueNamesItAndPrintsTheUsageLineAndRunsNothing) {
    struct Case {
        std::vector<std::string> args;
        // The usage text holds only the start of the line, since it is looked for as a part of the
        // output; what follows it may change without breaking the case.
        std::string message, usage;
    };
    const Case cases[] = {
        {{"-pgpexportpubkey", "alice"},
         "An output filename should be provided using the -pgpkeyout option",
         "Usage: tarvoftp -pgpexportpubkey <username> -pgpkeyout <out filename>"},
        {{"-pgpkeygen", "-username", "u"},
         "A passphrase should be provided using the -passphrase option",
         "Usage: tarvoftp -pgpkeygen [<keysize: 3072(default), 2048, 4096, or 8192>]"},
        {{"-pgpsign", "f.txt", "-username", "u"},
         "The passphrase for the private key of the signing username must be provided using the -passphrase option",
         "Usage: tarvoftp -pgpsign <file to sign>"},
        {{"-pgpencrypt", "f.txt", "-username", "u", "-signusername", "s"},
         "A sign username was provided for signing, but the corresponding passphrase was not provided using the "
         "-signpassphrase option",
         "Usage: tarvoftp -pgpencrypt <file to encrypt>"},
        {{"-pgpdecrypt", "-passphrase", "p"},
         "The name of the file to decrypt must be specified after the -pgpdecrypt option",
         "Usage: tarvoftp -pgpdecrypt <file to decrypt>"},
        {{"-pgpimportprivkey"},
         "A key filename should be provided after the -pgpimportprivkey option",
         "Usage: tarvoftp -pgpimportprivkey <key filename>"},
    };
    // All cases share one data folder, so the single check after the loop speaks for every one of
    // them.
    TempDir data, cwd;
    for (const Case& c : cases) {
        auto r = tarvoftp(data.path(), cwd.path(), c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        // Joined with one line end, the message and the usage line must stand directly under each
        // other on standard output.
        EXPECT_TRUE(contains(r.out, c.message + "\n" + c.usage)) << r.out;
    }
    // A listing in a fresh folder creates this keyring, as the next test shows, so its absence is
    // the sign that nothing got that far.
    EXPECT_FALSE(file_exists(data / "public_pgpkeyring.pgp")) << "no operation ran";
}

TEST(UtilityKeys, ListingAFreshDataFolderCreatesTwoEmptyPrivateKeyrings) {
    TempDir data, cwd;
    auto r = tarvoftp(data.path(), cwd.path(), {"-pgplistkeys"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Listing keys in public keyring: " + data.path() + "/public_pgpkeyring.pgp\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "OpenPGP keyring  listing complete\n")) << r.out;
    for (const char* name : {"/public_pgpkeyring.pgp", "/private_pgpkeyring.pgp"}) {
        // The mode check also proves that the keyring was made, because file_mode gives 0 for an
        // absent file.
        EXPECT_EQ(read_file(data.path() + name), "") << name;
        EXPECT_EQ(file_mode(data.path() + name), 0600u) << name;
    }
    // The default keyrings are created when absent, but one named by the caller is not. The reason
    // goes to standard error and the outcome, with its code in brackets, to standard output.
    r = tarvoftp(data.path(), cwd.path(), {"-pgplistkeys", "-pgpkeyring", cwd / "none.pgp"});
    EXPECT_EQ(r.status, 1) << "a keyring named to be listed must be there\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Could not open keyring: " + cwd / "none.pgp\n")) << r.err;
    EXPECT_TRUE(contains(r.out, "OpenPGP keyring " + cwd / "none.pgp could not be listed [1]\n")) << r.out;
}

TEST(UtilityKeys, DsaElgamalKeysOfASizeTheLibraryMakesAreGeneratedAndOthersRefusedClearly) {
    TempDir data, cwd;
    GnupgHome gpg;
    // The key is made in the program's own keyrings, exported by its mail address alone and then
    // read by gpg, so the size and algorithms are confirmed by a second implementation.
    auto r = tarvoftp(data.path(), cwd.path(),
                      {"-pgpkeygen", "1024", "-keytype", "dsaelg", "-username", "Dora <dora@example.org>",
                       "-passphrase", "dsa pass"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out,
                         "OpenPGP DSA/Elgamal key pair (1024 bit) generation succeeded for username Dora "
                         "<dora@example.org>\n"))
        << r.out;
    r = tarvoftp(data.path(), cwd.path(), {"-pgpexportpubkey", "dora@example.org", "-pgpkeyout", "dora.pgp"});
    ASSERT_EQ(r.status, 0) << r.out;
    int status = -1;
    gpg.gpg({"--import", cwd / "dora.pgp"}, &status);
    EXPECT_EQ(status, 0) << "gpg accepts the exported key";
    std::string listing = gpg.gpg({"--with-colons", "--list-keys", "dora@example.org"});
    // The colon fields are record type, validity, key length and algorithm number: 1024 bits with
    // 17 for DSA in the primary key, and 16 for Elgamal in the subkey.
    EXPECT_TRUE(contains(listing, "pub:-:1024:17:")) << listing;  // DSA
    EXPECT_TRUE(contains(listing, "sub:-:1024:16:")) << listing;  // Elgamal

    r = tarvoftp(data.path(), cwd.path(),
                 {"-pgpkeygen", "4096", "-keytype", "dsaelg", "-username", "big", "-passphrase", "p"});
    // An unsupported size is reported as a failed operation with status 1, not as a usage error
    // with status 2, since all values were given.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "OpenPGP DSA/Elgamal key pair (4096 bit) generation failed for username big [1]\n"))
        << r.out;
    EXPECT_TRUE(contains(r.err, "Could not generate DSA/Elgamal key pair for username big\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "3072")) << "the reason names the sizes that can be made\n" << r.err;
}

// One RSA key pair made by tarvoftp (the default size) and one made by gpg, shared by the tests below.
class UtilityPgp : public ::testing::Test {
protected:
    // This runs once before the first test of the suite. The keyrings in data_ are then shared, so
    // a key that one test imports is still there for the next; a test must not count on a key
    // being absent.
    static void SetUpTestSuite() {
        data_ = new TempDir;
        gpg_ = new GnupgHome;
        TempDir cwd;
        // The result is kept, not checked here; the first test below looks at its status and text.
        // If key generation fails, the tests that use alice fail too.
        keygen_ = new RunResult(
            tarvoftp(data_->path(), cwd.path(),
                     {"-pgpkeygen", "-username", "Alice <alice@example.org>", "-passphrase", "alice secret phrase"}));
        gpg_->make_key("Bob <bob@example.org>", "bob phrase");
        // Bob's exports go into the shared data folder because the local cwd is deleted when this
        // method returns, while the tests need the files later.
        gpg_->export_key("bob@example.org", data_->path() + "/bob.pub", false, true);
        gpg_->export_key("bob@example.org", data_->path() + "/bob.sec", true, false, "bob phrase");
    }
    static void TearDownTestSuite() {
        // The shared objects are held by pointers so that they end here, after the last test of
        // the suite, and not at some point during the exit of the process.
        delete keygen_;
        delete gpg_;
        delete data_;
    }
    // GoogleTest makes a new fixture object for each test, so cwd starts empty every time while
    // the data folder carries over. Relative file names in the arguments are resolved in cwd.
    RunResult run(std::vector<std::string> args) { return tarvoftp(data_->path(), cwd.path(), std::move(args)); }
    // For calls where only success counts; gpg's output is dropped. Use gpg_->gpg directly when
    // the text matters. The status starts at -1, so one that was never set does not pass for
    // success.
    int gpg_status(const std::vector<std::string>& args) {
        int status = -1;
        gpg_->gpg(args, &status);
        return status;
    }
    static TempDir* data_;
    static GnupgHome* gpg_;
    static RunResult* keygen_;
    TempDir cwd;
};

// Static members need a definition outside the class; they stay null until SetUpTestSuite fills
// them, so they cannot be used before it.
TempDir* UtilityPgp::data_ = nullptr;
GnupgHome* UtilityPgp::gpg_ = nullptr;
RunResult* UtilityPgp::keygen_ = nullptr;

// No size was given at key generation, so this also fixes the default of 3072 bits.
TEST_F(UtilityPgp, AGeneratedKeyIs3072BitRsaAndGpgImportsItsPublicAndSecretExports) {
    EXPECT_EQ(keygen_->status, 0) << keygen_->out << keygen_->err;
    EXPECT_TRUE(contains(keygen_->out,
                         "OpenPGP RSA key pair (3072 bit) generation succeeded for username Alice <alice@example.org>"))
        << keygen_->out;
    EXPECT_FALSE(contains(keygen_->out + keygen_->err, "alice secret phrase")) << "the passphrase is never shown";
    EXPECT_EQ(file_mode(data_->path() + "/private_pgpkeyring.pgp"), 0600u);

    auto r = run({"-pgpexportpubkey", "alice@example.org", "-pgpkeyout", "alice.asc", "-armor"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully exported public key for username alice@example.org\n")) << r.out;
    EXPECT_TRUE(contains(read_file(cwd / "alice.asc"), "-----BEGIN PGP PUBLIC KEY BLOCK-----")) << "armoured";
    // The listing below depends on this import, because gpg has its own home and knows nothing of
    // the program's keyrings.
    EXPECT_EQ(gpg_status({"--import", cwd / "alice.asc"}), 0);
    std::string listing = gpg_->gpg({"--with-colons", "--list-keys", "alice@example.org"});
    // Algorithm number 1 is RSA, here with a length of 3072 bits.
    EXPECT_TRUE(contains(listing, "pub:-:3072:1:")) << listing;

    r = run({"-pgpexportprivkey", "alice@example.org", "-pgpkeyout", "alice.sec"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(gpg_status({"--passphrase", "alice secret phrase", "--import", cwd / "alice.sec"}), 0);
    EXPECT_TRUE(contains(gpg_->gpg({"--with-colons", "--list-secret-keys", "alice@example.org"}), "sec:"));

    // An unknown user is a failed operation: status 1, with the code 3 in the text and not as the
    // exit status.
    r = run({"-pgpexportpubkey", "nobody@example.org", "-pgpkeyout", "x.asc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "Public key export failed for username nobody@example.org [3]\n")) << r.out;
}

// The public key has to be imported into gpg first, as gpg can only check a signature whose key it
// has.
TEST_F(UtilityPgp, SignaturesMadeHereAreCheckedByGpg) {
    auto r = run({"-pgpexportpubkey", "alice@example.org", "-pgpkeyout", "alice.pgp"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(gpg_status({"--import", cwd / "alice.pgp"}), 0);
    write_file(cwd / "report.txt", "quarterly figures\n");
    struct Case {
        std::vector<std::string> extra;
        std::string output;
    };
    const Case cases[] = {
        {{"-pgpsign"}, "report.txt.signed"},
        {{"-pgpsign", "-armor"}, "report.txt.signed.asc"},
        {{"-pgpclearsign"}, "report.txt.signed.asc"},
    };
    for (const Case& c : cases) {
        // The operation switch must be followed by its file, so the first entry of extra opens the
        // list and the others are appended at the end. For {"-pgpsign", "-armor"} this gives
        // -pgpsign report.txt, the user, the passphrase and then -armor.
        std::vector<std::string> args{c.extra[0],          "report.txt",  "-username",
                                      "alice@example.org", "-passphrase", "alice secret phrase"};
        args.insert(args.end(), c.extra.begin() + 1, c.extra.end());
        r = run(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Successfully signed file report.txt\n")) << r.out;
        EXPECT_EQ(gpg_status({"--verify", cwd / c.output}), 0) << c.output;
        // gpg shows the line end before a cleartext signature as a line of its own.
        std::string content = gpg_->gpg({"--decrypt", cwd / c.output});
        EXPECT_EQ(content.rfind("quarterly figures\n", 0), 0u) << c.output;
        // The second and third case both write report.txt.signed.asc, so the file of one must be
        // gone before the other runs. The last check of this test also needs report.txt.signed to
        // be absent.
        std::filesystem::remove(cwd / c.output);
    }
    r = run({"-pgpsign", "report.txt", "-username", "alice@example.org", "-passphrase", "not-alices-phrase", "-log",
             "sign.log"});
    EXPECT_EQ(r.status, 1);
    const std::string log = read_file(cwd / "sign.log");
    // Lines in the log file end with CR LF, unlike those on standard output, which the checks
    // above expect with a bare line feed.
    EXPECT_TRUE(contains(log, "Failed to sign file report.txt [5]\r\n")) << log;
    EXPECT_FALSE(contains(log + r.out + r.err, "not-alices-phrase")) << "a passphrase is never shown or logged";
    EXPECT_FALSE(file_exists(cwd / "report.txt.signed"));
}

TEST_F(UtilityPgp, GpgSignaturesAreVerifiedHereAndExtractionNeverReplacesAFileUnasked) {
    // Each test that needs bob's public key imports it itself, so it can run alone or in any
    // order. As the keyring is shared, importing a key that is already there must succeed too.
    ASSERT_EQ(run({"-pgpimportpubkey", data_->path() + "/bob.pub"}).status, 0);
    write_file(cwd / "note.txt", "signed by bob\n");
    // Two forms of signed file are made: a binary message that carries the content, and a
    // cleartext one whose content stays readable and can be altered below.
    ASSERT_EQ(gpg_status({"--passphrase", "bob phrase", "--local-user", "bob@example.org", "--output",
                          cwd / "note.txt.gpg", "--sign", cwd / "note.txt"}),
              0);
    ASSERT_EQ(gpg_status({"--passphrase", "bob phrase", "--local-user", "bob@example.org", "--output",
                          cwd / "clear.asc", "--clearsign", cwd / "note.txt"}),
              0);

    auto r = run({"-pgpsignverify", "clear.asc"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Signature from Bob <bob@example.org> verified\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully verified signature of file clear.asc\n")) << r.out;
    EXPECT_FALSE(file_exists(cwd / "clear")) << "nothing is extracted unless asked";

    r = run({"-pgpsignverify", "note.txt.gpg", "-extract"});
    // Without a named output the name is taken from the input: note.txt.gpg loses its ending and
    // becomes note.txt, which still exists from the signing.
    EXPECT_EQ(r.status, 1) << "note.txt exists: it is not replaced\n" << r.out;
    EXPECT_TRUE(contains(r.err, "note.txt exists already")) << r.err;

    std::filesystem::remove(cwd / "note.txt");
    r = run({"-pgpsignverify", "note.txt.gpg", "-extract"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(cwd / "note.txt"), "signed by bob\n");

    // The old content shows that the rule differs here: a file named with -pgpout is replaced,
    // while a derived name is not.
    write_file(cwd / "out.txt", "old");
    r = run({"-pgpsignverify", "clear.asc", "-pgpout", "out.txt"});
    EXPECT_EQ(r.status, 0) << "an output that was named is written, also without -extract\n" << r.out;
    EXPECT_EQ(read_file(cwd / "out.txt"), "signed by bob\n");

    std::string tampered = read_file(cwd / "clear.asc");
    // Six letters are replaced by six, so the file keeps its form and only the signed text
    // changes. Bob's key is known, so the signature counts as invalid and not as unknown.
    tampered.replace(tampered.find("signed by bob"), 6, "SIGNED");
    write_file(cwd / "tampered.asc", tampered);
    r = run({"-pgpsignverify", "tampered.asc", "-pgpout", "t.txt"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.err, "Signature verification failed: (1 invalid, and 0 unknown)\n")) << r.err;
    EXPECT_FALSE(file_exists(cwd / "t.txt")) << "content whose signature fails is not kept";
}

TEST_F(UtilityPgp, MessagesTravelBetweenGpgAndHereBothWays) {
    // To bob (gpg's key, imported here), read by gpg.
    ASSERT_EQ(run({"-pgpimportpubkey", data_->path() + "/bob.pub"}).status, 0);
    write_file(cwd / "secret.txt", "for bob only\n");
    auto r = run({"-pgpencrypt", "secret.txt", "-username", "bob@example.org", "-armor"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully encrypted file secret.txt using public key bob@example.org\n")) << r.out;
    // gpg holds bob's secret key from the suite's set-up, so it can read what was encrypted with
    // nothing but his public key.
    EXPECT_EQ(gpg_->gpg({"--passphrase", "bob phrase", "--decrypt", cwd / "secret.txt.asc"}), "for bob only\n");

    // From gpg to alice (our key, exported to gpg), read here.
    r = run({"-pgpexportpubkey", "alice@example.org", "-pgpkeyout", "alice.pgp"});
    ASSERT_EQ(gpg_status({"--import", cwd / "alice.pgp"}), 0);
    write_file(cwd / "to-alice.txt", "hello alice\n");
    // gpg gives an imported key no trust by itself and would question encrypting to it; this trust
    // model accepts the key as it is.
    ASSERT_EQ(gpg_status({"--trust-model", "always", "--recipient", "alice@example.org", "--output",
                          cwd / "to-alice.txt.gpg", "--encrypt", cwd / "to-alice.txt"}),
              0);
    r = run({"-pgpdecrypt", "to-alice.txt.gpg", "-passphrase", "alice secret phrase", "-pgpout", "read.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(cwd / "read.txt"), "hello alice\n");
    EXPECT_FALSE(contains(r.out, "alice secret phrase"));

    // Bob's secret key imported here decrypts what gpg wrote for bob.
    r = run({"-pgpimportprivkey", data_->path() + "/bob.sec"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully imported private key\n")) << r.out;
    r = run({"-pgplistkeys"});
    EXPECT_TRUE(contains(r.out, "bob@example.org")) << r.out;
    ASSERT_EQ(gpg_status({"--trust-model", "always", "--recipient", "bob@example.org", "--output", cwd / "b.gpg",
                          "--encrypt", cwd / "to-alice.txt"}),
              0);
    // The private keyring now holds both alice's and bob's keys and the command names neither, so
    // the right one has to be found from the message.
    r = run({"-pgpdecrypt", "b.gpg", "-passphrase", "bob phrase", "-pgpout", "b.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(cwd / "b.txt"), "hello alice\n");
    // Only the start of the failure text is checked, up to the bracket, which leaves the code
    // itself open.
    r = run({"-pgpdecrypt", "b.gpg", "-passphrase", "not bob", "-pgpout", "c.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "Failed to decrypt file b.gpg [")) << r.out;
}

// A user who has no data folder yet (a new account, or TARVO_DATA_DIR naming a folder not made) imports a key in a
// script and encrypts with it: the data folder is made, private to its user, with the keyrings.
TEST_F(UtilityPgp, AScriptImportsAKeyAndEncryptsWithItBeforeTheDataFolderIsMade) {
    // None of the folders on this path exists, so the whole chain has to be made, not only the
    // last one. The run helper is not used below because it would point the program at the shared
    // data folder.
    const std::string fresh = cwd / "home/.local/share/tarvo";
    write_file(cwd / "secret.txt", "for bob only\n");
    write_file(cwd / "job.fscr", "pgpimportpubkey \"" + data_->path() +
                                     "/bob.pub\";\npgpencrypt \"secret.txt\", \"bob@example.org\", \"secret.pgp\";\n");
    auto r = consoletest::run_tarvoftp({"-script", "job.fscr", "-nocolor"}, cwd.path(), {"TARVO_DATA_DIR=" + fresh});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(file_mode(fresh), 0700u);
    EXPECT_EQ(file_mode(fresh + "/public_pgpkeyring.pgp"), 0600u);
    // Decrypting with gpg proves that the second statement of the script used the key that the
    // first one had just imported.
    EXPECT_EQ(gpg_->gpg({"--passphrase", "bob phrase", "--decrypt", cwd / "secret.pgp"}), "for bob only\n");
}

// Messages gpg compressed (each of its three algorithms), and one damaged on the way, decrypted with the
// OpenPGP library's console diagnostics asked for in the environment: its own lines (function, source file
// and line) never reach the output; the failure is told in the system's words.
TEST_F(UtilityPgp, GpgCompressedMessagesDecryptWithoutTheLibrarysOwnLines) {
    ASSERT_EQ(run({"-pgpexportpubkey", "alice@example.org", "-pgpkeyout", "alice.pgp"}).status, 0);
    ASSERT_EQ(gpg_status({"--import", cwd / "alice.pgp"}), 0);
    std::string text;
    // The lines come to 48,890 bytes: 5,000 times 6 fixed characters plus 18,890 digits. Every
    // line differs, so lost or reordered data would show in the comparison.
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    write_file(cwd / "plain.txt", text);
    // The tarvoftp helper sets only the data folder, so these runs pass their own environment and
    // have to add -nocolor themselves.
    const std::vector<std::string> env = {"TARVO_DATA_DIR=" + data_->path(), "RNP_LOG_CONSOLE=1"};
    auto decrypt = [&](const std::string& file) {
        return consoletest::run_tarvoftp(
            {"-pgpdecrypt", file, "-passphrase", "alice secret phrase", "-pgpout", file + ".out", "-nocolor"},
            cwd.path(), env);
    };
    for (const char* algorithm : {"zip", "zlib", "bzip2"}) {
        const std::string file = std::string(algorithm) + ".gpg";
        ASSERT_EQ(gpg_status({"--trust-model", "always", "--compress-algo", algorithm, "--recipient",
                              "alice@example.org", "--output", cwd / file, "--encrypt", cwd / "plain.txt"}),
                  0);
        RunResult r = decrypt(file);
        EXPECT_EQ(r.status, 0) << algorithm << "\n" << r.out << r.err;
        EXPECT_EQ(read_file(cwd / (file + ".out")), text) << algorithm;
        // A source file name followed by a colon is the mark of the library's own lines; both
        // streams are searched, as either could carry them.
        EXPECT_FALSE(contains(r.out + r.err, ".cpp:")) << algorithm << "\n" << r.out << r.err;
    }
    // Cut short: the library has much to say, the user reads one line of ours.
    const std::string whole = read_file(cwd / "zip.gpg");
    // Half of the message keeps a valid beginning, so decryption starts and then meets the end too
    // early.
    write_file(cwd / "cut.gpg", whole.substr(0, whole.size() / 2));
    RunResult r = decrypt("cut.gpg");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Could not decrypt cut.gpg: ")) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, ".cpp:")) << r.out << r.err;
}

// A full disk under a decryption: a message that unpacks to 3 MB, decrypted by tarvoftp under a file size limit of
// 1 MB (with SIGXFSZ ignored, a write past it fails with EFBIG as on a full disk). The decryption fails, says why,
// and leaves nothing of the output behind.
TEST_F(UtilityPgp, AFullDiskFailsTheDecryptionSaysSoAndRemovesWhatWasWritten) {
    ASSERT_EQ(run({"-pgpexportpubkey", "alice@example.org", "-pgpkeyout", "alice.pgp"}).status, 0);
    ASSERT_EQ(gpg_status({"--import", cwd / "alice.pgp"}), 0);
    // The exported key and, further down, the plain input are removed because the last check
    // compares the whole folder with a single remaining name.
    ASSERT_EQ(unlink((cwd / "alice.pgp").c_str()), 0);
    // Zeros compress extremely well, so the message stays far below the limit while its content of
    // 3,000,000 bytes exceeds 1,048,576. The failure therefore comes from writing the output.
    write_file(cwd / "zeros.bin", std::string(3000000, '\0'));
    ASSERT_EQ(gpg_status({"--trust-model", "always", "-z", "9", "--recipient", "alice@example.org", "--output",
                          cwd / "zeros.gpg", "--encrypt", cwd / "zeros.bin"}),
              0);
    ASSERT_EQ(unlink((cwd / "zeros.bin").c_str()), 0);
    int status = -1;
    // The word sh after the script becomes $0 and the folder $1; shift drops it, and the rest is
    // run as the command. An ignored signal stays ignored across exec, so the trap reaches
    // tarvoftp. A failed cd gives 99, which cannot be mistaken for the expected 1.
    const std::string out =
        run_output({"sh", "-c", "trap '' XFSZ; cd \"$1\" || exit 99; shift; exec \"$@\"", "sh", cwd.path(), "env",
                    "TARVO_DATA_DIR=" + data_->path(), "prlimit", "--fsize=1048576", TARVOFTP_PROGRAM, "-pgpdecrypt",
                    "zeros.gpg", "-passphrase", "alice secret phrase", "-pgpout", "zeros", "-nocolor"},
                   &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(contains(out, "Could not write zeros: " + std::string(strerror(EFBIG)) +
                                  "; the partial file was removed"))
        << out;
    EXPECT_FALSE(contains(out, "alice secret phrase"));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(cwd.path())) left.push_back(e.path().filename());
    // The exact list also catches a partial output left under another name, which looking for
    // zeros alone would miss.
    EXPECT_EQ(left, std::vector<std::string>{"zeros.gpg"}) << out;
}

TEST(UtilityArchive, ZipIsReadByInfoZipAndForeignZipAndTarArchivesUnpackHere) {
    TempDir cwd, data;
    std::filesystem::create_directories(cwd / "tree/sub");
    write_file(cwd / "tree/a.txt", "alpha\n");
    write_file(cwd / "tree/sub/b.txt", "beta\n");
    // A '/' at the end names the same folder; so does its whole path (the archive is made here all the same).
    RunResult r;
    int status = -1;
    for (const std::string& named : {std::string("tree"), std::string("tree/"), cwd / "tree//"}) {
        SCOPED_TRACE(named);
        // The previous round's archive must not be taken for this round's. In the first round
        // there is nothing to remove, which is no error.
        std::filesystem::remove(cwd / "tree.zip");
        r = tarvoftp(data.path(), cwd.path(), {"-zip", named});
        ASSERT_EQ(r.status, 0) << r.out;
        // The message repeats the name as it was typed, with its slashes, although the archive is
        // tree.zip in every round.
        EXPECT_TRUE(contains(r.out, "Successfully compressed " + named + "\n")) << r.out;
        run_output("unzip", {"-t", cwd / "tree.zip"}, &status);
        EXPECT_EQ(status, 0);
        // This lists the bare entry names; the file in sub shows that the folder was packed with
        // its subfolders.
        std::string names = run_output("unzip", {"-Z1", cwd / "tree.zip"});
        EXPECT_TRUE(contains(names, "tree/sub/b.txt")) << names;
    }

    TempDir other;
    write_file(other / "z.txt", "zipped by zip\n");
    write_file(other / "t.txt", "tarred by tar\n");
    // The archives are made from inside their folder, so their entries are plain names. They are
    // unpacked in a different, empty folder, where the files can only have come from them.
    run_output({"sh", "-c", "cd " + other.path() + " && zip -q foreign.zip z.txt && tar czf foreign.tar.gz t.txt"},
               &status);
    ASSERT_EQ(status, 0);
    TempDir out;
    for (const char* archive : {"/foreign.zip", "/foreign.tar.gz"}) {
        r = tarvoftp(data.path(), out.path(), {"-unzip", other.path() + archive});
        EXPECT_EQ(r.status, 0) << r.out;
    }
    EXPECT_EQ(read_file(out / "z.txt"), "zipped by zip\n");
    EXPECT_EQ(read_file(out / "t.txt"), "tarred by tar\n");

    // An entry that climbs out of the folder is refused, and the run fails.
    run_output({"python3", "-c",
                "import zipfile; z = zipfile.ZipFile('" + other.path() +
                    "/evil.zip', 'w'); z.writestr('../evil.txt', 'x'); z.writestr('fine.txt', 'y'); z.close()"},
               &status);
    ASSERT_EQ(status, 0);
    // Unpacking happens one level down, so ../evil.txt would land in out, inside a temporary
    // folder and exactly where the check below looks.
    std::filesystem::create_directories(out / "inner");
    r = tarvoftp(data.path(), out / "inner", {"-unzip", other.path() + "/evil.zip"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Failed to uncompress ")) << r.out;
    EXPECT_FALSE(file_exists(out / "evil.txt"));
    // The harmless entry comes after the refused one and is still written: one bad entry fails the
    // run but does not stop the unpacking of the others.
    EXPECT_EQ(read_file(out / "inner/fine.txt"), "y");

    r = tarvoftp(data.path(), cwd.path(), {"-zip", "no-such-thing"});
    EXPECT_EQ(r.status, 1) << r.out;
}
