/*
 * Decides whether a server's host key can be accepted, by comparing it with the known_hosts file,
 * and records the key of a host the file does not know. kh_check_and_record reads the file under a
 * lock and passes its content to judge, which collects the host's lines through entries_for and
 * kh_hosts_match. If judge reports the host as unknown, the new line is appended before the lock
 * is released. A file that cannot be opened for writing is still judged, but then a new key is not
 * recorded.
 */
#include "ssh/session/ssh_known_hosts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64.h"
#include "platform/path_walk.h"
#include "platform/regular_file.h"
#include "platform/whole_io.h"
#include "ssh/base/ssh_buffer.h"
#include "ssh/base/ssh_util.h"
#include "ssh/transport/ssh_match.h"

namespace ssh {

namespace {

std::mutex file_lock;  // threads of this process; other processes are kept out by flock

// One usable line about the host. The line number counts from 1 and is there for messages; blob is
// the decoded key.
struct Entry {
    int line = 0;
    bool revoked = false;
    std::string type;
    SshBytes blob;
};

// Splits at runs of spaces and tabs.
std::vector<std::string_view> fields_of(std::string_view line) {
    // The pieces are views into the line, so they are valid only as long as the file content they
    // come from.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Hashed names hide the host, so the name is run through HMAC-SHA1 with the line's salt and the
// result compared with the stored hash. A field that does not decode, or whose hash is not 20
// bytes, matches nothing.
bool hashed_match(std::string_view field, std::string_view name) {
    // |1|salt|hash
    std::string_view rest = field.substr(3);
    std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    SshBytes salt, hash;
    if (!ssh_b64_decode(rest.substr(0, bar), salt) || !ssh_b64_decode(rest.substr(bar + 1), hash) || hash.size() != 20)
        return false;
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const uint8_t*>(name.data()),
             name.size(), mac, &n) == nullptr ||
        n != 20)
        return false;
    return ssh_ct_compare(mac, hash.data(), 20) == 0;
}

// The entries of the lines that name the host (@cert-authority lines are not host keys).
std::vector<Entry> entries_for(const std::string& content, std::string_view name) {
    std::vector<Entry> out;
    std::size_t pos = 0;
    int number = 0;
    while (pos < content.size()) {
        std::size_t nl = content.find('\n', pos);
        // The last line may lack its newline; it then runs to the end of the content.
        std::string_view line(content.data() + pos, (nl == std::string::npos ? content.size() : nl) - pos);
        pos = nl == std::string::npos ? content.size() : nl + 1;
        // Counted before blank lines and comments are skipped, so the number agrees with what an
        // editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<std::string_view> f = fields_of(line);
        if (f.empty() || f[0][0] == '#') continue;
        Entry e;
        e.line = number;
        std::size_t i = 0;
        if (f[0][0] == '@') {
            if (f[0] == "@revoked")
                e.revoked = true;
            else
                continue;  // @cert-authority, or a marker we do not know
            i = 1;
        }
        // Hosts, type and key must follow the optional marker: three fields without one, four
        // after "@revoked". Further fields are a comment and are ignored.
        if (f.size() < i + 3 || !kh_hosts_match(f[i], name)) continue;
        e.type = f[i + 1];
        // A key that is not valid base64 drops this line only; the remaining lines still count.
        if (!ssh_b64_decode(f[i + 2], e.blob)) continue;
        out.push_back(std::move(e));
    }
    return out;
}

// Compares the whole key blob. The type written in the line plays no part.
bool same_key(const Entry& e, const uint8_t* blob, std::size_t len) {
    return e.blob.size() == len && std::memcmp(e.blob.data(), blob, len) == 0;
}

// 0 with the content (empty when the file does not exist), else errno.
int read_all(int fd, std::string& out) {
    out.clear();
    char buf[8192];
    for (;;) {
        // Reads at an explicit offset equal to the bytes collected so far, so a short read simply
        // continues where it ended.
        ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        out.append(buf, static_cast<std::size_t>(n));
        // Gives up on files over 64 MiB, which the caller reports as unreadable rather than
        // judging a partial content.
        if (out.size() > 64u * 1024 * 1024) return EFBIG;
    }
}

// The type is the first string inside the key blob itself. A blob too short to hold one gives
// "unknown".
std::string key_type_of(const uint8_t* blob, std::size_t len) {
    SshBuffer b;
    wire_init(b);
    wire_append(b, blob, len);
    std::string type;
    if (wire_get_cstring(b, type) != 0) return "unknown";
    return type;
}

// What the host is to us, judged from the file's content.
KnownHostCheck judge(const std::string& file, const std::string& content, const std::string& name, const uint8_t* blob,
                     std::size_t len, bool* unknown) {
    *unknown = false;
    std::vector<Entry> entries = entries_for(content, name);
    std::string presented = key_type_of(blob, len) + " " + kh_fingerprint(blob, len);
    // Revocation is looked for over all entries first, so a key that is listed both as valid and
    // as revoked is refused wherever the lines stand.
    for (const Entry& e : entries)
        if (e.revoked && same_key(e, blob, len))
            return {KnownHostResult::revoked, "Host key verification failed: the host key of " + name + " (" +
                                                  presented + ") is marked as revoked in " + file + " line " +
                                                  std::to_string(e.line)};
    // One match is enough: a host may have several keys on record, and the others do not make this
    // one "changed".
    for (const Entry& e : entries)
        if (!e.revoked && same_key(e, blob, len)) return {KnownHostResult::known, ""};
    std::string recorded;
    for (const Entry& e : entries) {
        // Revoked entries are not keys the host is expected to have. If a host has only revoked
        // lines and presents a different key, recorded stays empty and the host counts as unknown.
        if (e.revoked) continue;
        if (!recorded.empty()) recorded += ", ";
        recorded +=
            e.type + " " + kh_fingerprint(e.blob.data(), e.blob.size()) + " (line " + std::to_string(e.line) + ")";
    }
    if (!recorded.empty())
        return {KnownHostResult::changed, "Host key verification failed: the host key of " + name +
                                              " has changed. The server presented " + presented + "; " + file +
                                              " holds " + recorded +
                                              ". If the new key is expected, remove the old entry (ssh-keygen -R \"" +
                                              name + "\" -f " + file + ")"};
    *unknown = true;
    return {};
}

}  // namespace

// Builds the one spelling used for matching, hashing and recording. Host "Example.org" gives
// "example.org" on port 22 and "[example.org]:2222" on port 2222.
std::string kh_host_name(std::string_view host, int port) {
    std::string lower;
    for (char c : host) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (port == 22) return lower;
    return "[" + lower + "]:" + std::to_string(port);
}

// A SHA-256 digest is 32 bytes, or 44 base64 characters with one "=" at the end; that is removed,
// leaving 43.
std::string kh_fingerprint(const uint8_t* blob, std::size_t len) {
    uint8_t digest[32];
    unsigned n = 0;
    if (EVP_Digest(blob, len, digest, &n, EVP_sha256(), nullptr) != 1) return "SHA256:?";
    std::string b64 = engine::b64_encode(digest, n);
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

// Short names for the common families; all ecdsa-sha2 curves become "ECDSA". Other types are
// returned as they are.
std::string kh_key_kind(const uint8_t* blob, std::size_t len) {
    std::string type = key_type_of(blob, len);
    if (type == "ssh-rsa") return "RSA";
    if (type == "ssh-dss") return "DSA";
    if (type.rfind("ecdsa-sha2-", 0) == 0) return "ECDSA";
    return type;
}

bool kh_hosts_match(std::string_view hosts_field, std::string_view name) {
    if (hosts_field.substr(0, 3) == "|1|") return hashed_match(hosts_field, name);
    // Only a result of 1 counts as a match.
    return ssh_match_pattern_list(name, hosts_field, true) == 1;
}

KnownHostCheck kh_check_and_record(const std::string& file, std::string_view host, int port, const uint8_t* blob,
                                   std::size_t len) {
    std::lock_guard<std::mutex> guard(file_lock);
    std::string name = kh_host_name(host, port);
    std::string content;
    bool unknown = false;
    // Its folders by the link rule; a link at the name is followed for reading only (platform/path_walk.h).
    std::string why;
    int fd = path_walk_open_file(file, O_RDWR | O_APPEND | O_CREAT, 0600, &why);
    if (fd < 0) {
        // Perhaps only readable (a file an administrator keeps): judge it; a new key cannot be recorded.
        std::string error;  // "<file>: <reason>"
        int ro = regular_file_open_read(file, &error);
        if (ro < 0 && errno != ENOENT)
            return {KnownHostResult::unreadable,
                    "Host key verification failed: " + file + " cannot be read: " + error.substr(file.size() + 2)};
        // A missing file is judged as empty content. The host is then unknown, and the answer is
        // unrecorded with the reason the first open failed.
        int r = ro >= 0 ? read_all(ro, content) : 0;
        if (ro >= 0) close(ro);
        if (r != 0)
            return {KnownHostResult::unreadable,
                    "Host key verification failed: " + file + " cannot be read: " + std::strerror(r)};
        KnownHostCheck check = judge(file, content, name, blob, len, &unknown);
        if (!unknown) return check;
        return {KnownHostResult::unrecorded, "cannot write " + file + ": " + why};
    }
    // Taken before reading, not just before writing: otherwise two processes could both find the
    // host unknown and both append a line.
    flock(fd, LOCK_EX);  // released by close
    KnownHostCheck check;
    int r = read_all(fd, content);
    if (r != 0) {
        check = {KnownHostResult::unreadable,
                 "Host key verification failed: " + file + " cannot be read: " + std::strerror(r)};
    } else {
        check = judge(file, content, name, blob, len, &unknown);
        if (unknown) {
            // If the last line has no newline, one is written first; the new entry would otherwise
            // be glued to that line and spoil both.
            std::string line = (!content.empty() && content.back() != '\n') ? "\n" : "";
            line += name + " " + key_type_of(blob, len) + " " + engine::b64_encode(blob, len) + "\n";
            // The key counts as added only when the full line was written and fsync succeeded.
            if (fd_write_all(fd, line.data(), line.size()) == line.size() && fsync(fd) == 0)
                check = {KnownHostResult::added, ""};
            else
                check = {KnownHostResult::unrecorded, "cannot write " + file + ": " + std::strerror(errno)};
        }
    }
    close(fd);
    return check;
}

}  // namespace ssh
