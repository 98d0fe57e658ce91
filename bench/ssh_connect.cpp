// Full SSH connects to a loopback sshd: TCP, key exchange, host-key check, public-key
// authentication, the "sftp" channel and the SFTP version exchange, repeated. Prints the median and
// the fastest connect of our session (in this process, and as a process of its own per connect, as
// a user's run would pay for it) beside OpenSSH's clients against the same server in the same run:
// "ssh -o BatchMode=yes ... true" and "sftp -b /dev/null" (with their default algorithms and with
// the key exchange ours negotiates).
//   bench_ssh_connect [rounds, default 30]
// Needs root (sshd) and the peers of scripts/install-deps.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "peers/ssh_servers.h"
#include "support/temp_dir.h"
#include "tests/ssh/session/session_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

// One connect up to the SFTP VERSION reply: true on success.
bool connect_once(int port, const std::string& key, const std::string& known_hosts) {
    sshtest::Driver d;
    d.s.options.known_hosts_file = known_hosts;
    ssh::ssh_session_set_login(d.s, "root", "");
    ssh::ssh_session_set_key(d.s, key, "");
    if (!d.connect_to(port) || !d.open(std::chrono::seconds(20))) {
        std::fprintf(stderr, "connect failed: %s\n", d.error().c_str());
        return false;
    }
    namespace sftp = sshtest::sftp;
    d.write(sftp::packet(sftp::INIT, sftp::u32(3)));
    uint8_t type = 0;
    std::string body;
    return d.run_until([&] { return sftp::take(d.received, type, body); }, std::chrono::seconds(20)) &&
           type == sftp::VERSION;
}

double ms_of(const std::function<bool()>& run, bool* ok) {
    auto start = Clock::now();
    *ok = run() && *ok;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool run_program(const std::vector<std::string>& argv) {
    int status = -1;
    testsupport::run_output(argv, &status);
    return status == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--one") return connect_once(std::atoi(argv[2]), argv[3], argv[4]) ? 0 : 1;
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    testsupport::TempDir dir;
    peers::SshKeyFiles key = peers::make_ssh_key(dir.path(), "user_key", "ecdsa", true);
    if (!key.ok()) {
        std::fprintf(stderr, "%s\n", key.error.c_str());
        return 1;
    }
    peers::SshdOptions o;
    o.authorized_keys = {key.public_line};
    auto server = peers::start_sshd(o);
    if (!server->ok()) {
        std::fprintf(stderr, "%s\n", server->error().c_str());
        return 1;
    }
    std::string port = std::to_string(server->port());
    std::string known_hosts = dir / "known_hosts";
    std::string self = "/proc/self/exe";
    char exe[4096];
    ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
    if (n > 0) self.assign(exe, static_cast<std::size_t>(n));
    std::vector<std::string> common = {"-i", key.private_file,
                                       "-o", "BatchMode=yes",
                                       "-o", "StrictHostKeyChecking=no",
                                       "-o", "UserKnownHostsFile=" + (dir / "openssh_known_hosts"),
                                       "-o", "LogLevel=ERROR"};
    auto ssh_argv = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = {peers::find_program("ssh"), "-p", port};
        a.insert(a.end(), common.begin(), common.end());
        a.insert(a.end(), extra.begin(), extra.end());
        a.insert(a.end(), {"root@127.0.0.1", "true"});
        return a;
    };
    auto sftp_argv = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = {peers::find_program("sftp"), "-b", "/dev/null", "-P", port};
        a.insert(a.end(), common.begin(), common.end());
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back("root@127.0.0.1");
        return a;
    };
    std::vector<std::string> ecdh = {"-o", "KexAlgorithms=ecdh-sha2-nistp256",
                                     "-o", "HostKeyAlgorithms=ecdsa-sha2-nistp256",
                                     "-o", "Ciphers=aes128-ctr",
                                     "-o", "MACs=hmac-sha2-256"};
    struct Client {
        std::string name;
        std::function<bool()> run;
        std::vector<double> ms = {};
        bool ok = true;
    };
    std::vector<Client> clients = {
        {"tarvo session, in this process", [&] { return connect_once(server->port(), key.private_file, known_hosts); }},
        {"tarvo session, a process per connect",
         [&] {
             return run_program({self, "--one", port, key.private_file, known_hosts});
         }},
        {"ssh -o BatchMode=yes ... true", [&] { return run_program(ssh_argv({})); }},
        {"sftp -b /dev/null", [&] { return run_program(sftp_argv({})); }},
        {"ssh ... true, our algorithms", [&] { return run_program(ssh_argv(ecdh)); }},
        {"sftp -b /dev/null, our algorithms", [&] { return run_program(sftp_argv(ecdh)); }},
    };
    for (auto& c : clients) {  // warm-up: caches, the known_hosts files
        bool ok = true;
        ms_of(c.run, &ok);
    }
    for (int r = 0; r < rounds; ++r)  // interleaved, so a busy moment hits every client alike
        for (auto& c : clients) c.ms.push_back(ms_of(c.run, &c.ok));
    std::printf("%d connects each to sshd on 127.0.0.1 (ECDSA host key, ECDSA user key)\n", rounds);
    std::printf("%-38s %10s %10s\n", "client", "median ms", "min ms");
    for (auto& c : clients) {
        std::sort(c.ms.begin(), c.ms.end());
        double median =
            c.ms.size() % 2 ? c.ms[c.ms.size() / 2] : (c.ms[c.ms.size() / 2 - 1] + c.ms[c.ms.size() / 2]) / 2;
        std::printf("%-38s %10.2f %10.2f%s\n", c.name.c_str(), median, c.ms.front(), c.ok ? "" : "  (failures)");
    }
    return 0;
}
