// A second local user who can write the folders a run works in, against the transfers of every protocol: names
// that hold a backslash, remote names that are absolute or climb out with "..", and a listed file swapped for a
// link between its listing and its open. Whatever the names and the swaps, a file lands only where the user's
// folder is, nothing outside the folders named is read or written, and a file of another account that a link
// points at never reaches the server.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/client.h"
#include "engine/ops/engine_context.h"
#include "engine/ops/op_archive_handlers.h"
#include "engine/ops/op_handlers.h"
#include "platform/regular_file.h"
#include "peers/ftp_servers.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "tests/engine/ops/engine_host.h"

namespace {

using namespace engine;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TreeEntry;
using testsupport::write_file;
using Host = enginetest::EngineHost;

// What the other account keeps: no run may send it anywhere.
const std::string SECRET = "the other account's secret\n";

// Every file below `root` (links not followed) whose content holds `text`.
std::vector<std::string> files_holding(const std::string& root, const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
            read_file(it->path().string()).find(text) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

// Where a case works: the local folder of the run, the remote folder as the client names it and where it lies on
// the server's disk, and a folder of the other account holding a.csv and z.csv with its secret.
struct Places {
    std::string local, remote, remote_disk, victim;
    // {local}, {remote}, {victim}, and the two first without their leading '/' ({local_rel}, {remote_rel}).
    std::string placed(std::string text) const {
        const std::pair<std::string, std::string> marks[] = {{"{local_rel}", local.substr(1)},
                                                             {"{remote_rel}", remote.substr(1)},
                                                             {"{local}", local},
                                                             {"{remote}", remote},
                                                             {"{victim}", victim}};
        for (const auto& [mark, value] : marks)
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
                text.replace(at, mark.size(), value);
        return text;
    }
    std::vector<TreeEntry> placed(std::vector<TreeEntry> tree) const {
        for (TreeEntry& e : tree) {
            e.path = placed(e.path);
            e.link = placed(e.link);
        }
        return tree;
    }
};

// Sets the context up for a backup by size that takes every source entry and deletes nothing, from the local `src`
// to `dst` (local, or on the server).
void backup(EngineContext& ctx, bool local, const std::string& src, const std::string& dst) {
    SyncOptions& o = eng_sync_options(ctx);
    o.source_is_local = 1;
    o.dest_is_local = local ? 1 : 0;
    o.direction = local ? SYNC_DIR_LOCAL_TO_LOCAL : SYNC_DIR_LOCAL_TO_REMOTE;
    o.source_root = src;
    o.dest_root = dst;
    o.compare_mode = CMP_BY_SIZE;
    o.sync_flag = 0;
    o.source_rule_mode = RULE_INCLUDE_ALL;
    o.dest_rule_mode = RULE_PRESERVE_ALL;
}

using Files = std::vector<std::pair<std::string, std::string>>;  // path (marks placed) and content

struct HostileCase {
    const char* name;
    std::vector<TreeEntry> local = {};   // below the local folder
    std::vector<TreeEntry> remote = {};  // below the remote folder, on the server's disk
    std::function<int(EngineContext&, const Places&)> command = {};
    // The first log line that holds `swap_mark` swaps the local file `swap_file` for a link to the other account's
    // a.csv: a point the run passes after it listed the file and before it opens it.
    const char* swap_mark = nullptr;
    const char* swap_file = nullptr;
    // A local link (below the local folder) that belongs to the other account, as if that account had put it there.
    const char* their_link = nullptr;
    int status = 0;
    Files remote_after = {};                     // below the remote folder
    Files local_after = {};                      // below the local folder
    std::vector<std::string> local_absent = {};  // paths (marks placed) that must not exist
    std::string said = {};                       // part of a log line (marks placed)
};

const HostileCase HOSTILE_CASES[] = {
    // A regular file named sub\z.csv beside a link sub to the other account's folder: the pattern sends the file
    // of that name, as one name, and nothing through the link.
    {.name = "BackslashNameInAPatternIsOneName",
     .local = {{"sub\\z.csv", "plain\n"}, {"a.csv", "alpha\n"}, {.path = "sub", .link = "{victim}"}},
     .command = [](EngineContext& ctx, const Places&) { return op_upload_plain(ctx, false, "*.csv", ""); },
     .remote_after = {{"sub\\z.csv", "plain\n"}, {"a.csv", "alpha\n"}}},
    // A name that a server splitting at '\' would read as a way out of the remote folder stays here, said in the
    // log; the rest of what the pattern chose goes.
    {.name = "BackslashNameClimbingOutInAPatternIsSkipped",
     .local = {{"..\\x.csv", SECRET}, {"a.csv", "alpha\n"}},
     .command = [](EngineContext& ctx, const Places&) { return op_upload_plain(ctx, false, "*.csv", ""); },
     .remote_after = {{"a.csv", "alpha\n"}},
     .said = "WARNING: Skipping {local}/..\\x.csv: the name \"..\\x.csv\" cannot be given to a server as one name"},
    // A name that a server splitting at '\' would read as a way three levels up out of the uploaded folder stays
    // on this side, said in the log; the rest of the folder goes.
    {.name = "BackslashNameClimbingOutOfAnUploadedFolderIsSkipped",
     .local = {{"tree/ok.txt", "ok\n"}, {"tree/..\\..\\..\\x\\payload.txt", SECRET}},
     .command = [](EngineContext& ctx, const Places&) { return op_upload_plain(ctx, true, "tree", ""); },
     .remote_after = {{"tree/ok.txt", "ok\n"}},
     .said = "WARNING: Skipping {local}/tree/..\\..\\..\\x\\payload.txt: the name"},
    // A download given only a remote path writes below the local folder, never at that path on this machine.
    {.name = "AbsoluteRemoteNameLandsInTheLocalFolder",
     .local = {{"{remote_rel}/data/"}},
     .remote = {{"data/r.txt", "remote\n"}},
     .command = [](EngineContext& ctx,
                   const Places& p) { return op_download_plain(ctx, false, p.remote + "/data/r.txt", ""); },
     .local_after = {{"{remote_rel}/data/r.txt", "remote\n"}}},
    {.name = "RemoteNameClimbingOutOfTheLocalFolderIsRefused",
     .remote = {{"../up.txt", "up\n"}},
     .command = [](EngineContext& ctx, const Places&) { return op_download_plain(ctx, false, "../up.txt", ""); },
     .status = 1,
     .local_absent = {"{local}/../up.txt"},
     .said = "ERROR: The name ../up.txt gives a local path outside the local folder {local}"},
    // An upload given only a local path goes below the remote folder (and never onto the file itself).
    {.name = "AbsoluteLocalNameLandsInTheRemoteFolder",
     .local = {{"out.txt", "out\n"}},
     .command = [](EngineContext& ctx,
                   const Places& p) { return op_upload_plain(ctx, false, p.local + "/out.txt", ""); },
     .remote_after = {{"{local_rel}/out.txt", "out\n"}},
     .local_after = {{"out.txt", "out\n"}}},
    // A file the user names is reached through a link of the user's own, never through another account's.
    {.name = "NamedFileThroughTheAccountsOwnLinkIsSent",
     .local = {{"data/real.csv", "real\n"}, {.path = "mine.csv", .link = "{local}/data/real.csv"}},
     .command = [](EngineContext& ctx,
                   const Places& p) { return op_upload_plain(ctx, false, p.local + "/mine.csv", "mine.csv"); },
     .remote_after = {{"mine.csv", "real\n"}}},
    {.name = "NamedFileThroughAnotherAccountsLinkIsRefused",
     .local = {{.path = "theirs.csv", .link = "{victim}/a.csv"}},
     .command = [](EngineContext& ctx,
                   const Places& p) { return op_upload_plain(ctx, false, p.local + "/theirs.csv", "theirs.csv"); },
     .their_link = "theirs.csv",
     .status = 1,
     .said = "it is a symbolic link that another account owns, which is not followed"},
    // The listed file becomes a link after the pattern chose it: the open refuses the link.
    {.name = "FileSwappedAfterAPatternListingIsRefused",
     .local = {{"a.csv", "alpha\n"}},
     .command = [](EngineContext& ctx, const Places&) { return op_upload_plain(ctx, false, "*.csv", ""); },
     .swap_mark = "matching files found to upload",
     .swap_file = "a.csv",
     .status = 1,
     .said = "it is a symbolic link, which is not followed"},
    // The same inside a folder upload, swapped as the server is first asked about the file.
    {.name = "FileSwappedAfterAFolderListingIsRefused",
     .local = {{"tree/a.csv", "alpha\n"}},
     .remote = {{"tree/"}},
     .command = [](EngineContext& ctx, const Places&) { return op_upload_plain(ctx, true, "tree", ""); },
     .swap_mark = "a.csv",
     .swap_file = "tree/a.csv",
     .status = 1,
     .said = "it is a symbolic link, which is not followed"},
};

enum class NamesPeer { Vsftpd, VsftpdTls, Sshd };

struct NamesBackend {
    const char* name;
    NamesPeer peer;
};

class LocalNames : public testing::TestWithParam<NamesBackend> {
protected:
    void SetUp() override {
        const NamesPeer peer = GetParam().peer;
        Protocol protocol = PROTO_SFTP;
        if (peer == NamesPeer::Sshd) {
            ssh_ = peers::start_sshd();
            ASSERT_TRUE(ssh_->ok()) << ssh_->error();
            std::filesystem::permissions(ssh_root_.path(), std::filesystem::perms(0755));
            served_ = ssh_root_.path();
        } else {
            peers::FtpOptions options;
            options.demo_tree = false;
            options.explicit_tls = peer == NamesPeer::VsftpdTls;
            ftp_ = peers::start_vsftpd(options);
            ASSERT_TRUE(ftp_->ok()) << ftp_->error();
            served_ = ftp_->root();
            protocol = peer == NamesPeer::VsftpdTls ? PROTO_FTPS_EXPLICIT : PROTO_FTP;
        }
        // The remote folder lies three levels below the served root, so that a name that climbs three levels out
        // of a folder uploaded into it still lands where the test looks.
        places_.remote = (ftp_ ? std::string() : served_) + "/a/b/c/w";
        places_.remote_disk = served_ + "/a/b/c/w";
        std::filesystem::create_directories(places_.remote_disk);
        ASSERT_TRUE(peers::give_to_test_user(served_ + "/a"));
        places_.local = host_.files / "in";
        places_.victim = host_.files / "victim";
        std::filesystem::create_directories(places_.local);
        std::filesystem::create_directories(places_.victim);
        write_file(places_.victim + "/a.csv", SECRET);
        write_file(places_.victim + "/z.csv", SECRET);
        const std::string host = ftp_ ? ftp_->host() : ssh_->host();
        const int port = ftp_ ? ftp_->port() : ssh_->port();
        const std::string user = ftp_ ? ftp_->user() : peers::test_user().name;
        const std::string password = ftp_ ? ftp_->password() : peers::test_user().password;
        ASSERT_EQ(host_.run([&] { return op_connect(host_.ctx, protocol, host, port, user, password, ""); }), 0)
            << host_.log.all();
        ASSERT_EQ(host_.run([&] { return op_set_remote_path(host_.ctx, places_.remote); }), 0) << host_.log.all();
        ASSERT_EQ(host_.run([&] { return op_set_local_path(host_.ctx, places_.local); }), 0) << host_.log.all();
    }

    // From the first log line that holds `mark` on, the local file `path` is a link to the other account's a.csv.
    void swap_on(const std::string& mark, const std::string& path) {
        std::lock_guard<std::mutex> lock(host_.log.mutex);
        host_.log.on_line = [this, mark, path](const std::string& line) {
            if (swapped_ != -1 || line.find(mark) == std::string::npos) return;
            const std::string moved = path + ".moved";
            swapped_ = ::rename(path.c_str(), moved.c_str()) == 0 &&
                               ::symlink((places_.victim + "/a.csv").c_str(), path.c_str()) == 0
                           ? 0
                           : 1;
        };
    }
    void no_swap() {
        std::lock_guard<std::mutex> lock(host_.log.mutex);
        host_.log.on_line = nullptr;
    }

    // Nothing of the other account's reached the server since `before` (what held it then), nor anything that lay
    // outside the run's folders.
    void expect_server_clean(const std::vector<std::string>& before = {}) {
        std::vector<std::string> arrived = files_holding(served_, SECRET);
        std::erase_if(arrived,
                      [&](const std::string& f) { return std::find(before.begin(), before.end(), f) != before.end(); });
        EXPECT_EQ(arrived, std::vector<std::string>{}) << host_.log.all();
    }

    std::unique_ptr<peers::FtpServer> ftp_;
    std::unique_ptr<peers::SshServer> ssh_;
    testsupport::TempDir ssh_root_;
    std::string served_;
    Places places_;
    Host host_;
    int swapped_ = -1;
};

TEST_P(LocalNames, HostileNamesAndSwapsReachNothingOutside) {
    for (const HostileCase& c : HOSTILE_CASES) {
        SCOPED_TRACE(c.name);
        // Each case in a local and a remote folder of its own.
        const Places base = places_;
        places_.local = base.local + "/" + c.name;
        places_.remote = base.remote + "/" + c.name;
        places_.remote_disk = base.remote_disk + "/" + c.name;
        std::filesystem::create_directories(places_.local);
        std::filesystem::create_directories(places_.remote_disk);
        ASSERT_TRUE(testsupport::make_tree(places_.local, places_.placed(c.local)));
        ASSERT_TRUE(testsupport::make_tree(places_.remote_disk, places_.placed(c.remote)));
        ASSERT_TRUE(peers::give_to_test_user(served_ + "/a"));
        if (c.their_link) {
            const uid_t uid = peers::test_user().uid;
            ASSERT_EQ(lchown((places_.local + "/" + c.their_link).c_str(), uid, uid), 0) << peers::test_user().error;
        }
        ASSERT_EQ(host_.run([&] { return op_set_remote_path(host_.ctx, places_.remote); }), 0) << host_.log.all();
        ASSERT_EQ(host_.run([&] { return op_set_local_path(host_.ctx, places_.local); }), 0) << host_.log.all();
        swapped_ = -1;
        if (c.swap_mark) swap_on(c.swap_mark, places_.local + "/" + c.swap_file);
        const std::vector<std::string> held_before = files_holding(served_, SECRET);
        const size_t from = host_.lines().size();
        const int status = host_.run([&] { return c.command(host_.ctx, places_); });
        no_swap();
        std::vector<std::string> lines = host_.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(from));
        std::string log;
        for (const std::string& l : lines) log += l + "\n";

        if (c.swap_mark) {
            EXPECT_EQ(swapped_, 0) << log;
        }
        EXPECT_EQ(status, c.status) << log;
        for (const auto& [path, content] : c.remote_after) {
            const std::string on_disk = places_.remote_disk + "/" + places_.placed(path);
            EXPECT_TRUE(file_exists(on_disk) && read_file(on_disk) == content) << on_disk << "\n" << log;
        }
        for (const auto& [path, content] : c.local_after) {
            const std::string local = places_.local + "/" + places_.placed(path);
            EXPECT_TRUE(file_exists(local) && read_file(local) == content) << local << "\n" << log;
        }
        for (const std::string& path : c.local_absent) {
            EXPECT_FALSE(file_exists(places_.placed(path))) << places_.placed(path) << "\n" << log;
        }
        if (!c.said.empty()) {
            EXPECT_NE(log.find(places_.placed(c.said)), std::string::npos) << places_.placed(c.said) << "\n" << log;
        }
        expect_server_clean(held_before);
        places_ = base;
    }
}

// A synchronisation run to the server: its local listing is taken, then the server's; a file swapped for a link
// in between is not sent, and a name that holds a backslash is left out (the run compares names with the server's,
// which never hold one).
TEST_P(LocalNames, SyncRunSendsNothingThroughALinkSwappedInAfterItsListing) {
    const std::string src = places_.local + "/src";
    const std::string dst = places_.remote + "/dst";
    ASSERT_TRUE(
        testsupport::make_tree(src, places_.placed(std::vector<TreeEntry>{{"a.csv", "alpha\n"},
                                                                          {"b.csv", "beta\n"},
                                                                          {"sub\\z.csv", "plain\n"},
                                                                          {.path = "sub", .link = "{victim}"}})));
    std::filesystem::create_directories(places_.remote_disk + "/dst");
    ASSERT_TRUE(peers::give_to_test_user(served_ + "/a"));
    // The run lists the server's folder after its local one.
    swap_on(ftp_ ? "LIST" : "ls " + dst, src + "/a.csv");
    backup(host_.ctx, false, src, dst);
    const int status = host_.run([&] { return op_sync_run_plain(host_.ctx); });
    no_swap();
    const std::string log = host_.log.all();
    EXPECT_EQ(swapped_, 0) << log;
    EXPECT_EQ(status, 1) << "the copy of a.csv failed\n" << log;
    EXPECT_EQ(read_file(places_.remote_disk + "/dst/b.csv"), "beta\n") << log;
    EXPECT_NE(log.find("it is a symbolic link, which is not followed"), std::string::npos) << log;
    expect_server_clean();
}

// A pattern download makes and renames each file in the local folder it opened for the run: when that folder is
// swapped for a link to the other account's folder after the first file, no file lands where the link leads, and the
// run fails at the next file.
TEST_P(LocalNames, PatternDownloadWritesNothingWhereASwappedFolderLeads) {
    const std::string local = places_.local + "/dl";
    std::filesystem::create_directories(local);
    ASSERT_TRUE(testsupport::make_tree(places_.remote_disk + "/dl",
                                       {{"r1.csv", "one\n"}, {"r2.csv", "two\n"}, {"r3.csv", "three\n"}}));
    ASSERT_TRUE(peers::give_to_test_user(served_ + "/a"));
    ASSERT_EQ(host_.run([&] { return op_set_remote_path(host_.ctx, places_.remote + "/dl"); }), 0) << host_.log.all();
    ASSERT_EQ(host_.run([&] { return op_set_local_path(host_.ctx, local); }), 0) << host_.log.all();
    {
        std::lock_guard<std::mutex> lock(host_.log.mutex);
        host_.log.on_line = [this, local](const std::string& line) {
            if (swapped_ != -1 || line.find(ftp_ ? "Transfer complete" : "Successfully downloaded file") ==
                                      std::string::npos)
                return;
            swapped_ = ::rename(local.c_str(), (local + ".moved").c_str()) == 0 &&
                               ::symlink(places_.victim.c_str(), local.c_str()) == 0
                           ? 0
                           : 1;
        };
    }
    const int status = host_.run([&] { return op_download_plain(host_.ctx, false, "*.csv", ""); });
    no_swap();
    const std::string log = host_.log.all();
    ASSERT_EQ(swapped_, 0) << log;
    EXPECT_EQ(status, 1) << log;
    const auto names_in = [](const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // The first file (in the server's listing order) is whole in the folder the run opened, wherever it was moved.
    const std::vector<std::string> first = names_in(local + ".moved");
    ASSERT_EQ(first.size(), 1u) << log;
    EXPECT_EQ(read_file(local + ".moved/" + first[0]), read_file(places_.remote_disk + "/dl/" + first[0])) << log;
    EXPECT_EQ(names_in(places_.victim), (std::vector<std::string>{"a.csv", "z.csv"})) << log;
    EXPECT_NE(log.find("ERROR: The local folder " + local + " was moved or replaced while the run wrote into it"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Servers, LocalNames,
                         testing::Values(NamesBackend{"FTP", NamesPeer::Vsftpd},
                                         NamesBackend{"FTPS", NamesPeer::VsftpdTls},
                                         NamesBackend{"SFTP", NamesPeer::Sshd}),
                         [](const testing::TestParamInfo<NamesBackend>& param) {
                             return std::string(param.param.name);
                         });

// A pattern copy between local folders takes the names the folder's listing gave, as they are: a file named sub\z.csv
// is copied, not the file z.csv of the other account's folder that a link named sub leads to.
TEST(LocalNamesLocal, CopyOfAPatternTakesListedNamesAsTheyAre) {
    Host host;
    const std::string dir = host.files / "dir";
    const std::string out = host.files / "out";
    const std::string victim = host.files / "victim";
    ASSERT_TRUE(testsupport::make_tree(
        host.files.path(),
        {{"dir/sub\\z.csv", "plain\n"}, {.path = "dir/sub", .link = victim}, {"victim/z.csv", SECRET}, {"out/"}}));
    EXPECT_EQ(host.run([&] { return op_copy_local(host.ctx, dir + "/*", out); }), 0) << host.log.all();
    EXPECT_EQ(read_file(out + "/sub\\z.csv"), "plain\n") << host.log.all();
    EXPECT_EQ(files_holding(out, SECRET), std::vector<std::string>{}) << host.log.all();
}

// An archive of a folder reads each file in the folder that listed it: a folder swapped for a link to the other
// account's folder after its listing (here as the archive warns of the link it skips in it) leads nowhere else.
TEST(LocalNamesLocal, ArchiveReadsFilesInTheFoldersItListed) {
    Host host;
    const std::string tree = host.files / "tree";
    ASSERT_TRUE(testsupport::make_tree(
        host.files.path(),
        {{"tree/sub/f.txt", "mine\n"}, {.path = "tree/sub/a-link", .link = "f.txt"}, {"victim/f.txt", SECRET}}));
    int swapped = -1;
    {
        std::lock_guard<std::mutex> lock(host.log.mutex);
        host.log.on_line = [&](const std::string& line) {
            if (swapped != -1 || line.find("WARNING: Skipped") == std::string::npos) return;
            swapped = ::rename((tree + "/sub").c_str(), (tree + "/sub.moved").c_str()) == 0 &&
                              ::symlink((host.files / "victim").c_str(), (tree + "/sub").c_str()) == 0
                          ? 0
                          : 1;
        };
    }
    std::string archive;
    EXPECT_EQ(host.run([&] { return op_compress(host.ctx, tree, &archive); }), 0) << host.log.all();
    {
        std::lock_guard<std::mutex> lock(host.log.mutex);
        host.log.on_line = nullptr;
    }
    ASSERT_EQ(swapped, 0) << host.log.all();
    EXPECT_EQ(testsupport::run_output("unzip", {"-p", host.files / "tree.zip", "tree/sub/f.txt"}), "mine\n")
        << host.log.all();
}

// Copies that root makes of another account's files give that account nothing of root's: a copy has the permission
// bits only (through the umask: no setuid or setgid bit, no write for others), and a link of theirs is copied so
// that a file root later reads through the copy is not the file of root's that their link names. Run as root.
TEST(LocalNamesLocal, RootsCopiesOfAnotherAccountsFilesGiveNothingOfRoots) {
    if (geteuid() != 0 || !peers::test_user().ok()) GTEST_SKIP() << "another account's files need root";
    Host host;
    const std::string src = host.files / "src", secret = host.files / "victim/secret.txt";
    ASSERT_TRUE(testsupport::make_tree(host.files.path(), {{"src/suid", "#!/bin/sh\n"},
                                                          {"src/sgid", "#!/bin/sh\n"},
                                                          {"src/open.txt", "open\n"},
                                                          {.path = "src/link", .link = secret},
                                                          {.path = "src/dir/link", .link = secret},
                                                          {"victim/secret.txt", SECRET}}));
    ASSERT_TRUE(peers::give_to_test_user(src));
    ASSERT_EQ(chmod((host.files / "victim").c_str(), 0700), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    struct Mode {
        const char* name;
        mode_t source, copy;
    };
    const Mode modes[] = {{"suid", 04755, 0755}, {"sgid", 06755, 0755}, {"open.txt", 0666, 0644}};
    for (const Mode& m : modes) ASSERT_EQ(chmod((src + "/" + m.name).c_str(), m.source), 0);
    const mode_t old_umask = umask(022);

    struct Copy {
        const char* name;
        std::function<int(EngineContext&, const std::string& out)> command;
        std::string root;  // below `out`, where the source's entries are
    };
    const Copy copies[] = {
        {"ftpcopylocal of the folder", [&](EngineContext& ctx, const std::string& out) {
             return op_copy_local(ctx, src, out + "/src");
         }, "/src"},
        {"ftpcopylocal of its files", [&](EngineContext& ctx, const std::string& out) {
             std::filesystem::create_directories(out);
             return op_copy_local(ctx, src + "/*", out);
         }, ""},
        {"local backup run", [&](EngineContext& ctx, const std::string& out) {
             std::filesystem::create_directories(out);
             backup(ctx, true, src, out);
             return op_sync_run_plain(ctx);
         }, ""},
    };
    int n = 0;
    for (const Copy& c : copies) {
        SCOPED_TRACE(c.name);
        const std::string out = host.files / ("out" + std::to_string(++n));
        EXPECT_EQ(host.run([&] { return c.command(host.ctx, out); }), 0) << host.log.all();
        for (const Mode& m : modes) {
            struct stat st {};
            ASSERT_EQ(lstat((out + c.root + "/" + m.name).c_str(), &st), 0) << m.name << "\n" << host.log.all();
            EXPECT_EQ(st.st_mode & 07777, m.copy) << m.name;
        }
        for (const char* link : {"/link", "/dir/link"}) {
            std::string error;
            const int fd = regular_file_open_read(out + c.root + link, &error);
            EXPECT_LT(fd, 0) << link << " leads to " << secret;
            if (fd >= 0) close(fd);
        }
        EXPECT_EQ(files_holding(out, SECRET), std::vector<std::string>{});
    }
    umask(old_umask);
}

// An archive of an item the user names reads it by the rule for every file read on a user's behalf: through a
// link of the other account's, to a file or a folder only root may read, nothing is archived. Run as root.
TEST(LocalNamesLocal, ArchiveOfAnotherAccountsLinkToRootsFilesHoldsNothing) {
    if (geteuid() != 0 || !peers::test_user().ok()) GTEST_SKIP() << "another account's links need root";
    Host host;
    const std::string victim = host.files / "victim";
    ASSERT_TRUE(testsupport::make_tree(host.files.path(), {{"victim/secret.txt", SECRET},
                                                          {.path = "in/file-link", .link = victim + "/secret.txt"},
                                                          {.path = "in/folder-link", .link = victim},
                                                          {"in/mine.txt", "mine\n"},
                                                          {.path = "in/own-link", .link = "mine.txt"}}));
    ASSERT_EQ(chmod(victim.c_str(), 0700), 0);
    ASSERT_EQ(chmod((victim + "/secret.txt").c_str(), 0600), 0);
    for (const char* link : {"in/file-link", "in/folder-link"}) {
        const uid_t uid = peers::test_user().uid;
        ASSERT_EQ(lchown((host.files / link).c_str(), uid, uid), 0);
    }
    for (const char* link : {"file-link", "folder-link"}) {
        SCOPED_TRACE(link);
        std::string archive;
        EXPECT_EQ(host.run([&] { return op_compress(host.ctx, host.files / (std::string("in/") + link), &archive); }),
                  1)
            << host.log.all();
        EXPECT_FALSE(file_exists(host.files / (std::string("in/") + link + ".zip")));
        EXPECT_NE(host.log.all().find("it is a symbolic link that another account owns, which is not followed"),
                  std::string::npos)
            << host.log.all();
    }
    // A link of the account's own is followed.
    std::string archive;
    EXPECT_EQ(host.run([&] { return op_compress(host.ctx, host.files / "in/own-link", &archive); }), 0)
        << host.log.all();
    EXPECT_EQ(testsupport::run_output("unzip", {"-p", host.files / "in/own-link.zip", "own-link"}), "mine\n");
}

// A synchronisation run goes no deeper than 100 folder levels below its roots, also where the folders are on both
// sides: a server whose listing repeats itself would otherwise lead each run about a hundred levels deeper.
TEST(LocalNamesLocal, SyncRunStopsAtTheDepthBound) {
    Host host;
    std::string src = host.files / "src", dst = host.files / "dst";
    std::string deep_src = src, deep_dst = dst;
    for (int level = 0; level < 102; ++level) {
        deep_src += "/d";
        deep_dst += "/d";
    }
    std::filesystem::create_directories(deep_src);
    std::filesystem::create_directories(deep_dst);
    write_file(deep_src + "/f.txt", "deep\n");
    backup(host.ctx, true, src, dst);
    EXPECT_EQ(host.run([&] { return op_sync_run_plain(host.ctx); }), 1) << host.log.all();
    EXPECT_NE(host.log.all().find("ERROR: The folder tree is more than 100 levels deep, the most that is followed; "
                                  "the run failed"),
              std::string::npos)
        << host.log.all();
    EXPECT_FALSE(file_exists(deep_dst + "/f.txt"));
}

}  // namespace
