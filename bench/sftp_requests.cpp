// SFTP work made of many small requests, against sshd and against dropbear on loopback: the listing of a folder of
// many entries, small files downloaded one by one over one session, and uploaded one by one; each side by side with
// OpenSSH's sftp, as whole runs of the programs as a user starts them (ours: tarvoftp with a script; sftp with a
// batch file). The programs take turns, `runs` times each; a row shows the quickest run (wall seconds, the ratio to
// sftp's quickest: above 1 faster than sftp, CPU seconds, peak memory) and the median wall time.
//   bench_sftp_requests [entries, default 100000] [small files, default 2000] [runs, default 3]
// TARVOFTP_BASELINE in the environment names another build of tarvoftp whose runs take turns with ours and show
// as rows of their own ("base").
// Needs root (sshd, the key account) and the peers of scripts/install-deps.sh.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sftp_runs.h"

namespace {

using bench::SftpRun;

// `count` empty files named e<number> in `folder`.
bool make_entries(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const std::string path = folder + "/e" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}

struct Case {
    std::string what;
    std::string sftp_batch;
    std::string script;
    std::function<void()> before_each;  // puts the folders back as the case starts them
};

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int runs = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    testsupport::TempDir work;
    const auto found = bench::sftp_clients(work);
    if (!found) return 1;
    const bench::SftpClients& clients = *found;
    const peers::TestUser& user = peers::ssh_key_user();
    const auto sshd = clients.start_server("sshd");
    const auto dropbear = clients.start_server("dropbear");
    if (!sshd || !dropbear) return 1;
    const std::string remote = work / "remote", local = work / "local";
    const std::string many = remote + "/many", small = remote + "/small", up_from = local + "/up";
    if (!make_entries(many, entries)) {
        std::fprintf(stderr, "cannot make the folder of %d entries\n", entries);
        return 1;
    }
    std::filesystem::create_directories(small);
    std::filesystem::create_directories(up_from);
    for (int i = 0; i < files; ++i) {
        const std::string content(4096, char('a' + i % 26));
        std::ofstream(small + "/f" + std::to_string(i), std::ios::binary) << content;
        std::ofstream(up_from + "/f" + std::to_string(i), std::ios::binary) << content;
    }
    for (const char* folder : {"/up_sftp", "/up_ours"}) {
        std::filesystem::create_directories(remote + folder);
        if (chown((remote + folder).c_str(), user.uid, user.gid) != 0) return 1;
    }

    std::vector<Case> cases;
    cases.push_back({"listing of " + std::to_string(entries), "ls -l " + many + "\n",
                     "ftpsetpath remote, \"" + many + "\";\nftpgetlist remote, @entries;\n", nullptr});
    Case down{std::to_string(files) + " files down", "", "", nullptr};
    Case up{std::to_string(files) + " files up", "", "", nullptr};
    const std::string down_to = local + "/down";
    for (int i = 0; i < files; ++i) {
        const std::string name = "/f" + std::to_string(i);
        down.sftp_batch += "get " + small + name + " " + down_to + name + "\n";
        down.script += "ftpdownload file, \"" + small + name + "\", \"" + down_to + name + "\";\n";
        up.sftp_batch += "put " + up_from + name + " " + remote + "/up_sftp" + name + "\n";
        up.script += "ftpupload file, \"" + up_from + name + "\", \"" + remote + "/up_ours" + name + "\";\n";
    }
    down.before_each = [&] {
        std::filesystem::remove_all(down_to);
        std::filesystem::create_directories(down_to);
    };
    cases.push_back(down);
    cases.push_back(up);

    const char* baseline = std::getenv("TARVOFTP_BASELINE");
    std::printf("SFTP of many small requests, aes128-ctr + hmac-sha2-256, quickest of %d runs, %s\n", runs,
                bench::load_text().c_str());
    for (const auto* server : {sshd.get(), dropbear.get()}) {
        const int port = server->port();
        std::printf("%s on loopback, %s\n", server->name().c_str(), bench::load_text().c_str());
        for (const Case& c : cases) {
            std::vector<SftpRun> s_runs, o_runs, b_runs;
            auto take_turn = [&](std::vector<SftpRun>& into, const std::function<SftpRun()>& run) {
                if (c.before_each) c.before_each();
                into.push_back(run());
            };
            for (int r = 0; r < runs; ++r) {
                take_turn(s_runs, [&] { return clients.sftp(port, c.sftp_batch); });
                take_turn(o_runs, [&] { return clients.ours(port, c.script); });
                if (baseline != nullptr) take_turn(b_runs, [&] { return clients.ours(port, c.script, baseline); });
            }
            const SftpRun s_best = bench::best_run(s_runs);
            auto show = [&](const char* who, const std::vector<SftpRun>& list) {
                char median[32];
                std::snprintf(median, sizeof median, "  median %.2f s", bench::median_run(list).secs);
                bench::sftp_row(who, c.what, bench::best_run(list), 0, s_best, median);
            };
            show("sftp", s_runs);
            show("tarvo", o_runs);
            if (baseline != nullptr) show("base", b_runs);
        }
    }
    return 0;
}
