// Uploads, downloads and deletes of files and folder trees against real FTP servers on loopback: vsftpd,
// proftpd, pure-ftpd and pyftpdlib, plain and with protected TLS data connections, passive and active.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/net/async_socket.h"
#include "base/file_hash.h"
#include "engine/ftp/ftp_data.h"
#include "engine/ftp/ftp_transfer.h"
#include "base/time_text.h"
#include "peers/ftp_servers.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using Starter = std::unique_ptr<peers::FtpServer> (*)(const peers::FtpOptions&);

int connect_to(ClientFixture& f, const peers::FtpServer& server) {
    return f.run([&] {
        return client_connect(f.client, {ClientFixture::on_complete, 1001, &f},
                              {.host = server.host(),
                               .port = server.port(),
                               .user = server.user(),
                               .password = server.password(),
                               .interaction = {}});
    });
}

// One pair of a transfer.
int transfer(ClientFixture& f, TransferDirection direction, const std::string& remote, const std::string& local,
             int type, const DupeRules& rules = DupeRules{}) {
    TransferPairList pairs;
    TransferPair* p = list_append_pair(pairs);
    p->direction = direction;
    p->remote.full_path = remote;
    p->remote.name = remote.substr(remote.rfind('/') + 1);
    p->remote.type = type;
    p->local.full_path = local;
    p->local.name = local.substr(local.rfind('/') + 1);
    p->local.type = type;
    return f.run([&] {
        return client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                     {.download = rules, .upload = rules});
    });
}

int remove_remote(ClientFixture& f, const std::string& path, int type) {
    FileEntryList entries;
    FileEntry* e = list_append_entry(entries);
    e->full_path = path;
    e->name = path.substr(path.rfind('/') + 1);
    e->type = type;
    return f.run([&] { return client_start_delete(f.client, {ClientFixture::on_complete, 1016, &f}, entries); });
}

std::string sha1_of(const std::string& path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    hash_fd(HASH_SHA1, fd, path, out);
    if (fd >= 0) close(fd);
    return out;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A local tree with nested and empty folders, a file of 300 KB, an empty file, a name with blanks, a link to a
// folder and a link to a file outside the tree (never sent: another local user could point it anywhere). (An empty
// upload over TLS must still finish its data connection's handshake before it closes it.)
void make_tree(const std::string& root) {
    mkdir(root.c_str(), 0755);
    mkdir((root + "/a").c_str(), 0755);
    mkdir((root + "/a/b").c_str(), 0755);
    mkdir((root + "/empty").c_str(), 0755);
    testsupport::write_file(root + "/top.txt", "top\n");
    testsupport::write_file(root + "/a/with blank.txt", "blank\n");
    testsupport::write_file(root + "/a/empty.bin", "");
    std::string big;
    for (int i = 0; i < 300 * 1024; ++i) big += static_cast<char>((i * 7 + i / 1000) & 0xFF);
    testsupport::write_file(root + "/a/b/big.bin", big);
    symlink("a", (root + "/link to a").c_str());
    testsupport::write_file(root + ".private", "private\n");
    symlink((root + ".private").c_str(), (root + "/a/link to private").c_str());
}

// The folder changes the client sent from log line `from` on that were needless: a "CWD" to the folder the
// connection was in for certain, as the server's last answer to "PWD" named it with only refused folder changes
// since. Each is listed with its log line.
std::string needless_folder_changes(ClientFixture& f, std::size_t from) {
    std::lock_guard<std::mutex> lock(f.log.mutex);
    std::string here, before_cwd, last_sent, needless;
    for (std::size_t i = from; i < f.log.lines.size(); ++i) {
        const auto& [category, text] = f.log.lines[i];
        if (category == LOG_SENT) {
            last_sent = text.substr(0, text.find(' '));
            if (last_sent == "CWD") {
                if (!here.empty() && text == "CWD " + here) needless += std::to_string(i) + ": " + text + "\n";
                before_cwd = here;
                here.clear();
            } else if (last_sent != "PWD" && last_sent != "MKD") {
                here.clear();  // the folder is not followed through other commands
            }
        } else if (category == LOG_RECEIVED && text.size() >= 3) {
            if (last_sent == "PWD" && text.compare(0, 4, "257 ") == 0) {
                const std::size_t open = text.find('"'), close = text.find('"', open + 1);
                if (open != std::string::npos && close != std::string::npos)
                    here = text.substr(open + 1, close - open - 1);
            } else if (last_sent == "CWD" && text[0] >= '4') {
                here = before_cwd;
            }
        }
    }
    return needless;
}

std::size_t log_size(ClientFixture& f) {
    std::lock_guard<std::mutex> lock(f.log.mutex);
    return f.log.lines.size();
}

struct TreeCase {
    const char* label;
    Starter start;
    Protocol protocol;
    bool passive;
};

TEST(FtpTransferPeers, FolderTreesUpDownAndDeleted) {
    const TreeCase cases[] = {
        {"vsftpd plain passive", peers::start_vsftpd, PROTO_FTP, true},
        {"vsftpd TLS active", peers::start_vsftpd, PROTO_FTPS_EXPLICIT, false},
        {"proftpd TLS passive", peers::start_proftpd, PROTO_FTPS_EXPLICIT, true},
        {"proftpd clear data active", peers::start_proftpd, PROTO_FTPS_EXPLICIT_CLEAR_DATA, false},
        {"pure-ftpd plain active", peers::start_pureftpd, PROTO_FTP, false},
        {"pure-ftpd TLS passive", peers::start_pureftpd, PROTO_FTPS_EXPLICIT, true},
        {"pyftpdlib plain active", peers::start_pyftpdlib, PROTO_FTP, false},
        {"pyftpdlib TLS passive", peers::start_pyftpdlib, PROTO_FTPS_EXPLICIT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        peers::FtpOptions options;
        options.explicit_tls = c.protocol != PROTO_FTP;
        auto server = c.start(options);
        ASSERT_TRUE(server->ok()) << server->error();
        ClientFixture f(c.protocol);
        f.client->session.passive = c.passive;
        ASSERT_EQ(connect_to(f, *server), 0) << f.log.all();
        testsupport::TempDir local;

        // Upload a tree into a folder that does not exist yet.
        make_tree(local / "tree");
        std::size_t upload_start = log_size(f);
        ASSERT_EQ(transfer(f, TransferDirection::Upload, "/up/tree", local / "tree", ENTRY_FOLDER), 0)
            << f.log.all() << server->logs();
        EXPECT_EQ(needless_folder_changes(f, upload_start), "") << f.log.all();
        const std::string up = server->root() + "/up/tree";
        EXPECT_EQ(testsupport::read_file(up + "/top.txt"), "top\n");
        EXPECT_EQ(testsupport::read_file(up + "/a/with blank.txt"), "blank\n");
        EXPECT_EQ(sha1_of(up + "/a/b/big.bin"), sha1_of(local / "tree/a/b/big.bin"));
        EXPECT_TRUE(testsupport::file_exists(up + "/a/empty.bin"));
        EXPECT_TRUE(is_dir(up + "/empty"));
        EXPECT_FALSE(testsupport::file_exists(up + "/link to a")) << "a link to a folder is never followed";
        EXPECT_FALSE(testsupport::file_exists(up + "/a/link to private")) << "a link to a file is never followed";
        EXPECT_TRUE(f.log.has(LOG_WARNING, "WARNING: Skipping link to private: links to folders and special files "
                                           "are not followed"))
            << f.log.all();

        // Download it again, and the served demo tree with its links.
        std::size_t download_start = log_size(f);
        ASSERT_EQ(transfer(f, TransferDirection::Download, "/up/tree", local / "back", ENTRY_FOLDER), 0) << f.log.all();
        EXPECT_EQ(needless_folder_changes(f, download_start), "") << f.log.all();
        EXPECT_EQ(sha1_of(local / "back/a/b/big.bin"), sha1_of(local / "tree/a/b/big.bin"));
        EXPECT_EQ(testsupport::read_file(local / "back/a/with blank.txt"), "blank\n");
        EXPECT_TRUE(testsupport::file_exists(local / "back/a/empty.bin"));
        EXPECT_EQ(testsupport::read_file(local / "back/a/empty.bin"), "");
        EXPECT_TRUE(is_dir(local / "back/empty"));
        ASSERT_EQ(transfer(f, TransferDirection::Download, "/", local / "demo", ENTRY_FOLDER), 0) << f.log.all();
        EXPECT_EQ(testsupport::read_file(local / "demo/sub/inner.txt"), "inner\n");
        EXPECT_EQ(testsupport::read_file(local / "demo/name with spaces.txt"), "spaces\n");
        EXPECT_EQ(testsupport::read_file(local / "demo/linkfile"), "hello world\n") << "a link to a file is a file";
        EXPECT_FALSE(testsupport::file_exists(local / "demo/linkdir"));
        EXPECT_FALSE(testsupport::file_exists(local / "demo/loop"));
        // The remote time travels with the file.
        struct stat st;
        ASSERT_EQ(stat((local / "demo/old.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1576231200);  // 2019-12-13 10:00:00 UTC

        // Delete the uploaded tree; the demo tree's links are deleted themselves, never entered.
        ASSERT_EQ(remove_remote(f, "/up", ENTRY_FOLDER), 0) << f.log.all();
        EXPECT_FALSE(testsupport::file_exists(server->root() + "/up"));
        ASSERT_EQ(remove_remote(f, "/linkdir", ENTRY_LINK), 0) << f.log.all();
        EXPECT_EQ(testsupport::read_file(server->root() + "/sub/inner.txt"), "inner\n");
        EXPECT_EQ(f.log.all().find(server->password()), std::string::npos);
    }
}

// Whether the client logged a received reply line whose code begins with `first_digit`.
bool received_reply(ClientFixture& f, char first_digit) {
    std::lock_guard<std::mutex> lock(f.log.mutex);
    for (const auto& [category, text] : f.log.lines)
        if (category == LOG_RECEIVED && !text.empty() && text[0] == first_digit) return true;
    return false;
}

// A data command the server refuses before any data connection opens fails at once with the server's reply in
// the log, leaves no data connection or listener behind, and the next transfer on the same control connection
// works. The client runs with the default wait limit of two minutes: a refusal that waited for the data
// connection would run into the guard of ClientFixture::wait instead.
TEST(FtpTransferPeers, RefusedDataCommandsFailAtOnce) {
    const TreeCase cases[] = {
        {"vsftpd plain passive", peers::start_vsftpd, PROTO_FTP, true},
        {"vsftpd TLS active", peers::start_vsftpd, PROTO_FTPS_EXPLICIT, false},
        {"vsftpd plain active", peers::start_vsftpd, PROTO_FTP, false},
        {"proftpd TLS passive", peers::start_proftpd, PROTO_FTPS_EXPLICIT, true},
        {"proftpd plain active", peers::start_proftpd, PROTO_FTP, false},
        {"proftpd TLS active", peers::start_proftpd, PROTO_FTPS_EXPLICIT, false},
        {"pure-ftpd plain passive", peers::start_pureftpd, PROTO_FTP, true},
        {"pure-ftpd TLS active", peers::start_pureftpd, PROTO_FTPS_EXPLICIT, false},
        {"pyftpdlib plain passive", peers::start_pyftpdlib, PROTO_FTP, true},
        {"pyftpdlib TLS active", peers::start_pyftpdlib, PROTO_FTPS_EXPLICIT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        peers::FtpOptions options;
        options.explicit_tls = c.protocol != PROTO_FTP;
        auto server = c.start(options);
        ASSERT_TRUE(server->ok()) << server->error();
        const std::string root = server->root();
        testsupport::write_file(root + "/secret.txt", "secret\n");
        mkdir((root + "/readonly").c_str(), 0755);
        ASSERT_TRUE(peers::give_to_test_user(root + "/secret.txt"));
        ASSERT_TRUE(peers::give_to_test_user(root + "/readonly"));
        chmod((root + "/secret.txt").c_str(), 0);
        chmod((root + "/readonly").c_str(), 0555);

        ClientFixture f(c.protocol, 0);
        f.client->session.passive = c.passive;
        ASSERT_EQ(connect_to(f, *server), 0) << f.log.all();
        testsupport::TempDir local;
        testsupport::write_file(local / "up.txt", "up\n");
        struct Refused {
            const char* what;
            TransferDirection direction;
            const char* remote;
            const char* local;
        };
        const Refused refused[] = {
            {"missing file", TransferDirection::Download, "/missing.txt", "missing.txt"},
            {"unreadable file", TransferDirection::Download, "/secret.txt", "secret.txt"},
            {"folder without write access", TransferDirection::Upload, "/readonly/up.txt", "up.txt"},
        };
        for (const auto& r : refused) {
            SCOPED_TRACE(r.what);
            {
                std::lock_guard<std::mutex> lock(f.log.mutex);
                f.log.lines.clear();
            }
            EXPECT_EQ(transfer(f, r.direction, r.remote, local / r.local, ENTRY_FILE), 1) << f.log.all();
            EXPECT_TRUE(received_reply(f, '5') || received_reply(f, '4')) << f.log.all();
            EXPECT_FALSE(sock_is_open(f.client->data)) << "no data connection or listener is left behind";
            if (r.direction == TransferDirection::Download) {
                EXPECT_FALSE(testsupport::file_exists(local / r.local)) << "nothing arrived: no file is left";
            }
        }
        EXPECT_FALSE(testsupport::file_exists(root + "/readonly/up.txt"));
        ASSERT_EQ(transfer(f, TransferDirection::Download, "/file.txt", local / "file.txt", ENTRY_FILE), 0)
            << f.log.all();
        EXPECT_EQ(testsupport::read_file(local / "file.txt"), "hello world\n");
    }
}

// Many small files up and down in one job, against a server that drops a data connection which carries bytes
// (data, or a TLS handshake) before the server accepted the data command: every file must wait for the
// server's go-ahead. The client runs with the default wait limit of two minutes, so a file that stalled would
// run into the guard of ClientFixture::wait.
TEST(FtpTransferPeers, TwoHundredFilesUpAndDownWaitForTheGoAhead) {
    const TreeCase cases[] = {
        {"pyftpdlib plain passive", peers::start_pyftpdlib, PROTO_FTP, true},
        {"pyftpdlib plain active", peers::start_pyftpdlib, PROTO_FTP, false},
        {"pyftpdlib TLS passive", peers::start_pyftpdlib, PROTO_FTPS_EXPLICIT, true},
        {"pyftpdlib TLS active", peers::start_pyftpdlib, PROTO_FTPS_EXPLICIT, false},
    };
    testsupport::TempDir local;
    const std::string tree = local / "tree";
    mkdir(tree.c_str(), 0755);
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/file_%03d.csv", i);
        std::string text;
        for (int line = 0; line <= i % 7; ++line) text += std::to_string(i) + ";" + std::to_string(line) + ";x\n";
        testsupport::write_file(tree + name, text);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        peers::FtpOptions options;
        options.explicit_tls = c.protocol != PROTO_FTP;
        options.demo_tree = false;
        auto server = c.start(options);
        ASSERT_TRUE(server->ok()) << server->error();
        ClientFixture f(c.protocol, 0);
        f.client->session.passive = c.passive;
        ASSERT_EQ(connect_to(f, *server), 0) << f.log.all();
        ASSERT_EQ(transfer(f, TransferDirection::Upload, "/tree", tree, ENTRY_FOLDER), 0)
            << f.log.all() << server->logs();
        const std::string back = local / ("back " + std::to_string(&c - cases));
        ASSERT_EQ(transfer(f, TransferDirection::Download, "/tree", back, ENTRY_FOLDER), 0)
            << f.log.all() << server->logs();
        for (int i = 0; i < 200; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/file_%03d.csv", i);
            const std::string want = testsupport::read_file(tree + name);
            ASSERT_EQ(testsupport::read_file(server->root() + "/tree" + name), want) << name;
            ASSERT_EQ(testsupport::read_file(back + name), want) << name;
        }
    }
}

}  // namespace
