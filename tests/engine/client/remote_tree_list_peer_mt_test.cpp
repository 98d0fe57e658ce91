// The recursive remote listing against real FTP servers: each depth's result, links reported and never
// followed, a folder that cannot be entered, and the client back in the folder it started in every time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/client.h"
#include "peers/ftp_servers.h"
#include "peers/test_user.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using Starter = std::unique_ptr<peers::FtpServer> (*)(const peers::FtpOptions&);

// "name type" of every entry, in the listing's order.
std::vector<std::string> listed(const FileEntryList& list) {
    std::vector<std::string> out;
    // The type is printed as its number, so the expectations below read 0 for a file, 1 for a
    // folder and 2 for a link.
    for (const FileEntry* e = list.first; e; e = e->next) out.push_back(e->name + " " + std::to_string(e->type));
    return out;
}

// For each server in turn, one connected client runs every listing below, so each one starts in
// the folder the one before left it in. A listing that did not return to its start would also
// spoil the relative names of the next.
TEST(RemoteTreeListPeers, DepthsLinksAndFailures) {
    const std::pair<const char*, Starter> servers[] = {{"vsftpd", peers::start_vsftpd},
                                                       {"proftpd", peers::start_proftpd}};
    for (const auto& [label, start] : servers) {
        SCOPED_TRACE(label);
        peers::FtpOptions options;
        options.demo_tree = false;
        auto server = start(options);
        ASSERT_TRUE(server->ok()) << server->error();
        const std::string root = server->root();
        // The link ln points to its sibling d, so following it would show d's files a second time
        // under ln/. The folder g is empty, which shows how a listing treats a folder with nothing
        // in it.
        ASSERT_TRUE(testsupport::make_tree(root, {{"data/f1", "1"},
                                                  {"data/d/f2", "2"},
                                                  {"data/d/e/deep.txt", "3"},
                                                  {"data/d/e/g/"},
                                                  {"data/ln", "", 0, 0, "d"},
                                                  {"data/locked/inside.txt", "4"}}));
        ASSERT_TRUE(peers::give_to_test_user(root + "/data"));
        ASSERT_TRUE(peers::give_to_test_user(root + "/data/locked/inside.txt"));
        // Owned by root with mode 0700, the folder appears in the listing of /data but the test
        // user cannot enter it. Changing an owner to root needs root itself.
        ASSERT_EQ(chown((root + "/data/locked").c_str(), 0, 0), 0);
        ASSERT_EQ(chmod((root + "/data/locked").c_str(), 0700), 0);

        ClientFixture f(PROTO_FTP);
        // run returns the operation's own status, or a negative number if it was refused or never
        // completed, so 0 here means a finished login.
        ASSERT_EQ(f.run([&] {
            return client_connect(f.client, {ClientFixture::on_complete, 1001, &f},
                                  {.host = server->host(),
                                   .port = server->port(),
                                   .user = server->user(),
                                   .password = server->password(),
                                   .interaction = {}});
        }),
                  0)
            << f.log.all();
        ASSERT_EQ(f.run([&] { return client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, "/data/d"); }), 0);

        // A folder is reported only where the depth stops the listing from opening it; once
        // opened, its contents stand in its place. Depth 1 gives "e 1", depth 2 opens e and gives
        // e/deep.txt and e/g instead. Depth 0 sets no limit: g is opened too and, being empty,
        // leaves no entry.
        struct Case {
            int depth;
            std::vector<std::string> names;
        };
        // From /data/d: its files, then level by level; the folders of the last level listed close the list.
        const Case cases[] = {
            {1, {"f2 0", "e 1"}},
            {2, {"f2 0", "e/deep.txt 0", "e/g 1"}},
            {0, {"f2 0", "e/deep.txt 0"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.depth);
            FileEntryList out;
            // run returns only after the completion has arrived, so out is complete when it is
            // read below.
            ASSERT_EQ(f.run([&] {
                return client_start_list(f.client, {ClientFixture::on_complete, 1006, &f}, c.depth, &out);
            }),
                      0)
                << f.log.all();
            std::vector<std::string> names = listed(out);
            // Both sides are sorted because the order of entries within a folder is the server's;
            // a missing, extra or repeated entry still fails the comparison.
            std::sort(names.begin(), names.end());
            std::vector<std::string> expected = c.names;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names, expected);
            EXPECT_EQ(client_remote_folder(f.client), "/data/d");
        }

        // From /data, two levels: the link is reported as a link and never entered.
        ASSERT_EQ(f.run([&] { return client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, "/data"); }), 0);
        FileEntryList two;
        // Status 1 comes from the listing itself; a start that was refused would give -100.
        ASSERT_EQ(f.run([&] {
            return client_start_list(f.client, {ClientFixture::on_complete, 1006, &f}, 3, &two);
        }),
                  1)
            << "the folder that cannot be entered fails the listing";
        EXPECT_EQ(client_remote_folder(f.client), "/data") << "back where it started after the failure";

        // Only the owner changes. The mode stays 0700, which now lets the test user in, and the
        // same connection must list the whole tree after the earlier failure.
        ASSERT_EQ(chown((root + "/data/locked").c_str(), peers::test_user().uid, peers::test_user().gid), 0);
        FileEntryList all;
        ASSERT_EQ(f.run([&] {
            return client_start_list(f.client, {ClientFixture::on_complete, 1006, &f}, 0, &all);
        }),
                  0)
            << f.log.all();
        std::vector<std::string> names = listed(all);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"d/e/deep.txt 0", "d/f2 0", "f1 0", "ln 2", "locked/inside.txt 0"}));
        // An entry's name is relative to the folder the listing started in, while full_path is
        // absolute on the server. The loop checks nothing if d/f2 is absent; the comparison above
        // covers that.
        for (const FileEntry* e = all.first; e; e = e->next)
            if (e->name == "d/f2") {
                EXPECT_EQ(e->full_path, "/data/d/f2");
            }
        EXPECT_EQ(client_remote_folder(f.client), "/data");
    }
}

}  // namespace
