/*
 * Picks ports for test servers, finds their programs and runs each as a child process in a process
 * group of its own. A test takes a port and a program path and hands both to start_listening(),
 * which forks through start() and polls through wait_ready() until the port accepts a connection.
 * pid_ ties the steps together: start() sets it once the program really runs, and running() and
 * stop() put it back to -1 when they have collected the child.
 */
#include "peers/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace peers {

namespace {

// A port from the kernel's ephemeral range can be taken between the pick and the server's bind: by any outgoing
// connection, by a passive data listener, or by the server of another test program that picked it too; our
// server then fails to start while the port answers, and the test talks to a stranger (same test account, other
// files). So ports come from below the ephemeral range, and each is reserved for the life of this process by a
// lock on a file named for it, which other test programs respect.
int ephemeral_low() {
    // The file holds the low and the high end of the range, and only the low one is read. An
    // unreadable file or a value of 0 gives 32768.
    std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return f >> low && low > 0 ? low : 32768;
}

sockaddr_in loopback(int port, const std::string& host = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// Binds and closes again without listening. SO_REUSEADDR is left off, so a port that still has old
// connections in TIME_WAIT counts as taken too.
bool bindable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = loopback(port);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The lock's descriptor, or -1 when another process holds the port (or this one already handed it out).
int reserve(int port) {
    const char* dir = std::filesystem::exists("/run/lock") ? "/run/lock" : "/tmp";
    std::string path = std::string(dir) + "/tarvo-test-port-" + std::to_string(port) + ".lock";
    // The lock belongs to this one open of the file, so a second open in the same process is
    // refused as well. O_CLOEXEC keeps the descriptor out of started peers, which could otherwise
    // hold the lock beyond the end of this program.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ephemeral_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

}  // namespace

int free_ports(int count) {
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::lock_guard<std::mutex> guard(mutex);
    const int low = 20000;
    // The last port of a run must stay below the ephemeral range. With a range starting at 32768
    // and a count of 10, high is 32758 and the run starting there ends at 32767. A span under 1000
    // is not searched at all.
    const int high = std::min(ephemeral_low(), 65536) - count;
    if (high - low >= 1000) {
        std::uniform_int_distribution<int> pick(low, high);
        for (int attempt = 0; attempt < 500; ++attempt) {
            int first = pick(random);
            std::vector<int> locks;
            for (int port = first; port < first + count; ++port) {
                int lock = reserve(port);
                // The lock comes before the bind test, so two test programs cannot both find the
                // same port free. One failing port ends the run, which leaves `locks` shorter than
                // `count`, and the locks taken so far are given back below.
                if (lock < 0 || !bindable(port)) {
                    if (lock >= 0) close(lock);
                    break;
                }
                locks.push_back(lock);
            }
            if (static_cast<int>(locks.size()) == count) return first;  // the locks stay held until this process ends
            for (int lock : locks) close(lock);
        }
    }
    // A single port can still come from the kernel; a row of neighbours cannot be asked for that
    // way.
    return count == 1 ? ephemeral_port() : -1;
}

int free_port() { return free_ports(1); }

bool wait_for_port(int port, std::chrono::milliseconds limit, const std::string& host) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port, host);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string peer_root() {
    const char* r = std::getenv("TARVO_PEER_ROOT");
    if (r && *r) return r;
    const char* s = std::getenv("TARVO_SOURCE_DIR");
    return std::string(s && *s ? s : ".") + "/.peers/root";
}

std::string find_program(const std::string& name, const std::vector<std::string>& dirs) {
    struct stat st;
    // Every folder under peer_root() is tried before the first system folder, so an unpacked /sbin
    // copy wins over an installed /usr/sbin one.
    for (const auto& d : dirs) {
        // Absolute, since a peer is started in a folder of its own.
        std::string p = std::filesystem::absolute(peer_root() + d + "/" + name).string();
        if (stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR)) return p;
    }
    for (const auto& d : dirs) {
        std::string p = d + "/" + name;
        if (stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR)) return p;
    }
    return "";
}

std::string peer_script(const std::string& file_name) {
    const char* source = std::getenv("TARVO_SOURCE_DIR");
    if (source && *source) {
        std::string p = std::string(source) + "/tests/peers/" + file_name;
        struct stat st;
        if (stat(p.c_str(), &st) == 0) return p;
    }
    return (std::filesystem::path(__FILE__).parent_path() / file_name).string();
}

std::string debian_python() { return "/usr/bin/python3"; }

PeerProcess::~PeerProcess() { stop(); }

bool PeerProcess::start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log_file,
                        const std::vector<std::string>& extra_env) {
    stop();
    error_.clear();
    log_file_ = log_file;
    program_ = argv.empty() ? std::string() : argv[0];
    if (argv.empty() || argv[0].empty()) {
        error_ = "no program to start";
        return false;
    }
    // execve() takes arrays of char pointers ended by null. They point into args and env, so
    // neither vector may change after its pointers are taken. All of this is built before fork(),
    // because the child of a program with several threads may make only async-signal-safe calls
    // until it execs.
    std::vector<std::string> args(argv);
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int errpipe[2];
    // Tells a failed start from a good one: a successful execve() closes the write end through
    // O_CLOEXEC and the parent reads 0 bytes, while a failed chdir() or execve() sends its errno.
    if (pipe2(errpipe, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);  // its own process group, so stop() reaches its children too
        int out = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (in >= 0) dup2(in, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            int e = errno;
            (void)!write(errpipe[1], &e, sizeof e);
            _exit(127);
        }
        execve(cargv[0], cargv.data(), cenv.data());
        int e = errno;
        (void)!write(errpipe[1], &e, sizeof e);
        _exit(127);
    }
    // With this copy of the write end open, the read below would never see the end of the pipe.
    close(errpipe[1]);
    int child_errno = 0;
    ssize_t n = read(errpipe[0], &child_errno, sizeof child_errno);
    close(errpipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        waitpid(pid, nullptr, 0);
        error_ = "cannot start " + argv[0] + ": " + std::strerror(child_errno);
        return false;
    }
    pid_ = pid;
    return true;
}

bool PeerProcess::start_listening(const std::vector<std::string>& argv, const std::string& cwd,
                                  const std::string& log_file, int port, const std::vector<std::string>& extra_env,
                                  const std::string& host) {
    if (!start(argv, cwd, log_file, extra_env)) return false;
    if (wait_ready([&] { return wait_for_port(port, std::chrono::milliseconds(50), host); },
                   "listen on port " + std::to_string(port)))
        return true;
    stop();
    return false;
}

bool PeerProcess::wait_ready(const std::function<bool()>& ready, const std::string& what) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < PEER_START_LIMIT) {
        // Whether it runs first: what answers for a peer that has ended is not that peer.
        if (!running()) {
            std::ifstream f(log_file_);
            std::stringstream ss;
            ss << f.rdbuf();
            error_ = program_ + " ended before it could " + what + ": " + ss.str();
            return false;
        }
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = program_ + " did not " + what + " within " + std::to_string(PEER_START_LIMIT.count()) + " s while it ran";
    return false;
}

// Collects the child once it has ended and forgets its pid, so that stop() cannot signal a number
// the system may have given to another process by then.
bool PeerProcess::running() {
    if (pid_ <= 0) return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return r == 0;
}

void PeerProcess::stop() {
    if (pid_ <= 0) return;
    // A negative pid addresses the whole group made in start(). The wait is 100 rounds of 20 ms,
    // about 2 s, before SIGKILL follows.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            kill(-pid_, SIGKILL);  // children of a daemon that forks per connection
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace peers
