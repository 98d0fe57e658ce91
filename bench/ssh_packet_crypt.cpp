// Encrypts and authenticates SSH packets (32 KB channel-data payloads, the size SFTP sends)
// through the packet layer and prints the throughput beside "openssl speed" for the same
// cipher and HMAC, run in the same process. The OpenSSL bound for cipher + MAC is
// 1 / (1/cipher + 1/hmac): the packet layer can at best add nothing to the two passes.
// Each side is measured three times, interleaved, and its best run is shown.
//
//   bench_ssh_packet_crypt [megabytes for aes128-ctr + hmac-sha2-256 (default 1024)]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ssh/transport/ssh_connection.h"

namespace {

using namespace ssh;

struct Row {
    const char* cipher;
    const char* mac;  // null: no MAC
    const char* speed_cipher;
    const char* speed_hmac;  // digest for "openssl speed -hmac"
    bool legacy;
};

// Throughput in MB/s (10^6 bytes) of one "openssl speed" run on 32 KB blocks; 0 when unavailable.
double openssl_speed(const std::string& what, bool legacy) {
    std::string cmd = "openssl speed " + std::string(legacy ? "-provider legacy -provider default " : "") + what +
                      " -bytes 32768 -seconds 1 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 0;
    char line[512];
    double value = 0;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        char name[128];
        double k = 0;
        if (std::sscanf(line, "%127s %lfk", name, &k) == 2 && std::strcmp(name, "type") != 0) value = k / 1000.0;
    }
    pclose(p);
    return value;
}

// "openssl speed" divides by CPU time unless told otherwise; so does this program, which also
// keeps the figures steady on a machine that is busy with other work.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double run_ours(const Row& r, std::size_t megabytes) {
    SshConnection c;
    auto k = std::make_unique<SshNewKeys>();
    if (newkeys_set_cipher(k->enc, r.cipher) != 0) return 0;
    k->enc.key.assign(k->enc.key_len, 0x5a);
    k->enc.iv.assign(ciph_iv_len(k->enc.cipher), 0xa5);
    if (r.mac != nullptr) {
        if (smac_setup(k->mac, r.mac) != 0) return 0;
        k->mac.key.assign(k->mac.key_len, 0x33);
    }
    c.pending.dir[SSH_DIR_SEND] = std::move(k);
    pkt_start(c, SSH_MSG_NEWKEYS);
    if (pkt_send(c) != 0) return 0;
    std::vector<uint8_t> payload(32768, 0x61);
    std::size_t total = megabytes * 1000 * 1000;
    double start = cpu_seconds();
    for (std::size_t done = 0; done < total; done += payload.size()) {
        pkt_start(c, SSH_MSG_CHANNEL_DATA);
        pkt_put_u32(c, 0);
        pkt_put_string(c, payload.data(), payload.size());
        if (pkt_send(c) != 0) {
            std::fprintf(stderr, "send failed: %s\n", c.error.message.c_str());
            return 0;
        }
        wire_clear(c.packet.output);  // as if written to the network
    }
    double secs = cpu_seconds() - start;
    return static_cast<double>(total) / secs / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t main_mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const Row rows[] = {
        {"aes128-ctr", "hmac-sha2-256", "aes-128-ctr", "sha256", false},
        {"aes128-ctr", nullptr, "aes-128-ctr", nullptr, false},
        {"aes256-ctr", "hmac-sha2-256", "aes-256-ctr", "sha256", false},
        {"aes128-ctr", "hmac-sha1", "aes-128-ctr", "sha1", false},
        {"aes256-ctr", "hmac-sha2-512", "aes-256-ctr", "sha512", false},
        {"aes128-cbc", "hmac-sha2-256", "aes-128-cbc", "sha256", false},
        {"aes256-cbc", nullptr, "aes-256-cbc", nullptr, false},
        {"3des-cbc", nullptr, "des-ede3-cbc", nullptr, false},
        {"blowfish-cbc", nullptr, "bf-cbc", nullptr, true},
        {"cast128-cbc", nullptr, "cast5-cbc", nullptr, true},
        {"arcfour", nullptr, "rc4", nullptr, true},
        {"none", "hmac-md5", nullptr, "md5", false},
        {"none", "hmac-ripemd160", nullptr, "ripemd160", false},
    };
    std::printf("%-14s %-15s %8s %12s %12s %12s %7s\n", "cipher", "mac", "MB", "ours MB/s", "openssl c", "openssl mac",
                "ratio");
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const Row& r = rows[i];
        // The first row carries the full amount; the others (some ciphers are slow) a quarter of it.
        std::size_t mb = i == 0 ? main_mb : (main_mb + 3) / 4;
        // The machine may be shared: each side gets its best of several runs, interleaved.
        double ours = 0, c = 0, m = 0;
        for (int round = 0; round < 3; ++round) {
            ours = std::max(ours, run_ours(r, mb / 3 + 1));
            if (r.speed_cipher) c = std::max(c, openssl_speed(std::string("-evp ") + r.speed_cipher, r.legacy));
            if (r.speed_hmac) m = std::max(m, openssl_speed(std::string("-hmac ") + r.speed_hmac, false));
        }
        double bound = (c > 0 && m > 0) ? 1 / (1 / c + 1 / m) : (c > 0 ? c : m);
        std::printf("%-14s %-15s %8zu %12.0f %12.0f %12.0f %6.0f%%\n", r.cipher, r.mac ? r.mac : "-", mb, ours, c, m,
                    bound > 0 ? 100.0 * ours / bound : 0.0);
    }
    return 0;
}
