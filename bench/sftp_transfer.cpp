// SFTP over loopback against sshd (aes128-ctr + hmac-sha2-256): a large file down and up, then the same
// through a relay that delays each direction by 25 ms (50 ms round trip), and a tree of small files both
// ways; each side by side with OpenSSH's sftp (and curl's sftp:// where curl has it), all as whole runs of
// the programs as a user starts them (ours: tarvoftp with a script). Prints wall seconds, MB/s, the ratio
// to sftp (above 1: faster than sftp), the client's CPU seconds (user + system) and its peak memory.
// The large file goes down and up `runs` times, sftp and ours taking turns, and each row shows the run
// with the median wall time (curl runs once).
//   bench_sftp_transfer [size in MB, default 1024] [tree files, default 2000] [runs, default 3]
//                       [relay rows: 1 (default) or 0]
// OPENSSL_ia32cap in the environment reaches every program (sshd too): ":~0x20000000" measures all of
// them as on a processor without the SHA extensions.
// Needs root (sshd, the key account) and the peers of scripts/install-deps.sh.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "delay_relay.h"
#include "peers/ssh_servers.h"
#include "support/temp_dir.h"

namespace {

struct Run {
    double secs = -1;  // < 0: failed
    double cpu = 0;
    long kb = 0;
};

// Runs a program under /usr/bin/time.
Run timed(const std::vector<std::string>& argv, const std::string& scratch) {
    std::vector<std::string> full{"/usr/bin/time", "-o", scratch, "-f", "%e %U %S %M"};
    full.insert(full.end(), argv.begin(), argv.end());
    int status = -1;
    std::string out = testsupport::run_output(full, &status);
    Run r;
    std::ifstream in(scratch);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    double user = 0, sys = 0;
    if (status != 0 || std::sscanf(last.c_str(), "%lf %lf %lf %ld", &r.secs, &user, &sys, &r.kb) != 4) {
        std::fprintf(stderr, "  %s failed: %s\n", argv[0].c_str(), out.substr(0, 400).c_str());
        r.secs = -1;
    }
    r.cpu = user + sys;
    return r;
}

void row(const char* who, const char* what, const Run& r, double mb, const Run& sftp) {
    if (r.secs < 0) {
        std::printf("  %-6s %-14s failed\n", who, what);
        return;
    }
    std::printf("  %-6s %-14s %8.2f s %8.1f MB/s  x%.2f of sftp  cpu %6.2f s  peak %7ld KB\n", who, what, r.secs,
                mb / r.secs, sftp.secs > 0 ? sftp.secs / r.secs : 0.0, r.cpu, r.kb);
    std::fflush(stdout);  // each row as soon as it is known: a long run may be stopped part way
}

// The run with the median wall time; a failed run fails the row.
Run median(std::vector<Run> runs) {
    for (const Run& r : runs)
        if (r.secs < 0) return r;
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.secs < b.secs; });
    return runs[runs.size() / 2];
}

bool curl_has_sftp() {
    int status = -1;
    std::string v = testsupport::run_output({"curl", "-V"}, &status);
    return status == 0 && v.find(" sftp") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 1024;
    const int tree_files = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int runs = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    const bool relay_rows = argc > 4 ? std::atoi(argv[4]) != 0 : true;
    const peers::TestUser& user = peers::ssh_key_user();
    if (!user.ok()) {
        std::fprintf(stderr, "%s\n", user.error.c_str());
        return 1;
    }
    testsupport::TempDir work;
    chmod(work.path().c_str(), 0711);
    const std::string data = work / "data";
    std::filesystem::create_directories(data);
    setenv("TARVO_DATA_DIR", data.c_str(), 1);
    peers::SshKeyFiles key = peers::make_ssh_key(work.path(), "id", "ecdsa", true);
    if (!key.ok()) {
        std::fprintf(stderr, "%s\n", key.error.c_str());
        return 1;
    }
    peers::SshdOptions options;
    options.authorized_keys = {key.public_line};
    options.settings = {"Ciphers=aes128-ctr", "MACs=hmac-sha2-256"};
    auto sshd = peers::start_sshd(options);
    if (!sshd->ok()) {
        std::fprintf(stderr, "sshd did not start: %s\n", sshd->error().c_str());
        return 1;
    }
    const std::string remote = work / "remote", local = work / "local";
    std::filesystem::create_directories(remote);
    std::filesystem::create_directories(local + "/tree");
    if (chown(remote.c_str(), user.uid, user.gid) != 0) return 1;
    const std::string served = remote + "/big.bin";
    {
        std::ofstream out(served, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (long i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // The tree: files of 4 KiB, 100 to a folder.
    for (int i = 0; i < tree_files; ++i) {
        std::string folder = local + "/tree/d" + std::to_string(i / 100);
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/f" + std::to_string(i) + ".bin", std::ios::binary)
            << std::string(4096, char('a' + i % 26));
    }
    const double mb = static_cast<double>(megabytes);
    const bool curl = curl_has_sftp();
    const char* caps = std::getenv("OPENSSL_ia32cap");
    std::printf(
        "SFTP, %ld MB file (median of %d runs) and a tree of %d files of 4 KiB, sshd with aes128-ctr + "
        "hmac-sha2-256%s%s\n",
        megabytes, runs, tree_files, caps != nullptr ? ", OPENSSL_ia32cap=" : "", caps != nullptr ? caps : "");

    auto sftp = [&](int port, const std::string& commands) {
        std::ofstream(work / "batch") << commands;
        return timed({"sftp", "-q", "-b", work / "batch", "-i", key.private_file, "-P", std::to_string(port), "-o",
                      "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "Ciphers=aes128-ctr",
                      "-o", "MACs=hmac-sha2-256", user.name + "@127.0.0.1"},
                     work / "t");
    };
    auto ours = [&](int port, const std::string& commands) {
        std::ofstream(work / "job.fscr") << "pkeyload \"" + key.private_file + "\";\nftpconnectssh \"127.0.0.1\", " +
                                                std::to_string(port) + ", \"" + user.name + "\", \"\";\n" + commands +
                                                "ftpdisconnect;\n";
        return timed({TARVOFTP_PROGRAM, "-script", work / "job.fscr"}, work / "t");
    };
    // curl is stopped after five times sftp's time (its uploads can be very slow) and then shows as failed.
    auto curl_run = [&](int port, bool upload, const std::string& file, const Run& sftp_run) {
        const int cap = static_cast<int>(std::max(60.0, 5 * sftp_run.secs));
        std::vector<std::string> command{
            "curl",     "-sS",           "-k", "-m",           std::to_string(cap), "--key", key.private_file,
            "--pubkey", key.public_file, "-u", user.name + ":"};
        const std::string url = "sftp://127.0.0.1:" + std::to_string(port) + remote;
        if (upload)
            command.insert(command.end(), {"-T", served, url + "/curl_up.bin"});
        else
            command.insert(command.end(), {"-o", file, url + "/big.bin"});
        return timed(command, work / "t");
    };

    for (int delayed = 0; delayed < (relay_rows ? 2 : 1); ++delayed) {
        std::unique_ptr<bench::DelayRelay> relay;
        if (delayed) relay = std::make_unique<bench::DelayRelay>(sshd->port(), std::chrono::milliseconds(25));
        const int port = delayed ? relay->port() : sshd->port();
        std::printf("%s\n", delayed ? "through a relay with 25 ms each way (50 ms round trip)" : "loopback");
        const std::string down = local + "/down.bin";
        std::vector<Run> s_downs, o_downs;
        for (int r = 0; r < runs; ++r) {
            s_downs.push_back(sftp(port, "get " + served + " " + down + "\n"));
            std::filesystem::remove(down);
            o_downs.push_back(ours(port, "ftpdownload file, \"" + served + "\", \"" + down + "\";\n"));
            if (o_downs.back().secs >= 0 && std::filesystem::file_size(down) != static_cast<uintmax_t>(megabytes) << 20)
                o_downs.back().secs = -1;
        }
        const Run s_down = median(s_downs);
        row("sftp", "download", s_down, mb, s_down);
        if (curl) {
            const std::string curl_down = local + "/curl_down.bin";
            row("curl", "download", curl_run(port, false, curl_down, s_down), mb, s_down);
            std::filesystem::remove(curl_down);
        }
        row("tarvo", "download", median(o_downs), mb, s_down);
        std::vector<Run> s_ups, o_ups;
        for (int r = 0; r < runs; ++r) {
            s_ups.push_back(sftp(port, "put " + down + " " + remote + "/sftp_up.bin\n"));
            o_ups.push_back(ours(port, "ftpupload file, \"" + down + "\", \"" + remote + "/ours_up.bin\";\n"));
        }
        const Run s_up = median(s_ups);
        row("sftp", "upload", s_up, mb, s_up);
        if (curl) row("curl", "upload", curl_run(port, true, "", s_up), mb, s_up);
        row("tarvo", "upload", median(o_ups), mb, s_up);
        std::filesystem::remove(down);
        for (const char* f : {"/sftp_up.bin", "/curl_up.bin", "/ours_up.bin"}) std::filesystem::remove(remote + f);
    }

    std::printf("tree of %d files on loopback\n", tree_files);
    const double tree_mb = tree_files * 4096.0 / (1 << 20);
    Run s_tree_up = sftp(sshd->port(), "put -r " + local + "/tree " + remote + "/sftp_tree\n");
    Run o_tree_up = ours(sshd->port(), "ftpupload folder, \"" + local + "/tree\", \"" + remote + "/ours_tree\";\n");
    Run s_tree_down = sftp(sshd->port(), "get -r " + remote + "/sftp_tree " + local + "/sftp_back\n");
    Run o_tree_down =
        ours(sshd->port(), "ftpdownload folder, \"" + remote + "/ours_tree\", \"" + local + "/ours_back\";\n");
    row("sftp", "tree upload", s_tree_up, tree_mb, s_tree_up);
    row("tarvo", "tree upload", o_tree_up, tree_mb, s_tree_up);
    row("sftp", "tree download", s_tree_down, tree_mb, s_tree_down);
    row("tarvo", "tree download", o_tree_down, tree_mb, s_tree_down);
    return 0;
}
