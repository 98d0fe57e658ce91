// File hashes against the system's tools: CRC-32, MD5 and SHA-1 of a 1 GB file of real
// (pseudo-random, incompressible) data, side by side with md5sum, sha1sum and cksum (and
// crc32 when installed). The file is written first, so every reader finds it in the page
// cache; each timing is the best of three runs.
//   bench_file_hash [size in MB, default 1024]
#include "base/file_hash.h"
#include "bench/bench_support.h"
#include "base/sys_helpers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace engine;

namespace {

double best_seconds(const std::function<void()>& job) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        job();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

double run_tool(const std::string& tool, const std::string& path) {
    return best_seconds([&] {
        CapturedRun run;
        sys_run_captured({tool, path}, {}, run);
        cbuf_free_all_chunks(run.output);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 1024;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/bench-hash-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = folder + "/data.bin";

    // Incompressible data, every block written (no holes).
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        std::vector<uint64_t> block(1 << 17);
        uint64_t x = 0x9e3779b97f4a7c15ull;
        for (long mb = 0; mb < megabytes; ++mb) {
            for (uint64_t& v : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                v = x;
            }
            if (std::fwrite(block.data(), 8, block.size(), f) != block.size()) {
                std::perror("write");
                return 1;
            }
        }
        std::fclose(f);
    }

    // Ours as a transfer's check runs it: the file opened once, hashed from its descriptor.
    struct Row {
        const char* ours;
        int kind;
        std::vector<const char*> tools;
    } rows[] = {
        {"crc32", HASH_CRC32, {"cksum", "crc32"}},
        {"md5", HASH_MD5, {"md5sum"}},
        {"sha1", HASH_SHA1, {"sha1sum"}},
    };
    std::printf("file hashes, %ld MB file in the page cache (best of 3)\n", megabytes);
    std::printf("%-8s %10s   %-8s %10s   %s\n", "ours", "MB/s", "tool", "MB/s", "ours/tool");
    for (const Row& row : rows) {
        std::string out, error;
        double ours = best_seconds([&] {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (hash_fd(row.kind, fd, path, out, &error) == 0) std::fprintf(stderr, "%s\n", error.c_str());
            if (fd >= 0) close(fd);
        });
        for (const char* tool : row.tools) {
            if (!bench::on_path(tool)) continue;
            double theirs = run_tool(tool, path);
            std::printf("%-8s %10.0f   %-8s %10.0f   %.2f\n", row.ours, megabytes / ours, tool, megabytes / theirs,
                        theirs / ours);
        }
    }
    unlink(path.c_str());
    rmdir(folder.c_str());
    return 0;
}
