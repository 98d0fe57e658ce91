// A second local user who can write the download folder tries to steer a download into a file of someone else's:
// by swapping the temporary file for a link while the data arrives, or by a link named like the target that the
// server's SIZE answer makes the client resume. Neither may write into the file behind the link, touch its time,
// or pass for success.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "engine/ftp/ftp_transfer.h"
#include "peers/scripted_server.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using peers::Script;
using peers::ScriptedServer;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Starts `work` in a child process running as the test account; the child ends with what `work` returns. Only
// system calls in `work`: the child is a copy of a process that may run threads.
pid_t as_other_user(const std::function<int()>& work) {
    const peers::TestUser& user = peers::test_user();
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(2);
        _exit(work());
    }
    return pid;
}

int wait_child(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    p->direction = 1;
    p->remote.full_path = "/f";
    p->remote.name = "f";
    p->local.full_path = local;
    p->local.name = "f";
    return f.run(
        [&] { return client_start_transfer(f.client, 1013, &f, ClientFixture::on_complete, pairs, rules, rules); });
}

bool running_as_root() { return geteuid() == 0 && peers::test_user().ok(); }

// The neighbour watches the folder and, as soon as the temporary file appears, puts a link to the victim in its
// place. The data is written where it was created, or nowhere: never through the link.
TEST(FtpLocalNeighbour, SwappedTemporaryFileIsNeverWrittenThroughAndFailsTheDownload) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to act as a second local user";
    Folders folders;
    const std::string down = folders.down, victim = folders.victim;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t neighbour = as_other_user([&] {
        int in = inotify_init1(IN_CLOEXEC);
        if (in < 0 || inotify_add_watch(in, down.c_str(), IN_CREATE) < 0) return 3;
        (void)!write(ready[1], "r", 1);
        alignas(inotify_event) char buf[4096];
        pollfd p{in, POLLIN, 0};
        while (poll(&p, 1, 20000) == 1) {
            ssize_t n = read(in, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->len == 0 || std::strncmp(e->name, ".f.part-", 8) != 0) continue;
                char path[4096];
                std::snprintf(path, sizeof path, "%s/%s", down.c_str(), e->name);
                if (unlink(path) != 0 || symlink(victim.c_str(), path) != 0) return 4;
                return 0;
            }
        }
        return 5;
    });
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

// A link named like the target, put there by the neighbour: the server's SIZE answer asks for a resume, which
// would append to the victim and set its time. A target that is a link is refused for resume.
TEST(FtpLocalNeighbour, ResumeRefusesATargetThatIsALink) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to act as a second local user";
    Folders folders;
    const std::string target = folders.down + "/f", victim = folders.victim;
    ASSERT_EQ(wait_child(as_other_user([&] { return symlink(victim.c_str(), target.c_str()) == 0 ? 0 : 1; })), 0);

    Script s = ftp_login_script("/");
    s.expect("MDTM f")
        .send("213 20200101000000\r\n")
        .expect("TYPE I")
        .send("200 ok\r\n")
        .expect("SIZE f")
        .send("213 100\r\n")
        .expect("PASV")
        .data_listen()
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("REST 8")
        .send("350 ok\r\n")
        .expect("RETR f")
        .send("150 Here it comes\r\n")
        .data_serve("appended by the server")
        .send("226 Done\r\n")
        .stall();
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    const DupeRules resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};
    EXPECT_EQ(download(f, target, resume), 1) << f.log.all();
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(folders.victim_mtime(), 1000000000);
    EXPECT_TRUE(
        f.log.has(LOG_ERROR, "ERROR: The local file " + target + " is a link or no regular file; it is not resumed"))
        << f.log.all();
}

// A local link to a folder is not followed by a folder transfer, as a link on the server is not: an upload would
// send a tree from outside the one asked for, a download write into it.
TEST(FtpLocalNeighbour, FolderTransfersSkipLocalLinksToFolders) {
    TempDir dir;
    mkdir((dir / "outside").c_str(), 0755);
    write_file(dir / "outside/private.txt", "private");
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "linked").c_str()), 0);
    for (int direction : {0, 1}) {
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
            return client_start_transfer(f.client, 1013, &f, ClientFixture::on_complete, pairs, DupeRules{},
                                         DupeRules{});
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
