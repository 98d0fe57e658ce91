// The SFTP client against OpenSSH's sshd (internal-sftp) and dropbear (OpenSSH's sftp-server): single
// requests, listings of odd trees, transfers of every size with each duplicate-file rule, folder trees
// both ways, deletes, the cases where nothing may be lost or escape, and sessions the server dropped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "base/event_machine.h"
#include "base/time_text.h"
#include "engine/client/transfer_utils.h"
#include "peers/relay.h"
#include "support/heap_in_use.h"
#include "support/local_neighbour.h"
#include "sftp_fixture.h"

namespace {

using namespace sftptest;

class SftpPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = peers::start_sshd().release();
        if (!server_->ok()) FAIL() << server_->error();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(peers::test_user().ok()) << peers::test_user().error;
        remote = sshtest::test_user_folder(dir, "remote");
        local = dir / "local";
        ASSERT_FALSE(remote.empty());
        ASSERT_EQ(::mkdir(local.c_str(), 0755), 0);
        const peers::TestUser& u = peers::test_user();
        ASSERT_EQ(c.login(server_->port(), u.name, u.password), 0) << c.log.all();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << c.log.all().substr(0, 20000);
    }
    // A remote file of the test account.
    std::string remote_file(const std::string& name, const std::string& data) {
        std::string path = remote + "/" + name;
        write_file(path, data);
        EXPECT_TRUE(peers::give_to_test_user(path));
        return path;
    }

    int login(int port, SftpClient& client) {
        return client.login(port, peers::test_user().name, peers::test_user().password);
    }
    int login(int port) { return login(port, c); }
    std::unique_ptr<peers::Relay> relay_to_sshd() {
        peers::RelayOptions o;
        o.routes = {{0, "127.0.0.1", server_->port()}};
        return std::make_unique<peers::Relay>(o);
    }
    std::size_t local_files() {
        std::size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(local)) n += e.is_regular_file();
        return n;
    }

    static peers::SshServer* server_;
    testsupport::TempDir dir;
    std::string remote, local;
    SftpClient c;
};
peers::SshServer* SftpPeer::server_ = nullptr;

TEST_F(SftpPeer, SingleRequests) {
    EXPECT_EQ(client_remote_folder(c.client), "/");
    EXPECT_TRUE(c.log.has(LOG_RECEIVED, "Remote directory is /"));
    remote_file("f.txt", "hello");
    EXPECT_EQ(c.cd(remote), 0);
    EXPECT_EQ(client_remote_folder(c.client), remote);
    EXPECT_EQ(c.cd(remote + "/f.txt"), 1);  // a file
    EXPECT_EQ(client_remote_folder(c.client), remote);
    EXPECT_EQ(c.cd(remote + "/missing"), -1);
    EXPECT_TRUE(c.log.has(LOG_WARNING, "Path not accessible"));
    EXPECT_EQ(c.mkdir("made"), 0);  // relative to the current folder
    EXPECT_TRUE(c.log.has(LOG_INFO, "Successfully created folder"));
    EXPECT_EQ(c.mkdir("made"), -1);
    EXPECT_TRUE(c.log.has(LOG_WARNING, "Could not create folder"));
    EXPECT_EQ(c.rename("f.txt", "g.txt"), 0);
    EXPECT_EQ(read_file(remote + "/g.txt"), "hello");
    EXPECT_EQ(c.rename("f.txt", "h.txt"), 1);
    EXPECT_EQ(c.count("ERROR: Renaming " + remote + "/f.txt to " + remote + "/h.txt failed: No such file"), 1);

    // Sizes past 4 GB keep every bit; times are UTC.
    std::string sparse = remote_file("sparse", "");
    ASSERT_EQ(::truncate(sparse.c_str(), 5368709120LL), 0);
    timespec times[2] = {{1612325106, 0}, {1612325106, 0}};  // 2021-02-03 04:05:06 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, sparse.c_str(), times, 0), 0);
    std::string text;
    EXPECT_EQ(c.size("sparse", &text), 0);
    EXPECT_EQ(text, "5368709120");
    EXPECT_EQ(c.mtime(sparse, &text), 0);
    EXPECT_EQ(text, "20210203040506");
    EXPECT_NE(c.size("missing", &text), 0);

    EXPECT_EQ(c.run([&] {
        return client_custom_command(c.client, {c.on_complete, 1, &c}, "SITE CHMOD 600 g.txt");
    }),
              1);
    EXPECT_TRUE(c.log.has(LOG_ERROR, "ERROR: Custom commands are not supported over SFTP"));
}

// With tracing on, every state an SFTP step enters is logged by its name, in order: the connect and folder query
// of a new client, a change of folder, a download and an upload.
TEST_F(SftpPeer, TheTraceNamesEveryStepState) {
    remote_file("t.txt", "traced");
    SftpClient traced;
    event_trace_set(true);
    ASSERT_EQ(login(server_->port(), traced), 0) << traced.log.all();
    EXPECT_EQ(traced.cd(remote), 0);
    EXPECT_EQ(traced.download(remote + "/t.txt", local + "/t.txt"), 0);
    EXPECT_EQ(traced.upload(local + "/t.txt", remote + "/u.txt"), 0);
    event_trace_set(false);
    std::vector<std::string> states;
    {
        std::lock_guard<std::mutex> lock(traced.log.mutex);
        for (const auto& line : traced.log.lines)
            if (line.second.rfind("Trace: SFTP step: ", 0) == 0) states.push_back(line.second.substr(18));
    }
    const std::vector<std::string> expected = {
        "state connect: resolving (201)",
        "state connect: connecting (202)",
        "state connect: VERSION awaited (204)",
        "state connect: limits awaited (206)",
        "state pwd: start (210)",
        "state pwd: REALPATH answer (212)",
        "state cd: start (250)",
        "state cd: REALPATH answer (251)",
        "state cd: STAT answer (252)",
        "state get: start (230)",
        "state get: STAT answer (231)",
        "state get: open (235)",
        "state get: OPEN answer (232)",
        "state get: reading (233)",
        "state get: CLOSE answer (234)",
        "state put: start (240)",
        "state put: STAT answer (241)",
        "state put: open (247)",
        "state put: OPEN answer (243)",
        "state put: writing (244)",
        "state put: CLOSE answer (246)",
        "state put: SETSTAT answer (245)",
    };
    EXPECT_EQ(states, expected) << traced.log.all();
}

TEST_F(SftpPeer, ListingOfAnOddTree) {
    remote_file("plain", "12345");
    remote_file("with space", "1");
    remote_file("back\\slash", "1");
    ASSERT_EQ(::mkdir((remote + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("plain", (remote + "/link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("folder", (remote + "/link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("..", (remote + "/link-to-parent").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (remote + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((remote + "/fifo").c_str(), 0644), 0);
    ASSERT_TRUE(peers::give_to_test_user(remote));
    ASSERT_EQ(c.cd(remote), 0);
    FileEntryList entries;
    ASSERT_EQ(c.list(entries), 0) << c.log.all();
    std::map<std::string, const FileEntry*> by_name;
    for (const FileEntry* e = entries.first; e; e = e->next) by_name[e->name] = e;
    EXPECT_EQ(by_name.size(), 8u);
    EXPECT_EQ(by_name.count("back\\slash"), 0u);
    EXPECT_EQ(c.count("Skipping the listed name \"back\\slash\""), 1);
    ASSERT_EQ(by_name.count("plain"), 1u);
    EXPECT_EQ(by_name["plain"]->type, ENTRY_FILE);
    EXPECT_EQ(by_name["plain"]->size, 5u);
    EXPECT_EQ(by_name["plain"]->full_path, remote + "/plain");
    EXPECT_EQ(by_name["folder"]->type, ENTRY_FOLDER);
    EXPECT_EQ(by_name["with space"]->type, ENTRY_FILE);
    EXPECT_EQ(by_name["link-to-file"]->type, ENTRY_FILE);  // lists as the file it names
    EXPECT_EQ(by_name["link-to-file"]->size, 5u);
    EXPECT_EQ(by_name["link-to-folder"]->type, ENTRY_LINK);  // never entered
    EXPECT_EQ(by_name["link-to-parent"]->type, ENTRY_LINK);
    EXPECT_EQ(by_name["dangling"]->type, ENTRY_LINK);
    EXPECT_EQ(c.count("The link " + remote + "/dangling points to nothing"), 1);
    EXPECT_EQ(by_name["fifo"]->type, ENTRY_LINK);
}

TEST_F(SftpPeer, FilesOfEverySizeBothWays) {
    // sshd states its limits: downloads read the largest blocks they allow (the sizes below cross them).
    ASSERT_TRUE(c.state().limits_offered);
    const std::size_t block = sftp_read_length(c.state().limits);
    EXPECT_EQ(block, SFTP_LARGEST_BLOCK);
    const std::size_t sizes[] = {0,         1,         32767,     32768,           32769, 70000, block - 1, block,
                                 block + 1, 8 * block, 3000000};
    uint32_t seed = 1;
    for (std::size_t n : sizes) {
        SCOPED_TRACE(n);
        const std::string data = pattern_bytes(n, seed++);
        const std::string name = "f" + std::to_string(n);
        remote_file(name, data);
        ASSERT_EQ(c.download(remote + "/" + name, local + "/" + name), 0) << c.log.all();
        EXPECT_TRUE(read_file(local + "/" + name) == data);
        ASSERT_EQ(c.upload(local + "/" + name, remote + "/up-" + name), 0);
        EXPECT_TRUE(read_file(remote + "/up-" + name) == data);
    }
    EXPECT_EQ(c.count("Successfully downloaded file"), std::size(sizes));
    EXPECT_EQ(c.count("Successfully uploaded file"), std::size(sizes));
    // Downloads take the server's time; uploads give the server the local time.
    struct stat st;
    ASSERT_EQ(::stat((remote + "/f70000").c_str(), &st), 0);
    struct stat lst;
    ASSERT_EQ(::stat((local + "/f70000").c_str(), &lst), 0);
    EXPECT_EQ(st.st_mtime, lst.st_mtime);
}

TEST_F(SftpPeer, DuplicateFileRules) {
    const std::string data = pattern_bytes(100000, 7);
    remote_file("d", data);
    const std::string target = local + "/d";

    write_file(target, "old");
    c.verify = HASH_CRC32;  // a skipped file is not verified (this server could not)
    EXPECT_EQ(c.download(remote + "/d", target, rules_all(DUPE_SKIP)), 0);
    c.verify = 0;
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(c.count("Skipping duplicate file " + target + " based on user defined rules"), 1);

    EXPECT_EQ(c.download(remote + "/d", target, rules_all(DUPE_RENAME)), 0);
    EXPECT_EQ(read_file(target + ".fbak"), "old");
    EXPECT_TRUE(read_file(target) == data);

    write_file(target, data.substr(0, 1000));  // resumed from byte 1000
    EXPECT_EQ(c.download(remote + "/d", target, rules_all(DUPE_RESUME)), 0);
    EXPECT_TRUE(read_file(target) == data);

    // Uploads: rename (twice: the second replaces the first backup), resume, skip.
    write_file(local + "/u", "new content");
    remote_file("u", "first");
    EXPECT_EQ(c.upload(local + "/u", remote + "/u", rules_all(DUPE_RENAME)), 0);
    EXPECT_EQ(read_file(remote + "/u.fbak"), "first");
    EXPECT_EQ(c.upload(local + "/u", remote + "/u", rules_all(DUPE_RENAME)), 0);
    EXPECT_EQ(read_file(remote + "/u.fbak"), "new content");
    EXPECT_EQ(read_file(remote + "/u"), "new content");
    remote_file("r", data.substr(0, 4000));
    write_file(local + "/r", data);
    EXPECT_EQ(c.upload(local + "/r", remote + "/r", rules_all(DUPE_RESUME)), 0);
    EXPECT_TRUE(read_file(remote + "/r") == data);
    remote_file("s", "server's");
    EXPECT_EQ(c.upload(local + "/r", remote + "/s", rules_all(DUPE_SKIP)), 0);
    EXPECT_EQ(read_file(remote + "/s"), "server's");
}

TEST_F(SftpPeer, ResumePastFourGigabytesBothWays) {
    // Only the last bytes travel: the offsets are past 2^32 on both sides.
    const long long base = 4LL * 1024 * 1024 * 1024 + 12345;
    const std::string tail = pattern_bytes(70000, 3);
    std::string big = remote_file("big", "");
    ASSERT_EQ(::truncate(big.c_str(), base), 0);
    {
        int fd = ::open(big.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), base), static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    const std::string copy = local + "/big";
    write_file(copy, "");
    ASSERT_EQ(::truncate(copy.c_str(), base), 0);
    ASSERT_EQ(c.download(big, copy, rules_all(DUPE_RESUME)), 0) << c.log.all();
    struct stat st;
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, base + 70000);
    std::string back(70000, '\0');
    int fd = ::open(copy.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, back.data(), back.size(), base), 70000);
    ::close(fd);
    EXPECT_TRUE(back == tail);

    std::string up = remote_file("up", "");
    ASSERT_EQ(::truncate(up.c_str(), base), 0);
    ASSERT_EQ(c.upload(copy, up, rules_all(DUPE_RESUME)), 0);
    ASSERT_EQ(::stat(up.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, base + 70000);
}

TEST_F(SftpPeer, NothingIsLostOrReportedAsSuccess) {
    // A refused OPEN leaves the old local file as it was, and no temporary file behind.
    std::string secret = remote_file("secret", "server data");
    ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
    write_file(local + "/secret", "old local");
    EXPECT_EQ(c.download(secret, local + "/secret"), 1);
    EXPECT_EQ(read_file(local + "/secret"), "old local");
    std::size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(local)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    // A missing remote file: a clear error, nothing made.
    EXPECT_EQ(c.download(remote + "/missing", local + "/missing"), 1);
    EXPECT_FALSE(exists(local + "/missing"));
    // A local read that fails (EIO at the first byte) is a failed upload, never a short success.
    EXPECT_EQ(c.upload("/proc/self/mem", remote + "/unreadable"), 1);
    EXPECT_EQ(c.count("ERROR: Could not read local file /proc/self/mem"), 1);
    // A duplicate rename that fails fails the file instead of overwriting.
    remote_file("keep", "remote");
    ASSERT_EQ(::mkdir((local + "/keep.fbak").c_str(), 0755), 0);
    write_file(local + "/keep.fbak/x", "blocks the rename");
    write_file(local + "/keep", "local only copy");
    EXPECT_EQ(c.download(remote + "/keep", local + "/keep", rules_all(DUPE_RENAME)), 1);
    EXPECT_EQ(read_file(local + "/keep"), "local only copy");
    // Hash verification: internal-sftp has no check-file extension; that is never a match.
    c.verify = HASH_MD5;
    EXPECT_NE(c.download(remote + "/keep", local + "/verified"), 0);
    EXPECT_TRUE(c.log.has(LOG_ERROR, "Remote server does not support MD5 hash verification"));
    EXPECT_FALSE(exists(local + "/verified"));
}

TEST_F(SftpPeer, ErrorLimit) {
    c.client->session.error_limit = 2;
    TransferPairList pairs;
    for (int i = 0; i < 4; ++i) {
        TransferPair* p = list_append_pair(pairs);
        p->remote.full_path = remote + "/missing" + std::to_string(i);
        p->local.full_path = local + "/m" + std::to_string(i);
    }
    EXPECT_EQ(c.run([&] {
        return client_start_transfer(c.client, {c.on_complete, 1, &c}, pairs,
                                     {.download = DupeRules(), .upload = DupeRules()});
    }),
              1);
    EXPECT_EQ(c.count("Download failed, continuing with transfer until error limit is reached"), 2);
}

TEST_F(SftpPeer, FolderTreesBothWays) {
    // Remote: a/x, a/b/y, a/loop -> .. (a folder link to its parent: never entered).
    ASSERT_EQ(::mkdir((remote + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((remote + "/a/b").c_str(), 0755), 0);
    write_file(remote + "/a/x", "x data");
    write_file(remote + "/a/b/y", pattern_bytes(50000, 9));
    ASSERT_EQ(::symlink("..", (remote + "/a/loop").c_str()), 0);
    timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (remote + "/a/b").c_str(), times, 0), 0);
    ASSERT_TRUE(peers::give_to_test_user(remote));
    ASSERT_EQ(c.transfer(TransferDirection::Download, local + "/a", remote + "/a", true), 0) << c.log.all();
    EXPECT_EQ(read_file(local + "/a/x"), "x data");
    EXPECT_TRUE(read_file(local + "/a/b/y") == read_file(remote + "/a/b/y"));
    EXPECT_FALSE(exists(local + "/a/loop"));
    EXPECT_EQ(c.count("Skipping loop: links to folders and special files are not followed"), 1);
    struct stat st;
    ASSERT_EQ(::stat((local + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);

    // Up again into folders that do not exist yet: /new1/new2 are made from the deepest existing one. A local link
    // to a file is skipped as a link to a folder is: another local user could point it at any file.
    write_file(dir / "private", "private");
    ASSERT_EQ(::symlink((dir / "private").c_str(), (local + "/a/private link").c_str()), 0);
    ASSERT_EQ(c.transfer(TransferDirection::Upload, local + "/a", remote + "/new1/new2", true), 0) << c.log.all();
    EXPECT_FALSE(exists(remote + "/new1/new2/private link"));
    EXPECT_EQ(c.count("Skipping private link: links to folders and special files are not followed"), 1);
    EXPECT_EQ(read_file(remote + "/new1/new2/x"), "x data");
    EXPECT_TRUE(read_file(remote + "/new1/new2/b/y") == read_file(local + "/a/b/y"));
    ASSERT_EQ(::stat((remote + "/new1/new2/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
    // A single file into missing folders.
    ASSERT_EQ(c.upload(local + "/a/x", remote + "/n1/n2/f"), 0) << c.log.all();
    EXPECT_EQ(read_file(remote + "/n1/n2/f"), "x data");
}

TEST_F(SftpPeer, DeleteRemovesLinksAsLinks) {
    const std::string outside = sshtest::test_user_folder(dir, "outside");
    write_file(outside + "/precious", "keep me");
    ASSERT_TRUE(peers::give_to_test_user(outside));
    ASSERT_EQ(::mkdir((remote + "/d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((remote + "/d/sub").c_str(), 0755), 0);
    write_file(remote + "/d/f1", "1");
    write_file(remote + "/d/sub/f2", "2");
    ASSERT_EQ(::symlink(outside.c_str(), (remote + "/d/out").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (remote + "/top-link").c_str()), 0);
    ASSERT_TRUE(peers::give_to_test_user(remote));
    EXPECT_EQ(c.remove(remote + "/d", true), 0) << c.log.all();
    EXPECT_FALSE(exists(remote + "/d"));
    EXPECT_EQ(c.remove(remote + "/top-link", true), 0) << c.log.all();  // asked to delete as a folder
    EXPECT_FALSE(exists(remote + "/top-link"));
    EXPECT_EQ(read_file(outside + "/precious"), "keep me");
    EXPECT_EQ(c.remove(remote + "/gone", false), 1);
}

// The next command after the server dropped the session fails at once ("refused": no request is sent, nothing
// waits), says why, and leaves the local file it would have replaced as it was; connecting again works.
TEST_F(SftpPeer, DroppedSessionRefusesTheNextCommandAtOnce) {
    const std::string data = pattern_bytes(3000000, 7);
    write_file(remote + "/big", data);
    ASSERT_TRUE(peers::give_to_test_user(remote + "/big"));
    struct Case {
        const char* name;
        bool in_transfer;  // cut while a download runs, else dropped while no command runs
        peers::RelayFault fault;
    };
    const Case cases[] = {
        {"cut in a download", true, peers::RelayFault::Cut},
        {"reset in a download", true, peers::RelayFault::Reset},
        {"dropped while idle", false, peers::RelayFault::None},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto relay = relay_to_sshd();
        ASSERT_TRUE(relay->ok()) << relay->error();
        ASSERT_EQ(login(relay->port()), 0) << c.log.all();
        const std::string target = local + "/target";
        write_file(target, "old local");
        if (k.in_transfer) {
            // Past the channel's window (2 MiB): the server sent the rest only once the client had taken answers in
            // whole, which a reset cannot take back.
            relay->arm(0, k.fault, 2600000);
            EXPECT_EQ(c.download(remote + "/big", target), 1);
            EXPECT_EQ(relay->stats().faults(), 1u);
            EXPECT_EQ(read_file(target), "old local");
        } else {
            relay.reset();  // closes both sides of every connection it carries
        }
        {
            std::lock_guard<std::mutex> lock(c.log.mutex);
            c.log.lines.clear();
        }
        EXPECT_EQ(c.download(remote + "/big", target), -100) << "refused at once";
        EXPECT_TRUE(c.log.has(LOG_ERROR, "ERROR: Not connected to a server")) << c.log.all();
        EXPECT_EQ(c.count("Network Error - Connection to server was dropped"), k.in_transfer ? 0 : 1);
        std::string size;
        EXPECT_EQ(c.size(remote + "/big", &size), -100);
        EXPECT_EQ(read_file(target), "old local");
        // What arrived stays in the partial file, for a run that resumes.
        EXPECT_EQ(local_files(), k.in_transfer ? 2u : 1u);
        EXPECT_FALSE(client_connected(c.client));

        ASSERT_EQ(login(server_->port()), 0) << c.log.all();
        EXPECT_EQ(c.download(remote + "/big", target), 0) << c.log.all();
        EXPECT_EQ(read_file(target), data);
        EXPECT_EQ(local_files(), 1u) << "a partial file left behind";
        ::unlink(target.c_str());
    }
}

// A download stopped part-way leaves what arrived in the target's partial file, where the next run with the resume
// rule continues it (from its size: the bytes before it are not asked again) to the exact file; a run without the
// rule replaces it. The old complete file stays whole until the new one is, and no partial file is left behind.
TEST_F(SftpPeer, AStoppedDownloadIsResumedFromItsPartialFile) {
    const std::string data = pattern_bytes(3000000, 11);
    const std::string source = remote_file("big", data);
    const std::string target = local + "/big", partial = local + "/.big.part";
    const DupeRules resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};
    auto stop_part_way = [&] {
        auto relay = relay_to_sshd();
        ASSERT_TRUE(relay->ok()) << relay->error();
        ASSERT_EQ(login(relay->port()), 0) << c.log.all();
        relay->arm(0, peers::RelayFault::Cut, 1000000);
        EXPECT_EQ(c.download(source, target, resume), 1);
        struct stat st;
        ASSERT_EQ(::lstat(partial.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0);
        EXPECT_LT(st.st_size, static_cast<off_t>(data.size()));
        ASSERT_EQ(login(server_->port()), 0) << c.log.all();
    };
    // (An old file smaller than the server's would be resumed itself: the rule says so.)
    const std::string old = "an old complete file, larger than the new one: " + data;
    for (const bool old_file : {false, true}) {
        SCOPED_TRACE(old_file ? "an old complete file" : "no old file");
        if (old_file) write_file(target, old);
        stop_part_way();
        EXPECT_EQ(old_file, exists(target));
        if (old_file) {
            EXPECT_TRUE(read_file(target) == old) << "the old file was damaged";
        }
        FileEntryList listed;  // a listing never shows the partial file
        ASSERT_EQ(xfer_local_list(listed, local, 0, ""), 0);
        for (FileEntry* e = listed.first; e; e = e->next) EXPECT_NE(e->name, ".big.part");
        list_free_entries(listed);
        // The server's first bytes change: a resumed download never asks for them again.
        write_file(source, "CHANGED" + data.substr(7));
        ASSERT_EQ(c.download(source, target, resume), 0) << c.log.all();
        EXPECT_TRUE(read_file(target) == data) << "not resumed from the partial file";
        EXPECT_FALSE(exists(partial));
        write_file(source, data);
    }
    // Without the resume rule the partial data is replaced.
    ::unlink(target.c_str());
    stop_part_way();
    write_file(source, "CHANGED" + data.substr(7));
    ASSERT_EQ(c.download(source, target), 0) << c.log.all();
    EXPECT_TRUE(read_file(target) == "CHANGED" + data.substr(7));
    EXPECT_FALSE(exists(partial));
}

// A second local user who can write the download folder: a partial file swapped for a link while the data
// arrive is never written through and fails the download; a link or a file of theirs at the partial name is never
// resumed; a link of theirs at the target is not followed: the whole file replaces it.
TEST_F(SftpPeer, ANeighbourCannotSteerADownload) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    const std::string data = pattern_bytes(2000000, 13);
    const std::string source = remote_file("f", data);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(local.c_str(), 0777), 0);
    const std::string victim = dir / "victim", target = local + "/f", partial = local + "/.f.part";
    write_file(victim, "precious");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const DupeRules resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};
    {
        SCOPED_TRACE("the partial file swapped for a link while the data arrive");
        auto relay = relay_to_sshd();
        ASSERT_TRUE(relay->ok()) << relay->error();
        ASSERT_EQ(login(relay->port()), 0) << c.log.all();
        relay->arm(0, peers::RelayFault::Stall, 500000);  // the neighbour's moment
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t neighbour = testsupport::swap_for_link_when_seen(local, ".f.part", victim, ready[1]);
        char ch;
        ASSERT_EQ(::read(ready[0], &ch, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_EQ(c.download(source, target), 1) << c.log.all();
        EXPECT_EQ(testsupport::wait_child(neighbour), 0) << "the neighbour never saw the partial file";
        EXPECT_EQ(read_file(victim), "precious");
        EXPECT_FALSE(exists(target)) << "the neighbour's link took the target's place";
        EXPECT_TRUE(c.log.all().find("was replaced by another file") != std::string::npos) << c.log.all();
        ASSERT_EQ(login(server_->port()), 0) << c.log.all();
        ::unlink(partial.c_str());
    }
    {
        SCOPED_TRACE("a link and a file of the neighbour's at the partial name");
        for (bool link : {true, false}) {
            ASSERT_EQ(testsupport::wait_child(testsupport::as_other_user([&] {
                          if (link) return ::symlink(victim.c_str(), partial.c_str()) == 0 ? 0 : 1;
                          const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                          return fd >= 0 && ::write(fd, "planted", 7) == 7 ? 0 : 1;
                      })),
                      0);
            ASSERT_EQ(c.download(source, target, resume), 0) << c.log.all();
            EXPECT_TRUE(read_file(target) == data) << "the planted partial file was resumed";
            EXPECT_EQ(read_file(victim), "precious");
            EXPECT_FALSE(exists(partial));
            ::unlink(target.c_str());
        }
    }
    {
        SCOPED_TRACE("a link at the target, where the rules resume");
        ASSERT_EQ(testsupport::wait_child(testsupport::as_other_user(
                      [&] { return ::symlink(victim.c_str(), target.c_str()) == 0 ? 0 : 1; })),
                  0);
        ASSERT_EQ(c.download(source, target, resume), 0) << c.log.all();
        EXPECT_EQ(read_file(victim), "precious");
        struct stat st {};
        EXPECT_TRUE(::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) << "the link is replaced";
        EXPECT_TRUE(read_file(target) == data) << "the whole file replaces the link";
    }
}

// A folder tree deeper than the bound (a server folder that lists itself as a subfolder looks like one) is followed
// no deeper than it, by a download as by a remote delete: each fails with the reason.
TEST_F(SftpPeer, FolderTreesStopAtTheDepthBound) {
    std::string deep = remote + "/d";
    for (int level = 0; level <= engine::XFER_FOLDER_DEPTH_MAX + 1; ++level, deep += "/d")
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    ASSERT_TRUE(peers::give_to_test_user(remote + "/d"));
    EXPECT_EQ(c.transfer(TransferDirection::Download, local + "/d", remote + "/d", true), 1);
    const std::string bound = std::to_string(engine::XFER_FOLDER_DEPTH_MAX);
    EXPECT_EQ(c.count("ERROR: The folder tree is more than " + bound +
                      " levels deep, the most that is followed; the transfer failed"),
              1);
    EXPECT_NE(c.remove(remote + "/d", true), 0);
    EXPECT_EQ(c.count("ERROR: The folder tree is more than " + bound +
                      " levels deep, the most that is followed; the delete failed"),
              1);
    EXPECT_TRUE(exists(remote + "/d"));
}

// Each connection's session, channel and host key are let go when it ends, whether the client disconnected or
// the server dropped it in a transfer: the heap in use after many reconnects is what it was after a few.
TEST_F(SftpPeer, ReconnectsKeepNothingOfEndedSessions) {
    write_file(remote + "/file", pattern_bytes(200000, 3));
    ASSERT_TRUE(peers::give_to_test_user(remote + "/file"));
    auto relay = relay_to_sshd();
    ASSERT_TRUE(relay->ok()) << relay->error();
    auto connect_and_end = [&](int times) {
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(login(relay->port()), 0) << c.log.all();
            if (i % 2 == 0) {
                ASSERT_EQ(c.run([&] { return client_disconnect(c.client, {SftpClient::on_complete, 1, &c}); }), 0);
            } else {
                relay->arm(0, peers::RelayFault::Cut, 50000);
                ASSERT_EQ(c.download(remote + "/file", local + "/file"), 1);
            }
            std::lock_guard<std::mutex> lock(c.log.mutex);
            c.log.lines.clear();
        }
    };
    connect_and_end(10);  // the first connections fill caches that stay (names, algorithms, the host key)
    const std::size_t after_few = testsupport::settled_heap_in_use();
    connect_and_end(50);
    const std::size_t after_many = testsupport::settled_heap_in_use();
    std::printf("heap in use: %zu KB after 10 reconnects, %zu KB after 60\n", after_few / 1024, after_many / 1024);
    EXPECT_LT(after_many, after_few + 128 * 1024) << "the heap grew with the number of reconnects";
}

// dropbear with OpenSSH's sftp-server, and a key login.
TEST(SftpDropbear, KeyLoginAndTransfers) {
    testsupport::TempDir dir;
    const peers::TestUser& u = peers::ssh_key_user();
    ASSERT_TRUE(u.ok()) << u.error;
    peers::SshKeyFiles key = peers::make_ssh_key(dir.path(), "id", "rsa", true);
    ASSERT_TRUE(key.ok()) << key.error;
    peers::DropbearOptions o;
    o.authorized_keys = {key.public_line};
    auto server = peers::start_dropbear(o);
    ASSERT_TRUE(server->ok()) << server->error();
    const std::string remote = sshtest::test_user_folder(dir, "remote");
    ASSERT_EQ(::chown(remote.c_str(), u.uid, u.gid), 0);
    SftpClient c;
    c.client->session.ssh_key_file = key.private_file;
    ASSERT_EQ(c.login(server->port(), u.name, ""), 0) << c.log.all();
    const std::string data = pattern_bytes(200000, 5);
    write_file(dir / "up", data);
    ASSERT_EQ(c.upload(dir / "up", remote + "/up"), 0) << c.log.all();
    ASSERT_EQ(c.download(remote + "/up", dir / "down"), 0) << c.log.all();
    EXPECT_TRUE(read_file(dir / "down") == data);
    ASSERT_EQ(c.cd(remote), 0);
    FileEntryList entries;
    ASSERT_EQ(c.list(entries), 0);
    ASSERT_NE(entries.first, nullptr);
    EXPECT_EQ(entries.first->name, "up");
    EXPECT_EQ(c.remove(remote + "/up", false), 0);
}

}  // namespace
