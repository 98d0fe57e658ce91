// A synchronisation of a local tree to vsftpd over loopback, as users start it: tarvoftp running a script
// ("syncrun bydate"), side by side with "lftp mirror -R" (and "rclone sync" where installed), each into a remote
// folder of its own. Three steps: the first run (every file copied), a run over unchanged trees (nothing to
// copy), and a run after 20 files changed. Prints the wall seconds and peak memory of each whole program run,
// and the ratio to lftp's time.
//   bench_sync_run [files, default 2000] [folders, default 20] [file size in bytes, default 4096]
// Needs root (the server logs in a test account) and the peers of scripts/install-deps.sh.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timed_run.h"
#include "peers/ftp_servers.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"

namespace {

constexpr long kOldTime = 1700000000;  // the tree's files, before any change

using bench::timed;

std::string file_name(int folder, int file) {
    char name[64];
    std::snprintf(name, sizeof name, "d%02d/f%04d.dat", folder, file);
    return name;
}

// Writes one file of the tree with its content and modification time.
bool write_one(const std::string& path, long size, unsigned seed, long mtime) {
    std::string content(static_cast<size_t>(size), '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& ch : content) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 16);
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) return false;
    }
    timeval times[2] = {{mtime, 0}, {mtime, 0}};
    return utimes(path.c_str(), times) == 0;
}

// The files below `root` whose content and size match the local tree's: the count.
int matching_files(const std::string& local, const std::string& remote, int folders, int per_folder) {
    int same = 0;
    for (int d = 0; d < folders; ++d)
        for (int f = 0; f < per_folder; ++f) {
            const std::string name = file_name(d, f);
            if (testsupport::read_file(local + "/" + name) == testsupport::read_file(remote + "/" + name)) ++same;
        }
    return same;
}

void row(const char* who, double secs, long kb, double lftp_secs) {
    if (secs < 0) {
        std::printf("    %-7s failed\n", who);
        return;
    }
    std::printf("    %-7s %7.2f s  x%.2f of lftp's time  peak %ld KB\n", who, secs,
                lftp_secs > 0 ? secs / lftp_secs : 0.0, kb);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 20;
    const long size = argc > 3 ? std::atol(argv[3]) : 4096;
    if (files <= 0 || folders <= 0 || files % folders != 0 || size < 0) {
        std::fprintf(stderr, "usage: bench_sync_run [files] [folders, dividing files] [bytes]\n");
        return 2;
    }
    const int per_folder = files / folders;
    testsupport::TempDir work;
    setenv("TARVO_DATA_DIR", work.path().c_str(), 1);

    peers::FtpOptions options;
    options.demo_tree = false;
    auto server = peers::start_vsftpd(options);
    if (!server->ok()) {
        std::fprintf(stderr, "vsftpd did not start: %s\n", server->error().c_str());
        return 1;
    }
    const bool rclone =
        testsupport::file_exists("/usr/bin/rclone") || testsupport::file_exists("/usr/local/bin/rclone");
    std::vector<std::string> targets{"ours", "lftp"};
    if (rclone) targets.push_back("rclone");
    for (const std::string& t : targets) mkdir((server->root() + "/" + t).c_str(), 0755);
    peers::give_to_test_user(server->root());

    const std::string src = work / "src";
    mkdir(src.c_str(), 0755);
    for (int d = 0; d < folders; ++d) {
        mkdir((src + "/" + file_name(d, 0).substr(0, 3)).c_str(), 0755);
        for (int f = 0; f < per_folder; ++f)
            if (!write_one(src + "/" + file_name(d, f), size, static_cast<unsigned>(d * per_folder + f), kOldTime)) {
                std::fprintf(stderr, "could not write the tree\n");
                return 1;
            }
    }

    // Our console runner with a script; the password comes from the environment.
    const std::string script = work / "sync.fscr";
    {
        std::ofstream out(script);
        out << "getenvvar ~password, \"FTP_PASSWORD\";\n"
            << "onerror begin\n  setexitcode 2;\n  endscript;\nend\n"
            << "ftpconnect \"127.0.0.1\", " << server->port() << ", \"" << server->user() << "\", ~password;\n"
            << "setsource local, \"" << src << "\";\n"
            << "setdestination remote, \"/ours\";\n"
            << "syncrun bydate;\n"
            << "ftpdisconnect;\n";
    }
    setenv("FTP_PASSWORD", server->password().c_str(), 1);
    const std::string login = server->user() + "," + server->password();

    std::printf("Synchronisation of %d files of %ld bytes in %d folders to vsftpd over loopback\n", files, size,
                folders);
    if (!rclone) std::printf("  (rclone is not installed: its rows are left out)\n");
    const char* steps[] = {"first run, every file copied", "run over unchanged trees", "run after 20 files changed"};
    for (int step = 0; step < 3; ++step) {
        if (step == 2)
            for (int d = 0; d < 20; ++d)
                write_one(src + "/" + file_name(d % folders, (d / folders) % per_folder), size + 7,
                          static_cast<unsigned>(100000 + d), kOldTime + 3600);
        std::printf("  %s\n", steps[step]);
        auto l =
            timed({"lftp", "-u", login, "-e",
                   "set net:max-retries 1; set ftp:ssl-allow false; mirror -R " + src + " /lftp; bye", server->url()},
                  work / "t");
        auto o = timed({TARVOFTP_PROGRAM, "-script", script}, work / "t");
        row("lftp", l.first, l.second, l.first);
        row("tarvoftp", o.first, o.second, l.first);
        if (rclone) {
            std::string obscured = testsupport::run_output("rclone", {"obscure", server->password()});
            while (!obscured.empty() && (obscured.back() == '\n' || obscured.back() == '\r')) obscured.pop_back();
            const std::string remote = ":ftp,host=127.0.0.1,port=" + std::to_string(server->port()) +
                                       ",user=" + server->user() + ",pass=" + obscured + ":/rclone";
            auto r = timed({"rclone", "sync", src, remote}, work / "t");
            row("rclone", r.first, r.second, l.first);
        }
        for (const std::string& t : targets) {
            const int same = matching_files(src, server->root() + "/" + t, folders, per_folder);
            if (same != files) std::printf("    %s: only %d of %d files match the source\n", t.c_str(), same, files);
        }
    }
    return 0;
}
