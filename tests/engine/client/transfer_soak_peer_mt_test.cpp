// The soak: many transfers through the fault relay (peers/relay.h) between the client and real servers, mixed
// protocols, uploads and downloads, new and existing targets, with and without resume. After each transfer
// either the command succeeded and the file is byte-identical on both sides, or it failed with an error in the
// log and left nothing wrong behind (see Soak::transfer for what a failure may leave). No transfer may take
// longer than the wait limit allows, and open descriptors and heap must not grow over the run.
//
// The short form runs in every test run. The long one:
//   TARVO_SOAK_TRANSFERS=1000 TARVO_SOAK_SEED=7 build/asan/tests/engine/engine_client_transfer_soak_peer_mt
// (from the source folder, or with TARVO_SOURCE_DIR set: the README has the whole line)
// A run repeats with its seed (the choice of transfers and faults; timing still varies). TARVO_SOAK_FAULTS=0 runs the
// same transfers without faults.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "peers/ftp_servers.h"
#include "peers/relay.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "support/heap_in_use.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using Clock = std::chrono::steady_clock;

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// An error of the client's own, or the server's refusal as it arrived (a 4xx or 5xx reply).
bool logged_error(ClientFixture& f) {
    std::lock_guard<std::mutex> lock(f.log.mutex);
    for (const auto& [category, text] : f.log.lines)
        if (category == LOG_ERROR || (category == LOG_RECEIVED && !text.empty() && (text[0] == '4' || text[0] == '5')))
            return true;
    return false;
}

bool is_prefix(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

std::string read_or_none(const std::string& path, bool* exists) {
    *exists = testsupport::file_exists(path);
    return *exists ? testsupport::read_file(path) : std::string();
}

// Names in a folder that a download may have left behind besides its target.
std::vector<std::string> leftovers(const std::string& dir, const std::string& target_name) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.find(target_name) != std::string::npos && n != target_name) out.push_back(n);
        }
        closedir(d);
    }
    return out;
}

// One server the soak talks to, with its relay and its client. An SFTP row has no FTP server (start is null):
// an sshd whose files live in a folder of the test account.
struct Row {
    using StartFtp = std::unique_ptr<peers::FtpServer> (*)(const peers::FtpOptions&);
    Row(const char* label_, StartFtp start_, Protocol protocol_) : label(label_), start(start_), protocol(protocol_) {}

    const char* label;
    StartFtp start;
    Protocol protocol;
    std::unique_ptr<peers::FtpServer> server;
    std::unique_ptr<peers::Relay> relay;
    std::unique_ptr<ClientFixture> client;
    std::unique_ptr<peers::SshServer> sshd;
    std::unique_ptr<testsupport::TempDir> sftp_dir;
    std::string root, user, password;  // the remote folder on disk, and the login
    int port = 0;                      // where the client connects (the relay)

    // The remote path of a file of the root folder, as the client names it (FTP servers show their root as /).
    std::string remote_path(const std::string& name) const { return (sshd ? root : std::string()) + "/" + name; }
    std::string server_logs() const { return sshd ? sshd->log() : server->logs(); }
};

struct Counts {
    long transfers = 0, successes = 0, clean_failures = 0, corruptions = 0, hangs = 0, silent_failures = 0;
    long stale_sessions = 0;  // an SFTP client that called an ended session connected
};

class Soak {
public:
    Soak(std::uint64_t seed, int wait_ms, bool faults)
        : random_(seed), seed_(seed), wait_ms_(wait_ms), faults_(faults) {}

    bool start(Row& row) {
        peers::RelayOptions relay;
        relay.seed = seed_;
        relay.stall = std::chrono::milliseconds(wait_ms_ * 5 / 2);
        relay.trickle_bytes = 2048;
        relay.time_limit = std::chrono::seconds(4 * 3600);
        if (!row.start) return start_sftp(row, relay);
        peers::FtpOptions options;
        options.behind_relay = true;
        options.demo_tree = false;
        options.explicit_tls = row.protocol != PROTO_FTP;
        options.allow_store_restart = row.start == peers::start_proftpd;
        row.server = row.start(options);
        if (!row.server->ok()) {
            ADD_FAILURE() << row.label << ": " << row.server->error();
            return false;
        }
        row.relay = peers::start_ftp_relay(*row.server, relay);
        row.root = row.server->root();
        row.user = row.server->user();
        row.password = row.server->password();
        row.port = row.server->port();  // the server announces the relay's address
        return start_client(row);
    }

    // An sshd behind a route of its own: SFTP has one connection and needs no reply rewriting.
    bool start_sftp(Row& row, peers::RelayOptions relay) {
        row.sshd = peers::start_sshd();
        if (!row.sshd->ok()) {
            ADD_FAILURE() << row.label << ": " << row.sshd->error();
            return false;
        }
        relay.routes = {{0, "127.0.0.1", row.sshd->port()}};
        row.relay = std::make_unique<peers::Relay>(relay);
        row.sftp_dir = std::make_unique<testsupport::TempDir>();
        row.root = *row.sftp_dir / "remote";
        if (chmod(row.sftp_dir->path().c_str(), 0711) != 0 || mkdir(row.root.c_str(), 0755) != 0 ||
            !peers::give_to_test_user(row.root)) {
            ADD_FAILURE() << row.label << ": no folder for the test account";
            return false;
        }
        row.user = peers::test_user().name;
        row.password = peers::test_user().password;
        row.port = row.relay->port();
        return start_client(row);
    }

    bool start_client(Row& row) {
        if (!row.relay->ok()) {
            ADD_FAILURE() << row.label << ": " << row.relay->error();
            return false;
        }
        row.client = std::make_unique<ClientFixture>(row.protocol, static_cast<uint32_t>(wait_ms_));
        return connect(row);
    }

    // (Re)connects with no fault armed; several attempts, spaced out, since the servers may still be closing the
    // last session and a loaded machine may not finish a TLS handshake within the wait limit.
    bool connect(Row& row) {
        row.relay->disarm();
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
            ClientFixture& f = *row.client;
            if (f.run([&] {
                    return client_connect(f.client, {ClientFixture::on_complete, 1001, &f},
                                          {.host = "127.0.0.1",
                                           .port = row.port,
                                           .user = row.user,
                                           .password = row.password,
                                           .interaction = {}});
                }) == 0)
                return true;
        }
        ADD_FAILURE() << row.label << ": cannot connect\n" << row.client->log.all();
        return false;
    }

    // Connected and idle, so that the descriptors counted are the same at every count; and with a listing just
    // made, so that the data side holds the same state at every heap reading (an FTPS client keeps its last data
    // connection's TLS state, buffers of some 300 KB, until the next transfer replaces it).
    bool ensure_connected(Row& row) {
        ClientFixture& f = *row.client;
        if (f.run([&] { return client_pwd(f.client, {ClientFixture::on_complete, 1003, &f}); }) != 0 && !connect(row))
            return false;
        FileEntryList listing;
        return f.run([&] { return client_list_folder(f.client, {ClientFixture::on_complete, 1004, &f}, &listing); }) ==
               0;
    }

    void disconnect(Row& row) {
        ClientFixture& f = *row.client;
        f.run([&] { return client_disconnect(f.client, {ClientFixture::on_complete, 1002, &f}); });
    }

    // One transfer with its checks; false when the run cannot go on (a hang left the client busy).
    bool transfer(Row& row, long index, Counts& counts, const std::string& local_dir) {
        ClientFixture& f = *row.client;
        const bool download = random_() % 2 == 0;
        const std::size_t size = pick_size();
        const bool resume = random_() % 4 == 0;
        const bool existing = !resume && random_() % 2 == 0;
        const std::string name = "f" + std::to_string(index) + ".bin";
        const std::string remote_file = row.root + "/" + name;
        const std::string local_file = local_dir + "/" + name;
        const std::string source = content(size);
        const std::string& source_path = download ? remote_file : local_file;
        const std::string& target_path = download ? local_file : remote_file;
        testsupport::write_file(source_path, source);
        std::string before;
        if (resume) before = source.substr(0, random_() % (size + 1));
        if (existing) before = "previous contents of " + name;
        if (resume || existing) testsupport::write_file(target_path, before);
        if (!download || resume || existing) peers::give_to_test_user(remote_file);

        // The fault of this transfer.
        peers::RelayFault kind = peers::RelayFault::None;
        std::size_t group = peers::RELAY_FTP_CONTROL;
        std::uint64_t after = 0;
        if (random_() % 100 >= 30 && faults_) {
            kind = static_cast<peers::RelayFault>(1 + random_() % 4);
            group = random_() % 10 < 3 ? peers::RELAY_FTP_CONTROL : peers::RELAY_FTP_DATA;
            after = random_() % (group == peers::RELAY_FTP_CONTROL ? 300 : size + 1);
            if (row.sshd) group = 0;  // one connection carries requests and data
            row.relay->arm(group, kind, after);
        }
        const auto fired_before = row.relay->stats().faults();
        {
            // The fixture's own records of the last transfer go, with their room: they are in the heap readings.
            std::lock_guard<std::mutex> lock(f.log.mutex);
            f.log.lines = {};
        }
        f.completions = {};

        TransferPairList pairs;
        TransferPair* p = list_append_pair(pairs);
        p->direction = download ? TransferDirection::Download : TransferDirection::Upload;
        p->remote.full_path = row.remote_path(name);
        p->remote.name = name;
        p->local.full_path = local_file;
        p->local.name = name;
        DupeRules rules;  // by size, overwrite
        if (resume) rules.if_smaller = DUPE_RESUME;
        auto started = Clock::now();
        if (client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                  {.download = rules, .upload = rules}) != 0) {
            // The connection ended after the last transfer had completed (a fault that fired at its very end):
            // the client said so at once; connect again. The time the transfer may take starts after that.
            if (!f.log.has(LOG_ERROR, "ERROR: Not connected to a server")) {
                ADD_FAILURE() << "a transfer was refused without saying why: " << f.log.all();
                return false;
            }
            if (!connect(row)) return false;
            row.relay->arm(group, kind, after);
            started = Clock::now();
            if (client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                      {.download = rules, .upload = rules}) != 0) {
                ADD_FAILURE() << "the client refused a transfer: " << f.log.all();
                return false;
            }
        }
        const std::size_t before_count = f.completions.size();  // completions arrive only in f.wait()
        // A transfer may wait for the server at most the wait limit at a time; a stalled connection is given
        // up within two limits (the limit is checked at a one-second tick). The rest is room for a machine
        // loaded by other tests under the sanitizers, where a transfer without a fault has taken 6 s.
        const auto allowed = std::chrono::milliseconds(3 * wait_ms_ + 10000) +
                             std::chrono::milliseconds(static_cast<long>(size / 1000));  // 1 MB/s at the worst
        const bool completed = f.wait(before_count + 1, std::chrono::seconds(120));
        const auto took = Clock::now() - started;
        row.relay->disarm();
        counts.transfers++;
        const bool fired = row.relay->stats().faults() > fired_before;
        const std::string what = std::string(row.label) + " #" + std::to_string(index) + " seed " +
                                 std::to_string(seed_) + ": " + (download ? "download" : "upload") + " of " +
                                 std::to_string(size) + " bytes" + (resume ? ", resumed from " : "") +
                                 (resume ? std::to_string(before.size()) : "") + (existing ? ", replacing" : "") +
                                 ", fault " + peers::relay_fault_name(kind) +
                                 (row.sshd                            ? " (session"
                                  : group == peers::RELAY_FTP_CONTROL ? " (control"
                                                                      : " (data") +
                                 " at " + std::to_string(after) + (fired ? ", fired)" : ", not fired)");
        if (!completed || took > allowed) {
            counts.hangs++;
            ADD_FAILURE() << "hang: " << what << " took "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
                          << f.log.all();
            if (!completed) return false;
        }
        const int status = f.completions.back().second;

        bool target_exists = false;
        const std::string target = read_or_none(target_path, &target_exists);
        const std::string source_after = testsupport::read_file(source_path);
        bool sound;
        if (status == 0) {
            sound = target_exists && target == source && source_after == source;
            if (sound) counts.successes++;
        } else {
            if (!logged_error(f)) {
                counts.silent_failures++;
                ADD_FAILURE() << "failed without an error message: " << what << "\n" << f.log.all();
            }
            // What a failed transfer may leave. A download: the old file as it was; for a new file nothing, or
            // the part that arrived; a resumed file a longer part. An upload: the old remote file, or the part
            // of the new one that the server wrote (the server's file is replaced in place, and a later resume
            // continues it).
            const bool part = target_exists && is_prefix(target, source);
            bool left_well;
            if (download)
                left_well = existing ? target == before : resume ? part : !target_exists || part;
            else
                left_well = ((resume || existing) ? target == before : !target_exists) || part;
            sound = left_well && source_after == source;
            if (sound) counts.clean_failures++;
        }
        // A failed download keeps what arrived as .NAME.part, where the next run's resume finds it; nothing
        // else is left, and nothing at all after a download that succeeded.
        for (const std::string& left : download ? leftovers(local_dir, name) : std::vector<std::string>()) {
            const std::string left_path = local_dir + "/" + left;
            if (status != 0 && left == "." + name + ".part" && is_prefix(testsupport::read_file(left_path), source)) {
                unlink(left_path.c_str());
                continue;
            }
            sound = false;
            ADD_FAILURE() << "a temporary file was left: " << left << " after " << what;
        }
        if (!sound) {
            counts.corruptions++;
            ADD_FAILURE() << "silent corruption: " << what << ", status " << status << ", target "
                          << (target_exists ? std::to_string(target.size()) + " bytes" : std::string("missing")) << "\n"
                          << f.log.all() << row.server_logs();
        }
        unlink(local_file.c_str());
        unlink(remote_file.c_str());
        if (status != 0 && row.sshd && !session_state_true(row, counts, what)) return false;
        return true;  // a failure that ended the connection shows when the next transfer starts
    }

    // After a failed SFTP transfer the client knows whether its session lives: one it still calls connected
    // answers the next request, one that ended is connected again (as a user's script would).
    bool session_state_true(Row& row, Counts& counts, const std::string& what) {
        ClientFixture& f = *row.client;
        if (!client_connected(f.client)) return connect(row);
        if (f.run([&] { return client_pwd(f.client, {ClientFixture::on_complete, 1003, &f}); }) == 0) return true;
        counts.stale_sessions++;
        ADD_FAILURE() << "the client took an ended session for a live one after " << what << "\n" << f.log.all();
        return connect(row);
    }

private:
    std::size_t pick_size() {
        switch (random_() % 8) {
            case 0: return random_() % 2;                     // empty, or one byte
            case 1: return 1 + random_() % 2000;              // within one segment or two
            case 7: return 256 * 1024 + random_() % 1500000;  // more than the socket buffers
            default: return random_() % 200000;
        }
    }
    std::string content(std::size_t size) {
        std::string s(size, '\0');
        std::uint64_t x = random_();
        for (auto& ch : s) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            ch = static_cast<char>(x >> 56);
        }
        return s;
    }

    std::mt19937_64 random_;
    std::uint64_t seed_;
    int wait_ms_;
    bool faults_;
};

TEST(TransferSoak, NothingIsSilentlyLostThroughFaults) {
    const long transfers = env_number("TARVO_SOAK_TRANSFERS", 100);
    const auto seed = static_cast<std::uint64_t>(env_number("TARVO_SOAK_SEED", 1));
    const int wait_ms = static_cast<int>(env_number("TARVO_SOAK_WAIT_MS", 1000));
    const bool with_faults = env_number("TARVO_SOAK_FAULTS", 1) != 0;
    testsupport::rerun_without_thread_caches();
    Soak soak(seed, wait_ms, with_faults);
    Row rows[] = {
        {"vsftpd FTP", peers::start_vsftpd, PROTO_FTP},
        {"vsftpd FTPS", peers::start_vsftpd, PROTO_FTPS_EXPLICIT},
        {"proftpd FTP", peers::start_proftpd, PROTO_FTP},
        {"proftpd FTPS", peers::start_proftpd, PROTO_FTPS_EXPLICIT},
        {"sshd SFTP", nullptr, PROTO_SFTP},
    };
    for (Row& row : rows) ASSERT_TRUE(soak.start(row));

    testsupport::TempDir local;
    Counts counts;
    int fds_at_start = 0;
    std::size_t heap_at_start = 0;
    const long warm_up = std::min<long>(transfers / 10, 20);
    auto settle = [&] {
        for (Row& row : rows) ASSERT_TRUE(soak.ensure_connected(row));
        // Connections the relays still close count as descriptors of this process.
        for (int i = 0; i < 200; ++i) {
            std::size_t open = 0;
            for (Row& row : rows) open += row.relay->open_connections();
            if (open <= std::size(rows)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    for (long i = 0; i < transfers; ++i) {
        if (i == warm_up) {
            settle();
            fds_at_start = open_descriptors();
            heap_at_start = testsupport::settled_heap_in_use();
        }
        Row& row = rows[i % std::size(rows)];
        if (!soak.transfer(row, i, counts, local.path())) break;
    }
    settle();
    const int fds_at_end = open_descriptors();
    const std::size_t heap_at_end = testsupport::settled_heap_in_use();

    peers::RelayStats faults;
    for (Row& row : rows) {
        peers::RelayStats s = row.relay->stats();
        for (int k = 0; k < peers::RELAY_FAULT_KINDS; ++k) faults.fired[k] += s.fired[k];
    }
    std::printf(
        "soak (seed %llu): %ld transfers, %llu faults injected (cut %llu, reset %llu, stall %llu, trickle %llu), "
        "%ld successes, %ld clean failures, %ld silent corruptions, %ld failures without a message, %ld hangs, "
        "%ld ended sessions taken for live ones; descriptors %d -> %d, heap %zu -> %zu KB\n",
        static_cast<unsigned long long>(seed), counts.transfers, static_cast<unsigned long long>(faults.faults()),
        static_cast<unsigned long long>(faults.fired[1]), static_cast<unsigned long long>(faults.fired[2]),
        static_cast<unsigned long long>(faults.fired[3]), static_cast<unsigned long long>(faults.fired[4]),
        counts.successes, counts.clean_failures, counts.corruptions, counts.silent_failures, counts.hangs,
        counts.stale_sessions, fds_at_start, fds_at_end, heap_at_start / 1024, heap_at_end / 1024);
    EXPECT_EQ(counts.transfers, transfers);
    EXPECT_EQ(counts.corruptions, 0);
    EXPECT_EQ(counts.hangs, 0);
    EXPECT_EQ(counts.silent_failures, 0);
    EXPECT_EQ(counts.stale_sessions, 0);
    if (with_faults) {
        EXPECT_GT(faults.faults(), static_cast<std::uint64_t>(transfers / 4)) << "the relay injected too few faults";
    }
    EXPECT_GT(counts.successes, transfers / 4);
    EXPECT_LE(fds_at_end, fds_at_start) << "open descriptors grew";
    // After the warm-up the heap stays flat: what a transfer leaves behind would add up to megabytes over a
    // long run (every TLS session once stayed in the context's cache, some 1 KB each; SSH sessions kept their
    // buffers at the most any transfer had queued, 4 MB over a run without faults; a TLS connection's ciphertext
    // buffers kept the size of the largest burst, 288 KB each, which faults reached sooner). What remains is the
    // state of the connections open at each reading (a TLS connection's input buffer keeps the most ciphertext it
    // held at once), not growth: over 5,000 transfers with faults, readings every 250 transfers stay within 200 KB
    // but for one step of some 240 KB that one transfer's connection state adds and keeps (seed 11, near transfer
    // 4,100), and 5,000 without faults end below where they began. A transfer leaving 1 KB behind would show as 5 MB.
    EXPECT_LT(heap_at_end, heap_at_start + (384u << 10)) << "the heap grew";
    for (Row& row : rows) soak.disconnect(row);
}

}  // namespace
