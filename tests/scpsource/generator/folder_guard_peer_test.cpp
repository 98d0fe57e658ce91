// Generated download and upload jobs whose remote or local folder is missing, each with a delete after
// the transfer, run against vsftpd: the script language by tarvoftp and C# by mono against the built
// automation library. Canary files wait in the login folder, in the folder the run starts in and in the
// folders that exist; a job must end with a failing exit code and a message naming the folder, and no
// .csv file may be transferred or deleted anywhere. VBScript cannot run here: its walk shows the same
// guard.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "kit/csharp_fake.h"
#include "kit/fscr_check.h"
#include "kit/model_fixtures.h"
#include "kit/vbs_check.h"
#include "peers/ftp_servers.h"
#include "peers/test_user.h"
#include "scpsource/generator/script_generator.h"
#include "support/temp_dir.h"

using namespace scriptgen;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

namespace fs = std::filesystem;

// Every .csv file under `root`, by its path below it, with its content.
std::map<std::string, std::string> csv_files(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".csv")
            files[fs::relative(e.path(), root).string()] = read_file(e.path().string());
    return files;
}

struct Row {
    const char* what;
    bool download;
    bool remote_exists;
    bool local_exists;
};

const Row ROWS[] = {
    {"download from a missing remote folder", true, false, true},
    {"download into a missing local folder", true, true, false},
    {"upload into a missing remote folder", false, false, true},
    {"upload from a missing local folder", false, true, false},
};

class MissingFolderJobs : public ::testing::Test {
protected:
    void SetUp() override {
        peers::FtpOptions options;
        options.demo_tree = false;
        server = peers::start_vsftpd(options);
        ASSERT_TRUE(server->ok()) << server->error();
    }

    // The trees of a row: canaries in the login folder and the start folder, one file in each folder
    // that exists. Every file is the test account's, so that a wrong delete would succeed.
    void lay_out(const Row& row) {
        fs::remove_all(server->root() + "/outgoing");
        fs::remove_all(local / "folder");
        write_file(server->root() + "/canary.csv", "login folder\n");
        ASSERT_TRUE(peers::give_to_test_user(server->root() + "/canary.csv"));
        if (row.remote_exists) {
            fs::create_directories(server->root() + "/outgoing");
            write_file(server->root() + "/outgoing/report.csv", "remote folder\n");
            ASSERT_TRUE(peers::give_to_test_user(server->root() + "/outgoing"));
        }
        fs::create_directories(local / "start");
        write_file(local / "start/precious.csv", "start folder\n");
        if (row.local_exists) {
            fs::create_directories(local / "folder");
            write_file(local / "folder/local.csv", "local folder\n");
        }
    }

    ScriptModel model(const Row& row, int language) {
        ScriptModel m;
        m.task = row.download ? TASK_DOWNLOAD : TASK_UPLOAD;
        m.language = language;
        m.scriptName = "job";
        scriptgen_test::use_ftp_server(m, *server, CONN_FTP, server->port());
        if (row.download) {
            m.dlMatch = MATCH_WILDCARD;
            m.dlPattern = "*.csv";
            m.dlRemoteFolder = "/outgoing";
            m.dlLocalFolder = local / "folder";
            m.pdDeleteRemote = 1;
        } else {
            m.ulMatch = MATCH_WILDCARD;
            m.ulPattern = "*.csv";
            m.ulRemoteFolder = "/outgoing";
            m.ulLocalFolder = local / "folder";
            m.puDeleteLocal = 1;
        }
        return m;
    }

    // The message of the folder that is missing (the local one is changed to first).
    std::string message(const Row& row) const {
        return row.local_exists ? "Could not change to remote folder /outgoing\n"
                                : "Could not change to local folder " + local / "folder" + "\n";
    }

    std::unique_ptr<peers::FtpServer> server;
    TempDir local;
};

}  // namespace

TEST_F(MissingFolderJobs, EndWithAFailureNamingTheFolderAndTouchNothing) {
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.what);
        lay_out(row);
        const auto server_before = csv_files(server->root());
        const auto local_before = csv_files(local.path());

        for (int language : {LANG_SCRIPT, LANG_CSHARP}) {
            SCOPED_TRACE(language == LANG_SCRIPT ? "script language" : "C#");
            GenResult script = gen_render(model(row, language));
            ASSERT_TRUE(script.ok) << script.error;
            int status = -1;
            std::string out;
            if (language == LANG_SCRIPT) {
                scriptgen_test::FscrRun r = scriptgen_test::fscr_run(script.text, local / "start");
                status = r.status;
                out = r.out;
            } else {
                scriptgen_test::ToolRun r = scriptgen_test::csharp_run_with_library(
                    script.text, local / "start", {"TARVO_DATA_DIR=" + local / "data"});
                status = r.status;
                out = r.out;
            }
            EXPECT_EQ(status, 1) << out;
            EXPECT_NE(out.find(message(row)), std::string::npos) << out;
            EXPECT_EQ(csv_files(server->root()), server_before) << out;
            EXPECT_EQ(csv_files(local.path()), local_before) << out;
        }

        // VBScript: a failed folder change is the last call before the disconnect, and fails the run.
        auto walk = scriptgen_test::vbs_walk(gen_render(model(row, LANG_VBSCRIPT)).text, "canary.csv",
                                             row.local_exists ? "" : "FTPSetPath");
        ASSERT_TRUE(walk.problems.empty()) << walk.problems[0];
        if (!row.local_exists) {
            EXPECT_EQ(walk.exit_code, 1);
            ASSERT_GE(walk.calls.size(), 2u);
            EXPECT_EQ(walk.calls[walk.calls.size() - 2], "FTPSetPath(local|" + local / "folder" + ")");
            EXPECT_EQ(walk.calls.back(), "FTPDisconnect()");
            EXPECT_EQ(walk.echoed.back() + "\n", message(row));
        }
    }
}
