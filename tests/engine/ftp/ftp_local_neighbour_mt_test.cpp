// A second local user who can write the download folder tries to steer a download into a file of someone else's:
// by swapping the temporary file for a link while the data arrives, or by a link named like the target that the
// server's SIZE answer would make the client resume. Neither may write into the file behind the link, touch its time,
// or pass for success.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/ftp/ftp_transfer.h"
#include "peers/scripted_server.h"
#include "peers/test_user.h"
#include "support/local_neighbour.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using peers::Script;
using peers::ScriptedServer;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::as_other_user;
using testsupport::can_act_as_neighbour;
using testsupport::wait_child;
using testsupport::write_file;

// A download folder the other user may write, and beside it a file of ours the other user can neither read nor
// write, with a known content and time.
struct Folders {
    TempDir dir;
    std::string down = dir / "down";
    std::string victim = dir / "victim";
    Folders() {
        chmod(dir.path().c_str(), 0755);
        mkdir(down.c_str(), 0777);
        chmod(down.c_str(), 0777);
        write_file(victim, "precious");
        chmod(victim.c_str(), 0600);
        timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        utimensat(AT_FDCWD, victim.c_str(), times, 0);
    }
    time_t victim_mtime() const {
        struct stat st {};
        stat(victim.c_str(), &st);
        return st.st_mtime;
    }
};

bool is_link(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int download(ClientFixture& f, const std::string& local, const DupeRules& rules) {
    TransferPairList pairs;
    TransferPair* p = list_append_pair(pairs);
    p->direction = TransferDirection::Download;
    p->remote.full_path = "/f";
    p->remote.name = "f";
    p->local.full_path = local;
    p->local.name = "f";
    return f.run([&] {
        return client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                     {.download = rules, .upload = rules});
    });
}

// The rules that resume a smaller target.
const DupeRules RESUME{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};

// The login and the download of f up to the passive reply, with the size the server gives for f.
Script until_pasv(const std::string& size) {
    Script s = ftp_login_script("/");
    s.expect("MDTM f")
        .send("213 20200101000000\r\n")
        .expect("TYPE I")
        .send("200 ok\r\n")
        .expect("SIZE f")
        .send("213 " + size + "\r\n")
        .expect("PASV")
        .data_listen()
        .send("227 Entering Passive Mode ({pasv})\r\n");
    return s;
}

// The server's side of "RETR f", serving `data`.
Script& serve_retr(Script& s, const std::string& data) {
    return s.expect("RETR f").send("150 Here it comes\r\n").data_serve(data).send("226 Done\r\n").stall();
}

// The neighbour watches the folder and, as soon as the partial file appears, puts a link to the victim in its
// place. The data is written where it was created, or nowhere: never through the link.
TEST(FtpLocalNeighbour, SwappedTemporaryFileIsNeverWrittenThroughAndFailsTheDownload) {
    if (!can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    Folders folders;
    const std::string down = folders.down, victim = folders.victim;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t neighbour = testsupport::swap_for_link_when_seen(down, ".f.part", victim, ready[1]);
    ASSERT_GT(neighbour, 0);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);

    Script s = ftp_login_script("/");
    s.expect("MDTM f")
        .send("213 20200101000000\r\n")
        .expect("TYPE I")
        .send("200 ok\r\n")
        .expect("PASV")
        .data_listen()
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("RETR f")
        .send("150 Here it comes\r\n")
        .pause(std::chrono::milliseconds(300))  // the neighbour's moment
        .data_serve("server data\r\n")
        .send("226 Done\r\n")
        .stall();
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    EXPECT_EQ(download(f, down + "/f", DupeRules{}), 1) << f.log.all();
    EXPECT_EQ(wait_child(neighbour), 0) << "the neighbour never saw the temporary file";
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(folders.victim_mtime(), 1000000000);
    EXPECT_FALSE(is_link(down + "/f")) << "the neighbour's link took the target's place";
    EXPECT_TRUE(f.log.all().find("was replaced by another file") != std::string::npos) << f.log.all();
}

// A link named like the target, put there by the neighbour: the server's SIZE answer would ask for a resume, which
// would append to the victim and set its time. A link of another account is not followed, so the decision has no
// file to resume (nothing of the link's own status counts): no REST, and the whole file replaces the link.
TEST(FtpLocalNeighbour, ALinkAtTheTargetIsReplacedNotResumed) {
    if (!can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    Folders folders;
    const std::string target = folders.down + "/f", victim = folders.victim;
    ASSERT_EQ(wait_child(as_other_user([&] { return symlink(victim.c_str(), target.c_str()) == 0 ? 0 : 1; })), 0);

    const std::string data = "whole file from the server";
    Script s = until_pasv(std::to_string(data.size()));
    serve_retr(s, data);  // no REST
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    EXPECT_EQ(download(f, target, RESUME), 0) << f.log.all();
    EXPECT_EQ(server.error(), "");
    EXPECT_FALSE(is_link(target));
    EXPECT_EQ(read_file(target), data);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(folders.victim_mtime(), 1000000000);
}

// A link or a file of the neighbour's at the partial name, where a stopped download leaves what arrived: the
// resume rule never continues it (it would append server data to the victim, or hand the neighbour's bytes on as
// the file); the download starts afresh and replaces it.
TEST(FtpLocalNeighbour, APlantedPartialFileIsNeverResumed) {
    if (!can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    Folders folders;
    const std::string target = folders.down + "/f", partial = folders.down + "/.f.part", victim = folders.victim;
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a file of the neighbour's");
        ASSERT_EQ(wait_child(as_other_user([&] {
                      if (link) return symlink(victim.c_str(), partial.c_str()) == 0 ? 0 : 1;
                      const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                      return fd >= 0 && write(fd, "planted", 7) == 7 ? 0 : 1;
                  })),
                  0);
        Script s = until_pasv("13");
        serve_retr(s, "server data\r\n");  // no REST: nothing is resumed
        ScriptedServer server(s);
        ClientFixture f(PROTO_FTP);
        ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
        EXPECT_EQ(download(f, target, RESUME), 0) << f.log.all();
        EXPECT_EQ(server.error(), "");
        EXPECT_EQ(read_file(target), "server data\r\n");
        EXPECT_EQ(read_file(victim), "precious");
        EXPECT_EQ(folders.victim_mtime(), 1000000000);
        EXPECT_FALSE(testsupport::file_exists(partial) || is_link(partial));
        unlink(target.c_str());
    }
}

// A local link to a folder is not followed by a folder transfer, as a link on the server is not: an upload would
// send a tree from outside the one asked for, a download write into it.
TEST(FtpLocalNeighbour, FolderTransfersSkipLocalLinksToFolders) {
    TempDir dir;
    mkdir((dir / "outside").c_str(), 0755);
    write_file(dir / "outside/private.txt", "private");
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "linked").c_str()), 0);
    for (TransferDirection direction : {TransferDirection::Upload, TransferDirection::Download}) {
        Script s = ftp_login_script("/");
        s.stall();
        ScriptedServer server(s);
        ClientFixture f(PROTO_FTP);
        ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
        TransferPairList pairs;
        TransferPair* p = list_append_pair(pairs);
        p->direction = direction;
        p->local.full_path = dir / "linked";
        p->local.name = "linked";
        p->remote.full_path = "/linked";
        p->remote.name = "linked";
        p->local.type = p->remote.type = ENTRY_FOLDER;
        EXPECT_EQ(f.run([&] {
            return client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                         {.download = DupeRules{}, .upload = DupeRules{}});
        }),
                  0)
            << f.log.all();
        EXPECT_TRUE(f.log.has(LOG_WARNING, "WARNING: Skipping " + dir / "linked" +
                                               ": links to folders and special files are not followed"))
            << f.log.all();
        EXPECT_EQ(server.received().size(), 3u) << "commands past the login: " << server.received().back();
    }
    EXPECT_EQ(read_file(dir / "outside/private.txt"), "private");
}

}  // namespace
