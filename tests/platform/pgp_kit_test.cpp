// The OpenPGP kit over librnp: key sets and keyring files, key lookup, generation, streams and their
// failures. Interoperation with GnuPG is tested with the engine's file operations.
#include "platform/openpgp/pgp_kit.h"
#include "platform/openpgp/library_console.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "support/gnupg_home.h"
#include "support/temp_dir.h"

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

struct File {
    int fd;
    // The mode counts only when O_CREAT is among the flags. A failed open leaves -1, which the
    // destructor skips.
    File(const std::string& path, int flags) : fd(open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
    ~File() {
        if (fd >= 0) close(fd);
    }
};

// Keys made once for the whole test program (RSA generation takes a moment).
class PgpKit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_dir = new TempDir;
        // The two Bobs have different user ids but the same e-mail address apart from its case,
        // which is what makes a lookup by address ambiguous later.
        for (const char* uid : {"Alice <alice@example.org>", "Bob <BOB@example.org>", "Bob Two <bob@example.org>"}) {
            PgpKeySet pair;
            std::string fpr, error;
            ASSERT_EQ(pgpkit_generate(PGPKIT_KEY_RSA, 2048, uid, "pass " + std::string(uid), pair, fpr, &error),
                      PGPKIT_OK)
                << error;
            ASSERT_EQ(pgpkit_keyring_add(*keys_dir / "pub.pgp", pair, false, &error), PGPKIT_OK) << error;
            ASSERT_EQ(pgpkit_keyring_add(*keys_dir / "sec.pgp", pair, true, &error), PGPKIT_OK) << error;
        }
    }
    static void TearDownTestSuite() { delete keys_dir; }
    // Each call parses the file again, so a key unlocked in one test stays locked in the next. A
    // failure is recorded with EXPECT because ASSERT can only be used in functions returning void.
    static PgpKeySet read(const std::string& name) {
        PgpKeySet keys;
        std::string error;
        EXPECT_EQ(pgpkit_read_keys(*keys_dir / name, PGPKIT_ARMOUR_DETECT, keys, &error), PGPKIT_OK) << error;
        return keys;
    }
    // Static because the suite's set-up and tear-down are static and run outside any test object.
    static TempDir* keys_dir;
};
TempDir* PgpKit::keys_dir = nullptr;

TEST_F(PgpKit, KeyringFilesHoldWhatWasAddedOnlyOnceAndPrivately) {
    PgpKeySet pub = read("pub.pgp"), sec = read("sec.pgp");
    EXPECT_EQ(pgpkit_key_count(pub), 3);
    EXPECT_EQ(pgpkit_key_count(sec), 3);
    struct stat st {};
    // The secret keyring must be readable and writable by its owner only.
    ASSERT_EQ(stat((*keys_dir / "sec.pgp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string alice;
    ASSERT_EQ(pgpkit_find_key(pub, "Alice <alice@example.org>", alice), PGPKIT_OK);
    // A pair shares one fingerprint, so the value found in the public set also names the key in
    // the secret set; only the secret set may claim the secret part.
    EXPECT_FALSE(pgpkit_has_secret(pub, alice));
    EXPECT_TRUE(pgpkit_has_secret(sec, alice));
    // Adding the same keys again merges them by fingerprint.
    TempDir dir;
    std::string error;
    ASSERT_EQ(pgpkit_keyring_add(dir / "ring.pgp", pub, false, &error), PGPKIT_OK) << error;
    ASSERT_EQ(pgpkit_keyring_add(dir / "ring.pgp", pub, false, &error), PGPKIT_OK) << error;
    PgpKeySet ring;
    ASSERT_EQ(pgpkit_read_keys(dir / "ring.pgp", PGPKIT_BINARY_ONLY, ring), PGPKIT_OK);
    // Three keys added twice make 3, not 6.
    EXPECT_EQ(pgpkit_key_count(ring), 3);
    // A public keyring never receives secret material, and public keys are no secret keys.
    ASSERT_EQ(pgpkit_keyring_add(dir / "pubfromsec.pgp", sec, false, &error), PGPKIT_OK);
    PgpKeySet from_sec;
    ASSERT_EQ(pgpkit_read_keys(dir / "pubfromsec.pgp", PGPKIT_BINARY_ONLY, from_sec), PGPKIT_OK);
    EXPECT_FALSE(pgpkit_has_secret(from_sec, alice));
    // Asking for secret keys from a set that has none fails, and it must not leave an empty
    // keyring behind, as the next check shows.
    EXPECT_EQ(pgpkit_keyring_add(dir / "none.pgp", pub, true, &error), PGPKIT_FAILED);
    EXPECT_EQ(access((dir / "none.pgp").c_str(), F_OK), -1);
}

TEST_F(PgpKit, ReadingMissingEmptyAndForeignFiles) {
    TempDir dir;
    PgpKeySet keys;
    // A missing file has its own code, so a caller can tell it from a file that is there but holds
    // no keys (OK with a count of 0) and from one that cannot be parsed (UNREADABLE).
    EXPECT_EQ(pgpkit_read_keys(dir / "missing", PGPKIT_ARMOUR_DETECT, keys), PGPKIT_MISSING);
    EXPECT_EQ(pgpkit_keyring_create(dir / "empty.pgp"), PGPKIT_OK);
    EXPECT_EQ(pgpkit_read_keys(dir / "empty.pgp", PGPKIT_ARMOUR_DETECT, keys), PGPKIT_OK);
    EXPECT_EQ(pgpkit_key_count(keys), 0);
    write_file(dir / "text.txt", "no keys here\n");
    std::string error;
    EXPECT_EQ(pgpkit_read_keys(dir / "text.txt", PGPKIT_ARMOUR_DETECT, keys, &error), PGPKIT_UNREADABLE);
    EXPECT_FALSE(error.empty());
    // Armoured keys are refused where binary ones are asked for.
    PgpKeySet pub = read("pub.pgp");
    std::string alice;
    ASSERT_EQ(pgpkit_find_key(pub, "alice@example.org", alice), PGPKIT_OK);
    {
        // The inner block closes the descriptor before the file is read back.
        File out(dir / "alice.asc", O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(pgpkit_export_key(pub, alice, false, true, out.fd), PGPKIT_OK);
    }
    // rfind with position 0 can match only at the start, so a result of 0 means the file begins
    // with this header.
    EXPECT_EQ(read_file(dir / "alice.asc").rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
    EXPECT_EQ(pgpkit_read_keys(dir / "alice.asc", PGPKIT_BINARY_ONLY, keys), PGPKIT_UNREADABLE);
    EXPECT_EQ(pgpkit_read_keys(dir / "alice.asc", PGPKIT_ARMOUR_DETECT, keys), PGPKIT_OK);
    EXPECT_EQ(pgpkit_key_count(keys), 1);
}

TEST_F(PgpKit, UserIdsNameOneKeyOrAreRefused) {
    PgpKeySet pub = read("pub.pgp");
    std::string alice, fpr;
    ASSERT_EQ(pgpkit_find_key(pub, "Alice <alice@example.org>", alice), PGPKIT_OK);
    // The key ID is the last 16 hex digits of the fingerprint: with 40 digits, those from offset
    // 24 on.
    const std::string keyid = alice.substr(alice.size() - 16);
    // Accepted names are the e-mail address in any case, the full fingerprint, the key ID with or
    // without 0x, and its last 8 digits (substr(8) of 16). Each must lead to the same fingerprint.
    for (const std::string& name : {std::string("ALICE@example.ORG"), alice, keyid, "0x" + keyid, keyid.substr(8)}) {
        EXPECT_EQ(pgpkit_find_key(pub, name, fpr), PGPKIT_OK) << name;
        EXPECT_EQ(fpr, alice) << name;
    }
    EXPECT_EQ(pgpkit_find_key(pub, "Bob <BOB@example.org>", fpr), PGPKIT_OK);  // exact beats e-mail
    // Both Bobs match once case is ignored, so the lookup refuses to choose instead of returning
    // the first one.
    EXPECT_EQ(pgpkit_find_key(pub, "bob@example.org", fpr), PGPKIT_AMBIGUOUS);
    EXPECT_EQ(pgpkit_find_key(pub, "Alice", fpr), PGPKIT_NOT_FOUND);  // no substrings
    // An empty name matches nothing; it does not stand for any key or for the first one.
    EXPECT_EQ(pgpkit_find_key(pub, "", fpr), PGPKIT_NOT_FOUND);
    EXPECT_EQ(pgpkit_find_key(pub, "carol@example.org", fpr), PGPKIT_NOT_FOUND);
}

TEST_F(PgpKit, EncryptDecryptSignAndVerifyThroughDescriptors) {
    TempDir dir;
    PgpKeySet pub = read("pub.pgp"), sec = read("sec.pgp");
    std::string alice, error;
    ASSERT_EQ(pgpkit_find_key(pub, "alice@example.org", alice), PGPKIT_OK);
    std::string data(300000, '\0');
    // The bytes run 0, 138, 25 and so on through all values from 0 to 250 before they repeat. NUL
    // and non-ASCII bytes are included, and the period of 251 fits no power-of-two block size, so
    // a lost or swapped block would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7919 % 251);
    write_file(dir / "plain", data);
    {
        File in(dir / "plain", O_RDONLY), out(dir / "cipher", O_WRONLY | O_CREAT | O_TRUNC);
        // Encrypting needs only the public key, so no passphrase is involved.
        ASSERT_EQ(pgpkit_encrypt(pub, alice, in.fd, out.fd, PgpEncryptOptions{}, &error), PGPKIT_OK) << error;
    }
    // The wrong passphrase comes first. Both files are opened anew in each round, so the cipher is
    // read from its start and O_TRUNC clears what the failed round may have left; the comparison
    // below sees only the second result.
    for (const char* pass : {"wrong", "pass Alice <alice@example.org>"}) {
        File in(dir / "cipher", O_RDONLY), out(dir / "back", O_WRONLY | O_CREAT | O_TRUNC);
        int rc = pgpkit_decrypt(sec, pass, in.fd, out.fd, PGPKIT_BINARY_ONLY, &error);
        EXPECT_EQ(rc, std::string(pass) == "wrong" ? PGPKIT_BAD_PASSPHRASE : PGPKIT_OK) << error;
    }
    EXPECT_EQ(read_file(dir / "back"), data);
    // Without Alice's secret key there is nothing to decrypt with.
    {
        File in(dir / "cipher", O_RDONLY), out(dir / "none", O_WRONLY | O_CREAT | O_TRUNC);
        // No secret key at all gives FAILED, not BAD_PASSPHRASE, so the caller is not led to ask
        // for the passphrase again.
        EXPECT_EQ(pgpkit_decrypt(pub, "x", in.fd, out.fd, PGPKIT_BINARY_ONLY, &error), PGPKIT_FAILED);
    }
    std::string bob;
    // The full user id is needed here, since the address alone would be ambiguous.
    ASSERT_EQ(pgpkit_find_key(sec, "Bob <BOB@example.org>", bob), PGPKIT_OK);
    // A failed unlock must leave the key usable for a second try. Once unlocked, the key in this
    // set signs in both rounds of the loop without being given the passphrase again.
    ASSERT_EQ(pgpkit_unlock(sec, bob, "wrong"), PGPKIT_BAD_PASSPHRASE);
    ASSERT_EQ(pgpkit_unlock(sec, bob, "pass Bob <BOB@example.org>"), PGPKIT_OK);
    for (bool cleartext : {false, true}) {
        const std::string signed_file = dir / (cleartext ? "clear.asc" : "signed.pgp");
        {
            File in(dir / "plain", O_RDONLY), out(signed_file, O_WRONLY | O_CREAT | O_TRUNC);
            ASSERT_EQ(pgpkit_sign(sec, bob, in.fd, out.fd, false, cleartext, &error), PGPKIT_OK) << error;
        }
        PgpVerifyResult result;
        {
            File in(signed_file, O_RDONLY), out(dir / "content", O_WRONLY | O_CREAT | O_TRUNC);
            ASSERT_EQ(pgpkit_verify(pub, in.fd, out.fd, PGPKIT_ARMOUR_DETECT, result, &error), PGPKIT_OK) << error;
        }
        EXPECT_EQ(result.valid, 1);
        EXPECT_EQ(result.invalid + result.unknown, 0);
        EXPECT_EQ(result.signer, "Bob <BOB@example.org>");
        // Cleartext signatures treat their content as lines of text, so these binary bytes are
        // compared only for the ordinary signed message.
        if (!cleartext) {
            EXPECT_EQ(read_file(dir / "content"), data);
        }
        // Without the signer's key the signature is unknown.
        PgpKeySet none;
        File in(signed_file, O_RDONLY);
        // With -1 as output the content is not wanted, only the verdict. An unknown signer is no
        // error of the call: it returns OK and the count in the result tells.
        ASSERT_EQ(pgpkit_verify(none, in.fd, -1, PGPKIT_ARMOUR_DETECT, result), PGPKIT_OK);
        EXPECT_EQ(result.valid, 0);
        EXPECT_EQ(result.unknown, 1);
    }
    // A changed byte of a signed message makes its signature invalid.
    std::string changed = read_file(dir / "signed.pgp");
    // Flipping the lowest bit guarantees a different byte, whatever value stood there.
    changed[changed.size() / 2] ^= 0x01;
    write_file(dir / "changed.pgp", changed);
    File in(dir / "changed.pgp", O_RDONLY);
    PgpVerifyResult result;
    // The return code is left unchecked, because such damage may break the parsing or only the
    // signature. In either case no signature may count as valid.
    pgpkit_verify(pub, in.fd, -1, PGPKIT_ARMOUR_DETECT, result);
    EXPECT_EQ(result.valid, 0);
}

TEST_F(PgpKit, GeneratedKeysAreProtectedAndDsaSizesAreChecked) {
    TempDir dir;
    PgpKeySet pair;
    std::string fpr, error;
    // 4096 bits lie above the DSA limit and are refused with a fixed text, while 1024 below is the
    // lowest size allowed and must work.
    EXPECT_EQ(pgpkit_generate(PGPKIT_KEY_DSA_ELGAMAL, 4096, "D <d@example.org>", "p", pair, fpr, &error),
              PGPKIT_FAILED);
    EXPECT_EQ(error, "DSA keys can have 1024 to 3072 bits");
    // An empty passphrase is refused, so the kit never generates an unprotected secret key here.
    EXPECT_EQ(pgpkit_generate(PGPKIT_KEY_RSA, 2048, "E <e@example.org>", "", pair, fpr, &error), PGPKIT_FAILED);
    ASSERT_EQ(pgpkit_generate(PGPKIT_KEY_DSA_ELGAMAL, 1024, "D <d@example.org>", "p", pair, fpr, &error), PGPKIT_OK)
        << error;
    ASSERT_EQ(pgpkit_keyring_add(dir / "sec.pgp", pair, true, &error), PGPKIT_OK) << error;
    PgpKeySet back;
    ASSERT_EQ(pgpkit_read_keys(dir / "sec.pgp", PGPKIT_BINARY_ONLY, back), PGPKIT_OK);
    const std::string listing = pgpkit_list_keys(back);
    // DSA can only sign, so the pair consists of a DSA primary key (sec) and an ElGamal subkey for
    // encryption (ssb); both must have survived the way through the keyring file.
    EXPECT_NE(listing.find("sec   dsa1024/"), std::string::npos) << listing;
    EXPECT_NE(listing.find("ssb   elgamal"), std::string::npos) << listing;
    EXPECT_NE(listing.find("uid   D <d@example.org>"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("expires"), std::string::npos) << listing;
    // The fingerprint from generation still names the key after the round trip, and its passphrase
    // still opens it.
    EXPECT_EQ(pgpkit_unlock(back, fpr, "p"), PGPKIT_OK);
}

TEST_F(PgpKit, AnUnprotectedSecretKeyIsAddedAsItIsButNeverExported) {
    testsupport::GnupgHome gpg;
    TempDir dir;
    // The key comes from GnuPG because the kit itself refuses to generate one without a
    // passphrase.
    ASSERT_EQ(gpg.make_key("Open <open@example.org>", ""), 0);
    ASSERT_EQ(gpg.export_key("open@example.org", dir / "open.sec", true, false), 0);
    PgpKeySet open_key;
    ASSERT_EQ(pgpkit_read_keys(dir / "open.sec", PGPKIT_BINARY_ONLY, open_key), PGPKIT_OK);
    std::string error, fpr;
    EXPECT_EQ(pgpkit_keyring_add(dir / "sec.pgp", open_key, true, &error), PGPKIT_OK) << error;
    struct stat st {};
    ASSERT_EQ(stat((dir / "sec.pgp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(pgpkit_find_key(open_key, "open@example.org", fpr), PGPKIT_OK);
    PgpKeySet back;
    ASSERT_EQ(pgpkit_read_keys(dir / "sec.pgp", PGPKIT_BINARY_ONLY, back), PGPKIT_OK);
    EXPECT_TRUE(pgpkit_has_secret(back, fpr));
    EXPECT_EQ(pgpkit_unlock(back, fpr, ""), PGPKIT_OK);  // no passphrase to give
    File out(dir / "export", O_WRONLY | O_CREAT | O_TRUNC);
    // Exporting the secret part would put an open key into a file, so it is refused with a code of
    // its own. The same key set then exports its public part through the same descriptor.
    EXPECT_EQ(pgpkit_export_key(open_key, fpr, true, false, out.fd), PGPKIT_UNPROTECTED);
    EXPECT_EQ(pgpkit_export_key(open_key, fpr, false, false, out.fd), PGPKIT_OK);  // its public key is fine
}

TEST_F(PgpKit, KeyringsAddedToAtTheSameTimeLoseNothing) {
    TempDir dir;
    // Read before the fork, so each child has its own copy of the keys in memory.
    PgpKeySet sec = read("sec.pgp");
    std::string fprs[3];
    const char* uids[3] = {"Alice <alice@example.org>", "Bob <BOB@example.org>", "Bob Two <bob@example.org>"};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pgpkit_find_key(sec, uids[i], fprs[i]), PGPKIT_OK);
    // Three processes, each adding one of the keys ten times.
    pid_t children[3];
    for (int i = 0; i < 3; ++i) {
        // Processes are used instead of threads so that the exclusion has to work across process
        // borders.
        children[i] = fork();
        if (children[i] == 0) {
            PgpKeySet mine;
            std::string error;
            const std::string own = dir / ("one" + std::to_string(i) + ".pgp");
            File out(own, O_WRONLY | O_CREAT | O_TRUNC);
            // The exit codes 2, 3 and 4 tell which step failed. _exit also skips destructors and
            // the test framework's own ending, which belong to the parent alone.
            if (pgpkit_export_key(sec, fprs[i], false, false, out.fd) != PGPKIT_OK) _exit(2);
            if (pgpkit_read_keys(own, PGPKIT_BINARY_ONLY, mine) != PGPKIT_OK) _exit(3);
            // Ten rounds each make the additions overlap. If two of them started from the same old
            // keyring, the later write could drop the key added by the other.
            for (int round = 0; round < 10; ++round)
                if (pgpkit_keyring_add(dir / "shared.pgp", mine, false, &error) != PGPKIT_OK) _exit(4);
            _exit(0);
        }
    }
    for (pid_t child : children) {
        // Should waitpid fail, -1 stays in place; it does not read as a normal exit, so the check
        // fails.
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    PgpKeySet shared;
    ASSERT_EQ(pgpkit_read_keys(dir / "shared.pgp", PGPKIT_BINARY_ONLY, shared), PGPKIT_OK);
    // Thirty additions of three different keys leave 3.
    EXPECT_EQ(pgpkit_key_count(shared), 3);
}

}  // namespace

// While the kit works, the library's own console lines are dropped; whatever else reaches standard
// error meanwhile (from any thread, through nested holds) is passed on whole and in order.
TEST(LibraryConsole, TheLibrarysLinesAreDroppedAndEverythingElsePassesOn) {
    // A library line starts with a bracket holding a function name with parentheses, a source file
    // and a line number, and it counts even without its line end. The last four lines each lack
    // some of this and must be kept.
    struct Case {
        const char* line;
        bool library;
    } cases[] = {
        {"[compressed_src_read() ./src/librepgp/stream-parse.cpp:355] data beyond the end of z stream\n", true},
        {"[rnp::Key::validate() src/lib/pgp-key.cpp:12] x\n", true},
        {"[read() ./src/librepgp/stream-packet.cpp:876] read 297 instead of 396", true},
        {"[WRN] a log line of ours\n", false},
        {"ERROR: Could not decrypt a.pgp: Error reading file\n", false},
        {"[read() no line number] x\n", false},
        {"[() a.cpp:1] x\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(pgpkit::library_console_line(c.line), c.library) << c.line;

    TempDir dir;
    // A second descriptor for the real standard error, so it can be put back once the test has
    // redirected number 2 to the file.
    const int saved = dup(STDERR_FILENO);
    const int file = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(dup2(file, STDERR_FILENO), 0);
    {
        const pgpkit::LibraryConsoleHold hold;
        std::fputs(cases[0].line, stderr);
        std::fputs("first\n", stderr);
        {
            // The inner hold ends while the outer one is still in force; what is written
            // afterwards must still arrive.
            const pgpkit::LibraryConsoleHold nested;
            std::fputs(cases[1].line, stderr);
        }
        // Joined at once, so the order of the lines in the file is fixed.
        std::thread([] { std::fputs("second, from another thread\n", stderr); }).join();
        // An unfinished line must not be lost: it has to be passed on by the time the hold ends.
        std::fputs("third, without its line end", stderr);
    }
    // Anything still buffered goes to the file before number 2 points back to the real standard
    // error.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    EXPECT_EQ(read_file(dir / "stderr"), "first\nsecond, from another thread\nthird, without its line end");
}
