// The multi-file driver gives the same results over every protocol: one table of cases against vsftpd (FTP and
// FTPS) and OpenSSH's sshd (SFTP) on loopback. Local links to folders and files, server links that lead back up,
// a tree deeper than the bound, names no local file may have, each duplicate-file rule both ways, the resume of a
// partial file, a file the server refuses and the error limit. The whole table runs twice: with the network on its
// worker threads, and served inside the owner's waits with no network thread, as the console runner runs it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/api/client.h"
#include "engine/client/transfer_utils.h"
#include "peers/ftp_servers.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "support/file_tree.h"
#include "support/local_neighbour.h"
#include "support/proc_hidden.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

struct ProtocolCase {
    const char* label;
    Protocol protocol;
    bool network_in_wait = false;
};

class TransferDriverPeer : public ::testing::TestWithParam<ProtocolCase> {
protected:
    static void SetUpTestSuite() {
        vsftpd_ = peers::start_vsftpd().release();
        peers::FtpOptions tls;
        tls.explicit_tls = true;
        vsftpd_tls_ = peers::start_vsftpd(tls).release();
        sshd_ = peers::start_sshd().release();
    }
    static void TearDownTestSuite() {
        delete vsftpd_;
        delete vsftpd_tls_;
        delete sshd_;
        vsftpd_ = vsftpd_tls_ = nullptr;
        sshd_ = nullptr;
    }

    bool sftp() const { return GetParam().protocol == PROTO_SFTP; }

    void SetUp() override {
        const peers::TestUser& user = peers::test_user();
        ASSERT_TRUE(user.ok()) << user.error;
        f = std::make_unique<ClientFixture>(GetParam().protocol, 20000, GetParam().network_in_wait);
        int port = 0;
        std::string password = user.password, name = user.name;
        if (sftp()) {
            ASSERT_TRUE(sshd_->ok()) << sshd_->error();
            port = sshd_->port();
            // sshd serves the whole file system: the test's folder is named by its own path.
            ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
            remote = disk = dir / "remote";
        } else {
            const peers::FtpServer& server = GetParam().protocol == PROTO_FTP ? *vsftpd_ : *vsftpd_tls_;
            ASSERT_TRUE(server.ok()) << server.error();
            port = server.port();
            password = server.password();
            name = server.user();
            // vsftpd serves its root as "/": one fresh folder below it for each test.
            static int serial = 0;
            remote = "/t" + std::to_string(++serial);
            disk = server.root() + remote;
        }
        ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
        ASSERT_TRUE(peers::give_to_test_user(disk));
        local = dir / "local";
        ASSERT_EQ(mkdir(local.c_str(), 0755), 0);
        ASSERT_EQ(f->run([&] {
            return client_connect(f->client, {ClientFixture::on_complete, 1001, f.get()},
                                  {.host = "127.0.0.1", .port = port, .user = name, .password = password,
                                   .interaction = {}});
        }),
                  0)
            << f->log.all();
        if (GetParam().network_in_wait) {
            ASSERT_EQ(ClientFixture::network_threads(), 0);
        }
    }
    void TearDown() override {
        if (HasFailure() && f) std::cerr << f->log.all().substr(0, 20000);
    }

    // Remote files and folders of the test account, below the test's remote folder.
    void remote_tree(const std::vector<testsupport::TreeEntry>& entries) {
        ASSERT_TRUE(testsupport::make_tree(disk, entries));
        ASSERT_TRUE(peers::give_to_test_user(disk));
    }

    // One pair; the remote path below the test's remote folder.
    int transfer(TransferDirection direction, const std::string& remote_name, const std::string& local_path, int type,
                 const DupeRules& rules = DupeRules{}) {
        TransferPairList pairs;
        TransferPair* p = list_append_pair(pairs);
        p->direction = direction;
        p->remote.full_path = remote + "/" + remote_name;
        p->remote.name = remote_name.substr(remote_name.rfind('/') + 1);
        p->remote.type = type;
        p->local.full_path = local_path;
        p->local.name = local_path.substr(local_path.rfind('/') + 1);
        p->local.type = type;
        return f->run([&] {
            return client_start_transfer(f->client, {ClientFixture::on_complete, 1013, f.get()}, pairs,
                                         {.download = rules, .upload = rules});
        });
    }
    int download(const std::string& remote_name, const std::string& local_path, int type,
                 const DupeRules& rules = DupeRules{}) {
        return transfer(TransferDirection::Download, remote_name, local_path, type, rules);
    }
    int upload(const std::string& local_path, const std::string& remote_name, int type,
               const DupeRules& rules = DupeRules{}) {
        return transfer(TransferDirection::Upload, remote_name, local_path, type, rules);
    }
    bool logged(int category, const std::string& text) { return f->log.has(category, text); }
    int lines_with(const std::string& text) {
        std::lock_guard<std::mutex> lock(f->log.mutex);
        int n = 0;
        for (const auto& line : f->log.lines) n += line.second.find(text) != std::string::npos;
        return n;
    }

    static peers::FtpServer* vsftpd_;
    static peers::FtpServer* vsftpd_tls_;
    static peers::SshServer* sshd_;
    testsupport::TempDir dir;
    std::unique_ptr<ClientFixture> f;
    std::string remote;  // the test's remote folder as the client names it
    std::string disk;    // the same folder on this machine
    std::string local;   // a local folder of the test
};
peers::FtpServer* TransferDriverPeer::vsftpd_ = nullptr;
peers::FtpServer* TransferDriverPeer::vsftpd_tls_ = nullptr;
peers::SshServer* TransferDriverPeer::sshd_ = nullptr;

DupeRules rules_all(int action) {
    DupeRules r;
    r.method = DUPE_COMPARE_SIZE;
    r.if_smaller = r.if_same = r.if_larger = action;
    return r;
}

// A local link, to a folder or to a file, is skipped with a warning wherever the upload meets it; a folder pair
// whose local folder is a link is skipped whole, both ways: nothing is sent from outside the folder given, and
// nothing is written into a folder a link leads to.
TEST_P(TransferDriverPeer, LocalLinksAreSkippedNeverFollowed) {
    ASSERT_TRUE(testsupport::make_tree(local, {{"up/top.txt", "top\n"},
                                               {"up/a/in.txt", "in\n"},
                                               {"outside/secret.txt", "secret\n"},
                                               {"up/dirlink", "", 0, 0, "../outside"},
                                               {"up/a/filelink", "", 0, 0, "../../outside/secret.txt"},
                                               {"linked", "", 0, 0, "outside"}}));
    ASSERT_EQ(upload(local + "/up", "up", ENTRY_FOLDER), 0);
    EXPECT_EQ(testsupport::tree_lines(disk + "/up").size(), 3u) << "a/, a/in.txt, top.txt";
    EXPECT_EQ(read_file(disk + "/up/a/in.txt"), "in\n");
    EXPECT_FALSE(file_exists(disk + "/up/dirlink"));
    EXPECT_FALSE(file_exists(disk + "/up/a/filelink"));
    EXPECT_TRUE(logged(LOG_WARNING, "WARNING: " + xfer_link_skipped_text("dirlink")));
    EXPECT_TRUE(logged(LOG_WARNING, "WARNING: " + xfer_link_skipped_text("filelink")));

    // The given local folder is a link: skipped whole, both ways.
    ASSERT_EQ(upload(local + "/linked", "linked", ENTRY_FOLDER), 0);
    EXPECT_FALSE(file_exists(disk + "/linked"));
    ASSERT_EQ(download("up", local + "/linked", ENTRY_FOLDER), 0);
    EXPECT_EQ(testsupport::tree_lines(local + "/outside").size(), 1u) << "nothing written through the link";
    EXPECT_EQ(lines_with(xfer_link_skipped_text(local + "/linked")), 2);
}

// Server links to folders (one to the folder itself, one to its parent) are never entered; a tree deeper than
// the bound fails the transfer there, whatever the protocol.
// A download with no place to go (its local folder is missing, a folder has its name) fails before any data is
// asked for, and says which path and why.
TEST_P(TransferDriverPeer, ADownloadWithNoPlaceToGoFailsFirstAndNamesThePath) {
    remote_tree({{"s1.txt", std::string(300000, 'd')}});
    ASSERT_EQ(mkdir((local + "/folder").c_str(), 0755), 0);
    const struct {
        std::string target, reason;
    } cases[] = {
        {local + "/sub/s1.txt", "No such file or directory"},
        {local + "/folder", "Is a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(download("s1.txt", c.target, ENTRY_FILE), 0) << c.target;
        EXPECT_TRUE(logged(LOG_ERROR, "ERROR: Cannot open " + c.target + ": " + c.reason)) << c.target;
    }
    EXPECT_EQ(lines_with("Could not open local file"), 2);
    EXPECT_TRUE(testsupport::tree_lines(local) == std::vector<std::string>{"folder/"})
        << testsupport::tree_lines(local).size();
    if (!sftp()) {
        for (const std::string& line : f->log.sent()) EXPECT_EQ(line.find("RETR"), std::string::npos) << line;
    }
}

// A download into a path whose folder is a link goes through the link only where no other account can have put
// it: else nothing is written behind it, and the failure names the link.
TEST_P(TransferDriverPeer, ADownloadTargetIsReachedOnlyThroughALinkTheRuleFollows) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    remote_tree({{"f", "remote"}});
    const std::string secret = dir / "secret";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    ASSERT_EQ(testsupport::make_link_shapes(dir.path(), secret), 0);
    for (const testsupport::LinkShape& c : testsupport::link_shapes()) {
        SCOPED_TRACE(c.folder);
        ::unlink((secret + "/f").c_str());
        const std::string target = dir / c.folder + "/f";
        EXPECT_EQ(download("f", target, ENTRY_FILE), c.followed ? 0 : 1);
        EXPECT_EQ(file_exists(secret + "/f"), c.followed);
        if (c.followed) {
            EXPECT_EQ(read_file(secret + "/f"), "remote");
        } else {
            EXPECT_EQ(lines_with("ERROR: Cannot open " + target + ": "), 1);
        }
    }
    EXPECT_EQ(lines_with("is a symbolic link"), 5);
    EXPECT_TRUE(testsupport::tree_lines(secret).empty());  // no partial or temporary file either
}

TEST_P(TransferDriverPeer, ServerLinksAndTheDepthBound) {
    remote_tree({{"r/f.txt", "f\n"}, {"r/loop", "", 0, 0, "."}, {"r/parent", "", 0, 0, ".."}});
    ASSERT_EQ(download("r", local + "/r", ENTRY_FOLDER), 0);
    EXPECT_EQ(testsupport::tree_lines(local + "/r").size(), 1u);
    EXPECT_EQ(read_file(local + "/r/f.txt"), "f\n");
    EXPECT_TRUE(logged(LOG_WARNING, "WARNING: " + xfer_link_skipped_text("loop")));
    EXPECT_TRUE(logged(LOG_WARNING, "WARNING: " + xfer_link_skipped_text("parent")));
    EXPECT_EQ(f->log.all().find("/proc/"), std::string::npos) << "the log names files by the user's paths";

    std::string deep = "deep";
    for (int level = 0; level <= XFER_FOLDER_DEPTH_MAX; ++level) deep += "/d";
    remote_tree({{deep + "/bottom.txt", "b\n"}});
    EXPECT_EQ(download("deep", local + "/deep", ENTRY_FOLDER), 1);
    EXPECT_TRUE(logged(LOG_ERROR, "ERROR: The folder tree is more than " + std::to_string(XFER_FOLDER_DEPTH_MAX) +
                                      " levels deep, the most that is followed; the transfer failed"));
    EXPECT_FALSE(file_exists(local + "/" + deep + "/bottom.txt"));
}

// Names no local file may have (a backslash, control characters) are skipped; the rest of the folder arrives.
TEST_P(TransferDriverPeer, HostileNamesNeverBecomeLocalFiles) {
    remote_tree({{"h/good.txt", "good\n"}, {"h/back\\slash", "x"}, {"h/esc\x1b[31mred", "x"}});
    ASSERT_EQ(download("h", local + "/h", ENTRY_FOLDER), 0);
    EXPECT_EQ(testsupport::tree_lines(local + "/h"),
              std::vector<std::string>{
                  testsupport::file_line("good.txt", "good\n", testsupport::file_mtime(disk + "/h/good.txt"))});
}

// Each duplicate-file rule, both ways, against a smaller target whose bytes differ from the source's.
TEST_P(TransferDriverPeer, EachDuplicateRuleBothWays) {
    struct Case {
        int action;
        const char* target;  // what the target holds afterwards
        const char* kept;    // what NAME.fbak holds afterwards ("" none)
    };
    const Case cases[] = {
        {DUPE_SKIP, "ABCDE", ""},
        {DUPE_OVERWRITE, "0123456789", ""},
        {DUPE_RESUME, "ABCDE56789", ""},
        {DUPE_RENAME, "0123456789", "ABCDE"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const std::string name = "f" + std::to_string(++n) + ".bin";
        // Download: the remote file is the source.
        remote_tree({{name, "0123456789"}});
        write_file(local + "/" + name, "ABCDE");
        ASSERT_EQ(download(name, local + "/" + name, ENTRY_FILE, rules_all(c.action)), 0);
        EXPECT_EQ(read_file(local + "/" + name), c.target);
        EXPECT_EQ(file_exists(local + "/" + name + ".fbak") ? read_file(local + "/" + name + ".fbak") : "", c.kept);
        // Upload: the local file is the source.
        const std::string up = "u" + name;
        remote_tree({{up, "ABCDE"}});
        write_file(local + "/" + up, "0123456789");
        ASSERT_EQ(upload(local + "/" + up, up, ENTRY_FILE, rules_all(c.action)), 0);
        EXPECT_EQ(read_file(disk + "/" + up), c.target);
        EXPECT_EQ(file_exists(disk + "/" + up + ".fbak") ? read_file(disk + "/" + up + ".fbak") : "", c.kept);
    }
    EXPECT_EQ(lines_with("Skipping duplicate file "), 2);
}

// An upload asks nothing after the names it places in a folder it made: no size query before a file, no change
// into a subfolder before making it (the FTP commands show it). A name that a server ignoring case could take for
// one placed before, or one with bytes beyond ASCII, is still asked after; so is every name of a folder that was
// there before the run: a second run whose rules skip every duplicate skips them all.
TEST_P(TransferDriverPeer, AFolderTheUploadMadeIsFilledWithoutQueries) {
    ASSERT_TRUE(testsupport::make_tree(local, {{"up/A.txt", "upper\n"},
                                               {"up/a.txt", "lower\n"},
                                               {"up/b.txt", "b\n"},
                                               {"up/sub/x.txt", "x\n"},
                                               {"up/sub/z\xc3\xa9.txt", "ze\n"}}));
    ASSERT_EQ(upload(local + "/up", "up", ENTRY_FOLDER, rules_all(DUPE_RENAME)), 0);
    EXPECT_EQ(testsupport::tree_lines(disk + "/up").size(), 6u) << "3 files, sub/ and its 2";
    EXPECT_EQ(read_file(disk + "/up/A.txt"), "upper\n");
    EXPECT_EQ(read_file(disk + "/up/a.txt"), "lower\n");
    EXPECT_EQ(read_file(disk + "/up/sub/x.txt"), "x\n");
    if (!sftp()) {
        // Each uploaded file's size is asked once after its upload; a query before it makes two.
        EXPECT_EQ(lines_with("SIZE b.txt"), 1);
        EXPECT_EQ(lines_with("SIZE x.txt"), 1);
        EXPECT_EQ(lines_with("SIZE A.txt") + lines_with("SIZE a.txt"), 3) << "the second of the two is asked after";
        EXPECT_EQ(lines_with("SIZE z\xc3\xa9.txt"), 2);
        EXPECT_EQ(lines_with("CWD " + remote + "/up/sub"), 1) << "entered once made, never tried before";
    }
    ASSERT_EQ(upload(local + "/up", "up", ENTRY_FOLDER, rules_all(DUPE_SKIP)), 0);
    EXPECT_EQ(lines_with("Skipping duplicate file "), 5);
    EXPECT_EQ(lines_with("Skipping duplicate file " + remote + "/up/sub/x.txt based on user defined rules"), 1);
}

// The partial file a stopped download left is resumed by a run whose rules resume a smaller target.
TEST_P(TransferDriverPeer, APartialDownloadIsResumed) {
    remote_tree({{"p.bin", "0123456789"}});
    write_file(local + "/.p.bin.part", "ABCDE");
    const DupeRules resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};
    ASSERT_EQ(download("p.bin", local + "/p.bin", ENTRY_FILE, resume), 0);
    EXPECT_EQ(read_file(local + "/p.bin"), "ABCDE56789");
    EXPECT_FALSE(file_exists(local + "/.p.bin.part"));
}

// Where /proc is not mounted (a container, a private mount namespace) every kind of download still works: its
// files are made, resumed, kept and renamed in the folders it holds by descriptor, never through /proc. Run where
// the network is served on the test's own thread, the one that cannot see /proc.
TEST_P(TransferDriverPeer, DownloadsWorkWhereProcIsNotMounted) {
    if (!GetParam().network_in_wait) GTEST_SKIP() << "the network threads see /proc: only this thread can lose it";
    remote_tree({{"new.bin", "0123456789"}, {"kept.bin", "0123456789"}, {"part.bin", "0123456789"},
                 {"tree/top.txt", "top\n"}, {"tree/sub/in.txt", "in\n"}});
    write_file(local + "/kept.bin", "ABCDE");
    write_file(local + "/.part.bin.part", "ABCDE");
    testsupport::ProcHidden hidden;
    if (!hidden.ok()) GTEST_SKIP() << "needs the right to mount (root)";
    ASSERT_FALSE(file_exists("/proc/self/fd"));
    const DupeRules resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};
    const struct {
        const char* remote;
        int type;
        DupeRules rules;
        std::vector<std::pair<std::string, std::string>> after;  // local files and what they hold
    } cases[] = {
        {"new.bin", ENTRY_FILE, DupeRules{}, {{"new.bin", "0123456789"}}},
        {"kept.bin", ENTRY_FILE, rules_all(DUPE_RENAME), {{"kept.bin", "0123456789"}, {"kept.bin.fbak", "ABCDE"}}},
        {"part.bin", ENTRY_FILE, resume, {{"part.bin", "ABCDE56789"}}},
        {"tree", ENTRY_FOLDER, DupeRules{}, {{"tree/top.txt", "top\n"}, {"tree/sub/in.txt", "in\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        EXPECT_EQ(download(c.remote, local + "/" + c.remote, c.type, c.rules), 0);
        for (const auto& [name, content] : c.after) EXPECT_EQ(read_file(local + "/" + name), content) << name;
    }
    EXPECT_FALSE(file_exists(local + "/.part.bin.part"));
}

// Files the server refuses to send fail one by one; the error limit decides how many the transfer tolerates.
TEST_P(TransferDriverPeer, RefusedFilesAndTheErrorLimit) {
    remote_tree({{"e/a.bin", "a"}, {"e/b.bin", "b"}, {"e/c.bin", "c"}, {"e/d.bin", "d"}});
    for (const char* refused : {"b.bin", "d.bin"}) {
        const std::string path = disk + "/e/" + refused;
        ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    }
    struct Case {
        int limit;
        int result;
        int continuing;  // "Download failed, continuing ..." lines
    };
    const Case cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string to = local + "/e" + std::to_string(c.limit);
        f->client->session.error_limit = c.limit;
        f->client->session.error_count = 0;
        const int before = lines_with("Download failed, continuing with transfer until error limit is reached");
        EXPECT_EQ(download("e", to, ENTRY_FOLDER), c.result);
        EXPECT_EQ(lines_with("Download failed, continuing with transfer until error limit is reached") - before,
                  c.continuing);
        EXPECT_FALSE(file_exists(to + "/b.bin"));
        EXPECT_FALSE(file_exists(to + "/.b.bin.part"));
        if (c.result == 0) {
            EXPECT_EQ(read_file(to + "/a.bin"), "a");
            EXPECT_EQ(read_file(to + "/c.bin"), "c");
            EXPECT_FALSE(file_exists(to + "/d.bin"));
        }
    }
}

// The files of a folder download are opened through the folders the run holds, yet every line names them by the
// user's path: a file that cannot be put in place (a folder stands at its name) fails naming it, the others
// arrive, and the folders made get the server's times.
TEST_P(TransferDriverPeer, AFolderDownloadNamesTheUsersPaths) {
    remote_tree({{"n/sub/ok.bin", "ok"}, {"n/sub/x.bin", "x"}});
    const time_t folder_time = 1577923200;  // 2020-01-02 00:00:00 UTC
    const timespec times[2] = {{folder_time, 0}, {folder_time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (disk + "/n/sub").c_str(), times, 0), 0);
    const std::string to = local + "/n";
    ASSERT_TRUE(testsupport::make_tree(to, {{"sub/x.bin/inside", "a folder stands here"}}));
    f->client->session.error_limit = 1;
    EXPECT_EQ(download("n", to, ENTRY_FOLDER, rules_all(DUPE_OVERWRITE)), 0);
    EXPECT_EQ(read_file(to + "/sub/ok.bin"), "ok");
    EXPECT_TRUE(file_exists(to + "/sub/x.bin/inside"));
    EXPECT_EQ(lines_with(to + "/sub/x.bin"), 1) << "the failure names the user's path";
    EXPECT_EQ(f->log.all().find("/proc/"), std::string::npos) << "the log names files by the user's paths";
    struct stat st {};
    ASSERT_EQ(stat((to + "/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, folder_time);
}

// Another local user who owns the download folder swaps a folder the run made there for a link to a folder of
// root's while the run works in it. Nothing is written through the link: the file under way finishes in the folder
// it began in, and the next file of that folder fails naming the link (with no error limit, so does the transfer).
TEST_P(TransferDriverPeer, AFolderSwappedForALinkMidRunIsNeverWrittenThrough) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    remote_tree({{"r/sub/f1", "1"}, {"r/sub/f2", "2"}, {"r/sub/f3", "3"}});
    const std::string down = local + "/down";
    ASSERT_EQ(mkdir(down.c_str(), 0777), 0);
    ASSERT_EQ(chmod(down.c_str(), 0777), 0);
    const std::string victim = dir / "victim";
    const std::vector<testsupport::TreeEntry> victim_tree = {{"f2", "root's"}, {"f3", "root's"}};
    ASSERT_TRUE(testsupport::make_tree(victim, victim_tree));
    ASSERT_EQ(chmod(victim.c_str(), 0700), 0);
    const std::vector<std::string> victim_before = testsupport::tree_lines(victim);

    // The swap comes with the first command of the first file's download (the server gives the files in its own
    // order): the run has entered that file's folder already.
    const std::string file_begins = sftp() ? "get " + remote + "/r/sub/f" : "MDTM f";
    int swapped = -1;
    {
        std::lock_guard<std::mutex> lock(f->log.mutex);
        f->log.on_line = [&](const std::string& line) {
            if (swapped == -1 && line.rfind(file_begins, 0) == 0)
                swapped = testsupport::swap_folder_for_link(down + "/sub", victim);
        };
    }
    const int status = download("r", down, ENTRY_FOLDER);
    {
        std::lock_guard<std::mutex> lock(f->log.mutex);
        f->log.on_line = nullptr;
    }
    ASSERT_EQ(swapped, 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(testsupport::tree_lines(victim), victim_before);
    EXPECT_TRUE(
        logged(LOG_ERROR, "ERROR: Cannot enter folder " + down + "/sub: it is a symbolic link, which is not followed"));
    // The file under way is whole in the folder it began in; the next one failed, and the transfer with it.
    const std::vector<std::string> moved = testsupport::tree_lines(down + "/sub.moved");
    ASSERT_EQ(moved.size(), 1u);
    const std::string name = moved[0].substr(0, 2);
    EXPECT_EQ(read_file(down + "/sub.moved/" + name), name.substr(1));
}

INSTANTIATE_TEST_SUITE_P(Protocols, TransferDriverPeer,
                         ::testing::Values(ProtocolCase{"FTP", PROTO_FTP}, ProtocolCase{"FTPS", PROTO_FTPS_EXPLICIT},
                                           ProtocolCase{"SFTP", PROTO_SFTP},
                                           ProtocolCase{"FTP_InWait", PROTO_FTP, true},
                                           ProtocolCase{"FTPS_InWait", PROTO_FTPS_EXPLICIT, true},
                                           ProtocolCase{"SFTP_InWait", PROTO_SFTP, true}),
                         [](const ::testing::TestParamInfo<ProtocolCase>& param) { return param.param.label; });

}  // namespace
