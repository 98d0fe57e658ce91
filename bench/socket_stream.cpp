// Streams bytes over loopback through the engine's socket layer (plain and TLS) and, side by side, through a
// plain blocking send/recv pair and through `openssl s_server` to `openssl s_client`; prints the ratios.
// Usage: bench_socket_stream [megabytes]   (default 1024)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
int nothing_to_send(AsyncSocket*, uint8_t*, size_t* count, size_t) {
    *count = 0;
    return 1;
}

int connect_step(AsyncSocket* s) {
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        sock_create(s);
        if (sock_resolve(s) != 0 || sock_connect(s) != 0) return sock_finish_step(s, 1);
        sock_select_events(s, SOCK_EV_WRITE | SOCK_EV_CONNECT | SOCK_EV_CLOSE);
        return 0;
    }
    if (s->current.has(SOCK_EV_CONNECT) && s->current.error(SOCK_EV_CONNECT)) return sock_finish_step(s, 1);
    if (s->current.has(SOCK_EV_WRITE)) {
        sock_select_events(s, SOCK_EV_READ | SOCK_EV_CLOSE);
        return sock_finish_step(s, 0);
    }
    return 0;
}

// Receives until the peer closes.
int sink_step(AsyncSocket* s) {
    int f = s->step_flags;
    if (f & SOCK_FLAG_NEW_STEP) {
        if (s->tls && tls_handshake(s) != 0) return sock_finish_step(s, 1);
        sock_start_io(s);
        return 0;
    }
    if (f & SOCK_FLAG_BROKEN) return sock_finish_step(s, 1);
    if (f & SOCK_FLAG_IO_DONE) {
        if (s->current.has(SOCK_EV_CLOSE)) return sock_finish_step(s, s->tls && s->tls->error ? 1 : 0);
        sock_start_io(s);
    }
    return 0;
}

struct Owner {
    std::mutex lock;
    std::condition_variable cv;
    bool woken = false;
    static void wake(void* user) {
        auto* o = static_cast<Owner*>(user);
        std::lock_guard<std::mutex> guard(o->lock);
        o->woken = true;
        o->cv.notify_one();
    }
};
int done_status = -1;
int on_done(int, void*, int status) {
    done_status = status;
    return 0;
}

int run_step(SocketManager* m, Owner* owner, AsyncSocket* s, SockStepFn step) {
    done_status = -1;
    if (sock_post_step(s, step, on_done, 0, Owner::wake, owner, nullptr) != 0) return 1;
    while (done_status == -1) {
        std::unique_lock<std::mutex> lock(owner->lock);
        owner->cv.wait(lock, [owner] { return owner->woken; });
        owner->woken = false;
        lock.unlock();
        sock_manager_run_completions(m);
    }
    return done_status;
}

// Connects to the port through the socket layer (TLS when asked) and receives until the peer closes.
double engine_receive(int port, bool tls) {
    SocketManager manager;
    sock_manager_init(&manager, nullptr, nullptr);
    Owner owner;
    SocketWorker* worker = nullptr;
    AsyncSocket* s =
        sock_manager_add_socket(&manager, &worker, SOCK_MODE_PLAIN, 0, count_receive, nothing_to_send, nullptr);
    sock_set_host(s, "127.0.0.1");
    s->port = port;
    received = 0;
    auto start = Clock::now();
    int rc = run_step(&manager, &owner, s, connect_step);
    if (rc == 0 && tls) rc = sock_attach_tls(s, tls_process_context(), 1);
    if (rc == 0) rc = run_step(&manager, &owner, s, sink_step);
    double t = seconds_since(start);
    if (rc != 0 || received != total_bytes)
        std::fprintf(stderr, "socket layer: status %d, received %llu bytes\n", rc,
                     static_cast<unsigned long long>(received.load()));
    sock_manager_remove_socket(worker, &manager, s);
    sock_manager_shutdown(&manager);
    return t;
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

std::string openssl = "/usr/bin/openssl";
std::string work_dir;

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

// Starts s_server on a fresh port with a pipe as its input; the input is fed total_bytes by a thread once a
// client has connected (s_server reads its input only after a handshake).
struct TlsSender {
    pid_t pid = -1;
    int port = 0;
    std::thread feeder;
    TlsSender() {
        int probe = listen_loopback(&port);
        close(probe);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid = spawn({openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                     work_dir + "/cert.pem", "-key", work_dir + "/key.pem", "-quiet", "-no_ign_eof"},
                    fds[0], devnull);
        close(fds[0]);
        close(devnull);
        for (int i = 0; i < 500; ++i) {  // a probe that connects and leaves before a handshake is harmless
            int fd = connect_loopback(port);
            if (fd >= 0) {
                close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        int wfd = fds[1];
        feeder = std::thread([wfd] {
            std::vector<char> buf(CHUNK, 'x');
            uint64_t left = total_bytes;
            while (left > 0) {
                ssize_t n = write(wfd, buf.data(), std::min<uint64_t>(left, buf.size()));
                if (n <= 0) break;
                left -= static_cast<uint64_t>(n);
            }
            close(wfd);
        });
    }
    ~TlsSender() {
        feeder.join();
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

double openssl_pair() {
    TlsSender server;
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    auto start = Clock::now();
    pid_t client = spawn({openssl, "s_client", "-connect", "127.0.0.1:" + std::to_string(server.port), "-quiet"},
                         devnull, devnull);
    waitpid(client, nullptr, 0);
    double t = seconds_since(start);
    close(devnull);
    return t;
}

double engine_tls() {
    TlsSender server;
    return engine_receive(server.port, true);
}

void report(const char* name, double seconds, double reference) {
    double mb = static_cast<double>(total_bytes) / (1 << 20);
    std::printf("%-34s %8.3f s %9.1f MB/s", name, seconds, mb / seconds);
    if (reference > 0) std::printf("   ratio to reference %.2f", seconds / reference);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) total_bytes = std::strtoull(argv[1], nullptr, 10) << 20;
    char tmpl[] = "/tmp/tarvo-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    work_dir = tmpl;
    setenv("TARVO_DATA_DIR", (work_dir + "/data").c_str(), 1);
    std::string cmd = openssl + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                      work_dir + "/key.pem -out " + work_dir + "/cert.pem -subj /CN=bench -days 1 2>/dev/null";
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
