// An SFTP transfer client against a real server: one sshd (internal-sftp) per test program, a remote
// folder of the test account and a local folder per test, and the client's operations as calls that
// return their status.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "engine/sftp/sftp_state.h"
#include "peers/ssh_servers.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"
#include "tests/ssh/session/session_driver.h"

namespace sftptest {

using namespace engine;
using clienttest::ClientFixture;

// Bytes that differ from file to file and position to position.
inline std::string pattern_bytes(std::size_t n, uint32_t seed) {
    // The same n and seed give the same bytes on each run, since the standard fixes the mt19937
    // sequence. A test can therefore build its expected data again instead of keeping it. The cast
    // keeps the low 8 bits of each 32-bit draw, so zero bytes and line ends occur too.
    std::string out(n, '\0');
    std::mt19937 random(seed);
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

inline void write_file(const std::string& path, const std::string& data) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller goes on. An existing file is truncated first.
    std::ofstream(path, std::ios::binary) << data;
}
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened reads as an empty string, so a comparison with non-empty data
    // also fails when the file is missing.
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline bool exists(const std::string& path) {
    struct stat st;
    // lstat doesn't follow links, so a dangling symlink counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

class SftpClient : public ClientFixture {
public:
    explicit SftpClient(uint32_t limit_ms = 20000) : ClientFixture(PROTO_SFTP, limit_ms) {}

    // Read when transfer() starts, so set it before the upload or download it is meant for; it
    // stays set for later ones.
    int verify = 0;  // the hash kind the transfers check their files by, 0 none

    // For a login by key, set client->session.ssh_key_file first and pass an empty password, as
    // SftpFake::start does.
    int login(int port, const std::string& user, const std::string& password) { return connect(port, user, password); }
    int cd(const std::string& path) {
        return run([&] { return client_cd(client, {on_complete, 1, this}, path); });
    }
    int mkdir(const std::string& path) {
        return run([&] { return client_mkdir(client, {on_complete, 1, this}, path); });
    }
    int rename(const std::string& from, const std::string& to) {
        return run([&] { return client_rename(client, {on_complete, 1, this}, {.from = from, .to = to}); });
    }
    int size(const std::string& path, std::string* out) {
        return run([&] { return client_get_size(client, {on_complete, 1, this}, path, out); });
    }
    int mtime(const std::string& path, std::string* out) {
        return run([&] { return client_get_mtime(client, {on_complete, 1, this}, path, out); });
    }
    int list(FileEntryList& out) {
        return run([&] { return client_list_folder(client, {on_complete, 1, this}, &out); });
    }
    // One pair; folder or file.
    int transfer(TransferDirection direction, const std::string& local, const std::string& remote, bool folder = false,
                 DupeRules rules = DupeRules()) {
        TransferPairList pairs;
        TransferPair* p = list_append_pair(pairs);
        p->direction = direction;
        p->local.full_path = local;
        // "/tmp/local/up" gives "up". Without a slash, rfind returns npos, and npos + 1 wraps to
        // 0, so the whole path becomes the name.
        p->local.name = local.substr(local.rfind('/') + 1);
        p->remote.full_path = remote;
        p->remote.name = remote.substr(remote.rfind('/') + 1);
        p->local.type = p->remote.type = folder ? ENTRY_FOLDER : ENTRY_FILE;
        return run([&] {
            return client_start_transfer(client, {on_complete, 1, this}, pairs,
                                         {.download = rules, .upload = rules, .verify = verify});
        });
    }
    int download(const std::string& remote, const std::string& local, DupeRules rules = DupeRules()) {
        // transfer() takes the local path first whichever way the data goes, so the two paths
        // change places here.
        return transfer(TransferDirection::Download, local, remote, false, rules);
    }
    int upload(const std::string& local, const std::string& remote, DupeRules rules = DupeRules()) {
        return transfer(TransferDirection::Upload, local, remote, false, rules);
    }
    int remove(const std::string& path, bool folder) {
        FileEntryList entries;
        FileEntry* e = list_append_entry(entries);
        e->full_path = path;
        e->name = path.substr(path.rfind('/') + 1);
        e->type = folder ? ENTRY_FOLDER : ENTRY_FILE;
        return run([&] { return client_start_delete(client, {on_complete, 1, this}, entries); });
    }
    // The cast is unchecked: protocol_state must already be set and hold an SftpState, so call
    // this after a login.
    SftpState& state() { return static_cast<SftpState&>(*client->session.protocol_state); }
    // Lines of the log that contain `text`.
    int count(const std::string& text) {
        // Held for the whole walk, so that no holder of this mutex changes the lines meanwhile. A
        // line containing the text twice still counts once.
        std::lock_guard<std::mutex> lock(log.mutex);
        int n = 0;
        for (const auto& line : log.lines) n += line.second.find(text) != std::string::npos;
        return n;
    }
};

// Rules that always take one action.
inline DupeRules rules_all(int action) {
    DupeRules r;
    r.method = DUPE_COMPARE_SIZE;
    // With one action for all three outcomes, the result of the size comparison doesn't matter: 9
    // bytes against 12 or against 9 ends the same way.
    r.if_smaller = r.if_same = r.if_larger = action;
    return r;
}

}  // namespace sftptest
