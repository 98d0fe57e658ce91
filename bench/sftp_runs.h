// Whole runs of OpenSSH's sftp and of tarvoftp against one SSH server, as the SFTP benchmarks compare them: each
// program started as a user starts it (sftp with a batch file, tarvoftp with a script), timed under /usr/bin/time
// (wall seconds, CPU seconds, peak memory) and printed as a row beside sftp's.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/ssh_servers.h"
#include "support/temp_dir.h"

namespace bench {

struct SftpRun {
    double secs = -1;  // < 0: failed
    double cpu = 0;    // user + system
    long kb = 0;       // peak resident memory
};

// Runs a program under /usr/bin/time; `scratch` is a file for time's report.
inline SftpRun timed_run(const std::vector<std::string>& argv, const std::string& scratch) {
    std::vector<std::string> full{"/usr/bin/time", "-o", scratch, "-f", "%e %U %S %M"};
    full.insert(full.end(), argv.begin(), argv.end());
    int status = -1;
    std::string out = testsupport::run_output(full, &status);
    SftpRun r;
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

// One row: wall time, MB/s (when mb > 0), the ratio to sftp's run (above 1: faster than sftp), CPU and peak memory,
// then `note`.
inline void sftp_row(const char* who, const std::string& what, const SftpRun& r, double mb, const SftpRun& sftp,
                     const std::string& note = "") {
    if (r.secs < 0) {
        std::printf("  %-6s %-22s failed\n", who, what.c_str());
        return;
    }
    char rate[32] = "";
    if (mb > 0) std::snprintf(rate, sizeof rate, "%8.1f MB/s", mb / r.secs);
    std::printf("  %-6s %-22s %8.2f s %s  x%.2f of sftp  cpu %6.2f s  peak %7ld KB%s\n", who, what.c_str(), r.secs,
                rate, sftp.secs > 0 ? sftp.secs / r.secs : 0.0, r.cpu, r.kb, note.c_str());
    std::fflush(stdout);  // each row as soon as it is known: a long run may be stopped part way
}

// The run with the median wall time; a failed run fails the row.
inline SftpRun median_run(std::vector<SftpRun> runs) {
    for (const SftpRun& r : runs)
        if (r.secs < 0) return r;
    std::sort(runs.begin(), runs.end(), [](const SftpRun& a, const SftpRun& b) { return a.secs < b.secs; });
    return runs[runs.size() / 2];
}

// The quickest run; a failed run fails the row.
inline SftpRun best_run(const std::vector<SftpRun>& runs) {
    SftpRun best;
    for (const SftpRun& r : runs) {
        if (r.secs < 0) return r;
        if (best.secs < 0 || r.secs < best.secs) best = r;
    }
    return best;
}

// The load of the machine when the rows were measured (the benchmarks share it with other work).
inline std::string load_text() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return "load " + one + " / " + five;
}

// The two clients logged in with one key as peers::ssh_key_user(), in a work folder of their own; host keys are
// taken as they come. OPENSSL_ia32cap in the environment reaches every program.
struct SftpClients {
    std::string work;  // batch files, scripts and time's reports go here
    peers::SshKeyFiles key;
    std::string user;

    // sftp with aes128-ctr and hmac-sha2-256 (what tarvoftp chooses first), running `commands` as a batch.
    SftpRun sftp(int port, const std::string& commands) const {
        std::ofstream(work + "/batch") << commands;
        return timed_run({"sftp", "-q", "-b", work + "/batch", "-i", key.private_file, "-P", std::to_string(port),
                          "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                          "Ciphers=aes128-ctr", "-o", "MACs=hmac-sha2-256", user + "@127.0.0.1"},
                         work + "/t");
    }
    // A server that logs the key in: "sshd" (aes128-ctr and hmac-sha2-256 only) or "dropbear". Null (and why on
    // standard error) when it did not start.
    std::unique_ptr<peers::SshServer> start_server(const std::string& name) const {
        std::unique_ptr<peers::SshServer> server;
        if (name == "sshd") {
            peers::SshdOptions options;
            options.authorized_keys = {key.public_line};
            options.settings = {"Ciphers=aes128-ctr", "MACs=hmac-sha2-256"};
            server = peers::start_sshd(options);
        } else {
            peers::DropbearOptions options;
            options.authorized_keys = {key.public_line};
            server = peers::start_dropbear(options);
        }
        if (server->ok()) return server;
        std::fprintf(stderr, "%s did not start: %s\n", name.c_str(), server->error().c_str());
        return nullptr;
    }
    // tarvoftp (or another build of it) running `commands` between a connect and a disconnect.
    SftpRun ours(int port, const std::string& commands, const std::string& program = TARVOFTP_PROGRAM) const {
        std::ofstream(work + "/job.fscr") << "pkeyload \"" + key.private_file + "\";\nftpconnectssh \"127.0.0.1\", " +
                                                 std::to_string(port) + ", \"" + user + "\", \"\";\n" + commands +
                                                 "ftpdisconnect;\n";
        return timed_run({program, "-script", work + "/job.fscr"}, work + "/t");
    }
};

// Sets up the clients in `work` (the data folder of tarvoftp goes there too); none (and why on standard error) when
// they cannot run.
inline std::optional<SftpClients> sftp_clients(const testsupport::TempDir& work) {
    SftpClients c;
    c.work = work.path();
    const peers::TestUser& user = peers::ssh_key_user();
    if (!user.ok()) {
        std::fprintf(stderr, "%s\n", user.error.c_str());
        return std::nullopt;
    }
    c.user = user.name;
    chmod(work.path().c_str(), 0711);
    const std::string data = work / "data";
    mkdir(data.c_str(), 0700);
    setenv("TARVO_DATA_DIR", data.c_str(), 1);
    c.key = peers::make_ssh_key(work.path(), "id", "ecdsa", true);
    if (!c.key.ok()) {
        std::fprintf(stderr, "%s\n", c.key.error.c_str());
        return std::nullopt;
    }
    return c;
}

}  // namespace bench
