// Mail sending speed and memory: the engine's mail client against Python's smtplib, both sending to one aiosmtpd on
// loopback in the same run: one mail with a 10 MB and one with a 100 MB attachment (memory should not grow with
// the attachment), then 200 small mails in a row (each on a connection of its own, as both clients send them).
// Each client runs as a process of its own; its wall time and peak resident memory (from wait4) are printed side
// by side.
//
//   bench_mail_send                     runs the comparison
//   bench_mail_send --client PORT COUNT FILE LINES   (internal) the engine side of one measurement
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/api/owner_wake.h"
#include "engine/mail/mail_client.h"
#include "peers/smtp_server.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t BIG_BYTES = 100u * 1024 * 1024;
constexpr size_t MEDIUM_BYTES = 10u * 1024 * 1024;
constexpr size_t SMALL_BYTES = 4096;
constexpr int SMALL_COUNT = 200;
constexpr int BODY_LINES = 20;

int completed = 0;
int failures = 0;

int on_complete(int, void*, engine::StepResult status) {
    completed++;
    if (status != engine::StepResult::Ok) failures++;
    return 0;
}

void on_log(const char* text, int category, int, void*) {
    if (category == engine::LOG_ERROR) std::fprintf(stderr, "%s\n", text);
}

// The engine side: COUNT mails with the file attached, one after the other, as a host sends them.
int run_client(int port, int count, const std::string& file, int lines) {
    using namespace engine;
    OwnerWake owner;
    MailClient* client = mail_client_create(on_log, nullptr, OwnerWake::wake_mail, &owner, 0);
    if (!client) return 2;
    mail_begin_message(client, "Bench Sender", "bench@example.org", "Benchmark mail");
    for (int i = 0; i < lines; ++i)
        mail_add_text(client, "Line " + std::to_string(i) + " of the nightly transfer report.");
    mail_add_attachment(client, file);
    for (int i = 0; i < count; ++i) {
        if (mail_send(client, "127.0.0.1", "", "", on_complete, 1037, nullptr, port, "Bench Recipient",
                      "sink@example.org") != 0)
            return 2;
        owner.wait([i] { return completed > i; });
    }
    mail_client_destroy(client);
    return failures == 0 ? 0 : 1;
}

void write_random(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(8192);
    for (size_t written = 0; written < size;) {
        for (auto& v : block) v = random();
        size_t n = std::min(size - written, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string smtplib_script() { return (std::filesystem::path(__FILE__).parent_path() / "smtplib_send.py").string(); }

void report(const char* what, const bench::ProcessRun& ours, const bench::ProcessRun& peer) {
    std::printf("%-34s tarvo %8.2f s %8ld KB peak   smtplib %8.2f s %8ld KB peak   %s\n", what, ours.wall,
                ours.max_rss_kb, peer.wall, peer.max_rss_kb, ours.ok && peer.ok ? "" : "(A CLIENT FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--client") == 0)
        return run_client(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atoi(argv[5]));

    peers::SmtpOptions options;
    options.keep_content = false;
    auto server = peers::start_aiosmtpd(options);
    if (!server->ok()) {
        std::fprintf(stderr, "aiosmtpd did not start: %s\n", server->error().c_str());
        return 1;
    }
    testsupport::TempDir dir;
    std::string big = dir / "big.bin", medium = dir / "medium.bin", small = dir / "small.bin";
    write_random(big, BIG_BYTES);
    write_random(medium, MEDIUM_BYTES);
    write_random(small, SMALL_BYTES);
    std::string port = std::to_string(server->port());
    const std::string python = peers::debian_python();

    bench::ProcessRun ours_medium =
        bench::run_process({self_path(), "--client", port, "1", medium, std::to_string(BODY_LINES)});
    bench::ProcessRun peer_medium =
        bench::run_process({python, smtplib_script(), port, "1", medium, std::to_string(BODY_LINES)});
    bench::ProcessRun ours_big =
        bench::run_process({self_path(), "--client", port, "1", big, std::to_string(BODY_LINES)});
    bench::ProcessRun peer_big =
        bench::run_process({python, smtplib_script(), port, "1", big, std::to_string(BODY_LINES)});
    bench::ProcessRun ours_small = bench::run_process(
        {self_path(), "--client", port, std::to_string(SMALL_COUNT), small, std::to_string(BODY_LINES)});
    bench::ProcessRun peer_small = bench::run_process(
        {python, smtplib_script(), port, std::to_string(SMALL_COUNT), small, std::to_string(BODY_LINES)});

    std::printf("mail to aiosmtpd on loopback (wall time of the client process, its peak resident memory)\n");
    report("1 mail, 10 MB attachment", ours_medium, peer_medium);
    report("1 mail, 100 MB attachment", ours_big, peer_big);
    report("200 mails, 4 KB attachment each", ours_small, peer_small);
    auto mails = server->mails();
    int expected = 4 + 2 * SMALL_COUNT;
    long long largest = 0;
    for (const auto& m : mails) largest = std::max(largest, m.size);
    std::printf("server accepted %zu of %d mails; the largest had %lld bytes\n", mails.size(), expected, largest);
    return static_cast<int>(mails.size()) == expected ? 0 : 1;
}
