// A folder-triggered task's run of tarvoftp, as the service starts it (the event given with -set FMEVENT_TYPE,
// FMEVENT_FILE and FMEVENT_ABSFILE), against a watched folder that another account may write: the event's file is
// reached as the event named it. A backslash in its name is part of the name, and a link put in place of the file,
// or of a folder on its way, after the event is refused, never followed to a file of another account's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// The file the scheduler service checked for a root run holds CHECKED; ROOTS is a file of root's that only root may
// read, which an account that may change the watched folder puts where the checked file was.
const std::string CHECKED = "checked\n", ROOTS = "root's own line\n";

// Every member of every archive below `root`, as unzip gives it.
std::string zipped_text(const std::string& root) {
    std::string text;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".zip" && it->is_regular_file(ec))
            text += testsupport::run_output({"unzip", "-p", it->path().string()});
    return text;
}

// What takes the place of the checked file watched/sub/a.csv.
enum class Change {
    None,
    FileReplaced,             // root's file renamed over it before the run starts
    FolderSwapped,            // sub moved away and another sub, holding root's file as a.csv, put in its place
    FolderMovedDuringTheRun,  // the same as the run goes on, and root's file renamed over a.csv in the moved folder
};

struct ReadCase {
    const char* name;
    // {w}: the watched folder; {link}: root's link to it; the run starts in {w}/sub.
    std::string command;
    // Where the file's text goes: "print" (the output), "copy" (the folder {out}), "zip" (an archive below {w}) or
    // "upload" (the server).
    std::string goes = "print";
};

const std::string READ_LINE = "filereadline ~line;\nfileclose;\nprint \"[\", ~line, \"]\";\n";

const ReadCase READS[] = {
    {"ExactPath", "fileopen read, \"{w}/sub/a.csv\";\n" + READ_LINE},
    {"ThroughDotDot", "fileopen read, \"{w}/../watched/sub/a.csv\";\n" + READ_LINE},
    {"ThroughRootsLink", "fileopen read, \"{link}/sub/a.csv\";\n" + READ_LINE},
    {"BareNameInTheWorkingFolder", "fileopen read, \"a.csv\";\n" + READ_LINE},
    {"CopyOfABareNameInTheLocalFolderSetThroughTheLink",
     "ftpsetpath local, \"{link}/sub\";\nftpcopylocal \"a.csv\", \"{out}\";\n", "copy"},
    {"ZipOfTheFile", "ftpcompress \"{link}/sub/a.csv\", ~archive;\n", "zip"},
    {"ZipOfItsFolder", "ftpcompress \"{link}/sub\", ~archive;\n", "zip"},
    {"UploadByAWildcard", "ftpsetpath local, \"{link}/sub\";\nftpupload file, \"*.csv\";\n", "upload"},
};

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// A root run of a folder event's task is handed the file the service checked (FMEVENT_FD). It reads that file by
// whatever path reaches it; another file found where it was - renamed over its name, in a folder swapped for its own,
// or in its own folder moved away - is refused however the script reaches it: by the event's path, through "..",
// through root's link to the watched folder, by a bare name, by a read, a copy, an archive or an upload.
TEST(RunnerEventFile, ARootRunReadsOnlyTheCheckedFileWhateverPathLeadsThere) {
    auto server = peers::start_vsftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    int index = 0;
    for (const auto& [change, change_name] : {std::pair{Change::None, "None"},
                                              {Change::FileReplaced, "FileReplaced"},
                                              {Change::FolderSwapped, "FolderSwapped"},
                                              {Change::FolderMovedDuringTheRun, "FolderMovedDuringTheRun"}}) {
        for (const ReadCase& c : READS) {
            SCOPED_TRACE(std::string(c.name) + ", " + change_name);
            TempDir dir;
            const std::string w = dir / "watched", sub = w + "/sub", out = dir / "out", roots = dir / "roots";
            ASSERT_TRUE(testsupport::make_tree(dir.path(), {{"watched/sub/a.csv", CHECKED}, {"out/"}}));
            ASSERT_EQ(symlink(w.c_str(), (dir / "link").c_str()), 0);
            write_file(roots, ROOTS);
            ASSERT_EQ(chmod(roots.c_str(), 0600), 0);
            const int checked = open((sub + "/a.csv").c_str(), O_RDONLY);
            ASSERT_GT(checked, 2);
            std::string script;
            if (change == Change::FileReplaced) {
                ASSERT_EQ(rename(roots.c_str(), (sub + "/a.csv").c_str()), 0);
            } else if (change == Change::FolderSwapped) {
                ASSERT_EQ(rename(sub.c_str(), (w + "/old").c_str()), 0);
                ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
                ASSERT_EQ(rename(roots.c_str(), (sub + "/a.csv").c_str()), 0);
            } else if (change == Change::FolderMovedDuringTheRun) {
                write_file(dir / "swap.sh", "mv '" + sub + "' '" + w + "/old' && mkdir '" + sub + "' && cp -p '" +
                                                roots + "' '" + sub + "/a.csv' && mv '" + roots + "' '" + w +
                                                "/old/a.csv'\n");
                script = "ftprunprogram \"/bin/sh\", \"" + dir / "swap.sh" + "\", \"\", \"\", 60, 0;\n";
            }
            const std::string remote = "/" + std::to_string(++index);
            std::filesystem::create_directories(server->root() + remote);
            ASSERT_TRUE(peers::give_to_test_user(server->root() + remote));
            if (c.goes == "upload")
                script += "ftpconnect \"127.0.0.1\", " + std::to_string(server->port()) + ", \"" + server->user() +
                          "\", \"" + server->password() + "\";\nftpsetpath remote, \"" + remote + "\";\n";
            script += c.command;
            replace_all(script, "{w}", w);
            replace_all(script, "{link}", dir / "link");
            replace_all(script, "{out}", out);
            write_file(dir / "job.fscr", script);
            auto r = run_tarvoftp({"-script", dir / "job.fscr", "-nocolor", "-set", "FMEVENT_TYPE=add", "-set",
                                   "FMEVENT_FILE=sub/a.csv", "-set", "FMEVENT_ABSFILE=" + sub + "/a.csv"},
                                  sub, {"TARVO_DATA_DIR=" + dir / "data", "FMEVENT_FD=" + std::to_string(checked)});
            close(checked);
            const std::string uploaded = server->root() + remote + "/a.csv";
            const std::string got = c.goes == "print"  ? r.out
                                    : c.goes == "copy" ? (file_exists(out + "/a.csv") ? read_file(out + "/a.csv") : "")
                                    : c.goes == "zip"  ? zipped_text(w)
                                                       : (file_exists(uploaded) ? read_file(uploaded) : "");
            if (change == Change::None) {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_TRUE(contains(got, c.goes == "print" ? "[checked]" : CHECKED)) << r.out;
            } else {
                EXPECT_EQ(r.status, 1) << r.out;
                EXPECT_TRUE(contains(r.out, "it is not the file the scheduler service checked for the folder event"))
                    << r.out;
                EXPECT_FALSE(contains(got, "root's own line")) << r.out;
            }
        }
    }
}
