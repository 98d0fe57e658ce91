// A small blocking driver for an SshSession over a loopback TCP connection, and the few SFTP
// messages the tests use to move data through the channel both ways.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "peers/test_user.h"
#include "ssh/session/ssh_session.h"
#include "support/temp_dir.h"

namespace sshtest {

// Runs one session over one TCP connection until a condition holds.
class Driver {
public:
    Driver() { ssh::ssh_session_init(s, &Driver::capture, this); }
    ~Driver() {
        ssh::ssh_session_free(s);
        if (fd >= 0) close(fd);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool connect_to(int port, const std::string& host = "127.0.0.1") {
        ssh::ssh_session_set_host(s, host, port);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        return true;
    }

    // Moves bytes both ways until done() holds, the session fails, the peer closes or the limit
    // passes; done() at the end. `each` runs after every round (to queue more data, to look).
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30),
                   const std::function<void()>& each = {}) {
        auto end = std::chrono::steady_clock::now() + limit;
        std::vector<uint8_t> buf(65536);
        bool result = done();  // evaluated once a round: it may take what it waits for
        while (!result && !ssh::ssh_session_failed(s) && !closed && std::chrono::steady_clock::now() < end) {
            ssh::ssh_client_run(s);
            if (pending_out.empty()) {
                std::size_t n = ssh::ssh_session_take_raw(s, buf.data(), buf.size());
                pending_out.assign(buf.data(), buf.data() + n);
            }
            pollfd p{fd, static_cast<short>(POLLIN | (pending_out.empty() ? 0 : POLLOUT)), 0};
            if (poll(&p, 1, 20) > 0) {
                if ((p.revents & POLLOUT) && !pending_out.empty()) {
                    ssize_t n = send(fd, pending_out.data(), pending_out.size(), MSG_NOSIGNAL);
                    if (n > 0) pending_out.erase(pending_out.begin(), pending_out.begin() + n);
                }
                if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
                    if (n > 0)
                        ssh::ssh_session_input(s, buf.data(), static_cast<std::size_t>(n));
                    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        closed = true;
                }
            }
            const uint8_t* plain = nullptr;
            for (std::size_t n; (n = ssh::ssh_session_take_received(s, &plain)) > 0;)
                received.append(reinterpret_cast<const char*>(plain), n);
            if (each) each();
            result = done();
        }
        // What is still to be sent (a DISCONNECT) goes out before the caller looks.
        std::size_t n = ssh::ssh_session_take_raw(s, buf.data(), buf.size());
        if (n > 0 && fd >= 0) (void)send(fd, buf.data(), n, MSG_NOSIGNAL);
        return result;
    }

    bool open(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return run_until([this] { return ssh::ssh_session_ready(s); }, limit);
    }

    void write(const std::string& bytes) {
        ssh::ssh_session_write(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    std::string error() const { return ssh::ssh_session_error(s).message; }
    bool logged(const std::string& part) const {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string all_log() const {
        std::lock_guard<std::mutex> guard(lock);
        std::string out;
        for (const auto& l : log) out += l + "\n";
        return out;
    }

    ssh::SshSession s;
    int fd = -1;
    bool closed = false;
    std::string received;  // channel data taken from the session
    std::vector<uint8_t> pending_out;
    mutable std::mutex lock;
    std::vector<std::string> log;  // "category text"

private:
    static void capture(const char* text, int category, int, void* user) {
        auto* d = static_cast<Driver*>(user);
        std::lock_guard<std::mutex> guard(d->lock);
        d->log.push_back(std::to_string(category) + " " + text);
    }
};

// A folder below `dir` that the test account may write into through a server (`dir` itself is made
// traversable); empty when it cannot be made.
inline std::string test_user_folder(const testsupport::TempDir& dir, const std::string& name) {
    std::string folder = dir / name;
    if (chmod(dir.path().c_str(), 0711) != 0 || mkdir(folder.c_str(), 0755) != 0 || !peers::give_to_test_user(folder))
        return "";
    return folder;
}

// SFTP version 3 messages, just enough to move files.
namespace sftp {

inline std::string u32(uint32_t v) {
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}
inline std::string u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)) + u32(static_cast<uint32_t>(v)); }
inline std::string str(const std::string& v) { return u32(static_cast<uint32_t>(v.size())) + v; }
inline std::string packet(uint8_t type, const std::string& body) {
    return u32(static_cast<uint32_t>(body.size() + 1)) + static_cast<char>(type) + body;
}
inline uint32_t get_u32(const std::string& s, std::size_t at) {
    return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(s[at + 3])};
}

constexpr uint8_t INIT = 1, VERSION = 2, OPEN = 3, CLOSE = 4, READ = 5, WRITE = 6, STATUS = 101, HANDLE = 102,
                  DATA = 103;
constexpr uint32_t READ_FLAG = 1, WRITE_FLAG = 2, CREAT = 8, TRUNC = 0x10;

// Takes one whole SFTP packet from the front of the received channel data: its type and body.
inline bool take(std::string& in, uint8_t& type, std::string& body) {
    if (in.size() < 5) return false;
    uint32_t len = get_u32(in, 0);
    if (in.size() < 4 + std::size_t{len}) return false;
    type = static_cast<uint8_t>(in[4]);
    body = in.substr(5, len - 1);
    in.erase(0, 4 + std::size_t{len});
    return true;
}

// Writes `data` into a new remote file and reads it back with up to `depth` requests in flight,
// through the driver: what came back, or a text starting with "error:".
inline std::string round_trip(Driver& d, const std::string& path, const std::string& data, int depth = 16,
                              const std::function<void()>& each = {}) {
    std::size_t chunk = 32768;
    uint8_t type = 0;
    std::string body;
    auto reply = [&]() -> bool {
        return d.run_until([&] { return take(d.received, type, body); }, std::chrono::seconds(60), each);
    };
    d.write(packet(INIT, u32(3)));
    if (!reply() || type != VERSION) return "error: no VERSION: " + d.error();
    uint32_t id = 1;
    for (uint32_t flags : {WRITE_FLAG | CREAT | TRUNC, READ_FLAG}) {
        d.write(packet(OPEN, u32(id++) + str(path) + u32(flags) + u32(0)));
        if (!reply() || type != HANDLE) return "error: OPEN refused: " + d.error();
        std::string handle = body.substr(8, get_u32(body, 4));
        std::string back;
        std::size_t next = 0, done = 0, outstanding = 0, total = (data.size() + chunk - 1) / chunk;
        bool writing = flags != READ_FLAG;
        while (done < total) {
            while (next < total && outstanding < static_cast<std::size_t>(depth)) {
                uint64_t off = next * chunk;
                if (writing)
                    d.write(packet(WRITE, u32(id++) + str(handle) + u64(off) + str(data.substr(off, chunk))));
                else
                    d.write(packet(READ, u32(id++) + str(handle) + u64(off) + u32(static_cast<uint32_t>(chunk))));
                ++next;
                ++outstanding;
            }
            if (!reply()) return "error: no reply: " + d.error();
            if (writing && (type != STATUS || get_u32(body, 4) != 0)) return "error: WRITE failed";
            if (!writing) {
                if (type != DATA) return "error: READ failed";
                back += body.substr(8, get_u32(body, 4));  // replies come in request order
            }
            --outstanding;
            ++done;
        }
        d.write(packet(CLOSE, u32(id++) + str(handle)));
        if (!reply() || type != STATUS) return "error: CLOSE failed";
        if (!writing) return back;
    }
    return "error: unreachable";
}

}  // namespace sftp

}  // namespace sshtest
