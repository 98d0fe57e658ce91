// Per-file transfer rules against real servers and a scripted one: every duplicate-file rule, hash checks,
// files above 4 GB, and downloads whose data connection is cut.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/net/async_socket.h"
#include "base/file_hash.h"
#include "engine/ftp/ftp_control.h"
#include "engine/ftp/ftp_state.h"
#include "engine/ftp/ftp_transfer.h"
#include "peers/ftp_servers.h"
#include "peers/scripted_server.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;

int connect_at(ClientFixture& f, const std::string& user, const std::string& password, int port) {
    return f.run([&] {
        return client_connect(
            f.client, {ClientFixture::on_complete, 1001, &f},
            {.host = "127.0.0.1", .port = port, .user = user, .password = password, .interaction = {}});
    });
}

// `verify`: 0, or the hash kind the file is checked by.
int transfer_file(ClientFixture& f, TransferDirection direction, const std::string& remote, const std::string& local,
                  const DupeRules& rules, int verify = 0) {
    TransferPairList pairs;
    TransferPair* p = list_append_pair(pairs);
    p->direction = direction;
    p->remote.full_path = remote;
    p->remote.name = remote.substr(remote.rfind('/') + 1);
    p->local.full_path = local;
    p->local.name = local.substr(local.rfind('/') + 1);
    return f.run([&] {
        return client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                     {.download = rules, .upload = rules, .verify = verify});
    });
}

void set_mtime(const std::string& path, time_t seconds) {
    timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

constexpr time_t OLD = 946684800;   // 2000-01-01
constexpr time_t NEW = 4102444800;  // 2100-01-01

struct RuleCase {
    const char* what;
    TransferDirection direction;
    DupeRules rules;
    const char* target;  // the existing target's content
    time_t target_time;  // its modification time (0: now)
    const char* result;  // the target's content afterwards
    const char* kept;    // content of target + ".fbak" afterwards, or null when there is none
    // A download's target that is a link (of ours, followed) to a file of the target's content: the rules decide on
    // that file, and the link is either kept or replaced by the file fetched; the file behind it never changes.
    enum class Link { None, Kept, Replaced } link = Link::None;
};

TEST(FtpFileRules, EveryDuplicateRuleAgainstProftpd) {
    peers::FtpOptions options;
    options.allow_store_restart = true;
    auto server = peers::start_proftpd(options);
    ASSERT_TRUE(server->ok()) << server->error();
    const std::string source = "hello world\n";
    const DupeRules size_resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_RENAME};
    const DupeRules size_overwrite{DUPE_COMPARE_SIZE, DUPE_OVERWRITE, DUPE_SKIP, DUPE_OVERWRITE};
    const DupeRules date_rules{DUPE_COMPARE_DATE, DUPE_OVERWRITE, DUPE_SKIP, DUPE_SKIP};
    const DupeRules date_rename{DUPE_COMPARE_DATE, DUPE_RENAME, DUPE_SKIP, DUPE_OVERWRITE};
    const RuleCase cases[] = {
        {"download, smaller, resume", TransferDirection::Download, size_resume, "hello", 0, "hello world\n", nullptr},
        {"download, same size, skip", TransferDirection::Download, size_resume, "HELLO WORLD\n", 0, "HELLO WORLD\n",
         nullptr},
        {"download, larger, rename", TransferDirection::Download, size_resume, "a longer old local file", 0,
         "hello world\n", "a longer old local file"},
        {"download, smaller, overwrite", TransferDirection::Download, size_overwrite, "xx", 0, "hello world\n",
         nullptr},
        {"download, older, overwrite", TransferDirection::Download, date_rules, "old", OLD, "hello world\n", nullptr},
        {"download, newer, skip", TransferDirection::Download, date_rules, "new", NEW, "new", nullptr},
        {"download, older, rename", TransferDirection::Download, date_rename, "old", OLD, "hello world\n", "old"},
        {"download, link to a smaller file, resume", TransferDirection::Download, size_resume, "hello", 0,
         "hello world\n", nullptr, RuleCase::Link::Replaced},
        {"download, link to a file of the same size, skip", TransferDirection::Download, size_resume, "HELLO WORLD\n",
         0, "HELLO WORLD\n", nullptr, RuleCase::Link::Kept},
        {"upload, smaller, resume", TransferDirection::Upload, size_resume, "hello", 0, "hello world\n", nullptr},
        {"upload, same size, skip", TransferDirection::Upload, size_resume, "HELLO WORLD\n", 0, "HELLO WORLD\n",
         nullptr},
        {"upload, larger, rename", TransferDirection::Upload, size_resume, "a longer old remote file", 0,
         "hello world\n", "a longer old remote file"},
        {"upload, larger, overwrite", TransferDirection::Upload, size_overwrite, "a longer old remote file", 0,
         "hello world\n", nullptr},
        {"upload, older, overwrite", TransferDirection::Upload, date_rules, "old", OLD, "hello world\n", nullptr},
        {"upload, newer, skip", TransferDirection::Upload, date_rules, "new", NEW, "new", nullptr},
        {"upload, newer, overwrite", TransferDirection::Upload, date_rename, "new", NEW, "hello world\n", nullptr},
    };
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(connect_at(f, server->user(), server->password(), server->port()), 0) << f.log.all();
    testsupport::TempDir local;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "case" + std::to_string(++n) + ".txt";
        std::string remote_file = server->root() + "/" + name;
        std::string local_file = local / name;
        bool download = c.direction == TransferDirection::Download;
        const std::string& source_path = download ? remote_file : local_file;
        const std::string& target_path = download ? local_file : remote_file;
        // Named by a link shorter than the source: a decision on the link's own size would resume at its length.
        const std::string link_text = "L" + std::to_string(n), linked = local / link_text;
        testsupport::write_file(source_path, source);
        testsupport::write_file(c.link == RuleCase::Link::None ? target_path : linked, c.target);
        if (c.link != RuleCase::Link::None) {
            ASSERT_EQ(symlink(link_text.c_str(), target_path.c_str()), 0);
        }
        set_mtime(source_path, 1700000000);
        if (c.target_time) set_mtime(target_path, c.target_time);
        ASSERT_TRUE(peers::give_to_test_user(remote_file));
        ASSERT_EQ(transfer_file(f, c.direction, "/" + name, local_file, c.rules), 0) << f.log.all() << server->logs();
        EXPECT_EQ(testsupport::read_file(target_path), c.result);
        if (c.link != RuleCase::Link::None) {
            struct stat st {};
            ASSERT_EQ(lstat(target_path.c_str(), &st), 0);
            EXPECT_EQ(S_ISLNK(st.st_mode), c.link == RuleCase::Link::Kept);
            EXPECT_EQ(testsupport::read_file(linked), c.target) << "the file behind the link changed";
        }
        EXPECT_EQ(testsupport::file_exists(target_path + ".fbak"), c.kept != nullptr);
        if (c.kept) {
            EXPECT_EQ(testsupport::read_file(target_path + ".fbak"), c.kept);
        }
    }
    for (const std::string& name : names_in(local.path()))
        EXPECT_EQ(name.find(".part"), std::string::npos) << "a partial file is left behind: " << name;
}

TEST(FtpFileRules, HashChecksWithProftpdAndWithoutHashCommands) {
    peers::FtpOptions options;
    options.hash_commands = true;
    auto server = peers::start_proftpd(options);
    ASSERT_TRUE(server->ok()) << server->error();
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(connect_at(f, server->user(), server->password(), server->port()), 0) << f.log.all();
    testsupport::TempDir local;
    // A text whose CRC-32 has a leading zero: the server pads it, the local text does not.
    std::string text;
    for (int i = 0;; ++i) {
        text = "crc " + std::to_string(i) + "\n";
        if (crc32_update(0, text.data(), text.size()) < 0x10000000u) break;
    }
    testsupport::write_file(local / "crc.txt", text);
    const DupeRules overwrite{};
    for (int kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        const char* name = kind == 1 ? "CRC32" : kind == 2 ? "MD5" : "SHA1";
        ASSERT_EQ(transfer_file(f, TransferDirection::Upload, "/crc.txt", local / "crc.txt", overwrite, kind), 0)
            << f.log.all();
        ASSERT_EQ(transfer_file(f, TransferDirection::Download, "/crc.txt", local / "back.txt", overwrite, kind), 0)
            << f.log.all();
        EXPECT_EQ(testsupport::read_file(local / "back.txt"), text);
        EXPECT_TRUE(f.log.has(LOG_INFO, std::string(name) + " hash matching was successful"));
    }

    auto plain = peers::start_vsftpd({});
    ASSERT_TRUE(plain->ok()) << plain->error();
    ClientFixture g(PROTO_FTP);
    ASSERT_EQ(connect_at(g, plain->user(), plain->password(), plain->port()), 0);
    EXPECT_NE(transfer_file(g, TransferDirection::Download, "/file.txt", local / "v.txt", overwrite, HASH_CRC32), 0);
    EXPECT_TRUE(g.log.has(LOG_ERROR, "Remote server does not support CRC32 hash verification"));
    EXPECT_FALSE(testsupport::file_exists(local / "v.txt")) << "an unverified download does not take the name";
}

TEST(FtpFileRules, FilesAbove4GBKeepTheirExactSize) {
    peers::FtpOptions options;
    options.big_sparse_file = true;
    auto server = peers::start_vsftpd(options);
    ASSERT_TRUE(server->ok()) << server->error();
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(connect_at(f, server->user(), server->password(), server->port()), 0) << f.log.all();
    testsupport::TempDir local;
    // A local copy that lacks the last 1000 bytes: resuming asks for them from an offset above 4 GB.
    const std::string path = local / "big.bin";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(peers::kBigFileSize - 1000)), 0);
    close(fd);
    const DupeRules resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};
    ASSERT_EQ(transfer_file(f, TransferDirection::Download, "/big.bin", path, resume), 0) << f.log.all();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), peers::kBigFileSize);
    EXPECT_TRUE(f.log.has(LOG_SENT, "REST " + std::to_string(peers::kBigFileSize - 1000)));
}

// The login and folder query every scripted session starts with.
peers::Script& greet_and_login(peers::Script& s) {
    return s.send("220 ready\r\n")
        .expect("USER bob")
        .send("331 pw\r\n")
        .expect_prefix("PASS ")
        .send("230 in\r\n")
        .expect("PWD")
        .send("257 \"/\"\r\n");
}

// A download of `name` up to the passive reply: its time, the transfer type (once per connection: a type the
// server accepted is not sent again), its size when a local file exists (the rules compare sizes) and the passive
// address.
peers::Script& download_until_pasv(peers::Script& s, const std::string& name, bool local_exists,
                                   const std::string& size = "20000", bool type_in_force = false) {
    s.expect("MDTM " + name).send("213 20200101000000\r\n");
    if (!type_in_force) s.expect("TYPE I").send("200 ok\r\n");
    if (local_exists) s.expect("SIZE " + name).send("213 " + size + "\r\n");
    return s.expect("PASV").data_listen().send("227 Entering Passive Mode ({pasv})\r\n");
}

TEST(FtpFileRules, CutDataConnectionsLoseNothingAndResume) {
    std::string payload;
    for (int i = 0; i < 20000; ++i) payload += static_cast<char>('a' + i % 26);
    testsupport::TempDir local;
    const std::string path = local / "f.bin";

    {
        SCOPED_TRACE("reset mid-file: the existing file stays as it was");
        testsupport::write_file(path, "old contents");
        peers::Script s;
        download_until_pasv(greet_and_login(s), "f.bin", true)
            .expect("RETR f.bin")
            .send("150 sending\r\n")
            .data_serve(payload, {false, 5000, true, true})
            .pause(std::chrono::milliseconds(1000))  // the server notices the cut after the client does
            .send("426 Connection closed; transfer aborted.\r\n")
            .stall();
        peers::ScriptedServer server(s);
        ClientFixture f(PROTO_FTP);
        ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
        EXPECT_EQ(transfer_file(f, TransferDirection::Download, "/f.bin", path, DupeRules{}), 1);
        EXPECT_EQ(server.error(), "");
        // On a loaded machine the reset can reach the client before it has seen its connect finish; the
        // connect then fails instead, which loses nothing either.
        EXPECT_TRUE(f.log.has(LOG_ERROR, "Network Error - Data connection to server was dropped") ||
                    f.log.all().find("103 Network Error - Cannot open the data connection to 127.0.0.1:") !=
                        std::string::npos)
            << f.log.all();
        EXPECT_EQ(testsupport::read_file(path), "old contents");
        for (const std::string& name : names_in(local.path()))
            EXPECT_TRUE(name == "f.bin" || name == ".f.bin.part") << name;
        unlink(path.c_str());
        unlink((local / ".f.bin.part").c_str());
    }
    {
        SCOPED_TRACE("cut after 5000 bytes, then resumed from the partial file: the file is whole");
        peers::Script s;
        download_until_pasv(greet_and_login(s), "f.bin", false)
            .expect("RETR f.bin")
            .send("150 sending\r\n")
            .data_serve(payload, {false, 5000, false, true})
            .send("426 Connection closed; transfer aborted.\r\n");
        // The second attempt resumes from what arrived.
        download_until_pasv(s, "f.bin", true, "20000", true)
            .expect("REST 5000")
            .send("350 ok\r\n")
            .expect("RETR f.bin")
            .send("150 sending\r\n")
            .data_serve(payload.substr(5000))
            .send("226 done\r\n")
            .stall();
        peers::ScriptedServer server(s);
        ClientFixture f(PROTO_FTP);
        ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
        EXPECT_EQ(transfer_file(f, TransferDirection::Download, "/f.bin", path, DupeRules{}), 1);
        // What arrived waits in the partial file, never under the file's own name (where it would pass for whole).
        EXPECT_FALSE(testsupport::file_exists(path));
        EXPECT_EQ(testsupport::read_file(local / ".f.bin.part"), payload.substr(0, 5000));
        const DupeRules resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};
        EXPECT_EQ(transfer_file(f, TransferDirection::Download, "/f.bin", path, resume), 0) << f.log.all();
        EXPECT_EQ(server.error(), "");
        EXPECT_EQ(testsupport::read_file(path), payload);
        EXPECT_EQ(names_in(local.path()), std::vector<std::string>{"f.bin"}) << "a partial file is left behind";
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1577836800);  // the server's time, set once the file is whole
    }
}

// A resume the server refuses ("REST" answered 502) falls back to the whole file over a data connection set up
// anew: a server may drop the one it offered once a command fails, and demand "PASV" again before "RETR".
TEST(FtpFileRules, RefusedRestDownloadsTheWholeFileOverANewDataConnection) {
    std::string payload;
    for (int i = 0; i < 20000; ++i) payload += static_cast<char>('a' + i % 26);
    testsupport::TempDir local;
    const std::string path = local / "f.bin";
    testsupport::write_file(path, payload.substr(0, 5000));
    peers::Script s;
    download_until_pasv(greet_and_login(s), "f.bin", true)
        .expect("REST 5000")
        .send("502 REST not implemented.\r\n")
        .expect("PASV")
        .data_listen()
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("RETR f.bin")
        .send("150 sending\r\n")
        .data_serve(payload)
        .send("226 done\r\n")
        .stall();
    peers::ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    const DupeRules resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};
    EXPECT_EQ(transfer_file(f, TransferDirection::Download, "/f.bin", path, resume), 0) << f.log.all();
    EXPECT_EQ(server.error(), "");
    EXPECT_TRUE(f.log.has(LOG_WARNING, "The remote host does not support file resuming. Overwriting file"));
    EXPECT_EQ(testsupport::read_file(path), payload);
    EXPECT_FALSE(ftp_state(f.client->session).rest_supported);
}

// A local file that cannot be opened once the data address is set up fails that file alone: no "RETR" goes, the
// passive address is let go, and the next file goes over the same connection.
TEST(FtpFileRules, ALocalFileThatCannotBeOpenedFailsBeforeTheDataCommand) {
    testsupport::TempDir local;
    const std::string blocked = local / "f.bin";
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);  // a folder where the file would go
    peers::Script s;
    download_until_pasv(greet_and_login(s), "f.bin", true);
    download_until_pasv(s, "g.bin", false, "", true)
        .expect("RETR g.bin")
        .send("150 sending\r\n")
        .data_serve("gg")
        .send("226 done\r\n")
        .stall();
    peers::ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    EXPECT_EQ(transfer_file(f, TransferDirection::Download, "/f.bin", blocked, DupeRules{}), 1);
    EXPECT_TRUE(f.log.has(LOG_ERROR, "ERROR: Cannot open " + blocked + ": Is a directory")) << f.log.all();
    EXPECT_TRUE(f.log.has(LOG_ERROR, "Could not open local file")) << f.log.all();
    EXPECT_EQ(transfer_file(f, TransferDirection::Download, "/g.bin", local / "g.bin", DupeRules{}), 0) << f.log.all();
    EXPECT_EQ(server.error(), "");
    EXPECT_EQ(testsupport::read_file(local / "g.bin"), "gg");
    EXPECT_EQ(names_in(local.path()).size(), 2u) << "a partial file is left behind";
}

// The same fallback against a real server that refuses "REST" (pyftpdlib answering 502), passive and active,
// downloads and uploads: the whole file goes over a data connection set up anew, and later resumes on the
// same client send no "REST".
TEST(FtpFileRules, RefusedRestAgainstPyftpdlibTransfersTheWholeFile) {
    peers::FtpOptions options;
    options.refuse_rest = true;
    options.demo_tree = false;
    auto server = peers::start_pyftpdlib(options);
    ASSERT_TRUE(server->ok()) << server->error();
    std::string payload;
    for (int i = 0; i < 100000; ++i) payload += static_cast<char>('A' + i % 23);
    const DupeRules resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};
    testsupport::TempDir local;
    for (int pasv = 0; pasv <= 1; ++pasv) {
        SCOPED_TRACE(pasv ? "passive" : "active");
        ClientFixture f(PROTO_FTP);
        f.client->session.passive = pasv == 1;
        ASSERT_EQ(connect_at(f, server->user(), server->password(), server->port()), 0) << f.log.all();
        const std::string down = "down" + std::to_string(pasv) + ".bin", up = "up" + std::to_string(pasv) + ".bin";
        testsupport::write_file(server->root() + "/" + down, payload);
        testsupport::write_file(local / down, payload.substr(0, 30000));
        testsupport::write_file(server->root() + "/" + up, payload.substr(0, 20000));
        testsupport::write_file(local / up, payload);
        ASSERT_TRUE(peers::give_to_test_user(server->root()));
        EXPECT_EQ(transfer_file(f, TransferDirection::Download, "/" + down, local / down, resume), 0)
            << f.log.all() << server->logs();
        EXPECT_EQ(testsupport::read_file(local / down), payload);
        EXPECT_TRUE(f.log.has(LOG_WARNING, "The remote host does not support file resuming. Overwriting file"));
        EXPECT_EQ(transfer_file(f, TransferDirection::Upload, "/" + up, local / up, resume), 0)
            << f.log.all() << server->logs();
        EXPECT_EQ(testsupport::read_file(server->root() + "/" + up), payload);
        int rests = 0;
        for (const std::string& line : f.log.sent()) rests += line.rfind("REST ", 0) == 0;
        EXPECT_EQ(rests, 1) << f.log.all();
    }
}

// The upload of a new file, up to the server's size of it afterwards ("SIZE name").
peers::Script& new_upload(peers::Script& s, const std::string& name) {
    return s.expect("TYPE I")
        .send("200 ok\r\n")
        .expect("SIZE " + name)
        .send("550 No such file\r\n")
        .expect("PASV")
        .data_listen()
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("STOR " + name)
        .send("150 Ok to send data.\r\n")
        .data_receive()
        .send("226 Transfer complete.\r\n")
        .expect("SIZE " + name);
}

// A server (or a connection on the way) that sends part of a file and then reports the transfer complete: the
// download fails when the length differs from what "SIZE" or the "150" reply announced, and the file that was
// there stays as it was; an upload fails when the server's size of the file differs from what was sent.
TEST(FtpFileRules, TransfersCutShortAndReportedCompleteFail) {
    std::string payload;
    for (int i = 0; i < 20000; ++i) payload += static_cast<char>('a' + i % 26);
    const std::string announce = "150 Opening BINARY mode data connection for f.bin (20000 bytes).\r\n";
    struct Case {
        const char* what;
        bool existing;          // a local f.bin is there before ("old contents")
        const char* announced;  // the 150 reply
        long long cut_after;    // bytes served before an orderly close, -1 all
        int result;
        const char* error;  // the error logged, or null
        const char* left;   // the local file afterwards: "old", "part", "whole"
    };
    const Case cases[] = {
        {"SIZE and 150 both said 20000", true, announce.c_str(), 10000, 1,
         "ERROR: Download of f.bin ended early: 10000 of 20000 bytes arrived", "old"},
        {"only the 150 said 20000", false, announce.c_str(), 10000, 1,
         "ERROR: Download of f.bin ended early: 10000 of 20000 bytes arrived", "part"},
        {"only SIZE said 20000", true, "150 sending\r\n", 10000, 1,
         "ERROR: Download of f.bin ended early: 10000 of 20000 bytes arrived", "old"},
        {"whole file", true, announce.c_str(), -1, 0, nullptr, "whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir local;
        const std::string path = local / "f.bin";
        if (c.existing) testsupport::write_file(path, "old contents");
        peers::Script s;
        download_until_pasv(greet_and_login(s), "f.bin", c.existing)
            .expect("RETR f.bin")
            .send(c.announced)
            .data_serve(payload, {false, c.cut_after, false, true})
            .send("226 Transfer complete\r\n")
            .stall();
        peers::ScriptedServer server(s);
        ClientFixture f(PROTO_FTP);
        ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
        EXPECT_EQ(transfer_file(f, TransferDirection::Download, "/f.bin", path, DupeRules{}), c.result) << f.log.all();
        EXPECT_EQ(server.error(), "");
        if (c.error) {
            EXPECT_TRUE(f.log.has(LOG_ERROR, c.error)) << f.log.all();
        }
        // What arrived of a file cut short waits in its partial file, never under the file's own name.
        const std::string left = c.left;
        if (left != "part") {
            EXPECT_EQ(testsupport::read_file(path), left == "old" ? std::string("old contents") : payload);
        }
        if (left != "whole") {
            EXPECT_EQ(testsupport::read_file(local / ".f.bin.part"), payload.substr(0, 10000));
        }
        using Names = std::vector<std::string>;
        const Names names = left == "whole" ? Names{"f.bin"} : left == "old" ? Names{".f.bin.part", "f.bin"}
                                                                              : Names{".f.bin.part"};
        EXPECT_EQ(names_in(local.path()), names);
    }

    SCOPED_TRACE("an upload the server holds only part of");
    testsupport::TempDir local;
    testsupport::write_file(local / "u.bin", payload);
    peers::Script s;
    new_upload(greet_and_login(s), "u.bin").send("213 5000\r\n").stall();
    peers::ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    EXPECT_EQ(transfer_file(f, TransferDirection::Upload, "/u.bin", local / "u.bin", DupeRules{}), 1) << f.log.all();
    EXPECT_EQ(server.error(), "");
    EXPECT_TRUE(f.log.has(LOG_ERROR, "ERROR: Upload of u.bin ended early: the server holds 5000 of 20000 bytes"))
        << f.log.all();
}

// A control connection that ends where the outcome of a transfer is still open fails the transfer: after an
// upload, before the server said how much it holds; at "REST", which is then not taken for a refusal (the
// client keeps resuming on its next connection).
TEST(FtpFileRules, ControlConnectionLostWhereTheOutcomeIsOpenFailsTheTransfer) {
    testsupport::TempDir local;
    testsupport::write_file(local / "u.bin", std::string(3000, 'u'));
    {
        SCOPED_TRACE("closed instead of the size after an upload");
        peers::Script s;
        new_upload(greet_and_login(s), "u.bin").close();
        peers::ScriptedServer server(s);
        ClientFixture f(PROTO_FTP);
        ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
        EXPECT_EQ(transfer_file(f, TransferDirection::Upload, "/u.bin", local / "u.bin", DupeRules{}), 1)
            << f.log.all();
        EXPECT_EQ(server.error(), "");
    }
    {
        SCOPED_TRACE("closed at REST");
        testsupport::write_file(local / "d.bin", "12345");
        peers::Script s;
        download_until_pasv(greet_and_login(s), "d.bin", true).expect("REST 5").close();
        peers::ScriptedServer server(s);
        ClientFixture f(PROTO_FTP);
        ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
        const DupeRules resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};
        EXPECT_EQ(transfer_file(f, TransferDirection::Download, "/d.bin", local / "d.bin", resume), 1) << f.log.all();
        EXPECT_TRUE(ftp_state(f.client->session).rest_supported);
        EXPECT_FALSE(f.log.has(LOG_WARNING, "The remote host does not support file resuming. Overwriting file"));
        EXPECT_EQ(testsupport::read_file(local / "d.bin"), "12345");
        EXPECT_EQ(server.error(), "");
    }
}

// A listing the server refuses while the passive connection is already made (the server never serves it) fails
// at once, closes that connection, and the control connection goes on with the next command.
TEST(FtpFileRules, RefusedListingWithPendingDataConnectionFailsAtOnce) {
    peers::Script s;
    greet_and_login(s)
        .expect("CWD /d")
        .send("250 ok\r\n")
        .expect("PWD")
        .send("257 \"/d\"\r\n")
        .expect("TYPE A")
        .send("200 ok\r\n")
        .expect("PASV")
        .data_listen()
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("LIST")
        .send("550 Cannot list: permission denied\r\n")
        .expect("PWD")
        .send("257 \"/d\"\r\n")
        .stall();
    peers::ScriptedServer server(s);
    ClientFixture f(PROTO_FTP, 0);  // the default wait limit: only the guard of wait() ends a hang
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    testsupport::TempDir local;
    TransferPairList pairs;
    TransferPair* p = list_append_pair(pairs);
    p->direction = TransferDirection::Download;
    p->remote.full_path = "/d";
    p->remote.name = "d";
    p->remote.type = ENTRY_FOLDER;
    p->local.full_path = local / "d";
    p->local.name = "d";
    p->local.type = ENTRY_FOLDER;
    const DupeRules rules{};
    EXPECT_EQ(f.run([&] {
        return client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                     {.download = rules, .upload = rules});
    }),
              1)
        << f.log.all();
    EXPECT_TRUE(f.log.has(LOG_RECEIVED, "550 Cannot list: permission denied")) << f.log.all();
    EXPECT_FALSE(sock_is_open(f.client->data));
    EXPECT_EQ(f.step(ftp_step_pwd), 0) << f.log.all();
    EXPECT_EQ(server.error(), "");
}

}  // namespace
