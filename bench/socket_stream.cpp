// Streams bytes over loopback through the engine's socket layer (plain and TLS) and, side by side, through a
// plain blocking send/recv pair and through `openssl s_server` to `openssl s_client`; prints the ratios. A row
// whose transfer fails or stalls says "failed".
// Usage: bench_socket_stream [megabytes]   (default 1024)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/owner_wake.h"
#include "engine/net/async_socket.h"
#include "engine/net/host_cache.h"
#include "engine/net/socket_manager.h"
#include "engine/net/tls.h"

using namespace engine;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t CHUNK = 65536;
uint64_t total_bytes = 1024ull << 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int listen_loopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Accepts one connection and sends total_bytes into it with blocking sends.
std::thread blocking_sender(int listener) {
    return std::thread([listener] {
        int c = accept(listener, nullptr, nullptr);
        std::vector<char> buf(CHUNK, 'x');
        uint64_t left = total_bytes;
        while (left > 0) {
            ssize_t n = send(c, buf.data(), std::min<uint64_t>(left, buf.size()), MSG_NOSIGNAL);
            if (n <= 0) break;
            left -= static_cast<uint64_t>(n);
        }
        close(c);
    });
}

double plain_pair() {
    int port;
    int listener = listen_loopback(&port);
    std::thread sender = blocking_sender(listener);
    auto start = Clock::now();
    int fd = connect_loopback(port);
    std::vector<char> buf(CHUNK);
    uint64_t got = 0;
    ssize_t n;
    while ((n = recv(fd, buf.data(), buf.size(), 0)) > 0) got += static_cast<uint64_t>(n);
    double t = seconds_since(start);
    close(fd);
    sender.join();
    close(listener);
    if (got != total_bytes)
        std::fprintf(stderr, "plain pair received %llu bytes\n", static_cast<unsigned long long>(got));
    return t;
}

// --- the engine's socket layer ---

std::atomic<uint64_t> received{0};
int count_receive(AsyncSocket*, const uint8_t*, size_t count) {
    received += count;
    return 0;
}
// Sends one byte when asked (marker_left), else nothing.
std::atomic<int> marker_left{0};
int marker_only(AsyncSocket*, uint8_t* block, size_t* count, size_t) {
    *count = 0;
    if (marker_left.exchange(0) == 0) return 1;
    block[0] = 'x';
    *count = 1;
    return 0;
}

void connect_step(AsyncSocket* s) {
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        sock_create(s);
        if (sock_resolve(s) != 0 || sock_connect(s) != 0) return sock_finish_step(s, StepResult::Failed);
        sock_select_events(s, SOCK_EV_WRITE | SOCK_EV_CONNECT | SOCK_EV_CLOSE);
        return;
    }
    if (s->current.has(SOCK_EV_CONNECT) && s->current.error(SOCK_EV_CONNECT))
        return sock_finish_step(s, StepResult::Failed);
    if (s->current.has(SOCK_EV_WRITE)) {
        sock_select_events(s, SOCK_EV_READ | SOCK_EV_CLOSE);
        return sock_finish_step(s, StepResult::Ok);
    }
}

// Ends the TLS handshake and sends one byte.
void greet_step(AsyncSocket* s) {
    int f = s->step_flags;
    if (f & SOCK_FLAG_NEW_STEP) {
        if (tls_handshake(s) != 0) return sock_finish_step(s, StepResult::Failed);
        marker_left = 1;
        sock_start_send(s);
        return;
    }
    if ((f & SOCK_FLAG_BROKEN) || s->tls->error || s->current.has(SOCK_EV_CLOSE))
        return sock_finish_step(s, StepResult::Failed);
    if (f & SOCK_FLAG_IO_DONE) {
        if (marker_left == 0 && tls_output_idle(s->tls.get()) == 1) return sock_finish_step(s, StepResult::Ok);
        sock_start_io(s);
    }
}

// Receives until the peer closes.
void sink_step(AsyncSocket* s) {
    int f = s->step_flags;
    if (f & SOCK_FLAG_NEW_STEP) {
        if (s->tls && tls_handshake(s) != 0) return sock_finish_step(s, StepResult::Failed);
        sock_start_io(s);
        return;
    }
    if (f & SOCK_FLAG_BROKEN) return sock_finish_step(s, StepResult::Failed);
    if (f & SOCK_FLAG_IO_DONE) {
        if (s->current.has(SOCK_EV_CLOSE))
            return sock_finish_step(s, s->tls && s->tls->error ? StepResult::Failed : StepResult::Ok);
        sock_start_io(s);
    }
}

int done_status = -1;
int on_done(int, void*, StepResult status) {
    done_status = status_of(status);
    return 0;
}

// The owner's wake-up for the steps of the manager `m`.
struct Owner {
    explicit Owner(SocketManager* m) : wake({.transfer = [m] { sock_manager_run_completions(m); }, .mail = {}}) {}
    OwnerWake wake;
};

int run_step(Owner* owner, AsyncSocket* s, SockStepFn step) {
    done_status = -1;
    if (sock_post_step(s, step, on_done, 0, OwnerWake::wake_transfer, &owner->wake, nullptr) != 0) return 1;
    owner->wake.wait([] { return done_status != -1; });
    return done_status;
}

// Connects to the port through the socket layer and receives until the peer closes. With TLS, the handshake and
// one byte go first, and then `ready` (false: the sender failed).
double engine_receive(int port, bool tls, const std::function<bool()>& ready = {}) {
    SocketManager manager;
    sock_manager_init(&manager, nullptr, nullptr);
    Owner owner(&manager);
    SocketWorker* worker = nullptr;
    AsyncSocket* s =
        sock_manager_add_socket(&manager, &worker, SOCK_MODE_PLAIN, 0, count_receive, marker_only, nullptr);
    sock_set_host(s, "127.0.0.1");
    s->port = port;
    received = 0;
    auto start = Clock::now();
    int rc = run_step(&owner, s, connect_step);
    if (rc == 0 && tls) rc = sock_attach_tls(s, tls_process_context(), 1);
    if (rc == 0 && tls) rc = run_step(&owner, s, greet_step);
    if (rc != 0 && tls && s->tls && !s->tls->error_text.empty())
        std::fprintf(stderr, "socket layer: %s\n", s->tls->error_text.c_str());
    if (rc == 0 && tls && ready && !ready()) rc = 1;
    if (rc == 0) rc = run_step(&owner, s, sink_step);
    double t = seconds_since(start);
    if (rc != 0 || received != total_bytes)
        std::fprintf(stderr, "socket layer: status %d, received %llu bytes\n", rc,
                     static_cast<unsigned long long>(received.load()));
    sock_manager_remove_socket(worker, &manager, s);
    sock_manager_shutdown(&manager);
    return rc == 0 && received == total_bytes ? t : -1;
}

double engine_plain() {
    int port;
    int listener = listen_loopback(&port);
    std::thread sender = blocking_sender(listener);
    double t = engine_receive(port, false);
    sender.join();
    close(listener);
    return t;
}

// --- openssl s_server as the sender ---
//
// s_server sends what comes on its standard input. It must not find any there before its handshake has ended: it
// reads its input as soon as a connection is accepted and writes it into the handshake still under way, and then
// either that block (exactly 16 KiB) never arrives or the connection stalls and s_client waits for ever. So the
// client first sends one byte after its own handshake; s_server copies what it receives to its standard output,
// and only once that byte shows there is the input fed. Every wait has a time limit: a stalled reference is
// killed and reported, never waited for.

std::string openssl = "/usr/bin/openssl";
std::string work_dir;
constexpr int REFERENCE_LIMIT_S = 300;

pid_t spawn(const std::vector<std::string>& args, int stdin_fd, int stdout_fd) {
    pid_t pid = fork();
    if (pid == 0) {
        if (stdin_fd >= 0) dup2(stdin_fd, 0);
        if (stdout_fd >= 0) dup2(stdout_fd, 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the child until `deadline`; false (the child killed) when it did not end by then.
bool wait_child(pid_t pid, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// Starts s_server on a fresh port with pipes as its input and output.
struct TlsSender {
    pid_t pid = -1;
    int port = 0;
    int input = -1;   // s_server's standard input
    int output = -1;  // s_server's standard output: what the client sent
    std::thread feeder;
    TlsSender() {
        int probe = listen_loopback(&port);
        close(probe);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
        pid = spawn({openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                     work_dir + "/cert.pem", "-key", work_dir + "/key.pem", "-quiet", "-naccept", "1"},
                    in[0], out[1]);
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
    }
    // Waits (up to the limit) for the client's byte on s_server's output, then feeds total_bytes in a thread;
    // false when the byte did not come.
    bool feed_after_handshake(Clock::time_point deadline) {
        pollfd p{output, POLLIN, 0};
        const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        char c;
        if (poll(&p, 1, static_cast<int>(std::max<long long>(wait_ms, 0))) != 1 || read(output, &c, 1) != 1)
            return false;
        feeder = std::thread([this] {
            std::vector<char> buf(CHUNK, 'x');
            uint64_t left = total_bytes;
            while (left > 0) {
                ssize_t n = write(input, buf.data(), std::min<uint64_t>(left, buf.size()));
                if (n <= 0) break;  // s_server is gone
                left -= static_cast<uint64_t>(n);
            }
            close(input);
            input = -1;
        });
        return true;
    }
    ~TlsSender() {
        // Killed first, so that a feeder blocked on a stalled s_server ends too.
        if (!wait_child(pid, Clock::now() + std::chrono::seconds(feeder.joinable() ? 10 : 0)))
            std::fprintf(stderr, "openssl s_server had not ended: killed\n");
        if (feeder.joinable()) feeder.join();
        if (input >= 0) close(input);
        close(output);
    }
};

bool wait_listening(int port) {
    // No probe connection: s_server takes one connection only.
    for (int i = 0; i < 500; ++i) {
        char line[256];
        FILE* f = std::fopen("/proc/net/tcp", "r");
        bool found = false;
        char want[16];
        std::snprintf(want, sizeof want, ":%04X", port);
        while (f && std::fgets(line, sizeof line, f))
            if (std::strstr(line, want) && std::strstr(line, " 0A ")) found = true;  // 0A: listening
        if (f) std::fclose(f);
        if (found) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

double openssl_pair() {
    TlsSender server;
    if (!wait_listening(server.port)) {
        std::fprintf(stderr, "openssl s_server did not start\n");
        return -1;
    }
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const auto deadline = Clock::now() + std::chrono::seconds(REFERENCE_LIMIT_S);
    auto start = Clock::now();
    pid_t client =
        spawn({openssl, "s_client", "-connect", "127.0.0.1:" + std::to_string(server.port), "-quiet"}, in[0], devnull);
    close(in[0]);
    close(devnull);
    // s_client reads its input only after its handshake: the byte reaches s_server once both ends are ready.
    bool fed = write(in[1], "x", 1) == 1 && server.feed_after_handshake(deadline);
    bool ended = fed && wait_child(client, deadline);
    double t = seconds_since(start);
    if (!fed) wait_child(client, Clock::now());
    close(in[1]);
    if (!ended) {
        std::fprintf(stderr, "openssl s_client %s within %d s: killed\n",
                     fed ? "did not end" : "did not complete its handshake", REFERENCE_LIMIT_S);
        return -1;
    }
    return t;
}

double engine_tls() {
    TlsSender server;
    if (!wait_listening(server.port)) {
        std::fprintf(stderr, "openssl s_server did not start\n");
        return -1;
    }
    return engine_receive(server.port, true, [&server] {
        return server.feed_after_handshake(Clock::now() + std::chrono::seconds(REFERENCE_LIMIT_S));
    });
}

void report(const char* name, double seconds, double reference) {
    if (seconds < 0) {
        std::printf("%-34s failed\n", name);
        return;
    }
    double mb = static_cast<double>(total_bytes) / (1 << 20);
    std::printf("%-34s %8.3f s %9.1f MB/s", name, seconds, mb / seconds);
    if (reference > 0) std::printf("   ratio to reference %.2f", seconds / reference);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) total_bytes = std::strtoull(argv[1], nullptr, 10) << 20;
    signal(SIGPIPE, SIG_IGN);  // a feeder whose s_server is gone sees EPIPE
    char tmpl[] = "/tmp/tarvo-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    work_dir = tmpl;
    setenv("TARVO_DATA_DIR", (work_dir + "/data").c_str(), 1);
    std::string cmd = openssl + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                      work_dir + "/key.pem -out " + work_dir +
                      "/cert.pem -subj /CN=bench -addext subjectAltName=IP:127.0.0.1 -days 1 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return 1;

    std::printf("streaming %llu MB over loopback\n", static_cast<unsigned long long>(total_bytes >> 20));
    double plain_ref = plain_pair();
    report("plain: blocking send/recv pair", plain_ref, 0);
    report("plain: socket layer", engine_plain(), plain_ref);
    double tls_ref = openssl_pair();
    report("TLS: openssl s_server -> s_client", tls_ref, 0);
    report("TLS: s_server -> socket layer", engine_tls(), tls_ref);

    std::system(("rm -rf " + work_dir).c_str());
    return 0;
}
