// Synchronisation, backup and compare runs over real folder trees: local to local, and local to remote and
// remote to local against real servers whose served folders are read back on disk. One table of cases runs on
// every side; each case states both trees before and after, the log lines and the four compare lists.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/client.h"
#include "engine/client/protocol_ops.h"
#include "engine/client/transfer_client.h"
#include "engine/net/socket_manager.h"
#include "engine/ops/engine_context.h"
#include "engine/ops/op_handlers.h"
#include "peers/ftp_servers.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "support/file_tree.h"
#include "support/local_neighbour.h"
#include "support/temp_dir.h"
#include "tests/engine/ops/engine_host.h"

namespace {

using namespace engine;
using testsupport::TreeEntry;

using Host = enginetest::EngineHost;

// ---------------------------------------------------------------- the sides

enum class Peer { None, Vsftpd, Proftpd, ProftpdTls, Sshd };

struct Backend {
    const char* name;
    Peer peer;
};

// A server and where its served folders lie on disk.
struct Server {
    std::unique_ptr<peers::FtpServer> ftp;
    std::unique_ptr<peers::SshServer> ssh;
    testsupport::TempDir ssh_root;  // the folder the SFTP rows work in (sshd serves the whole file system)
    Protocol protocol = PROTO_FTP;
    bool hashes = false;  // the server answers CRC-32, MD5 and SHA-1 queries

    // The disk path of a remote path.
    std::string on_disk(const std::string& remote) const { return ftp ? ftp->root() + remote : remote; }
    // A fresh remote folder for one run's tree.
    std::string fresh(const std::string& name) const { return ftp ? "/" + name : ssh_root.path() + "/" + name; }
};

// ---------------------------------------------------------------- the table

enum class Kind { Sync, Backup, Compare };

using Rules = std::vector<std::pair<std::string, int>>;  // pattern, tag (1 files, 2 folders)

struct RunCase {
    const char* name;
    Kind kind;
    int mode;
    std::vector<TreeEntry> source, dest;
    // The trees afterwards; unset: unchanged.
    std::optional<std::vector<TreeEntry>> source_after = std::nullopt, dest_after = std::nullopt;
    // Log lines in this order ({src}, {dst}: the two roots as the run names them), for a local-to-local run,
    // a run to a remote destination and a run from a remote source.
    std::vector<std::string> local_lines = {}, upload_lines = {}, download_lines = {};
    // Names in the compare lists: source only, destination only, not identical, identical.
    std::vector<std::string> lists[4] = {};
    // The not-identical list of a local-to-local run where it differs (a source folder facing a file is
    // reported by its entries there).
    std::optional<std::vector<std::string>> local_not_identical = std::nullopt;
    int source_mode = RULE_INCLUDE_ALL;
    Rules include = {}, exclude = {};
    int dest_mode = RULE_REMOVE_ALL;
    Rules remove = {}, preserve = {};
    int skew = 0;
    int status = 0;
    bool needs_hashes = false;  // only where the remote side answers hash queries
};

constexpr std::int64_t T = 1700000000;     // 2023-11-14 22:13:20 UTC
constexpr std::int64_t NOON = 1701424800;  // 2023-12-01 10:00:00 UTC

TreeEntry F(const std::string& path, const std::string& content, std::int64_t mtime = T, long ns = 0) {
    return {path, content, mtime, ns};
}
TreeEntry D(const std::string& path) { return {path + "/"}; }

const RunCase CASES[] = {
    {.name = "SourceOnlyCopiedWithTimes",
     .kind = Kind::Backup,
     .mode = CMP_BY_DATE,
     .source = {F("a.txt", "alpha", T), D("sub"), F("sub/b.txt", "beta", T + 60), D("sub/deeper"),
                F("sub/deeper/c.txt", "gamma", T + 120)},
     .dest = {},
     .dest_after = {{F("a.txt", "alpha", T), D("sub"), F("sub/b.txt", "beta", T + 60), D("sub/deeper"),
                     F("sub/deeper/c.txt", "gamma", T + 120)}},
     .local_lines = {"[Source Only] Copying to {dst}/a.txt", "[Source Only] Copying to {dst}/sub"}},
    {.name = "BackupRemoveAllDeletesDestinationOnly",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {F("keep.txt", "k")},
     .dest = {F("keep.txt", "k"), F("x.txt", "x"), D("old"), F("old/y.txt", "y")},
     .dest_after = {{F("keep.txt", "k")}},
     .local_lines = {"[Dest Only] Deleting {dst}/x.txt", "[Dest Only] Deleting {dst}/old"},
     .upload_lines = {"[Dest Remove] Deleting {dst}/x.txt", "[Dest Remove] Deleting {dst}/old"},
     .download_lines = {"[Dest Only] Deleting {dst}/x.txt", "[Dest Only] Deleting {dst}/old"}},
    {.name = "BackupPreserveAllDeletesNothing",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {F("a.txt", "a")},
     .dest = {F("x.txt", "x"), D("old"), F("old/y.txt", "y")},
     .dest_after = {{F("a.txt", "a"), F("x.txt", "x"), D("old"), F("old/y.txt", "y")}},
     .dest_mode = RULE_PRESERVE_ALL},
    {.name = "SyncPreserveAllCopiesBack",
     .kind = Kind::Sync,
     .mode = CMP_BY_SIZE,
     .source = {F("a.txt", "a")},
     .dest = {F("x.txt", "x", T + 5), D("old"), F("old/y.txt", "y", T + 7)},
     .source_after = {{F("a.txt", "a"), F("x.txt", "x", T + 5), D("old"), F("old/y.txt", "y", T + 7)}},
     .dest_after = {{F("a.txt", "a"), F("x.txt", "x", T + 5), D("old"), F("old/y.txt", "y", T + 7)}},
     .local_lines = {"[Dest Only] Copying to {src}/x.txt"},
     .upload_lines = {"[Dest Only] Downloading {dst}/x.txt"},
     .dest_mode = RULE_PRESERVE_ALL},
    {.name = "RemoveModeOpensFoldersAndDeletesByRule",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {},
     .dest = {F("x.log", "x"), F("x.txt", "x"), D("old"), F("old/y.log", "y"), F("old/z.txt", "z")},
     .dest_after = {{F("x.txt", "x"), D("old"), F("old/z.txt", "z")}},
     .dest_mode = RULE_REMOVE,
     .remove = {{"*.log", 1}}},
    {.name = "PreserveModeDeletesWhatNoRuleKeeps",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {},
     .dest = {F("x.log", "x"), F("x.txt", "x"), D("keepme"), F("keepme/y.txt", "y"), D("other"), F("other/z.log", "z"),
              F("other/z.txt", "z")},
     .dest_after = {{F("x.log", "x"), D("keepme"), F("keepme/y.txt", "y"), D("other"), F("other/z.log", "z")}},
     .dest_mode = RULE_PRESERVE,
     .preserve = {{"*.log", 1}, {"keepme", 2}}},
    {.name = "SizeModeCopiesOnlyDifferentSizes",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {F("a.txt", "longer"), F("b.txt", "same1")},
     .dest = {F("a.txt", "short"), F("b.txt", "same2")},
     .dest_after = {{F("a.txt", "longer"), F("b.txt", "same2")}},
     .local_lines = {"[Size Diff] Copying to {dst}/a.txt"}},
    {.name = "LargerSizeCopiesBackInASync",
     .kind = Kind::Sync,
     .mode = CMP_BY_LARGER_SIZE,
     .source = {F("a.txt", "small", T), F("b.txt", "larger", T)},
     .dest = {F("a.txt", "larger", T + 9), F("b.txt", "small", T + 9)},
     .source_after = {{F("a.txt", "larger", T + 9), F("b.txt", "larger", T)}},
     .dest_after = {{F("a.txt", "larger", T + 9), F("b.txt", "larger", T)}},
     .local_lines = {"[Dest Larger] Copying to {src}/a.txt", "[Size Diff] Copying to {dst}/b.txt"}},
    {.name = "LargerSizeBackupLeavesTheLargerDestination",
     .kind = Kind::Backup,
     .mode = CMP_BY_LARGER_SIZE,
     .source = {F("a.txt", "small")},
     .dest = {F("a.txt", "larger")}},
    {.name = "NewerDateCopiesBackInASync",
     .kind = Kind::Sync,
     .mode = CMP_BY_NEWER_DATE,
     .source = {F("a.txt", "old", T), F("b.txt", "new", T + 100)},
     .dest = {F("a.txt", "new", T + 100), F("b.txt", "old", T)},
     .source_after = {{F("a.txt", "new", T + 100), F("b.txt", "new", T + 100)}},
     .dest_after = {{F("a.txt", "new", T + 100), F("b.txt", "new", T + 100)}},
     .local_lines = {"[Dest Newer] Copying to {src}/a.txt", "[Date Diff] Copying to {dst}/b.txt"}},
    {.name = "NewerDateBackupLeavesTheNewerDestination",
     .kind = Kind::Backup,
     .mode = CMP_BY_NEWER_DATE,
     .source = {F("a.txt", "old", T)},
     .dest = {F("a.txt", "new", T + 100)}},
    {.name = "DateWithinTheSkewIsTheSame",
     .kind = Kind::Backup,
     .mode = CMP_BY_DATE,
     .source = {F("a.txt", "a2", T), F("b.txt", "b3", T)},
     .dest = {F("a.txt", "A2", T + 2), F("b.txt", "B3", T + 3)},
     .dest_after = {{F("a.txt", "A2", T + 2), F("b.txt", "b3", T)}},
     .local_lines = {"[Date Diff] Copying to {dst}/b.txt"},
     .skew = 2},
    {.name = "DateInWholeSeconds",
     .kind = Kind::Backup,
     .mode = CMP_BY_DATE,
     .source = {F("a.txt", "one", NOON, 900000000)},
     .dest = {F("a.txt", "two", NOON, 100000000)}},
    {.name = "CrcComparesAsNumbers",
     .kind = Kind::Backup,
     .mode = CMP_BY_CRC,
     .source = {F("low.txt", "crc11"), F("diff.txt", "aaaa")},
     .dest = {F("low.txt", "crc11"), F("diff.txt", "bbbb")},
     .dest_after = {{F("low.txt", "crc11"), F("diff.txt", "aaaa")}},
     .local_lines = {"[CRC Diff] Copying to {dst}/diff.txt"},
     .needs_hashes = true},
    {.name = "Md5AndSameSize",
     .kind = Kind::Backup,
     .mode = CMP_BY_MD5,
     .source = {F("same.txt", "same"), F("diff.txt", "aaaa")},
     .dest = {F("same.txt", "same"), F("diff.txt", "bbbb")},
     .dest_after = {{F("same.txt", "same"), F("diff.txt", "aaaa")}},
     .local_lines = {"[MD5 Diff] Copying to {dst}/diff.txt"},
     .needs_hashes = true},
    {.name = "Sha1AndSameSize",
     .kind = Kind::Backup,
     .mode = CMP_BY_SHA1,
     .source = {F("same.txt", "same"), F("diff.txt", "aaaa")},
     .dest = {F("same.txt", "same"), F("diff.txt", "bbbb")},
     .dest_after = {{F("same.txt", "same"), F("diff.txt", "aaaa")}},
     .local_lines = {"[SHA1 Diff] Copying to {dst}/diff.txt"},
     .needs_hashes = true},
    {.name = "TakenFileReplacesAFolder",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {F("a.txt", "file")},
     .dest = {D("a.txt"), F("a.txt/inner", "i")},
     .dest_after = {{F("a.txt", "file")}},
     .local_lines = {"[Source Diff] Copying to {dst}/a.txt"},
     .upload_lines = {"[Source Diff] Overwriting {dst}/a.txt"},
     .download_lines = {"[Source Diff] Overwriting {dst}/a.txt"}},
    {.name = "SkippedFileLeavesTheFolderToTheRules",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {F("a.txt", "file"), F("b.txt", "file")},
     .dest = {D("a.txt"), F("a.txt/inner.log", "i"), F("a.txt/inner.txt", "i"), D("b.txt"), F("b.txt/x", "x")},
     .dest_after = {{D("a.txt"), F("a.txt/inner.txt", "i"), D("b.txt"), F("b.txt/x", "x")}},
     .local_lines = {"[Dest Remove] Deleting {dst}/a.txt/inner.log"},
     .upload_lines = {"[Dest Remove] Deleting {dst}/a.txt/inner.log"},
     .download_lines = {"[Dest Remove] Deleting {dst}/a.txt/inner.log"},
     .source_mode = RULE_EXCLUDE,
     .exclude = {{"*.txt", 1}},
     .dest_mode = RULE_REMOVE,
     .remove = {{"*.log", 1}}},
    {.name = "FolderReplacesAFile",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {D("d"), F("d/f", "f")},
     .dest = {F("d", "was a file")},
     .dest_after = {{D("d"), F("d/f", "f")}},
     .local_lines = {"[Source Only] Copying to {dst}/d"}},
    {.name = "FolderWithNothingTakenLeavesTheFileToTheRules",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {D("d"), F("d/f.tmp", "f"), D("e"), F("e/g.tmp", "g")},
     .dest = {F("d", "file d"), F("e", "file e")},
     .dest_after = {{F("d", "file d")}},
     .source_mode = RULE_EXCLUDE,
     .exclude = {{"*.tmp", 1}},
     .dest_mode = RULE_REMOVE,
     .remove = {{"e", 1}}},
    {.name = "ExcludedFolderOnBothSidesIsStillEntered",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {D("logs"), F("logs/a.txt", "source side")},
     .dest = {D("logs"), F("logs/a.txt", "dest"), F("logs/only.txt", "o")},
     .dest_after = {{D("logs"), F("logs/a.txt", "dest")}},
     .source_mode = RULE_EXCLUDE,
     .exclude = {{"logs", 2}}},
    {.name = "IncludedFolderIsTakenWhole",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {F("logs", "a file named logs"), D("keep"), D("keep/logs"), F("keep/logs/x.bin", "x"),
                F("keep/y.bin", "y")},
     .dest = {},
     .dest_after = {{D("keep"), D("keep/logs"), F("keep/logs/x.bin", "x")}},
     .source_mode = RULE_INCLUDE,
     .include = {{"logs", 2}}},
    {.name = "CompareFillsTheFourLists",
     .kind = Kind::Compare,
     .mode = CMP_BY_SIZE,
     .source = {F("same.txt", "s"), F("diff.txt", "long"), F("srconly.txt", "o"), F("skip.tmp", "t"),
                F("gone.tmp", "t"), D("sub"), F("sub/new.txt", "n")},
     .dest = {F("same.txt", "s"), F("diff.txt", "short!"), F("dstonly.txt", "d"), F("skip.tmp", "tt"), D("sub"),
              F("sub/old.txt", "o")},
     .lists = {{"gone.tmp", "srconly.txt", "sub/new.txt"}, {"dstonly.txt", "sub/old.txt"}, {"diff.txt"}, {"same.txt"}},
     .source_mode = RULE_EXCLUDE,
     .exclude = {{"*.tmp", 1}}},
    {.name = "CompareOfAFileFacingAFolder",
     .kind = Kind::Compare,
     .mode = CMP_BY_SIZE,
     .source = {F("a", "file"), D("b"), F("b/inner", "i")},
     .dest = {D("a"), F("a/x", "x"), F("b", "file")},
     .lists = {{}, {}, {"a", "b", "b"}, {}},
     .local_not_identical = {{"a", "b/inner"}}},
    {.name = "CompareOfAFolderWhoseEntriesAreSkippedFacingAFile",
     .kind = Kind::Compare,
     .mode = CMP_BY_SIZE,
     .source = {D("b"), F("b/inner.tmp", "i"), D("b/deeper"), F("b/deeper/x.tmp", "x")},
     .dest = {F("b", "file")},
     .lists = {{}, {}, {"b", "b/deeper/x.tmp", "b/inner.tmp"}, {}},
     .source_mode = RULE_EXCLUDE,
     .exclude = {{"*.tmp", 1}}},
    {.name = "CaseOnlyDifferenceIsOneEntry",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {F("File.TXT", "same")},
     .dest = {F("file.txt", "same")}},
    {.name = "ExactNameWinsOverCase",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {F("File.txt", "upper"), F("file.txt", "lower")},
     .dest = {F("file.txt", "lower")},
     .dest_after = {{F("File.txt", "upper"), F("file.txt", "lower")}},
     .local_lines = {"[Source Only] Copying to {dst}/File.txt"}},
    // Both links point at the folder that holds the two trees: following one would loop, and deleting through
    // the destination's would delete both trees.
    {.name = "LinksAreNeverFollowedOrDeleted",
     .kind = Kind::Backup,
     .mode = CMP_BY_SIZE,
     .source = {F("a.txt", "a"), {"srclink", "", 0, 0, ".."}},
     .dest = {{"up", "", 0, 0, ".."}},
     .dest_after = {{F("a.txt", "a"), {"up", "", 0, 0, ".."}}}},
};

// ---------------------------------------------------------------- running a case

std::vector<std::string> expected_lines(const std::vector<TreeEntry>& entries) {
    testsupport::TempDir model;
    EXPECT_TRUE(testsupport::make_tree(model.path(), entries));
    return testsupport::tree_lines(model.path());
}

std::string placed(std::string text, const std::string& src, const std::string& dst) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{src}", src}, {"{dst}", dst}})
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    return text;
}

void fill_rules(TextItemList& list, const Rules& rules) {
    textitem_clear(list);
    for (const auto& [text, tag] : rules) {
        TextItem* t = textitem_append(list);
        t->text = text;
        t->tag = tag;
    }
}

std::vector<std::string> item_names(const ItemList& list) {
    std::vector<std::string> out;
    for (const ListItem* i = list.first; i; i = i->next) out.push_back(i->name);
    std::sort(out.begin(), out.end());
    return out;
}

// Where a case's two trees lie: on disk, and as the run names them.
struct Roots {
    std::string src_disk, dst_disk, src, dst;
    std::string remote_disk;  // the folder on the server's disk that holds the remote tree; empty without one
};

// Starts the run of a case and returns its status.
int start_case(Host& host, const RunCase& c, const Roots& roots, bool src_local, bool dst_local, ItemList lists[4],
               std::chrono::seconds limit = std::chrono::seconds(120)) {
    SyncOptions& o = eng_sync_options(host.ctx);
    o.source_is_local = src_local ? 1 : 0;
    o.dest_is_local = dst_local ? 1 : 0;
    o.direction = src_local && dst_local ? SYNC_DIR_LOCAL_TO_LOCAL
                  : src_local            ? SYNC_DIR_LOCAL_TO_REMOTE
                                         : SYNC_DIR_REMOTE_TO_LOCAL;
    o.source_root = roots.src;
    o.dest_root = roots.dst;
    o.compare_mode = c.mode;
    o.sync_flag = c.kind == Kind::Sync ? 1 : 0;
    o.source_rule_mode = c.source_mode;
    o.dest_rule_mode = c.dest_mode;
    fill_rules(o.include_rules, c.include);
    fill_rules(o.exclude_rules, c.exclude);
    fill_rules(o.remove_rules, c.remove);
    fill_rules(o.preserve_rules, c.preserve);
    host.ctx.client->session.time_skew = c.skew;
    if (c.kind == Kind::Compare)
        return host.run([&] { return op_compare_run(host.ctx, &lists[0], &lists[1], &lists[2], &lists[3]); }, limit);
    return host.run([&] { return op_sync_run_plain(host.ctx); }, limit);
}

class SyncRuns : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        const Backend& b = GetParam();
        if (b.peer == Peer::None) return;
        server_ = std::make_unique<Server>();
        peers::FtpOptions options;
        options.demo_tree = false;
        switch (b.peer) {
            case Peer::None: break;
            case Peer::Vsftpd: server_->ftp = peers::start_vsftpd(options); break;
            case Peer::Proftpd:
            case Peer::ProftpdTls:
                options.hash_commands = true;
                options.explicit_tls = b.peer == Peer::ProftpdTls;
                server_->ftp = peers::start_proftpd(options);
                server_->protocol = b.peer == Peer::ProftpdTls ? PROTO_FTPS_EXPLICIT : PROTO_FTP;
                server_->hashes = true;
                break;
            case Peer::Sshd:
                server_->ssh = peers::start_sshd();
                server_->protocol = PROTO_SFTP;
                ASSERT_TRUE(peers::give_to_test_user(server_->ssh_root.path()));
                break;
        }
        if (server_->ftp) {
            ASSERT_TRUE(server_->ftp->ok()) << server_->ftp->error();
        }
        if (server_->ssh) {
            ASSERT_TRUE(server_->ssh->ok()) << server_->ssh->error();
        }
        if (server_->ftp) {
            ASSERT_TRUE(peers::give_to_test_user(server_->ftp->root()));
        }
        const std::string host = server_->ftp ? server_->ftp->host() : server_->ssh->host();
        const int port = server_->ftp ? server_->ftp->port() : server_->ssh->port();
        const std::string user = server_->ftp ? server_->ftp->user() : peers::test_user().name;
        const std::string password = server_->ftp ? server_->ftp->password() : peers::test_user().password;
        const int status =
            host_.run([&] { return op_connect(host_.ctx, server_->protocol, host, port, user, password, ""); });
        ASSERT_EQ(status, 0) << host_.log.all();
    }

    // Makes the two folders of a run one way (empty), locally or on the server: where they lie on disk and
    // as the run names them.
    void make_roots(bool src_local, bool dst_local, const std::string& tag, testsupport::TempDir& local, Roots& r) {
        const std::string remote = src_local && dst_local ? std::string() : server_->fresh(tag);
        r.src = src_local ? local / "src" : remote + "/src";
        r.dst = dst_local ? local / "dst" : remote + "/dst";
        r.src_disk = src_local ? r.src : server_->on_disk(r.src);
        r.dst_disk = dst_local ? r.dst : server_->on_disk(r.dst);
        r.remote_disk = remote.empty() ? std::string() : server_->on_disk(remote);
        if (!remote.empty()) {
            ASSERT_EQ(::mkdir(r.remote_disk.c_str(), 0755), 0);
        }
        ASSERT_EQ(::mkdir(r.src_disk.c_str(), 0755), 0) << r.src_disk;
        ASSERT_EQ(::mkdir(r.dst_disk.c_str(), 0755), 0) << r.dst_disk;
    }

    // Writes the two trees of a case (the server's side handed to the test account).
    void write_trees(const RunCase& c, const Roots& r) {
        ASSERT_TRUE(testsupport::make_tree(r.src_disk, c.source));
        ASSERT_TRUE(testsupport::make_tree(r.dst_disk, c.dest));
        if (!r.remote_disk.empty()) {
            ASSERT_TRUE(peers::give_to_test_user(r.remote_disk));
        }
    }

    // Runs a case one way over trees already written: its status, the log lines it wrote and its lists; the
    // client must be back in its folders.
    int run_once(const RunCase& c, const Roots& r, bool src_local, bool dst_local, std::vector<std::string>& lines,
                 ItemList lists[4]) {
        const std::string start_remote = client_remote_folder(host_.ctx.client);
        const std::string start_local = client_local_folder(host_.ctx.client);
        const size_t log_from = host_.lines().size();
        const int status = start_case(host_, c, r, src_local, dst_local, lists);
        lines = host_.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(log_from));
        EXPECT_EQ(client_remote_folder(host_.ctx.client), start_remote);
        EXPECT_EQ(client_local_folder(host_.ctx.client), start_local);
        return status;
    }

    // Writes the two trees of a case, runs it one way and checks everything it must leave behind. With `again`
    // the same run follows over the trees it left, and must change nothing.
    void run_case(const RunCase& c, bool src_local, bool dst_local, const std::string& tag, bool again = false) {
        testsupport::TempDir local;
        Roots r;
        ASSERT_NO_FATAL_FAILURE(make_roots(src_local, dst_local, tag, local, r));
        ASSERT_NO_FATAL_FAILURE(write_trees(c, r));
        std::vector<std::string> run_lines;
        ItemList lists[4];
        const int status = run_once(c, r, src_local, dst_local, run_lines, lists);
        const std::string log = joined(run_lines);
        EXPECT_EQ(status, c.status) << log;
        // Local files are reached through the folders the run holds, yet named by the user's paths.
        EXPECT_EQ(log.find("/proc/"), std::string::npos) << log;
        for (const ItemList& l : lists)
            for (const ListItem* i = l.first; i; i = i->next) EXPECT_EQ(i->pathname.find("/proc/"), std::string::npos);

        const std::vector<std::string> src_after = expected_lines(c.source_after.value_or(c.source));
        const std::vector<std::string> dst_after = expected_lines(c.dest_after.value_or(c.dest));
        EXPECT_EQ(testsupport::tree_lines(r.src_disk), src_after) << log;
        EXPECT_EQ(testsupport::tree_lines(r.dst_disk), dst_after) << log;
        const auto& lines = src_local && dst_local ? c.local_lines : src_local ? c.upload_lines : c.download_lines;
        size_t at = 0;
        for (const std::string& want : lines) {
            const std::string line = placed(want, r.src, r.dst);
            while (at < run_lines.size() && run_lines[at] != line) ++at;
            EXPECT_LT(at, run_lines.size()) << "missing, or out of order: " << line << "\n" << log;
        }
        if (c.kind == Kind::Compare)
            for (int k = 0; k < 4; ++k) {
                std::vector<std::string> want =
                    k == 2 && src_local && dst_local && c.local_not_identical ? *c.local_not_identical : c.lists[k];
                std::sort(want.begin(), want.end());
                EXPECT_EQ(item_names(lists[k]), want) << "list " << k << "\n" << log;
            }
        for (ItemList& l : lists) list_free_items(l);
        if (!again) return;

        EXPECT_EQ(run_once(c, r, src_local, dst_local, run_lines, lists), 0);
        const std::string second = joined(run_lines);
        for (const std::string& l : run_lines)
            for (const char* work : {"Copying", "Downloading", "Overwriting", "Deleting", "STOR ", "RETR ", "DELE "})
                EXPECT_EQ(l.find(work), std::string::npos) << "the second run did some work:\n" << second;
        EXPECT_EQ(testsupport::tree_lines(r.src_disk), src_after) << second;
        EXPECT_EQ(testsupport::tree_lines(r.dst_disk), dst_after) << second;
    }

    static std::string joined(const std::vector<std::string>& lines) {
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }

    Host host_;
    std::unique_ptr<Server> server_;
};

TEST_P(SyncRuns, DecisionTable) {
    int n = 0;
    for (const RunCase& c : CASES) {
        const std::string tag = std::string(c.name) + std::to_string(n++);
        if (!server_) {
            SCOPED_TRACE(std::string(c.name) + " local to local");
            run_case(c, true, true, tag);
            continue;
        }
        if (c.needs_hashes && !server_->hashes) continue;
        {
            SCOPED_TRACE(std::string(c.name) + " local to remote");
            run_case(c, true, false, tag + "up");
        }
        {
            SCOPED_TRACE(std::string(c.name) + " remote to local");
            run_case(c, false, true, tag + "down");
        }
    }
}

// Times survive every copy: a second run over the trees a run left changes nothing, by date and by size.
TEST_P(SyncRuns, ASecondRunCopiesNothing) {
    const std::vector<TreeEntry> source = {
        F("a.txt", "newer a", T + 50), F("same.txt", "s", T), D("sub"),
        F("sub/b.txt", "b", T + 10),   D("sub/deep"),         F("sub/deep/c.txt", "c", T)};
    const std::vector<TreeEntry> dest = {F("a.txt", "old a", T), F("same.txt", "s", T), F("back.txt", "k", T + 3)};
    std::vector<TreeEntry> after = source;
    after.push_back(F("back.txt", "k", T + 3));
    for (const int mode : {CMP_BY_DATE, CMP_BY_NEWER_DATE, CMP_BY_SIZE}) {
        const RunCase c{.name = "again",
                        .kind = Kind::Sync,
                        .mode = mode,
                        .source = source,
                        .dest = dest,
                        .source_after = after,
                        .dest_after = after,
                        .dest_mode = RULE_PRESERVE_ALL};
        const std::string tag = "again" + std::to_string(mode);
        SCOPED_TRACE(tag);
        if (!server_) {
            run_case(c, true, true, tag, true);
            continue;
        }
        run_case(c, true, false, tag + "up", true);
        run_case(c, false, true, tag + "down", true);
    }
}

// A run by a hash the server does not give takes every file as different, and says so once.
TEST_P(SyncRuns, WithoutTheServersHashEveryFileIsDifferentAndTheRunSaysSoOnce) {
    if (!server_ || server_->hashes) GTEST_SKIP() << "this side gives the hashes";
    const RunCase c{.name = "nohash",
                    .kind = Kind::Compare,
                    .mode = CMP_BY_MD5,
                    .source = {F("a.txt", "same"), F("b.txt", "same")},
                    .dest = {F("a.txt", "same"), F("b.txt", "same")}};
    for (const bool up : {true, false}) {
        testsupport::TempDir local;
        Roots r;
        ASSERT_NO_FATAL_FAILURE(make_roots(up, !up, up ? "nohashup" : "nohashdown", local, r));
        ASSERT_NO_FATAL_FAILURE(write_trees(c, r));
        std::vector<std::string> lines;
        ItemList lists[4];
        EXPECT_EQ(run_once(c, r, up, !up, lines, lists), 0);
        EXPECT_EQ(item_names(lists[2]), (std::vector<std::string>{"a.txt", "b.txt"})) << joined(lines);
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "WARNING: The server offers no MD5 hash, so every file is taken as different"),
                  1)
            << joined(lines);
        for (ItemList& l : lists) list_free_items(l);
    }
}

// A delete the server refuses is reported; the run goes on with the next entry and ends with 1.
TEST_P(SyncRuns, ARefusedDeleteFailsTheRunWhichGoesOn) {
    if (!server_) GTEST_SKIP() << "the local file system refuses no delete to root";
    const RunCase c{.name = "refused",
                    .kind = Kind::Backup,
                    .mode = CMP_BY_SIZE,
                    .source = {F("new.txt", "n")},
                    .dest = {D("locked"), F("locked/x", "x"), D("zfree"), F("zfree/y", "y")}};
    testsupport::TempDir local;
    Roots r;
    ASSERT_NO_FATAL_FAILURE(make_roots(true, false, "refused", local, r));
    ASSERT_NO_FATAL_FAILURE(write_trees(c, r));
    // The server's account may not delete in this folder.
    ASSERT_EQ(::chown((r.dst_disk + "/locked").c_str(), 0, 0), 0);
    ASSERT_EQ(::chown((r.dst_disk + "/locked/x").c_str(), 0, 0), 0);
    std::vector<std::string> lines;
    ItemList lists[4];
    EXPECT_EQ(run_once(c, r, true, false, lines, lists), 1) << joined(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Delete Failed for " + r.dst + "/locked"), lines.end())
        << joined(lines);
    EXPECT_EQ(testsupport::tree_lines(r.dst_disk), expected_lines({F("locked/x", "x"), F("new.txt", "n")}))
        << joined(lines);
}

// Another local user who may write the destination swaps a folder the run entered for a link to a folder of
// root's while the run works in it. The run is refused at the link: nothing is copied into root's folder and
// nothing of it is deleted; a download already under way finishes in the folder it was started in.
TEST_P(SyncRuns, AFolderSwappedForALinkMidRunIsNeitherWrittenNorDeletedThrough) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    const bool src_local = !server_;
    const RunCase c{.name = "swapped",
                    .kind = Kind::Backup,
                    .mode = CMP_BY_SIZE,
                    .source = {D("sub"), F("sub/f1", "1"), F("sub/f2", "2"), F("sub/f3", "3")},
                    .dest = {D("sub"), F("sub/x1", "x"), F("sub/x2", "x")}};
    testsupport::TempDir local;
    ASSERT_EQ(::chmod(local.path().c_str(), 0755), 0);
    Roots r;
    ASSERT_NO_FATAL_FAILURE(make_roots(src_local, true, "swapped", local, r));
    ASSERT_NO_FATAL_FAILURE(write_trees(c, r));
    ASSERT_EQ(::chmod(r.dst_disk.c_str(), 0777), 0);
    // Root's folder, which the neighbour can neither read nor write, with entries named like the run's.
    const std::string victim = local / "victim";
    const std::vector<TreeEntry> victim_tree = {F("f3", "root's"), F("x1", "root's"), F("x2", "root's")};
    ASSERT_TRUE(testsupport::make_tree(victim, victim_tree));
    ASSERT_EQ(::chmod(victim.c_str(), 0700), 0);

    // The swap comes with the run's line about f2: after its copy here, before its download from a server.
    int swapped = -1;
    {
        std::lock_guard<std::mutex> lock(host_.log.mutex);
        host_.log.on_line = [&](const std::string& line) {
            if (swapped == -1 && line.find("/sub/f2") != std::string::npos)
                swapped = testsupport::swap_folder_for_link(r.dst_disk + "/sub", victim);
        };
    }
    std::vector<std::string> lines;
    ItemList lists[4];
    const int status = run_once(c, r, src_local, true, lines, lists);
    {
        std::lock_guard<std::mutex> lock(host_.log.mutex);
        host_.log.on_line = nullptr;
    }
    const std::string log = joined(lines);
    ASSERT_EQ(swapped, 0) << log;
    EXPECT_EQ(status, 1) << log;
    EXPECT_EQ(testsupport::tree_lines(victim), expected_lines(victim_tree)) << log;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR: Cannot enter folder " + r.dst + "/sub: it is a symbolic link, which is not followed"),
              lines.end())
        << log;
    // f2 lies in the folder the run had entered for it, wherever that folder went.
    EXPECT_EQ(testsupport::tree_lines(r.dst_disk + "/sub.moved"),
              expected_lines({F("f1", "1"), F("f2", "2"), F("x1", "x"), F("x2", "x")}))
        << log;
}

// A scripted server's side of a login and of the run's first steps from the remote source folder /src: the
// folder entered and listed with `listing`.
peers::Script source_listed(const std::string& listing) {
    peers::Script s = clienttest::ftp_login_script("/");
    s.expect("CWD /src")
        .send("250 ok\r\n")
        .expect("PWD")
        .send("257 \"/src\"\r\n")
        .expect("TYPE A")
        .send("200 ok\r\n")
        .data_listen()
        .expect("PASV")
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("LIST")
        .send("150 listing\r\n")
        .data_serve(listing)
        .send("226 done\r\n");
    return s;
}

int connect_scripted(Host& host, const peers::ScriptedServer& server) {
    return host.run([&] { return op_connect(host.ctx, PROTO_FTP, "127.0.0.1", server.port(), "bob", "secret", ""); });
}

// A connection that drops in the middle of a download fails the run with a clear line, and the local file it
// was to replace keeps its old content: no file is ever left cut short under its own name.
TEST(SyncRunDrops, ADroppedConnectionFailsTheRunAndLeavesTheOldFile) {
    const std::string payload(4000, 'n');
    peers::Script s = source_listed("-rw-r--r--    1 1000     1000         4000 Nov 14  2023 a.txt\r\n");
    s.expect("TYPE I")
        .send("200 ok\r\n")
        .expect("SIZE /src/a.txt")
        .send("213 4000\r\n")
        .expect("MDTM a.txt")
        .send("213 20231114221320\r\n")
        .data_listen()
        .expect("PASV")
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("RETR a.txt")
        .send("150 sending\r\n")
        .data_serve(payload, {.cut_after = 1000})
        .close();
    peers::ScriptedServer server(s);
    Host host;
    ASSERT_EQ(connect_scripted(host, server), 0) << host.log.all();
    testsupport::TempDir local;
    ASSERT_TRUE(testsupport::make_tree(local.path(), {F("a.txt", "old content", T), F("b.txt", "b", T)}));
    const RunCase c{.name = "drop", .kind = Kind::Backup, .mode = CMP_BY_SIZE, .source = {}, .dest = {}};
    const Roots r{.src_disk = "", .dst_disk = local.path(), .src = "/src", .dst = local.path(), .remote_disk = ""};
    ItemList lists[4];
    EXPECT_EQ(start_case(host, c, r, false, true, lists, std::chrono::seconds(30)), 1) << host.log.all();
    const std::vector<std::string> lines = host.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: The connection to the server was lost; the run stops"),
              lines.end())
        << host.log.all();
    // What arrived waits in the partial file (which no listing shows), for a run that resumes. How much
    // arrived before the client saw the control connection close depends on which socket it read first.
    if (testsupport::file_exists(local / ".a.txt.part")) {
        const std::string part = testsupport::read_file(local / ".a.txt.part");
        EXPECT_LE(part.size(), 1000u);
        EXPECT_EQ(part, payload.substr(0, part.size()));
        ASSERT_EQ(unlink((local / ".a.txt.part").c_str()), 0);
    }
    EXPECT_EQ(testsupport::tree_lines(local.path()), expected_lines({F("a.txt", "old content", T), F("b.txt", "b", T)}))
        << "the old file stays whole, nothing is deleted after the drop\n"
        << host.log.all();
    EXPECT_EQ(server.error(), "");
}

// A remote listing this client cannot read is not an empty folder: the run fails before it deletes the local
// files that a backup would otherwise take for destination-only.
TEST(SyncRunListing, AListingInNoKnownFormatFailsTheRunAndDeletesNothing) {
    peers::Script s = source_listed("Welcome to the file store\r\nfiles: a.txt b.txt\r\n");
    s.expect("CWD /").send("250 ok\r\n").expect("PWD").send("257 \"/\"\r\n").stall();
    peers::ScriptedServer server(s);
    Host host;
    ASSERT_EQ(connect_scripted(host, server), 0) << host.log.all();
    testsupport::TempDir local;
    ASSERT_TRUE(testsupport::make_tree(local.path(), {F("a.txt", "a"), F("b.txt", "b")}));
    const RunCase c{.name = "unknown", .kind = Kind::Backup, .mode = CMP_BY_SIZE, .source = {}, .dest = {}};
    const Roots r{.src_disk = "", .dst_disk = local.path(), .src = "/src", .dst = local.path(), .remote_disk = ""};
    ItemList lists[4];
    EXPECT_EQ(start_case(host, c, r, false, true, lists, std::chrono::seconds(30)), 1) << host.log.all();
    const std::vector<std::string> lines = host.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "ERROR: The listing of /src is in a format this client cannot read"),
        lines.end())
        << host.log.all();
    EXPECT_EQ(testsupport::tree_lines(local.path()), expected_lines({F("a.txt", "a"), F("b.txt", "b")}));
    EXPECT_EQ(client_remote_folder(host.ctx.client), "/");
    EXPECT_EQ(server.error(), "");
}

INSTANTIATE_TEST_SUITE_P(Sides, SyncRuns,
                         testing::Values(Backend{"local", Peer::None}, Backend{"vsftpd", Peer::Vsftpd},
                                         Backend{"proftpd", Peer::Proftpd}, Backend{"proftpd_ftps", Peer::ProftpdTls},
                                         Backend{"sshd", Peer::Sshd}),
                         [](const testing::TestParamInfo<Backend>& p) { return std::string(p.param.name); });

}  // namespace
