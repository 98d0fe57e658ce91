// What no real server sends, through a fake "sftp" subsystem that relays to OpenSSH's sftp-server and
// changes chosen replies: check-file hash answers, versions 0 and 6, short reads, small stated limits, a refused
// SETSTAT, a failed WRITE, an end of file in the middle, a connection that ends mid-download, an oversize packet.
#include <filesystem>

#include "sftp_fixture.h"

namespace {

using namespace sftptest;

class SftpFake : public ::testing::Test {
protected:
    void SetUp() override {
        key = peers::make_ssh_key(dir.path(), "id", "ecdsa", true);
        ASSERT_TRUE(key.ok()) << key.error;
        remote = dir / "remote";
        local = dir / "local";
        ASSERT_EQ(::mkdir(remote.c_str(), 0755), 0);
        // The fake runs through the login shell: the key account has one (the test account has none).
        const peers::TestUser& u = peers::ssh_key_user();
        ASSERT_TRUE(u.ok()) << u.error;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        ASSERT_EQ(::chown(remote.c_str(), u.uid, u.gid), 0);
        ASSERT_EQ(::mkdir(local.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (HasFailure() && c) std::cerr << c->log.all().substr(0, 20000);
    }
    // sshd with the fake in the given mode; the client logged in as the key account.
    int start(const std::string& mode) {
        peers::SshdOptions o;
        o.authorized_keys = {key.public_line};
        o.sftp_command = std::string(TARVO_FAKE_SFTP) + " " + mode;
        server = peers::start_sshd(o);
        EXPECT_TRUE(server->ok()) << server->error();
        c = std::make_unique<SftpClient>();
        c->client->session.ssh_key_file = key.private_file;
        return c->login(server->port(), peers::ssh_key_user().name, "");
    }
    void verify_with(int kind) { c->verify = kind; }

    testsupport::TempDir dir;
    peers::SshKeyFiles key;
    std::string remote, local;
    std::unique_ptr<peers::SshServer> server;
    std::unique_ptr<SftpClient> c;
};

TEST_F(SftpFake, HashAnswers) {
    struct Case {
        const char* mode;
        int kind;
        int result;
        const char* line;
    } cases[] = {
        {"hash-hex", HASH_MD5, 0, "MD5 hash matching was successful"},
        {"hash-raw", HASH_SHA1, 0, "SHA1 hash matching was successful"},
        {"hash-raw", HASH_CRC32, 0, "CRC32 hash matching was successful"},
        {"hash-upper-crc", HASH_CRC32, 0, "CRC32 hash matching was successful"},
        {"hash-status0", HASH_MD5, 1, "Remote server does not support MD5 hash verification"},
        {"hash-sha256", HASH_SHA1, 1, "Remote server does not support SHA1 hash verification"},
        {"hash-wrong", HASH_MD5, 1, "MD5 hash of local file ("},
    };
    const std::string data = pattern_bytes(123457, 11);
    write_file(local + "/up", data);
    for (const Case& x : cases) {
        SCOPED_TRACE(std::string(x.mode) + " " + std::to_string(x.kind));
        ASSERT_EQ(start(x.mode), 0) << c->log.all();
        verify_with(x.kind);
        EXPECT_EQ(c->upload(local + "/up", remote + "/up"), x.result);
        EXPECT_EQ(c->count(x.line), 1) << c->log.all();
        if (x.result == 0) {
            // And a verified download of the same file.
            EXPECT_EQ(c->download(remote + "/up", local + "/down"), 0);
            EXPECT_TRUE(read_file(local + "/down") == data);
        }
    }
}

TEST_F(SftpFake, Versions) {
    write_file(remote + "/f", "versioned");
    ASSERT_EQ(start("version0"), 0) << c->log.all();
    EXPECT_EQ(c->state().version, 0);
    std::string size;
    EXPECT_EQ(c->size(remote + "/f", &size), 0);  // STAT as message 7
    EXPECT_EQ(size, "9");
    EXPECT_EQ(c->download(remote + "/f", local + "/f"), 0);
    EXPECT_EQ(read_file(local + "/f"), "versioned");
    ASSERT_EQ(start("version6"), 0) << c->log.all();
    EXPECT_EQ(c->state().version, 6);
}

TEST_F(SftpFake, ShortReadsAreAskedForAgain) {
    const std::string data = pattern_bytes(200000, 12);
    write_file(remote + "/f", data);
    ASSERT_EQ(start("short-reads"), 0) << c->log.all();
    ASSERT_EQ(c->download(remote + "/f", local + "/f"), 0);
    EXPECT_TRUE(read_file(local + "/f") == data);
}

// A server that states smaller limits than the usual request size gets no READ or WRITE beyond them (the fake ends
// the connection at the first one).
TEST_F(SftpFake, StatedLimitsAreKept) {
    const std::string data = pattern_bytes(100000, 16);
    write_file(remote + "/f", data);
    write_file(local + "/up", data);
    ASSERT_EQ(start("small-limits"), 0) << c->log.all();
    ASSERT_EQ(c->download(remote + "/f", local + "/f"), 0);
    EXPECT_TRUE(read_file(local + "/f") == data);
    ASSERT_EQ(c->upload(local + "/up", remote + "/up"), 0);
    EXPECT_TRUE(read_file(remote + "/up") == data);
}

TEST_F(SftpFake, RefusedSetstatIsAWarningAndAFailedWriteAFailure) {
    write_file(local + "/up", pattern_bytes(70000, 13));
    ASSERT_EQ(start("refuse-setstat"), 0) << c->log.all();
    EXPECT_EQ(c->upload(local + "/up", remote + "/up"), 0);
    EXPECT_TRUE(c->log.has(LOG_WARNING, "Could not update remote file time"));
    EXPECT_TRUE(read_file(remote + "/up") == read_file(local + "/up"));
    ASSERT_EQ(start("write-fails"), 0) << c->log.all();
    EXPECT_EQ(c->upload(local + "/up", remote + "/up2"), 1);
    EXPECT_EQ(c->count("Error during file upload - Data req status error 4 on file data write"), 1);
}

TEST_F(SftpFake, BrokenDownloadsLeaveTheOldFile) {
    write_file(remote + "/f", pattern_bytes(1000000, 14));
    for (const char* mode : {"eof-gap", "early-eof", "drop-mid-read"}) {
        SCOPED_TRACE(mode);
        write_file(local + "/f", "the old copy");
        ASSERT_EQ(start(mode), 0) << c->log.all();
        EXPECT_EQ(c->download(remote + "/f", local + "/f"), 1);
        EXPECT_EQ(read_file(local + "/f"), "the old copy");
        std::size_t files = 0;
        // What arrived waits in the partial file alone.
        for (auto& e : std::filesystem::directory_iterator(local))
            files += e.is_regular_file() && e.path().filename() != ".f.part";
        EXPECT_EQ(files, 1u) << "a temporary file is left";
        if (std::string(mode) == "early-eof") {
            EXPECT_EQ(c->count("ended after 65536 of 1000000 bytes"), 1) << c->log.all();
        }
    }
}

// A file that sends more bytes than the size the server announced fails the download, as over FTP, and leaves
// the old file.
TEST_F(SftpFake, MoreBytesThanAnnouncedFailTheDownload) {
    write_file(remote + "/f", pattern_bytes(100000, 15));
    write_file(local + "/f", "the old copy");
    ASSERT_EQ(start("small-stat"), 0) << c->log.all();
    EXPECT_EQ(c->download(remote + "/f", local + "/f"), 1);
    EXPECT_EQ(c->count("bytes, more than the 99000 the server announced"), 1) << c->log.all();
    EXPECT_EQ(read_file(local + "/f"), "the old copy");
}

TEST_F(SftpFake, NamesThatAreNotOneComponentNeverBecomePaths) {
    ASSERT_EQ(::mkdir((remote + "/tree").c_str(), 0755), 0);
    write_file(remote + "/tree/real", "real");
    const peers::TestUser& u = peers::ssh_key_user();
    ASSERT_EQ(::chown((remote + "/tree").c_str(), u.uid, u.gid), 0);
    ASSERT_EQ(start("evil-names"), 0) << c->log.all();
    ASSERT_EQ(::mkdir((local + "/in").c_str(), 0755), 0);
    EXPECT_EQ(c->transfer(TransferDirection::Download, local + "/in/tree", remote + "/tree", true), 0) << c->log.all();
    EXPECT_EQ(read_file(local + "/in/tree/real"), "real");
    EXPECT_FALSE(exists(local + "/in/escape"));
    EXPECT_FALSE(exists(local + "/in/tree/a"));
    EXPECT_EQ(c->count("WARNING: Skipping the listed name"), 6) << c->log.all();  // ESC, CR and LF too
    for (const char* name : {"esc\x1b[2Jx", "cr\rx", "lf\nx"}) EXPECT_FALSE(exists(local + "/in/tree/" + name));
    // A delete of the folder never names anything outside it.
    EXPECT_EQ(c->remove(remote + "/tree", true), 0) << c->log.all();
    EXPECT_FALSE(exists(remote + "/tree"));
}

TEST_F(SftpFake, OversizePacketEndsTheSession) {
    write_file(remote + "/f", "x");
    ASSERT_EQ(start("oversize"), 0) << c->log.all();
    std::string size;
    EXPECT_EQ(c->size(remote + "/f", &size), 1);
    EXPECT_EQ(c->count("Received message packet is too big"), 1);
    EXPECT_EQ(c->size(remote + "/f", &size), 1);  // the session has ended: every later request fails at once
}

}  // namespace
