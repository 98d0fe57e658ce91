// A folder-triggered task's run of tarvoftp, as the service starts it (the event given with -set FMEVENT_TYPE,
// FMEVENT_FILE and FMEVENT_ABSFILE), against a watched folder that another account may write: the event's file is
// reached as the event named it. A backslash in its name is part of the name, and a link put in place of the file,
// or of a folder on its way, after the event is refused, never followed to a file of another account's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ftp_server_params.h"
#include "peers/test_user.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::contains;
using consoletest::run_tarvoftp;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::TreeEntry;
using testsupport::write_file;

namespace {

const std::string SECRET = "the other account's secret\n";

// True when some file below `root` (links not followed) holds the secret.
bool holds_secret(const std::string& root) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && contains(read_file(it->path().string()), SECRET))
            return true;
    return false;
}

struct EventCase {
    const char* name;
    std::vector<TreeEntry> watched;  // the watched folder; a link to "victim" leads to the other account's folder
    std::string file;                // the event's name below the watched folder
    std::string command;             // the script's line that takes the file ({out}: a local folder of the test)
    int status = 0;
    std::string on_server = {};  // the uploaded file's path below the served root, holding "plain\n"
    std::string copied = {};     // the copied file's path below {out}, holding "plain\n"
    std::string said = {};
};

const EventCase CASES[] = {
    // A regular file named sub\z.csv beside a link sub to the other account's folder, which holds a z.csv.
    {.name = "BackslashNameIsUploadedAsOneName",
     .watched = {{"sub\\z.csv", "plain\n"}, {.path = "sub", .link = "victim"}},
     .file = "sub\\z.csv",
     .command = "ftpupload file, ~FMEVENT_ABSFILE, ~FMEVENT_FILE;",
     .on_server = "sub\\z.csv"},
    {.name = "BackslashNameIsCopiedAsOneName",
     .watched = {{"sub\\z.csv", "plain\n"}, {.path = "sub", .link = "victim"}},
     .file = "sub\\z.csv",
     .command = "ftpcopylocal ~FMEVENT_ABSFILE, \"{out}\";",
     .copied = "sub\\z.csv"},
    // The event's file, swapped for a link after the event.
    {.name = "LinkInPlaceOfTheFileIsRefused",
     .watched = {{.path = "a.csv", .link = "victim/a.csv"}},
     .file = "a.csv",
     .command = "ftpupload file, ~FMEVENT_ABSFILE, \"got.csv\";",
     .status = 1,
     .said = "it is a symbolic link, which is not followed"},
    // The folder the event's file lies in, swapped for a link to the other account's folder after the event.
    {.name = "LinkInPlaceOfAFolderOnTheWayIsRefused",
     .watched = {{.path = "sub", .link = "victim"}},
     .file = "sub/a.csv",
     .command = "ftpupload file, ~FMEVENT_ABSFILE, \"got.csv\";",
     .status = 1,
     .said = "it is a symbolic link, which is not followed"},
};

TEST(RunnerEventFile, TheEventsFileIsReachedAsTheEventNamedIt) {
    auto server = peers::start_vsftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    for (const EventCase& c : CASES) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string watched = dir / "watched";
        const std::string victim = dir / "victim";
        const std::string out = dir / "out";
        std::vector<TreeEntry> tree = c.watched;
        for (TreeEntry& e : tree)
            if (!e.link.empty()) e.link = dir / e.link;
        ASSERT_TRUE(testsupport::make_tree(watched, tree));
        ASSERT_TRUE(testsupport::make_tree(dir.path(), {{"victim/a.csv", SECRET}, {"victim/z.csv", SECRET}, {"out/"}}));
        std::string command = c.command;
        if (const size_t at = command.find("{out}"); at != std::string::npos) command.replace(at, 5, out);
        // Each case uploads into a remote folder of its own.
        const std::string remote = server->root() + "/" + c.name;
        std::filesystem::create_directories(remote);
        ASSERT_TRUE(peers::give_to_test_user(remote));
        write_file(dir / "job.fscr", "ftpconnect \"127.0.0.1\", " + std::to_string(server->port()) + ", \"" +
                                         server->user() + "\", \"" + server->password() +
                                         "\";\nftpsetpath remote, \"/" + c.name + "\";\n" + command +
                                         "\nftpdisconnect;\n");
        auto r = run_tarvoftp({"-script", dir / "job.fscr", "-nocolor", "-set", "FMEVENT_TYPE=add", "-set",
                               "FMEVENT_FILE=" + c.file, "-set", "FMEVENT_ABSFILE=" + watched + "/" + c.file},
                              dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
        EXPECT_EQ(r.status, c.status) << r.out;
        if (!c.on_server.empty()) {
            EXPECT_TRUE(file_exists(remote + "/" + c.on_server) && read_file(remote + "/" + c.on_server) == "plain\n")
                << r.out;
        }
        if (!c.copied.empty()) {
            EXPECT_TRUE(file_exists(out + "/" + c.copied) && read_file(out + "/" + c.copied) == "plain\n") << r.out;
        }
        if (!c.said.empty()) {
            EXPECT_TRUE(contains(r.out, c.said)) << r.out;
        }
        EXPECT_FALSE(holds_secret(remote)) << r.out;
        EXPECT_FALSE(holds_secret(out)) << r.out;
    }
}

}  // namespace
