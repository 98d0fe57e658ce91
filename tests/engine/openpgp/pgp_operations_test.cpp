// The OpenPGP file operations against GnuPG, both ways: keys exported by either import into the
// other, our encryption decrypts with gpg and gpg's with ours, our signatures verify with gpg
// --verify, with and without armour; and every failure reported, with no output left behind.
#include "engine/openpgp/pgp_operations.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include "platform/openpgp/pgp_kit.h"
#include "support/gnupg_home.h"
#include "support/linked_folder.h"
#include "support/log_capture.h"
#include "support/stuck_fifo.h"
#include "support/temp_dir.h"

using namespace engine;
using testsupport::file_exists;
using testsupport::GnupgHome;
using Log = testsupport::LogCapture;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The full user id. Most tests look Alice up by the bare address instead, and
// AmbiguousRecipientsAreRefused needs this exact form to tell two keys with one address apart.
constexpr const char* ALICE = "Alice <alice@example.org>";
constexpr const char* ALICE_PASS = "alice's passphrase";
constexpr const char* BOB = "Bob <bob@example.org>";
// Differs from Alice's passphrase, so a run that signs as Bob cannot succeed by unlocking her key,
// nor a decryption for Alice by unlocking his.
constexpr const char* BOB_PASS = "bob's passphrase";

// Counts everything in a folder but "." and "..", hidden files and subfolders included, so a
// leftover temporary file shows whatever its name. A folder that cannot be opened counts as 0, the
// same as an empty one.
int entries(const std::string& folder) {
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(d);
    }
    return n;
}

// One GnuPG home with Alice's and Bob's keys, and our keyrings holding them, for the whole program.
class PgpOperations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gpg = new GnupgHome;
        keys = new TempDir;
        ASSERT_EQ(gpg->make_key(ALICE, ALICE_PASS), 0);
        ASSERT_EQ(gpg->make_key(BOB, BOB_PASS), 0);
        ASSERT_EQ(gpg->export_key("alice@example.org", *keys / "alice.asc", false, true), 0);
        ASSERT_EQ(gpg->export_key("bob@example.org", *keys / "bob.pub", false, false), 0);
        ASSERT_EQ(gpg->export_key("alice@example.org", *keys / "alice.sec", true, false, ALICE_PASS), 0);
        ASSERT_EQ(gpg->export_key("bob@example.org", *keys / "bob.sec", true, true, BOB_PASS), 0);
        Log log;
        // Public keys go in first, with the flag before the callback at 0; the secret keys follow
        // with it at 1. The log is streamed into the assertion, so a failed import shows its own
        // messages.
        for (const char* file : {"alice.asc", "bob.pub"})
            ASSERT_EQ(pgp_import_key(*keys / file, *keys / "pub.pgp", *keys / "sec.pgp", 0, Log::cb, &log), 0)
                << log.all();
        for (const char* file : {"alice.sec", "bob.sec"})
            ASSERT_EQ(pgp_import_key(*keys / file, *keys / "pub.pgp", *keys / "sec.pgp", 1, Log::cb, &log), 0)
                << log.all();
    }
    static void TearDownTestSuite() {
        delete keys;
        delete gpg;
    }
    // Runs before each test, on a fresh folder. It leaves two entries there, temp and report.txt,
    // and the entry counts in the failure tests start from those two.
    void SetUp() override {
        temp = dir / "temp";
        mkdir(temp.c_str(), 0700);
        write_file(dir / "report.txt", "Quarterly report\nline two\n");
    }
    // Builds a request that succeeds as it stands, so a test changes only what it is about. The
    // output is left unset, which makes the operation derive it from the input: report.txt gives
    // report.txt.pgp, or report.txt.asc with armour. Signing tests set no sign_keyring either; the
    // private keyring named here is where Bob's secret key lies.
    PgpEncryptRequest encrypt_request(const std::string& input, const std::string& user) const {
        PgpEncryptRequest rq;
        rq.user_id = user;
        rq.public_keyring = *keys / "pub.pgp";
        rq.private_keyring = *keys / "sec.pgp";
        rq.input = input;
        rq.temp_folder = temp;
        return rq;
    }
    // The decrypting counterpart: the output stays unset, so the result is named after the input
    // without its extension, as from-gpg.gpg gives from-gpg.
    PgpDecryptRequest decrypt_request(const std::string& input, const std::string& passphrase) const {
        PgpDecryptRequest rq;
        rq.public_keyring = *keys / "pub.pgp";
        rq.private_keyring = *keys / "sec.pgp";
        rq.input = input;
        rq.passphrase = passphrase;
        return rq;
    }
    // Returns what gpg prints, which is the decrypted content itself, and puts its exit code in
    // status. It uses the shared home, which holds both secret keys, so the passphrase decides
    // whether a message opens.
    std::string gpg_decrypt(const std::string& file, const std::string& passphrase, int* status) const {
        return gpg->gpg({"--passphrase", passphrase, "--decrypt", file}, status);
    }

    // Shared by the whole suite: null until SetUpTestSuite creates them, and deleted in
    // TearDownTestSuite. The members below them are new for each test.
    static GnupgHome* gpg;
    static TempDir* keys;
    TempDir dir;
    std::string temp;
    Log log;
};
GnupgHome* PgpOperations::gpg = nullptr;
TempDir* PgpOperations::keys = nullptr;

TEST_F(PgpOperations, KeysImportedFromGnupgAreKeptProtectedAndExportBackToIt) {
    struct stat st {};
    ASSERT_EQ(stat((*keys / "sec.pgp").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. What remains must be read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int status = -1;
    const std::string packets = gpg->gpg({"--list-packets", *keys / "sec.pgp"}, &status);
    EXPECT_NE(packets.find("protected"), std::string::npos) << packets;
    EXPECT_EQ(packets.find("skey[2]: [v4 unprotected"), std::string::npos);

    // Importing the same key again keeps one key.
    ASSERT_EQ(pgp_import_key(*keys / "alice.asc", *keys / "pub.pgp", *keys / "sec.pgp", 0, Log::cb, &log), 0);
    // Reads the ring back through the lower layer instead of trusting the import's return code.
    // Alice and Bob make 2; a second copy of Alice would make 3.
    PgpKeySet pub;
    ASSERT_EQ(pgpkit_read_keys(*keys / "pub.pgp", PGPKIT_BINARY_ONLY, pub), PGPKIT_OK);
    EXPECT_EQ(pgpkit_key_count(pub), 2);
    EXPECT_TRUE(log.said("uid   Alice <alice@example.org>")) << log.all();

    // Exported by us, imported by a fresh GnuPG: armoured public key, binary secret key.
    ASSERT_EQ(pgp_export_key(*keys / "sec.pgp", *keys / "pub.pgp", "alice@example.org", dir / "alice-pub.asc", 0, 1,
                             Log::cb, &log),
              0)
        << log.all();
    ASSERT_EQ(pgp_export_key(*keys / "sec.pgp", *keys / "pub.pgp", "alice@example.org", dir / "alice-sec.pgp", 1, 0,
                             Log::cb, &log),
              0)
        << log.all();
    // rfind with position 0 can match only at the very start, so the result is 0 for a file that
    // begins with the header and npos for one that has it later or not at all.
    EXPECT_EQ(read_file(dir / "alice-pub.asc").rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
    ASSERT_EQ(stat((dir / "alice-sec.pgp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An empty home, so whatever it lists afterwards can only have come from the two exported
    // files.
    GnupgHome fresh;
    fresh.gpg({"--import", dir / "alice-pub.asc"}, &status);
    EXPECT_EQ(status, 0);
    fresh.gpg({"--passphrase", ALICE_PASS, "--import", dir / "alice-sec.pgp"}, &status);
    EXPECT_EQ(status, 0);
    // The exit code of the second import does not tell which kind of key arrived, and Alice's
    // public key is already there from the first. Only the secret key listing shows that the
    // private part came over.
    const std::string secret = fresh.gpg({"--list-secret-keys", "--with-colons"}, &status);
    EXPECT_NE(secret.find("alice@example.org"), std::string::npos) << secret;
}

TEST_F(PgpOperations, OurEncryptionDecryptsWithGnupgWithAndWithoutArmour) {
    for (int armour : {0, 1}) {
        PgpEncryptRequest rq = encrypt_request(dir / "report.txt", "alice@example.org");
        rq.armour = armour;
        ASSERT_EQ(pgp_encrypt_file(rq, Log::cb, &log), 0) << log.all();
        const std::string out = dir / (armour ? "report.txt.asc" : "report.txt.pgp");
        // Compares two truths, so both rounds check something: with armour the header must be
        // there, and without it the header must be absent.
        EXPECT_EQ(read_file(out).rfind("-----BEGIN PGP MESSAGE-----", 0) == 0, armour == 1);
        int status = -1;
        EXPECT_EQ(gpg_decrypt(out, ALICE_PASS, &status), "Quarterly report\nline two\n");
        EXPECT_EQ(status, 0);
    }
}

TEST_F(PgpOperations, GnupgsEncryptionDecryptsWithOursNamedByOurInput) {
    int status = -1;
    // The message carries a name of its own that climbs out of the folder: it is never used.
    gpg->gpg({"--set-filename", "../../evil.txt", "-r", "alice@example.org", "-o", dir / "from-gpg.gpg", "-e",
              dir / "report.txt"},
             &status);
    ASSERT_EQ(status, 0);
    gpg->gpg({"--armor", "-r", "alice@example.org", "-o", dir / "from-gpg.asc", "-e", dir / "report.txt"}, &status);
    ASSERT_EQ(status, 0);
    // Both names lose their extension and give from-gpg, so the second run has to succeed with the
    // first one's output already in place.
    for (const char* name : {"from-gpg.gpg", "from-gpg.asc"}) {
        ASSERT_EQ(pgp_decrypt_file(decrypt_request(dir / name, ALICE_PASS), Log::cb, &log), 0) << log.all();
        EXPECT_EQ(read_file(dir / "from-gpg"), "Quarterly report\nline two\n") << name;
    }
    // The same climbing path the message carried, resolved from the folder the output went to.
    EXPECT_FALSE(file_exists(dir / "../../evil.txt"));
    // An extension that does not mark an encrypted file is kept and .decrypted is added. The next
    // line covers a name that is nothing but the extension: stripping it would leave no file name,
    // so it gets the suffix as well.
    EXPECT_EQ(pgp_decrypted_name("/x/data.bin"), "/x/data.bin.decrypted");
    EXPECT_EQ(pgp_decrypted_name("/x/.pgp"), "/x/.pgp.decrypted");

    // An output named in the request takes precedence over the name derived from the input.
    PgpDecryptRequest rq = decrypt_request(dir / "from-gpg.gpg", ALICE_PASS);
    rq.output = dir / "chosen.txt";
    ASSERT_EQ(pgp_decrypt_file(rq, Log::cb, &log), 0);
    EXPECT_EQ(read_file(dir / "chosen.txt"), "Quarterly report\nline two\n");
}

TEST_F(PgpOperations, SignaturesVerifyWithGnupg) {
    int status = -1;
    // pgpsign: the encrypted file is signed; gpg verifies it, and decrypting twice gives the text.
    PgpEncryptRequest rq = encrypt_request(dir / "report.txt", "alice@example.org");
    // sign puts Bob's signature around the finished ciphertext, so two steps run and the result
    // gets a name of its own, report.txt.signed.pgp. The ciphertext between the steps must be gone
    // afterwards.
    rq.sign = 1;
    rq.sign_user_id = "bob@example.org";
    rq.passphrase = BOB_PASS;
    ASSERT_EQ(pgp_encrypt_file(rq, Log::cb, &log), 0) << log.all();
    EXPECT_FALSE(file_exists(dir / "report.txt.pgp.unsigned"));
    gpg->gpg({"--verify", dir / "report.txt.signed.pgp"}, &status);
    EXPECT_EQ(status, 0);
    // The outer layer is only signed, so no secret key is needed and the passphrase can be empty.
    // gpg takes the signature off and prints the ciphertext, which then opens with Alice's
    // passphrase.
    const std::string ciphertext = gpg_decrypt(dir / "report.txt.signed.pgp", "", &status);
    write_file(dir / "inner.pgp", ciphertext);
    EXPECT_EQ(gpg_decrypt(dir / "inner.pgp", ALICE_PASS, &status), "Quarterly report\nline two\n");

    // pgpsignsrc with armour: a cleartext signature inside the encryption.
    rq = encrypt_request(dir / "report.txt", "alice@example.org");
    rq.armour = 1;
    // sign_source signs the text before it is encrypted, the reverse order of sign. The signature
    // is therefore visible only after decryption, and the output keeps the plain name
    // report.txt.asc. The request was built anew above, so sign is no longer set.
    rq.sign_source = 1;
    rq.cleartext = 1;
    rq.sign_user_id = "bob@example.org";
    rq.passphrase = BOB_PASS;
    ASSERT_EQ(pgp_encrypt_file(rq, Log::cb, &log), 0) << log.all();
    const std::string clear = gpg_decrypt(dir / "report.txt.asc", ALICE_PASS, &status);
    EXPECT_EQ(clear.rfind("-----BEGIN PGP SIGNED MESSAGE-----", 0), 0u) << clear;
    // gpg --verify is given a file here, so the decrypted text is written out unchanged; altering
    // a byte of the signed text would break the signature.
    write_file(dir / "clear.asc", clear);
    gpg->gpg({"--verify", dir / "clear.asc"}, &status);
    EXPECT_EQ(status, 0);

    // pgpsignsrc without armour: a signed message inside the encryption.
    rq.armour = 0;
    // The signer, passphrase and sign_source carry over from the request above. Only the form of
    // the signature and of the output changes, and the result now goes to report.txt.pgp.
    rq.cleartext = 0;
    ASSERT_EQ(pgp_encrypt_file(rq, Log::cb, &log), 0) << log.all();
    write_file(dir / "signed.pgp", gpg_decrypt(dir / "report.txt.pgp", ALICE_PASS, &status));
    gpg->gpg({"--verify", dir / "signed.pgp"}, &status);
    EXPECT_EQ(status, 0);
    // No intermediate file is left anywhere.
    EXPECT_EQ(entries(temp), 0);
    EXPECT_FALSE(file_exists(dir / "report.txt.srcsigned"));
}

TEST_F(PgpOperations, EncryptionFailuresAreReportedWithoutOutput) {
    write_file(dir / "garbage.pgp", "not a keyring");
    // Each case makes one change to a request that would otherwise succeed, so the code it expects
    // can only come from that change. The message is a fragment to be found in the log.
    // "example.org" is part of both users' ids and must still match neither: a recipient is not
    // found by a mere piece of an address.
    struct Case {
        const char* what;
        std::function<void(PgpEncryptRequest&)> change;
        int code;
        const char* message;
    } cases[] = {
        {"missing input", [&](PgpEncryptRequest& r) { r.input = dir / "missing.txt"; }, PGP_ENC_NO_INPUT,
         "File to be encrypted does not exist: "},
        {"no user", [](PgpEncryptRequest& r) { r.user_id.clear(); }, PGP_ENC_NO_USER, "No userid was specified: "},
        {"bad keyring", [&](PgpEncryptRequest& r) { r.public_keyring = dir / "garbage.pgp"; }, PGP_ENC_PUBLIC_KEYRING,
         "Could not open public keyring: "},
        {"unknown user", [](PgpEncryptRequest& r) { r.user_id = "carol@example.org"; }, PGP_ENC_USER_NOT_FOUND,
         "Userid 'carol@example.org' was not found in public keyring"},
        {"no substring match", [](PgpEncryptRequest& r) { r.user_id = "example.org"; }, PGP_ENC_USER_NOT_FOUND,
         "was not found"},
        {"wrong sign passphrase",
         [](PgpEncryptRequest& r) { r.sign = 1, r.sign_user_id = "bob@example.org", r.passphrase = "wrong"; },
         PGP_ENC_SIGN_KEY_LOCKED, "Sign secret key could not be decrypted"},
        {"unknown signer", [](PgpEncryptRequest& r) { r.sign = 1, r.sign_user_id = "nobody", r.passphrase = "x"; },
         PGP_ENC_SIGNER_NOT_FOUND, "Sign Userid 'nobody' was not found in sign keyring"},
        {"unknown source signer",
         [](PgpEncryptRequest& r) { r.sign_source = 1, r.sign_user_id = "nobody", r.passphrase = "x"; },
         PGP_ENC_SRC_NOT_FOUND, "Src sign Userid 'nobody' was not found in sign keyring"},
        {"bad sign keyring",
         [&](PgpEncryptRequest& r) { r.sign_source = 1, r.sign_user_id = "bob", r.sign_keyring = dir / "garbage.pgp"; },
         PGP_ENC_SRC_KEYRING, "Could not open src sign keyring: "},
        {"missing sign keyring",
         [&](PgpEncryptRequest& r) { r.sign = 1, r.sign_user_id = "bob", r.sign_keyring = dir / "nosuch.pgp"; },
         PGP_ENC_SIGN_KEYRING, "Could not open sign keyring: "},
        {"output is input", [&](PgpEncryptRequest& r) { r.output = dir / "report.txt"; }, PGP_ENC_SAME_FILE,
         "is the file to be encrypted"},
    };
    for (const Case& c : cases) {
        PgpEncryptRequest rq = encrypt_request(dir / "report.txt", "alice@example.org");
        c.change(rq);
        // A log for this case alone, so a message from an earlier case cannot satisfy the check.
        Log failed;
        EXPECT_EQ(pgp_encrypt_file(rq, Log::cb, &failed), c.code) << c.what << "\n" << failed.all();
        EXPECT_TRUE(failed.said(c.message)) << c.what << "\n" << failed.all();
        EXPECT_EQ(entries(dir.path()), 3) << c.what;  // report.txt, garbage.pgp, temp: nothing written
        // Matters most for the case whose output is the input itself: the refusal has to come
        // before the file is opened for writing.
        EXPECT_EQ(read_file(dir / "report.txt"), "Quarterly report\nline two\n");
    }

    // A full disk (a file size limit stands in for it): the failure is reported, no output is left.
    ASSERT_EQ(
        testsupport::run_output({"sh", "-c", "head -c 3000000 /dev/urandom > '" + (dir / "big.bin") + "'"}).size(), 0u);
    // The limit and the ignored signal apply to a whole process, so they are set in a child and
    // the test program keeps its own.
    pid_t pid = fork();
    if (pid == 0) {
        // By default the kernel kills a process that passes its file size limit. With the signal
        // ignored the write fails with an error instead, and the operation gets the chance to
        // report it and clean up.
        signal(SIGXFSZ, SIG_IGN);
        // 1 << 20 is 1048576 bytes. The input is 3000000 random bytes, which do not compress, so
        // the output is bound to pass the limit partway through.
        rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        PgpEncryptRequest rq = encrypt_request(dir / "big.bin", "alice@example.org");
        // _exit leaves without running the exit handlers or flushing the buffers inherited from
        // the parent. The operation's code becomes the exit status, which carries only its low 8
        // bits. No log callback is passed here.
        _exit(pgp_encrypt_file(rq, nullptr, nullptr));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status to read, so a crash is told apart from a
    // reported failure first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), PGP_ENC_WRITE_FAILED);
    EXPECT_EQ(entries(dir.path()), 4);  // big.bin added, no output, no temporary file
}

TEST_F(PgpOperations, AmbiguousRecipientsAreRefused) {
    GnupgHome other;
    // A second key with Alice's address but another name, made in a separate home so that the
    // shared one keeps a single key for that address.
    ASSERT_EQ(other.make_key("Alice Second <alice@example.org>", "x"), 0);
    ASSERT_EQ(other.export_key("alice@example.org", dir / "alice2.pub", false, false), 0);
    TempDir ring;
    // A copy of the shared public ring, because the second Alice added to it would make the
    // address ambiguous for the other tests.
    write_file(ring / "pub.pgp", read_file(*keys / "pub.pgp"));
    ASSERT_EQ(pgp_import_key(dir / "alice2.pub", ring / "pub.pgp", ring / "sec.pgp", 0, Log::cb, &log), 0);
    PgpEncryptRequest rq = encrypt_request(dir / "report.txt", "alice@example.org");
    rq.public_keyring = ring / "pub.pgp";
    // An ambiguous name returns the same code as an unknown one, so only the log line tells the
    // two apart. The checks below require the one message and rule out the other.
    EXPECT_EQ(pgp_encrypt_file(rq, Log::cb, &log), PGP_ENC_USER_NOT_FOUND);
    EXPECT_TRUE(log.said("Userid 'alice@example.org' names more than one key in public keyring: give the key id or "
                         "fingerprint of the one to use"))
        << log.all();
    EXPECT_FALSE(log.said("was not found")) << "one line, and a true one\n" << log.all();
    rq.user_id = ALICE;  // the exact user id still names one key
    EXPECT_EQ(pgp_encrypt_file(rq, Log::cb, &log), 0) << log.all();
}

TEST_F(PgpOperations, DecryptionFailuresAreReportedWithoutOutput) {
    int status = -1;
    gpg->gpg({"-r", "alice@example.org", "-o", dir / "good.gpg", "-e", dir / "report.txt"}, &status);
    ASSERT_EQ(status, 0);
    // With --rfc2440 gpg writes the older kind of encrypted packet, which has no modification
    // detection code. The passphrase is right and the message would decrypt, but it has to be
    // refused because nothing shows whether it was altered.
    gpg->gpg({"--rfc2440", "--cipher-algo", "CAST5", "-r", "alice@example.org", "-o", dir / "nomdc.gpg", "-e",
              dir / "report.txt"},
             &status);
    ASSERT_EQ(status, 0);
    // Signed but never encrypted: a valid OpenPGP message that has nothing to decrypt, and must
    // not pass as a decrypted one.
    gpg->gpg({"--passphrase", ALICE_PASS, "-u", "alice@example.org", "-o", dir / "signed-only.gpg", "--sign",
              dir / "report.txt"},
             &status);
    ASSERT_EQ(status, 0);
    // The name good.gpg decrypts to by default. A failed run must leave this older content as it
    // was, neither emptied nor removed. With temp, report.txt and the three gpg files it makes the
    // six entries counted below.
    write_file(dir / "good", "an older file of that name");
    // An empty output leaves the request's own unset, so the name is derived from the input. The
    // case that names good.gpg twice asks for the input to be overwritten.
    struct Case {
        const char* input;
        const char* passphrase;
        const char* output;
        int code;
        const char* message;
    } cases[] = {
        {"missing.gpg", ALICE_PASS, "", PGP_DEC_NO_INPUT, "File to be decrypted does not exist: "},
        {"good.gpg", "wrong", "", PGP_DEC_FAILED, "passphrase"},
        {"good.gpg", ALICE_PASS, "good.gpg", PGP_DEC_SAME_FILE, "is the file to be decrypted"},
        {"nomdc.gpg", ALICE_PASS, "", PGP_DEC_FAILED, "integrity"},
        {"signed-only.gpg", ALICE_PASS, "", PGP_DEC_FAILED, "not encrypted"},
        {"report.txt", ALICE_PASS, "", PGP_DEC_FAILED, "Could not decrypt"},
    };
    for (const Case& c : cases) {
        PgpDecryptRequest rq = decrypt_request(dir / c.input, c.passphrase);
        if (*c.output) rq.output = dir / c.output;
        Log failed;
        EXPECT_EQ(pgp_decrypt_file(rq, Log::cb, &failed), c.code) << c.input << "\n" << failed.all();
        EXPECT_TRUE(failed.said(c.message)) << c.input << "\n" << failed.all();
        EXPECT_EQ(read_file(dir / "good"), "an older file of that name");
        EXPECT_EQ(entries(dir.path()), 6) << c.input;  // nothing new
    }
    // Input and passphrase are both right, so the failure can only come from the keyring, which is
    // a plain text file.
    PgpDecryptRequest rq = decrypt_request(dir / "good.gpg", ALICE_PASS);
    rq.private_keyring = dir / "report.txt";
    EXPECT_EQ(pgp_decrypt_file(rq, Log::cb, &log), PGP_DEC_PRIVATE_KEYRING);
}

// A FIFO (or a device) in place of the file to encrypt, to decrypt or to import is refused at once, never waited
// on; so is one in place of a keyring.
TEST_F(PgpOperations, InputsThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    // Opening a FIFO for reading normally blocks until something opens it for writing, so an
    // operation that simply opened this path could hang the test.
    testsupport::StuckFifo fifo(dir / "fifo");
    EXPECT_EQ(pgp_encrypt_file(encrypt_request(fifo.path(), "alice@example.org"), Log::cb, &log), PGP_ENC_NO_INPUT);
    EXPECT_EQ(pgp_decrypt_file(decrypt_request(fifo.path(), ALICE_PASS), Log::cb, &log), PGP_DEC_NO_INPUT);
    EXPECT_EQ(pgp_import_key(fifo.path(), dir / "pub.pgp", dir / "sec.pgp", 0, Log::cb, &log), PGP_IMP_NO_KEY_FILE);
    // The input is a regular file this time, so the refusal is the keyring's.
    PgpEncryptRequest rq = encrypt_request(dir / "report.txt", "alice@example.org");
    rq.public_keyring = fifo.path();
    EXPECT_EQ(pgp_encrypt_file(rq, Log::cb, &log), PGP_ENC_PUBLIC_KEYRING);
    EXPECT_FALSE(fifo.released()) << log.all();
}

// Every file named for an operation (the key file, a keyring, the input, the output, the folder of the private
// temporary files) reached through a link in a folder that another account can change is refused, saying why;
// reached through a folder of root's, it is used.
TEST_F(PgpOperations, FilesReachedThroughAnotherAccountsFolderAreRefused) {
    TempDir files_places, keys_places;
    // Gives two paths to the same folder, one through a link in another account's folder (theirs)
    // and one through a link in root's (roots). Only the owner of the folder holding the link
    // differs.
    const testsupport::LinkedFolder files = testsupport::link_folder_twice(files_places.path(), dir.path());
    const testsupport::LinkedFolder rings = testsupport::link_folder_twice(keys_places.path(), keys->path());
    if (!files.made || !rings.made) GTEST_SKIP() << "a folder of another account needs root to make";
    // Each case runs with `at` the folder of the files and `ring` the folder of the keyrings, either way.
    struct Case {
        const char* what;
        std::function<int(const std::string& at, const std::string& ring)> run;
        int code;
    };
    // Each case sends one path through the link and names the others directly, so the expected
    // code belongs to that path alone. The operations that write give the code of a failed write,
    // and those that read give the code of the file they could not use.
    const Case cases[] = {
        {"key file",
         [&](const std::string&, const std::string& ring) {
             // New keyrings on each call, so the run through root's link does not find what an
             // earlier one left.
             TempDir out;
             return pgp_import_key(ring + "/alice.asc", out / "pub.pgp", out / "sec.pgp", 0, Log::cb, &log);
         },
         PGP_IMP_NO_KEY_FILE},
        {"keyring",
         [&](const std::string&, const std::string& ring) {
             PgpEncryptRequest rq = encrypt_request(dir / "report.txt", "alice@example.org");
             rq.public_keyring = ring + "/pub.pgp";
             rq.output = dir / "by-keyring.pgp";
             return pgp_encrypt_file(rq, Log::cb, &log);
         },
         PGP_ENC_PUBLIC_KEYRING},
        {"input",
         [&](const std::string& at, const std::string&) {
             PgpEncryptRequest rq = encrypt_request(at + "/report.txt", "alice@example.org");
             rq.output = dir / "by-input.pgp";
             return pgp_encrypt_file(rq, Log::cb, &log);
         },
         PGP_ENC_NO_INPUT},
        {"output",
         [&](const std::string& at, const std::string&) {
             PgpEncryptRequest rq = encrypt_request(dir / "report.txt", "alice@example.org");
             rq.output = at + "/by-output.pgp";
             return pgp_encrypt_file(rq, Log::cb, &log);
         },
         PGP_ENC_WRITE_FAILED},
        {"temporary folder",
         [&](const std::string& at, const std::string&) {
             PgpEncryptRequest rq = encrypt_request(dir / "report.txt", "alice@example.org");
             // Signing the encrypted result takes two steps, so the run has an intermediate
             // ciphertext to keep between them.
             rq.sign = 1, rq.sign_user_id = "bob@example.org", rq.passphrase = BOB_PASS;
             rq.temp_folder = at + "/temp";
             rq.output = dir / "by-temp.pgp";
             return pgp_encrypt_file(rq, Log::cb, &log);
         },
         PGP_ENC_WRITE_FAILED},
        {"exported key",
         [&](const std::string& at, const std::string&) {
             return pgp_export_key(*keys / "sec.pgp", *keys / "pub.pgp", "alice@example.org", at + "/alice.asc", 0, 1,
                                   Log::cb, &log);
         },
         PGP_EXP_WRITE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is shared by all cases here, and the refusal line of the previous one would
        // otherwise satisfy the check below.
        log.lines.clear();
        EXPECT_EQ(c.run(files.theirs, rings.theirs), c.code) << log.all();
        EXPECT_TRUE(log.said("is a symbolic link in a folder that another account can change, which is not followed"))
            << log.all();
        // The same operation on the same files, through a link as well. Its success shows that it
        // is the folder's owner that counts, not the mere presence of a link.
        EXPECT_EQ(c.run(files.roots, rings.roots), 0) << log.all();
    }
    // The output and the exported key were written through root's link, which leads back to dir,
    // so they must appear there under their plain names.
    EXPECT_TRUE(file_exists(dir / "by-output.pgp") && file_exists(dir / "by-temp.pgp") &&
                file_exists(dir / "alice.asc"));
}

TEST_F(PgpOperations, ASecretKeyWithoutPassphraseIsImportedAndDecryptsUnattended) {
    GnupgHome other;
    // The empty passphrase makes a secret key that anyone who can read the file can use, so the
    // mode check on the keyring below matters more here than for a protected key.
    ASSERT_EQ(other.make_key("Open <open@example.org>", ""), 0);
    ASSERT_EQ(other.export_key("open@example.org", dir / "open.sec", true, false), 0);
    int status = -1;
    other.gpg({"-r", "open@example.org", "-o", dir / "for-open.gpg", "-e", dir / "report.txt"}, &status);
    ASSERT_EQ(status, 0);
    TempDir ring;
    const std::string pub = ring / "pub.pgp", sec = ring / "sec.pgp";
    ASSERT_EQ(pgp_import_key(dir / "open.sec", pub, sec, 1, Log::cb, &log), 0) << log.all();
    struct stat st {};
    ASSERT_EQ(stat(sec.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    PgpDecryptRequest rq = decrypt_request(dir / "for-open.gpg", "");
    // The shared secret keyring does not hold this key, so the request is pointed at the new one.
    // The passphrase stays empty, as in a run with nobody there to type it.
    rq.private_keyring = sec;
    ASSERT_EQ(pgp_decrypt_file(rq, Log::cb, &log), 0) << log.all();
    EXPECT_EQ(read_file(dir / "for-open"), "Quarterly report\nline two\n");

    // A protected key imported beside it stays protected: a wrong passphrase does not open it.
    ASSERT_EQ(pgp_import_key(*keys / "sec.pgp", pub, sec, 1, Log::cb, &log), 0) << log.all();
    gpg->gpg({"-r", "alice@example.org", "-o", dir / "for-alice.gpg", "-e", dir / "report.txt"}, &status);
    ASSERT_EQ(status, 0);
    // The ring now mixes an unprotected key with protected ones. The unprotected one must not make
    // the passphrase check lenient for Alice's.
    rq = decrypt_request(dir / "for-alice.gpg", "wrong");
    rq.private_keyring = sec;
    EXPECT_NE(pgp_decrypt_file(rq, Log::cb, &log), 0);
    // The same request with only the passphrase corrected, which shows that the passphrase was
    // what stopped the run before.
    rq.passphrase = ALICE_PASS;
    EXPECT_EQ(pgp_decrypt_file(rq, Log::cb, &log), 0) << log.all();
}

TEST_F(PgpOperations, KeyImportAndExportFailures) {
    // The armour header is right and the body is not, so the file is recognised as a key but
    // cannot be decoded. It must be reported as unreadable, not as missing.
    write_file(dir / "garbage.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nnot base 64\n");
    TempDir ring;
    const std::string pub = ring / "pub.pgp", sec = ring / "sec.pgp";
    EXPECT_EQ(pgp_import_key(dir / "missing.asc", pub, sec, 0, Log::cb, &log), PGP_IMP_NO_KEY_FILE);
    EXPECT_TRUE(log.said("Keyfile to be imported does not exist: "));
    EXPECT_EQ(pgp_import_key(dir / "garbage.asc", pub, sec, 0, Log::cb, &log), PGP_IMP_UNREADABLE);
    EXPECT_TRUE(log.said("Could not read key to be imported (from input keyfile): "));

    EXPECT_EQ(pgp_export_key(ring / "none.pgp", ring / "none.pgp", "x", dir / "out", 1, 0, Log::cb, &log),
              PGP_EXP_NO_KEYRING);
    EXPECT_TRUE(log.said("Private keyring file "));
    EXPECT_EQ(pgp_export_key(sec, dir / "garbage.asc", "x", dir / "out", 0, 0, Log::cb, &log), PGP_EXP_UNREADABLE);
    EXPECT_TRUE(log.said("Could not open public keyring at "));
    EXPECT_EQ(pgp_export_key(*keys / "sec.pgp", *keys / "pub.pgp", "carol", dir / "out", 0, 0, Log::cb, &log),
              PGP_EXP_NOT_FOUND);
    EXPECT_TRUE(log.said("Could not find key corresponding to user carol in keyring"));
    // Checked after three exports that failed for different reasons, all of them naming this same
    // output.
    EXPECT_FALSE(file_exists(dir / "out"));
    // The private key of a user that only has a public key: a warning, and the public key.
    ASSERT_EQ(pgp_import_key(*keys / "alice.asc", pub, sec, 0, Log::cb, &log), 0);
    // The public ring is passed as the private one too, so the search for a secret key finds none.
    // The export still returns 0, and only the warning tells the caller that the file holds a
    // public key.
    EXPECT_EQ(pgp_export_key(pub, pub, "alice@example.org", dir / "out", 1, 0, Log::cb, &log), 0);
    EXPECT_TRUE(log.said("Warning: Could not retrieve private key. Exporting public key for user alice@example.org"));
    int status = -1;
    // --show-keys lists the file without importing it. The first record would start with "sec:" if
    // the file held a secret key.
    const std::string shown = gpg->gpg({"--show-keys", "--with-colons", dir / "out"}, &status);
    EXPECT_EQ(shown.rfind("pub:", 0), 0u) << shown;
    // The output is the very keyring being read. Writing the one key there would replace the whole
    // ring, so the export is refused.
    EXPECT_EQ(pgp_export_key(sec, pub, "alice@example.org", pub, 0, 0, Log::cb, &log), PGP_EXP_WRITE_FAILED);
}

}  // namespace
