// Starts a real peer program (a server) on loopback for a test and stops it again.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace peers {

// A TCP port on 127.0.0.1 that is free and stays reserved for this test program: it lies below the kernel's
// ephemeral range (no outgoing connection or passive listener takes it) and no other test program is handed it
// while this one runs.
int free_port();
// The first of `count` consecutive such ports, or -1.
int free_ports(int count);

// True once something accepts TCP connections on host:port (127.0.0.1 unless given), false after the time limit.
bool wait_for_port(int port, std::chrono::milliseconds limit, const std::string& host = "127.0.0.1");

// Where the peer programs that are unpacked beside the build live (vsftpd, pure-ftpd).
std::string peer_root();

// Full path of a program: under peer_root() when it is there, else as found on PATH; empty when missing.
std::string find_program(const std::string& name,
                         const std::vector<std::string>& dirs = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});

// A script of the harness in tests/peers (smtp_server.py, ftp_server.py), found from the source folder also when
// the program runs outside ctest, as the benchmarks do.
std::string peer_script(const std::string& file_name);

// The Python interpreter that has Debian's packages (aiosmtpd, pyftpdlib, ...): /usr/bin/python3.
std::string debian_python();

// How long a peer that runs may take to become ready: long enough for a server or an interpreter starting on a
// machine that other tests keep busy, so that a busy machine slows the suite and does not fail it. A peer that ends
// before it is ready fails at once.
constexpr std::chrono::seconds PEER_START_LIMIT{180};

// One running peer. The destructor stops it (SIGTERM, then SIGKILL), so a failing test never leaves it behind.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts argv[0] with its arguments in folder `cwd`; its output goes to `log_file`.
    // Returns false with a message in error() when it cannot be started.
    bool start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log_file,
               const std::vector<std::string>& extra_env = {});
    // Starts, then waits (wait_ready) until the port answers on `host`; false (and stopped) when it never does.
    bool start_listening(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log_file,
                         int port, const std::vector<std::string>& extra_env = {},
                         const std::string& host = "127.0.0.1");
    // The one wait for a started peer: while it runs, until `ready` holds (true), at most PEER_START_LIMIT. False
    // when it ended first (error() gives its output) or the limit passed (error() names what it did not do,
    // `what`: "listen on port 2121"); it is left running then, for the caller to stop or to look at.
    bool wait_ready(const std::function<bool()>& ready, const std::string& what);
    void stop();
    bool running();
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string error_;
    std::string log_file_;
    std::string program_;  // argv[0], for the messages
};

}  // namespace peers
