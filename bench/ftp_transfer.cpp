// FTP downloads and uploads of one large file over loopback from vsftpd, side by side with curl and lftp, plain
// FTP and FTPS with protected data ("PROT P"). Prints seconds, MB/s, the ratio to curl, and the peak memory of
// each client (ours: the growth of this process's peak resident size during the transfers).
//   bench_ftp_transfer [size in MB, default 1024]
// Needs root (the servers log in a test account) and the peers of scripts/install-deps.sh.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/api/client.h"
#include "engine/api/owner_wake.h"
#include "bench/timed_run.h"
#include "peers/ftp_servers.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"

using namespace engine;

namespace {

// Times downloads and uploads by an in-process client against curl and lftp run as separate
// programs, first over plain FTP and then over TLS. The client reports the end of an operation
// through a callback, and Driver turns that into a blocking call: complete() stores the status and
// sets done, and wait() sleeps until then. It has one flag and one status, so operations must run
// one at a time, each start followed by its wait(). main() connects first, then times
// one_transfer() in each direction and prints the rows once the programs have finished.
struct Driver {
    OwnerWake owner;
    int done = 0;
    int status = -1;
    TransferClient* client = nullptr;

    static int complete(int, void* owner, StepResult status) {
        auto* d = static_cast<Driver*>(owner);
        d->status = status_of(status);
        d->done = 1;
        return 0;
    }
    static void log(const char* text, int category, int, void*) {
        if (category == LOG_ERROR || category == LOG_WARNING) std::fprintf(stderr, "  client: %s\n", text);
    }
    // done is cleared after the wait rather than before it, so a completion that arrives before
    // this call is not lost.
    int wait() {
        owner.wait([this] { return done != 0; });
        done = 0;
        return status;
    }
};

// A high-water mark in kilobytes that never falls. The difference of two readings is therefore
// growth, 0 if the work stayed under an earlier peak, and the second pass starts from the mark the
// first one left.
long peak_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using bench::timed;

// Negative secs mark a failed run. The ratio is curl's time over this one, so above 1 is faster
// than curl: 1024 MB in 1.6 s against curl's 2.0 s prints 640.0 MB/s and x1.25. Without a positive
// curl time it prints x0.00.
void row(const char* who, const char* what, double secs, long kb, double mb, double curl_secs) {
    if (secs < 0) {
        std::printf("  %-8s %-9s failed\n", who, what);
        return;
    }
    std::printf("  %-8s %-9s %7.2f s %8.1f MB/s  x%.2f of curl  peak %ld KB\n", who, what, secs, mb / secs,
                curl_secs > 0 ? curl_secs / secs : 0.0, kb);
}

// Returns 0 on success, 1 if the transfer could not be started, otherwise the status its
// completion reported. Blocks until that completion, and pairs stays in scope for as long.
int one_transfer(Driver& d, TransferDirection direction, const std::string& remote, const std::string& local) {
    TransferPairList pairs;
    TransferPair* p = list_append_pair(pairs);
    p->direction = direction;
    p->remote.full_path = remote;
    // The part after the last slash: "/big.bin" gives "big.bin". With no slash, npos + 1 wraps to
    // 0 and the whole string is the name.
    p->remote.name = remote.substr(remote.rfind('/') + 1);
    p->local.full_path = local;
    p->local.name = local.substr(local.rfind('/') + 1);
    DupeRules overwrite;
    if (client_start_transfer(d.client, {Driver::complete, 1013, &d}, pairs,
                              {.download = overwrite, .upload = overwrite}) != 0)
        return 1;
    return d.wait();
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 1024;
    const double mb = static_cast<double>(megabytes);
    testsupport::TempDir work;
    setenv("TARVO_DATA_DIR", work.path().c_str(), 1);
    std::printf("FTP transfer of %ld MB over loopback from vsftpd\n", megabytes);

    for (bool tls : {false, true}) {
        peers::FtpOptions options;
        options.explicit_tls = tls;
        options.demo_tree = false;
        auto server = peers::start_vsftpd(options);
        if (!server->ok()) {
            std::fprintf(stderr, "vsftpd did not start: %s\n", server->error().c_str());
            return 1;
        }
        const std::string served = server->root() + "/big.bin";
        {
            std::ofstream out(served, std::ios::binary);
            std::vector<char> block(1 << 20);
            // A fixed pattern, the same on each run: byte 0 is 0, byte 1 is 2654435761 >> 13 =
            // 324027, whose low 8 bits are 187. The 1 MiB block is then repeated for each
            // megabyte.
            for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
            for (long i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        peers::give_to_test_user(served);
        const std::string local = work / "down.bin";
        std::printf("%s\n", tls ? "FTPS, explicit TLS with PROT P" : "plain FTP");

        // curl
        std::vector<std::string> curl{"curl", "-s", "-u", server->user() + ":" + server->password()};
        // --ssl-reqd makes curl fail instead of falling back to plain FTP, which would spoil the
        // comparison.
        if (tls) curl.insert(curl.end(), {"--ssl-reqd", "--cacert", server->cert_file()});
        std::vector<std::string> curl_down = curl;
        curl_down.insert(curl_down.end(), {"-o", local, server->url() + "/big.bin"});
        auto c_down = timed(curl_down, work / "t");
        std::vector<std::string> curl_up = curl;
        curl_up.insert(curl_up.end(), {"-T", served, server->url() + "/curl_up.bin"});
        auto c_up = timed(curl_up, work / "t");
        unlink(local.c_str());

        // lftp
        std::string settings = "set net:max-retries 1; set xfer:clobber on; ";
        // The TLS pass encrypts the data connection too, as the other clients do; the plain pass
        // forbids TLS so that lftp does not negotiate it by itself.
        settings += tls ? "set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:ca-file " +
                              server->cert_file() + "; set ssl:check-hostname no; "
                        : "set ftp:ssl-allow false; ";
        // The closing "bye" makes lftp exit after the command, which ends the timed run.
        auto lftp = [&](const std::string& command) {
            return timed({"lftp", "-u", server->user() + "," + server->password(), "-e", settings + command + "; bye",
                          server->url()},
                         work / "t");
        };
        auto l_down = lftp("get /big.bin -o " + local);
        auto l_up = lftp("put " + served + " -o /lftp_up.bin");
        // Also keeps the size check further down honest: a file found there can no longer be
        // lftp's.
        unlink(local.c_str());

        // ours
        Driver d;
        d.client = client_create(Driver::log, nullptr, OwnerWake::wake_transfer, &d.owner,
                                 tls ? PROTO_FTPS_EXPLICIT : PROTO_FTP, 0);
        // The order matters: wait() is reached only if the connect was started, since otherwise no
        // completion would come to end it.
        if (!d.client ||
            client_connect(d.client, {Driver::complete, 1001, &d},
                           {.host = server->host(),
                            .port = server->port(),
                            .user = server->user(),
                            .password = server->password(),
                            .interaction = {}}) != 0 ||
            d.wait() != 0) {
            std::fprintf(stderr, "connect failed\n");
            return 1;
        }
        // Read after the login, so neither the connection's set-up time nor its memory counts in
        // our figures.
        long before = peak_kb();
        auto start = std::chrono::steady_clock::now();
        int down_status = one_transfer(d, TransferDirection::Download, "/big.bin", local);
        double o_down = down_status == 0 ? seconds_since(start) : -1;
        start = std::chrono::steady_clock::now();
        int up_status = one_transfer(d, TransferDirection::Upload, "/ours_up.bin", served);
        double o_up = up_status == 0 ? seconds_since(start) : -1;
        // One figure for both directions, so the two tarvo rows show the same peak.
        long growth = peak_kb() - before;
        // The client holds pointers to d and d.owner, so it goes before they leave scope.
        client_destroy(d.client);
        struct stat st;
        // A download reported as good still counts as failed unless the file has the full size,
        // 1073741824 bytes for 1024 MB. The clock has been read by now, so the check costs no
        // measured time.
        if (down_status == 0 && (stat(local.c_str(), &st) != 0 || st.st_size != megabytes * (1 << 20))) o_down = -1;
        unlink(local.c_str());

        row("curl", "download", c_down.first, c_down.second, mb, c_down.first);
        row("lftp", "download", l_down.first, l_down.second, mb, c_down.first);
        row("tarvo", "download", o_down, growth, mb, c_down.first);
        row("curl", "upload", c_up.first, c_up.second, mb, c_up.first);
        row("lftp", "upload", l_up.first, l_up.second, mb, c_up.first);
        row("tarvo", "upload", o_up, growth, mb, c_up.first);
        std::printf("  (tarvo peak: growth of this process's peak resident size over both transfers, %ld KB before)\n",
                    before);
    }
    // A failed transfer shows only in its row; the exit status is 1 just when a server does not
    // start or our client cannot connect.
    return 0;
}
