// Archives and OpenPGP against their peer programs, in one run:
//   - zip and unzip of a tree of 2,000 files and one large file, beside Info-ZIP zip -r -6 / unzip;
//   - tar.gz extraction of the same tree beside GNU tar;
//   - OpenPGP encryption and decryption of the large file beside gpg, both with AES-256 and ZLIB
//     compression at level 6.
// Each job runs in a process of its own (ours forked, the peer started), so that its time and its
// peak memory (maximum resident set) are measured the same way.
//   bench_local_work [large file size in MB, default 1024]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive/archive.h"
#include "engine/openpgp/pgp_operations.h"
#include "platform/openpgp/pgp_kit.h"

using namespace engine;

namespace {

struct Measure {
    double seconds = 0;
    long max_rss_kb = 0;
    int status = -1;
};

Measure measure(const std::function<int()>& job) {
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) _exit(job());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.max_rss_kb = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

Measure peer(const std::vector<std::string>& argv) {
    return measure([&] {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        execvp(args[0], args.data());
        return 127;
    });
}

int shell(const std::string& command) { return std::system(command.c_str()); }

// Text-like data: pseudo-random letters, digits and line ends (compresses to about three quarters).
void write_text(const std::string& path, long long bytes, uint64_t seed) {
    FILE* f = std::fopen(path.c_str(), "wb");
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.;\n";
    std::vector<char> block(1 << 20);
    uint64_t x = seed | 1;
    for (long long done = 0; done < bytes;) {
        for (char& c : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = alphabet[x % (sizeof alphabet - 1)];
        }
        const size_t n = static_cast<size_t>(std::min<long long>(static_cast<long long>(block.size()), bytes - done));
        std::fwrite(block.data(), 1, n, f);
        done += static_cast<long long>(n);
    }
    std::fclose(f);
}

void row(const char* job, const Measure& ours, const char* tool, const Measure& theirs) {
    std::printf("%-22s %8.2f s %8ld MB   %-14s %8.2f s %8ld MB   %5.2f%s\n", job, ours.seconds, ours.max_rss_kb / 1024,
                tool, theirs.seconds, theirs.max_rss_kb / 1024, theirs.seconds / ours.seconds,
                ours.status == 0 && theirs.status == 0 ? "" : "  (a run failed!)");
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 1024;
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp ? tmp : "/tmp") + "/bench-local-XXXXXX";
    if (!mkdtemp(root.data())) return 1;
    const std::string tree = root + "/tree";
    mkdir(tree.c_str(), 0755);
    for (int d = 0; d < 20; ++d) {
        const std::string folder = tree + "/folder" + std::to_string(d);
        mkdir(folder.c_str(), 0755);
        for (int i = 0; i < 100; ++i)
            write_text(folder + "/file" + std::to_string(i) + ".txt", 1000 + (d * 100 + i) * 37 % 60000,
                       d * 100 + i + 7);
    }
    write_text(tree + "/large.bin", megabytes << 20, 99);
    std::printf("local work: a tree of 2,000 files and one %ld MB file; time and peak memory of each run\n", megabytes);
    std::printf("%-22s %19s   %-14s %19s   %s\n", "job", "ours", "peer", "peer", "peer/ours");

    // zip and unzip
    Measure ours = measure([&] {
        std::string name = "ours.zip";
        return zip_compress(root, root, "tree", name);
    });
    Measure theirs = peer({"sh", "-c", "cd '" + root + "' && zip -r -6 -q infozip.zip tree"});
    row("zip -r", ours, "zip -r -6", theirs);
    mkdir((root + "/out-ours").c_str(), 0755);
    mkdir((root + "/out-unzip").c_str(), 0755);
    ours = measure([&] { return zip_extract_any("infozip.zip", root, root + "/out-ours"); });
    theirs = peer({"unzip", "-q", "-o", root + "/infozip.zip", "-d", root + "/out-unzip"});
    row("unzip", ours, "unzip", theirs);
    shell("rm -rf '" + root + "/out-ours' '" + root + "/out-unzip' '" + root + "/ours.zip' '" + root + "/infozip.zip'");

    // tar.gz extraction
    shell("cd '" + root + "' && tar -czf tree.tar.gz tree");
    mkdir((root + "/out-ours").c_str(), 0755);
    mkdir((root + "/out-tar").c_str(), 0755);
    ours = measure([&] { return zip_extract_any("tree.tar.gz", root, root + "/out-ours"); });
    theirs = peer({"tar", "-xzf", root + "/tree.tar.gz", "-C", root + "/out-tar"});
    row("tar.gz extraction", ours, "tar -xzf", theirs);
    shell("rm -rf '" + root + "/out-ours' '" + root + "/out-tar' '" + root + "/tree.tar.gz'");

    // OpenPGP: one key pair, in our keyrings and in a GnuPG home. The OpenPGP library starts a pool of
    // threads, which a fork does not copy: it only ever runs in the forked children.
    const std::string home = root + "/gnupg";
    mkdir(home.c_str(), 0700);
    const Measure keys = measure([&] {
        PgpKeySet pair;
        std::string fpr;
        return pgpkit_generate(PGPKIT_KEY_RSA, 3072, "Bench <bench@example.org>", "bench pass", pair, fpr) ||
               pgpkit_keyring_add(root + "/pub.pgp", pair, false) || pgpkit_keyring_add(root + "/sec.pgp", pair, true);
    });
    if (keys.status != 0) return 1;
    const std::string gpg = "gpg --homedir '" + home + "' --batch --yes --quiet --pinentry-mode loopback ";
    shell(gpg + "--import '" + root + "/pub.pgp' 2>/dev/null && " + gpg + "--passphrase 'bench pass' --import '" +
          root + "/sec.pgp' 2>/dev/null");
    const std::string large = tree + "/large.bin";
    ours = measure([&] {
        PgpEncryptRequest rq;
        rq.user_id = "bench@example.org";
        rq.public_keyring = root + "/pub.pgp";
        rq.private_keyring = root + "/sec.pgp";
        rq.input = large;
        rq.output = root + "/ours.pgp";
        return pgp_encrypt_file(rq, nullptr, nullptr);
    });
    theirs = peer({"gpg",    "--homedir",         home,     "--batch",         "--yes", "--quiet", "--trust-model",
                   "always", "--cipher-algo",     "AES256", "--compress-algo", "zlib",  "-z",      "6",
                   "-r",     "bench@example.org", "-o",     root + "/gpg.pgp", "-e",    large});
    row("OpenPGP encrypt", ours, "gpg -e", theirs);
    ours = measure([&] {
        PgpDecryptRequest rq;
        rq.public_keyring = root + "/pub.pgp";
        rq.private_keyring = root + "/sec.pgp";
        rq.input = root + "/ours.pgp";
        rq.output = root + "/ours.out";
        rq.passphrase = "bench pass";
        return pgp_decrypt_file(rq, nullptr, nullptr);
    });
    theirs = peer({"gpg", "--homedir", home, "--batch", "--yes", "--quiet", "--pinentry-mode", "loopback",
                   "--passphrase", "bench pass", "-o", root + "/gpg.out", "-d", root + "/ours.pgp"});
    row("OpenPGP decrypt", ours, "gpg -d", theirs);
    shell("gpgconf --homedir '" + home + "' --kill all; rm -rf '" + root + "'");
    return 0;
}
