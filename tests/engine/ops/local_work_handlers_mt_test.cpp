// The handlers of programs, archives and OpenPGP: what each logs and the status its completion
// carries through the context's client, and a busy client that refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "engine/api/owner_wake.h"
#include "engine/client/transfer_client.h"
#include "engine/ops/engine_context.h"
#include "engine/ops/op_archive_handlers.h"
#include "engine/ops/op_pgp_handlers.h"
#include "engine/ops/op_program_handlers.h"
#include "platform/openpgp/pgp_kit.h"
#include "support/gnupg_home.h"
#include "support/temp_dir.h"

using namespace engine;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Both callbacks get a pointer to this record as their user argument, so one object gathers what a
// handler logs and how it ends.
struct WorkHost {
    std::vector<std::string> lines;
    std::vector<int> categories;
    int completions = 0;
    // Starts at a value the tests never expect, since handlers here complete with 0 or 1.
    int status = -1;
};

// Pieces of unfinished lines are dropped, which lets said() compare complete lines. The two
// vectors grow together, so an index means the same line in both.
void log_cb(const char* text, int category, int whole, void* user) {
    auto* h = static_cast<WorkHost*>(user);
    if (whole) {
        h->lines.push_back(text);
        h->categories.push_back(category);
    }
}

// Counting matters because two runs in a row can end with the same status; complete() detects the
// end of a run by the count changing, not by the status.
void work_command_done(void* user, int status) {
    auto* h = static_cast<WorkHost*>(user);
    h->completions++;
    h->status = status;
}

class LocalWorkHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        eng_init(&ctx, log_cb, &host, OwnerWake::wake_transfer, &owner, nullptr, nullptr);
        ctx.command_done = work_command_done;
        ctx.command_done_user = &host;
        // Relative names such as "docs" or "report.txt" in the tests resolve against this folder.
        ctx.current_local_folder = ctx.start_local_folder = dir.path();
    }
    // Runs before the fixture's members are destroyed, so the host and owner pointers handed to
    // eng_init are still valid here.
    void TearDown() override { eng_destroy(&ctx); }

    // Runs a handler and waits for its completion: its status.
    int complete(const std::function<int()>& handler) {
        // Dropping the earlier lines limits said(), all() and last_category() to the latest run.
        host.lines.clear();
        host.categories.clear();
        // Taken before the handler is called, so a completion is counted however early it comes.
        const int before = host.completions;
        // A return of 0 only means the work was accepted; its success or failure arrives later
        // through command_done.
        EXPECT_EQ(handler(), 0);
        owner.wait_for([&] { return host.completions != before; }, std::chrono::seconds(60));
        // Fails both when the wait ran out with no completion and when a run completed more than
        // once.
        EXPECT_EQ(host.completions, before + 1);
        // The context must record the same status that the callback was given.
        EXPECT_EQ(ctx.last_status, host.status);
        return host.status;
    }
    bool said(const std::string& line) const {
        for (const std::string& l : host.lines)
            if (l == line) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (const std::string& l : host.lines) s += l + "\n";
        return s;
    }
    // The category of the last line.
    int last_category() const { return host.categories.empty() ? 0 : host.categories.back(); }

    TempDir dir;
    OwnerWake owner;
    EngineContext ctx;
    WorkHost host;
};

TEST_F(LocalWorkHandlers, ProgramsAndGpg) {
    EXPECT_EQ(complete([&] { return op_run_program(ctx, "sh", "-c \"exit 3\"", "", "", 0, -1); }), 0);
    EXPECT_TRUE(said("Program sh has completed execution with exit code 3")) << all();
    // The same exit code 3 completes with 0 when the last argument is -1, as above, but with 1
    // when it is 0.
    EXPECT_EQ(complete([&] { return op_run_program(ctx, "sh", "-c \"exit 3\"", "", "", 0, 0); }), 1);
    // A program that cannot be launched completes with 1 even under -1, yet the handler itself
    // still returns 0.
    EXPECT_EQ(complete([&] { return op_run_program(ctx, "no-such-program", "", "", "", 0, -1); }), 1);
    EXPECT_TRUE(said("Failed to launch program no-such-program")) << all();
    testsupport::GnupgHome home;
    EXPECT_EQ(complete([&] { return op_run_gpg(ctx, "--version", ""); }), 0);
    EXPECT_EQ(complete([&] { return op_run_gpg(ctx, "--batch --no-such-option", ""); }), 1);
    EXPECT_EQ(last_category(), LOG_ERROR);
}

TEST_F(LocalWorkHandlers, CompressAndUncompress) {
    ASSERT_EQ(mkdir((dir / "docs").c_str(), 0755), 0);
    write_file(dir / "docs/a.txt", "a");
    // Serves as input and output: empty, it comes back as "docs.zip"; set to "named.zip", it names
    // the archive; after a failure it comes back empty.
    std::string variable;
    EXPECT_EQ(complete([&] { return op_compress(ctx, "docs", &variable); }), 0);
    EXPECT_EQ(variable, "docs.zip");
    EXPECT_TRUE(said("Compressing docs ...")) << all();
    EXPECT_TRUE(file_exists(dir / "docs.zip"));
    variable = "named.zip";
    EXPECT_EQ(complete([&] { return op_compress(ctx, dir / "docs", &variable); }), 0);
    EXPECT_TRUE(file_exists(dir / "named.zip"));
    EXPECT_EQ(complete([&] { return op_compress(ctx, "docs.zip", &variable); }), 1);
    EXPECT_EQ(variable, "");
    EXPECT_TRUE(said("ERROR: Could not compress docs.zip [99]")) << all();
    // A null pointer is accepted when the caller wants no archive name back.
    EXPECT_EQ(complete([&] { return op_compress(ctx, "missing", nullptr); }), 1);

    // With the folder moved away, the docs/a.txt read below can only have come out of the archive.
    ASSERT_EQ(rename((dir / "docs").c_str(), (dir / "old").c_str()), 0);
    EXPECT_EQ(complete([&] { return op_uncompress(ctx, "docs.zip"); }), 0);
    EXPECT_TRUE(said("Uncompressing docs.zip ...")) << all();
    EXPECT_EQ(read_file(dir / "docs/a.txt"), "a");
    write_file(dir / "data.rar", "x");
    EXPECT_EQ(complete([&] { return op_uncompress(ctx, "data.rar"); }), 1);
    EXPECT_EQ(last_category(), LOG_ERROR);
}

TEST_F(LocalWorkHandlers, OpenPgpCommands) {
    PgpSettings settings;
    settings.public_keyring = dir / "pub.pgp";
    settings.private_keyring = dir / "sec.pgp";
    {
        // The pair lives only in this block, so the handlers below have to work from the key files
        // on disk.
        PgpKeySet pair;
        std::string fpr;
        ASSERT_EQ(pgpkit_generate(PGPKIT_KEY_RSA, 2048, "Alice <alice@example.org>", "alice pass", pair, fpr),
                  PGPKIT_OK);
        ASSERT_EQ(pgpkit_keyring_add(dir / "pub.pgp", pair, false), PGPKIT_OK);
        // The secret key goes to a file of its own, not to sec.pgp, so the decryption further down
        // depends on the import that follows.
        ASSERT_EQ(pgpkit_keyring_add(dir / "alice.sec", pair, true), PGPKIT_OK);
    }
    EXPECT_EQ(complete([&] { return op_pgp_import_key(ctx, settings, PGP_KEY_PRIVATE, dir / "alice.sec", ""); }), 0);
    EXPECT_TRUE(said("Successfully imported PGP key file " + (dir / "alice.sec"))) << all();
    EXPECT_EQ(complete([&] { return op_pgp_import_key(ctx, settings, PGP_KEY_PUBLIC, dir / "none.asc", ""); }), 1);
    EXPECT_TRUE(said("Failed to import PGP key file " + (dir / "none.asc") + " [1]")) << all();

    write_file(dir / "report.txt", "report");
    // With the last two arguments empty, the result lands beside the source under its name plus
    // ".pgp".
    EXPECT_EQ(complete([&] { return op_pgp_encrypt(ctx, settings, "report.txt", "alice@example.org", "", ""); }), 0);
    EXPECT_TRUE(said("PGP encryption successful for report.txt using username alice@example.org")) << all();
    EXPECT_TRUE(file_exists(dir / "report.txt.pgp"));
    // No key for carol exists. The bracketed number appears only in the log line; the completion
    // status is still 1.
    EXPECT_EQ(complete([&] { return op_pgp_encrypt(ctx, settings, "report.txt", "carol", "", ""); }), 1);
    EXPECT_TRUE(said("PGP Encryption failed for report.txt using username carol [4]")) << all();

    // The wrong passphrase is tried before any good decryption, so the missing back.txt shows that
    // the failed run left no output under that name.
    EXPECT_EQ(complete([&] { return op_pgp_decrypt(ctx, settings, "report.txt.pgp", "wrong", "back.txt", ""); }), 1);
    EXPECT_TRUE(said("PGP decryption failed for report.txt.pgp [4]")) << all();
    EXPECT_FALSE(file_exists(dir / "back.txt"));
    EXPECT_EQ(complete([&] { return op_pgp_decrypt(ctx, settings, "report.txt.pgp", "alice pass", "back.txt", ""); }),
              0);
    EXPECT_TRUE(said("PGP decryption successful for report.txt.pgp")) << all();
    EXPECT_EQ(read_file(dir / "back.txt"), "report");
    // Must stay ahead of the next complete(), which clears the lines. It checks the successful
    // decryption, the run that was given the real passphrase.
    for (const std::string& l : host.lines) EXPECT_EQ(l.find("alice pass"), std::string::npos) << l;

    settings.armour = 1;
    EXPECT_EQ(complete([&] {
                  return op_pgp_export_key(ctx, settings, PGP_KEY_PUBLIC, "alice@example.org", dir / "alice.asc", "");
              }),
              0);
    EXPECT_TRUE(said("Successfully exported PGP key for user alice@example.org")) << all();
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test: 0 on a match, npos otherwise.
    EXPECT_EQ(read_file(dir / "alice.asc").rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
    EXPECT_EQ(complete([&] { return op_pgp_export_key(ctx, settings, PGP_KEY_PRIVATE, "carol", dir / "c.asc", ""); }),
              1);
    EXPECT_TRUE(said("Failed to export PGP key for user carol [3]")) << all();
}

TEST_F(LocalWorkHandlers, ABusyClientRefusesAndNothingRuns) {
    // Nothing waits on the owner until the end of the test, so this command keeps the client busy
    // through all eight calls below. A wait in between would let it complete and the later calls
    // would be accepted.
    ASSERT_EQ(eng_post(ctx, OP_SCRIPT_COMMAND, 0), 0);  // pending until the owner drains it
    std::string variable;
    PgpSettings settings;
    // A refusal is the immediate return value 1, unlike a failed run, which returns 0 and
    // completes with 1. Had the program run, touch would have left the file "ran" behind.
    EXPECT_EQ(op_run_program(ctx, "touch", "\"" + (dir / "ran") + "\"", "", "", 0, -1), 1);
    EXPECT_EQ(op_run_gpg(ctx, "--version", ""), 1);
    EXPECT_EQ(op_compress(ctx, "x", &variable), 1);
    EXPECT_EQ(op_uncompress(ctx, "x.zip"), 1);
    EXPECT_EQ(op_pgp_encrypt(ctx, settings, "x", "y", "", ""), 1);
    EXPECT_EQ(op_pgp_decrypt(ctx, settings, "x", "y", "", ""), 1);
    EXPECT_EQ(op_pgp_import_key(ctx, settings, 0, "x", ""), 1);
    EXPECT_EQ(op_pgp_export_key(ctx, settings, 0, "x", "y", ""), 1);
    EXPECT_FALSE(file_exists(dir / "ran"));
    // Each test gets a new fixture, so an empty list means that none of the refused calls logged a
    // whole line.
    EXPECT_TRUE(host.lines.empty());
    owner.wait_for([&] { return host.completions != 0; }, std::chrono::seconds(20));
    // The single completion belongs to the posted command; the refused calls add none of their
    // own.
    EXPECT_EQ(host.completions, 1);
}

}  // namespace
