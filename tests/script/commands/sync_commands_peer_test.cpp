// The run commands end to end against vsftpd: a script lists the whole remote tree, synchronises a local tree
// into it, and a second run over the trees it left transfers nothing; the result variables say so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "peers/ftp_servers.h"
#include "peers/test_user.h"
#include "script/keywords.h"
#include "support/file_tree.h"
#include "tests/script/engine_run.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SyncScript, ListsTheRemoteTreeAndSynchronisesIntoIt) {
    auto server = peers::start_vsftpd({});
    ASSERT_TRUE(server->ok()) << server->error();
    ASSERT_EQ(::mkdir((server->root() + "/mirror").c_str(), 0755), 0);
    ASSERT_TRUE(peers::give_to_test_user(server->root() + "/mirror"));
    testsupport::TempDir local;
    ASSERT_TRUE(testsupport::make_tree(local / "src",
                                       {{"a.txt", "alpha", 1700000000}, {"sub/b.txt", "beta", 1700000100}, {"e/"}}));
    const std::string script = "ftpconnect \"127.0.0.1\", " + std::to_string(server->port()) + ", \"" + server->user() +
                               "\", \"" + server->password() +
                               "\";\n"
                               "ftpgetlist remote, @all, 0;\n"
                               "ftpgetlist remote, @top, 1;\n"
                               "setsource local, \"" +
                               local / "src" +
                               "\";\n"
                               "setdestination remote, \"/mirror\";\n"
                               "syncrun bydate;\n"
                               "syncrun bydate;\n"
                               "ftpdisconnect;\n";
    scripttest::EngineRun r(local.path());
    ASSERT_TRUE(r.run(script)) << r.all();
    const std::string log = r.all();
    EXPECT_EQ(r.rt.error_count, 0) << log;
    EXPECT_EQ(r.result(script::KW_SYNCRESULT), 0) << log;

    // Every level of the demo tree, named below the folder the listing started in; links are never entered.
    std::vector<std::string> all;
    for (const engine::ListItem* i = r.list("@all").first; i; i = i->next) all.push_back(i->name);
    EXPECT_NE(std::find(all.begin(), all.end(), "sub/inner.txt"), all.end()) << log;
    EXPECT_EQ(std::find(all.begin(), all.end(), "linkdir/inner.txt"), all.end()) << log;
    std::vector<std::string> top;
    for (const engine::ListItem* i = r.list("@top").first; i; i = i->next) top.push_back(i->name);
    EXPECT_NE(std::find(top.begin(), top.end(), "sub"), top.end()) << log;

    EXPECT_EQ(testsupport::tree_lines(server->root() + "/mirror"), testsupport::tree_lines(local / "src")) << log;
    // The first run stored the two files (the empty folder is made); the second stored nothing.
    const auto stores =
        std::count_if(r.lines.begin(), r.lines.end(), [](const std::string& l) { return l.rfind("STOR ", 0) == 0; });
    EXPECT_EQ(stores, 2) << log;
}

}  // namespace
