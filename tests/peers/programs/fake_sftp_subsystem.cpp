// A fake "sftp" subsystem for the SFTP tests: set as sshd's Subsystem command, it runs OpenSSH's
// sftp-server behind itself and relays every packet, changing the replies that a mode names, for
// what no real server sends. Usage: fake_sftp_subsystem MODE
//   version0, version6      the VERSION reply carries that version
//   hash-hex, hash-raw      "check-file-name" answered with the file's hash as hex text or raw bytes
//   hash-upper-crc          as hash-hex, with the algorithm name "CRC32" and the CRC in capitals
//   hash-status0            "check-file-name" answered with STATUS 0 (no hash)
//   hash-sha256             "check-file-name" answered for "sha256" whatever was asked
//   hash-wrong              "check-file-name" answered with a hash of other bytes
//   short-reads             every READ asks the server for at most 16384 bytes
//   refuse-setstat          SETSTAT answered with STATUS 3 (permission denied)
//   write-fails             WRITE answered with STATUS 4 (failure)
//   eof-gap                 the READ at offset 32768 is answered with end of file, later ones with data
//   early-eof               every READ from offset 65536 on is answered with end of file (the file seems shorter)
//   drop-mid-read           the connection ends after the second DATA reply
//   oversize                the reply to the first STAT announces a 300000-byte packet
//   evil-names              every READDIR answer also lists "../escape", "a/b", "", and names with ESC, CR
//                           and LF as regular files
//   small-stat              the reply to the first STAT or LSTAT announces a size 1000 bytes smaller
//   small-limits            "limits@openssh.com" is answered with READs of at most 20000 bytes, WRITEs of at most
//                           10000 and packets of at most 34000; a longer READ or WRITE ends the connection, as a
//                           server that states its limits may do
// In every other mode the VERSION reply does not offer "limits@openssh.com": the client then moves files in READs
// and WRITEs of its usual size, as the modes above count on.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string mode;

uint32_t get32(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}
uint64_t get64(const std::string& s, size_t at) { return (uint64_t(get32(s, at)) << 32) | get32(s, at + 4); }
std::string u32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = char(v >> (24 - 8 * i));
    return s;
}
std::string str(const std::string& v) { return u32(uint32_t(v.size())) + v; }
std::string u64(uint64_t v) { return u32(uint32_t(v >> 32)) + u32(uint32_t(v)); }
std::string packet(const std::string& body) { return u32(uint32_t(body.size())) + body; }
// A string field at `at`; `at` moves past it.
std::string take_string(const std::string& s, size_t& at) {
    if (at + 4 > s.size()) return "";
    uint32_t n = get32(s, at);
    std::string out = s.substr(at + 4, n);
    at += 4 + n;
    return out;
}

bool write_all(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::string file_bytes(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

std::string hash_of(const std::string& algorithm, const std::string& data) {
    if (algorithm == "crc32") {
        uint32_t c = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        return u32(c);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, algorithm == "md5" ? EVP_md5() : EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<char*>(md), len);
}

std::string hex(const std::string& raw, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int data_replies = 0;
bool first_stat = true;
uint32_t stat_id = 0;
uint32_t gap_id = 0;
uint32_t readdir_id = 0;

// A request from the client: forwarded (possibly changed) unless answered here.
void from_client(std::string body, int to_server) {
    const uint8_t type = uint8_t(body[0]);
    const uint32_t id = body.size() >= 5 ? get32(body, 1) : 0;
    if (type == 200) {  // EXTENDED
        size_t at = 5;
        std::string name = take_string(body, at);
        if (name == "check-file-name" && mode.rfind("hash-", 0) == 0) {
            std::string path = take_string(body, at);
            std::string algorithm = take_string(body, at);
            std::string answer;
            if (mode == "hash-status0") {
                answer = std::string(1, char(101)) + u32(id) + u32(0) + str("") + str("");
            } else {
                std::string data = file_bytes(path);
                if (mode == "hash-wrong") data += "x";
                std::string raw = hash_of(algorithm, data);
                std::string shown_name = mode == "hash-upper-crc" ? "CRC32"
                                         : mode == "hash-sha256"  ? "sha256"
                                                                  : algorithm;
                std::string bytes = mode == "hash-raw" ? raw : hex(raw, mode == "hash-upper-crc");
                answer = std::string(1, char(201)) + u32(id) + str(shown_name) + bytes;
            }
            write_all(1, packet(answer));
            return;
        }
        if (name == "limits@openssh.com" && mode == "small-limits") {
            write_all(1, packet(std::string(1, char(201)) + u32(id) + u64(34000) + u64(20000) + u64(10000) + u64(0)));
            return;
        }
    }
    if (mode == "small-limits" && (type == 5 || type == 6)) {  // READ or WRITE: string handle, uint64 offset, ...
        size_t at = 5;
        take_string(body, at);
        const uint32_t length = get32(body, at + 8);  // READ: the length asked for; WRITE: the data's length
        if (length > (type == 5 ? 20000u : 10000u)) {
            std::fprintf(stderr, "fake sftp: a %s of %u bytes, beyond the stated limit\n", type == 5 ? "READ" : "WRITE",
                         length);
            _exit(0);
        }
    }
    if (type == 9 && mode == "refuse-setstat") {
        write_all(1, packet(std::string(1, char(101)) + u32(id) + u32(3) + str("refused by the test") + str("")));
        return;
    }
    if (type == 6 && mode == "write-fails") {
        write_all(1, packet(std::string(1, char(101)) + u32(id) + u32(4) + str("failure") + str("")));
        return;
    }
    if (type == 5) {  // READ: string handle, uint64 offset, uint32 length
        size_t at = 5;
        take_string(body, at);
        const uint64_t offset = get64(body, at);
        if (mode == "short-reads" && get32(body, at + 8) > 16384) body.replace(at + 8, 4, u32(16384));
        if (mode == "eof-gap" && offset == 32768) gap_id = id;
        if (mode == "early-eof" && offset >= 65536) {
            write_all(1, packet(std::string(1, char(101)) + u32(id) + u32(1) + str("end") + str("")));
            return;
        }
    }
    if (type == 12) readdir_id = id;
    if ((type == 17 || type == 7) && first_stat) {
        first_stat = false;
        stat_id = id;
    }
    write_all(to_server, packet(body));
}

// A reply of the server: passed on, possibly changed.
void from_server(std::string body) {
    const uint8_t type = uint8_t(body[0]);
    if (type == 2 && (mode == "version0" || mode == "version6")) body.replace(1, 4, u32(mode == "version0" ? 0 : 6));
    if (type == 2 && mode != "small-limits") {  // the extension pairs without "limits@openssh.com"
        size_t at = 5;
        std::string kept = body.substr(0, 5);
        while (at < body.size()) {
            const std::string name = take_string(body, at);
            const std::string data = take_string(body, at);
            if (name != "limits@openssh.com") kept += str(name) + str(data);
        }
        body = kept;
    }
    const uint32_t id = body.size() >= 5 ? get32(body, 1) : 0;
    if (mode == "small-stat" && stat_id != 0 && id == stat_id && type == 105 && (get32(body, 5) & 1) != 0) {
        const uint64_t size = get64(body, 9) - 1000;
        body.replace(9, 8, u32(uint32_t(size >> 32)) + u32(uint32_t(size)));
        stat_id = 0;
    }
    if (mode == "oversize" && stat_id != 0 && id == stat_id) {
        write_all(1, u32(300000) + body);
        stat_id = 0;
        return;
    }
    if (mode == "evil-names" && type == 104 && id == readdir_id) {
        const std::string file_attrs = u32(4) + u32(0100644);
        std::string extra;
        const char* names[] = {"../escape", "a/b", "", "esc\x1b[2Jx", "cr\rx", "lf\nx"};
        for (const char* name : names) extra += str(name) + str(name) + file_attrs;
        body = body.substr(0, 5) + u32(get32(body, 5) + 6) + body.substr(9) + extra;
    }
    if (mode == "eof-gap" && gap_id != 0 && id == gap_id) {
        body = std::string(1, char(101)) + u32(id) + u32(1) + str("end") + str("");
    }
    write_all(1, packet(body));
    if (type == 103 && mode == "drop-mid-read" && ++data_replies == 2) _exit(0);
}

// Takes whole packets off the front of `buffer`.
template <class Handle>
void drain(std::string& buffer, Handle handle) {
    while (buffer.size() >= 4) {
        uint32_t n = get32(buffer, 0);
        if (buffer.size() < 4 + size_t(n)) return;
        std::string body = buffer.substr(4, n);
        buffer.erase(0, 4 + size_t(n));
        if (!body.empty()) handle(std::move(body));
    }
}

}  // namespace

int main(int argc, char** argv) {
    mode = argc > 1 ? argv[1] : "";
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        close(to_child[1]);
        close(from_child[0]);
        execl("/usr/lib/openssh/sftp-server", "sftp-server", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    std::string client_in, server_in;
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {from_child[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) break;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) break;
            client_in.append(buf, size_t(n));
            drain(client_in, [&](std::string b) { from_client(std::move(b), to_child[1]); });
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(from_child[0], buf, sizeof buf);
            if (n <= 0) break;
            server_in.append(buf, size_t(n));
            drain(server_in, [](std::string b) { from_server(std::move(b)); });
        }
    }
    close(to_child[1]);
    waitpid(pid, nullptr, 0);
    return 0;
}
