// SFTP over loopback (aes128-ctr + hmac-sha2-256): a large file down and up against sshd, then the same through a
// relay that delays each direction by 25 ms (50 ms round trip), then against dropbear (its own small receive window,
// OpenSSH's sftp-server behind it), and a tree of small files both ways against sshd; each side by side with
// OpenSSH's sftp (and curl's sftp:// where curl has it, against sshd), all as whole runs of the programs as a user
// starts them (ours: tarvoftp with a script). Prints wall seconds, MB/s, the ratio to sftp (above 1: faster than
// sftp), the client's CPU seconds (user + system) and its peak memory.
// The large file goes down and up `runs` times, sftp and ours taking turns, and each row shows the run
// with the median wall time (curl runs once).
//   bench_sftp_transfer [size in MB, default 1024] [tree files, default 2000] [runs, default 3]
//                       [relay rows: 1 (default) or 0] [dropbear rows: 1 (default) or 0]
// TARVOFTP_BASELINE in the environment names another build of tarvoftp whose runs take turns with ours and show
// as rows of their own ("base"), so that a change is measured against the code before it in one run.
// OPENSSL_ia32cap in the environment reaches every program (the servers too): ":~0x20000000" measures all of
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
#include "sftp_runs.h"

namespace {

using bench::SftpRun;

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
    const bool dropbear_rows = argc > 5 ? std::atoi(argv[5]) != 0 : true;
    testsupport::TempDir work;
    const auto found = bench::sftp_clients(work);
    if (!found) return 1;
    const bench::SftpClients& clients = *found;
    const peers::TestUser& user = peers::ssh_key_user();
    const auto sshd = clients.start_server("sshd");
    const auto dropbear = dropbear_rows ? clients.start_server("dropbear") : nullptr;
    if (!sshd || (dropbear_rows && !dropbear)) return 1;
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
    const char* baseline = std::getenv("TARVOFTP_BASELINE");
    const char* caps = std::getenv("OPENSSL_ia32cap");
    std::printf(
        "SFTP, %ld MB file (median of %d runs) and a tree of %d files of 4 KiB, aes128-ctr + hmac-sha2-256%s%s, %s\n",
        megabytes, runs, tree_files, caps != nullptr ? ", OPENSSL_ia32cap=" : "", caps != nullptr ? caps : "",
        bench::load_text().c_str());

    // curl is stopped after five times sftp's time (its uploads can be very slow) and then shows as failed.
    auto curl_run = [&](int port, bool upload, const std::string& file, const SftpRun& sftp_run) {
        const int cap = static_cast<int>(std::max(60.0, 5 * sftp_run.secs));
        std::vector<std::string> command{"curl",
                                         "-sS",
                                         "-k",
                                         "-m",
                                         std::to_string(cap),
                                         "--key",
                                         clients.key.private_file,
                                         "--pubkey",
                                         clients.key.public_file,
                                         "-u",
                                         user.name + ":"};
        const std::string url = "sftp://127.0.0.1:" + std::to_string(port) + remote;
        if (upload)
            command.insert(command.end(), {"-T", served, url + "/curl_up.bin"});
        else
            command.insert(command.end(), {"-o", file, url + "/big.bin"});
        return bench::timed_run(command, work / "t");
    };

    // The large file down and up through `port`, sftp and ours (and the baseline) taking turns.
    auto large_file_rows = [&](const std::string& title, int port, bool with_curl) {
        std::printf("%s, %s\n", title.c_str(), bench::load_text().c_str());
        const std::string down = local + "/down.bin";
        auto ours_down = [&](const std::string& program) {
            SftpRun r = clients.ours(port, "ftpdownload file, \"" + served + "\", \"" + down + "\";\n", program);
            if (r.secs >= 0 && std::filesystem::file_size(down) != static_cast<uintmax_t>(megabytes) << 20) r.secs = -1;
            return r;
        };
        std::vector<SftpRun> s_downs, o_downs, b_downs;
        for (int r = 0; r < runs; ++r) {
            s_downs.push_back(clients.sftp(port, "get " + served + " " + down + "\n"));
            std::filesystem::remove(down);
            o_downs.push_back(ours_down(TARVOFTP_PROGRAM));
            if (baseline != nullptr) b_downs.push_back(ours_down(baseline));
        }
        const SftpRun s_down = bench::median_run(s_downs);
        bench::sftp_row("sftp", "download", s_down, mb, s_down);
        if (with_curl) {
            const std::string curl_down = local + "/curl_down.bin";
            bench::sftp_row("curl", "download", curl_run(port, false, curl_down, s_down), mb, s_down);
            std::filesystem::remove(curl_down);
        }
        bench::sftp_row("tarvo", "download", bench::median_run(o_downs), mb, s_down);
        if (baseline != nullptr) bench::sftp_row("base", "download", bench::median_run(b_downs), mb, s_down);
        std::vector<SftpRun> s_ups, o_ups, b_ups;
        for (int r = 0; r < runs; ++r) {
            s_ups.push_back(clients.sftp(port, "put " + down + " " + remote + "/sftp_up.bin\n"));
            const std::string up = "ftpupload file, \"" + down + "\", \"" + remote + "/ours_up.bin\";\n";
            o_ups.push_back(clients.ours(port, up));
            if (baseline != nullptr) b_ups.push_back(clients.ours(port, up, baseline));
        }
        const SftpRun s_up = bench::median_run(s_ups);
        bench::sftp_row("sftp", "upload", s_up, mb, s_up);
        if (with_curl) bench::sftp_row("curl", "upload", curl_run(port, true, "", s_up), mb, s_up);
        bench::sftp_row("tarvo", "upload", bench::median_run(o_ups), mb, s_up);
        if (baseline != nullptr) bench::sftp_row("base", "upload", bench::median_run(b_ups), mb, s_up);
        std::filesystem::remove(down);
        for (const char* f : {"/sftp_up.bin", "/curl_up.bin", "/ours_up.bin"}) std::filesystem::remove(remote + f);
    };

    large_file_rows("sshd on loopback", sshd->port(), curl);
    if (relay_rows) {
        bench::DelayRelay relay(sshd->port(), std::chrono::milliseconds(25));
        large_file_rows("sshd through a relay with 25 ms each way (50 ms round trip)", relay.port(), curl);
    }
    if (dropbear) large_file_rows("dropbear on loopback", dropbear->port(), false);

    std::printf("tree of %d files, sshd on loopback, %s\n", tree_files, bench::load_text().c_str());
    const double tree_mb = tree_files * 4096.0 / (1 << 20);
    SftpRun s_tree_up = clients.sftp(sshd->port(), "put -r " + local + "/tree " + remote + "/sftp_tree\n");
    SftpRun o_tree_up =
        clients.ours(sshd->port(), "ftpupload folder, \"" + local + "/tree\", \"" + remote + "/ours_tree\";\n");
    SftpRun s_tree_down = clients.sftp(sshd->port(), "get -r " + remote + "/sftp_tree " + local + "/sftp_back\n");
    SftpRun o_tree_down =
        clients.ours(sshd->port(), "ftpdownload folder, \"" + remote + "/ours_tree\", \"" + local + "/ours_back\";\n");
    bench::sftp_row("sftp", "tree upload", s_tree_up, tree_mb, s_tree_up);
    bench::sftp_row("tarvo", "tree upload", o_tree_up, tree_mb, s_tree_up);
    bench::sftp_row("sftp", "tree download", s_tree_down, tree_mb, s_tree_down);
    bench::sftp_row("tarvo", "tree download", o_tree_down, tree_mb, s_tree_down);
    return 0;
}
