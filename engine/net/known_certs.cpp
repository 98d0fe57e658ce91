#include "engine/net/known_certs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/data_folder.h"
#include "platform/path_walk.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"

namespace engine {

namespace {

const char* const CA_VERIFIED = "ca-verified";
constexpr size_t KNOWN_CERTS_MAX = 64 * 1024 * 1024;  // far more than any count of peers

std::mutex known_certs_lock;  // the threads of this process; the lock file keeps other processes out

std::string errno_text(int error) { return std::strerror(error); }

// The store's file and its lock are reached by the link rule of platform/path_walk.h, as every file the system
// reads or writes by a path: the data folder may be one that others can write (a group's), where a link put at a
// name must not lead a run with more rights to another file.

// Writes `content` to `path` through a temporary file in the same folder, so a crash leaves the old or the new file.
bool replace_file(const std::string& path, const std::string& content, std::string* message) {
    ReplacementFile file;
    std::string error;
    if (file.open_path(path, 0644, &error) == 0 && file.write_all(content.data(), content.size(), &error) == 0 &&
        file.commit(true, &error) == 0)
        return true;
    *message = "cannot write " + path + ": " + error;
    return false;
}

// The whole file into `out`: 0 (a missing file reads as empty), else 1 with the reason in *why.
int read_file(const std::string& path, std::string& out, std::string* why) {
    std::string error;  // "<path>: <reason>"
    if (regular_file_read_all(path, &out, KNOWN_CERTS_MAX, &error) == 0 || errno == ENOENT) return 0;
    *why = error.substr(std::min(error.size(), path.size() + 2));
    return 1;
}

// The known_certs file, read under its lock when the lock could be taken.
struct Store {
    std::string path;
    std::string content;
    int lock_fd = -1;
    std::string lock_error;  // why the lock could not be taken: nothing may be recorded then

    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() {
        if (lock_fd >= 0) close(lock_fd);  // releases the lock
    }
};

// Locks and reads the store; false (with *message) when it cannot be read at all.
bool open_store(Store& store, std::string* message) {
    std::string error;
    store.path = platform::data_folder_file("known_certs", &error);
    if (store.path.empty()) {
        *message = "no data folder: " + error;
        return false;
    }
    const std::string lock_path = store.path + ".lock";
    std::string why;
    store.lock_fd = path_walk_open_file(lock_path, O_RDWR | O_CREAT, 0600, &why);
    int locked = -1;
    if (store.lock_fd >= 0) {
        do locked = flock(store.lock_fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) why = errno_text(errno);
    }
    if (locked != 0) {
        store.lock_error = "cannot lock " + lock_path + ": " + why;
        if (store.lock_fd >= 0) close(store.lock_fd);
        store.lock_fd = -1;
    }
    if (read_file(store.path, store.content, &why) != 0) {
        *message = "cannot read " + store.path + ": " + why;
        return false;
    }
    return true;
}

// The first word of a line and the second ("" for a comment or an empty line).
void split_line(std::string line, std::string& name, std::string& value) {
    name.clear();
    value.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') return;
    std::istringstream fields(line);
    fields >> name >> value;
}

// What the store says of a peer: an authority-verified server, or the first fingerprint recorded for it.
struct Entry {
    bool ca_verified = false;
    std::string fingerprint;
};

Entry find_peer(const std::string& content, const std::string& peer) {
    Entry e;
    std::istringstream lines(content);
    std::string line, name, value;
    while (std::getline(lines, line)) {
        split_line(line, name, value);
        if (name != peer) continue;
        if (value == CA_VERIFIED)
            e.ca_verified = true;
        else if (e.fingerprint.empty())
            e.fingerprint = value;
    }
    return e;
}

// The content with the peer's lines replaced by one line "peer value".
std::string with_line(const std::string& content, const std::string& peer, const std::string& value) {
    std::string out;
    std::istringstream lines(content);
    std::string line, name, ignored;
    while (std::getline(lines, line)) {
        split_line(line, name, ignored);
        if (name == peer) continue;
        out += line;
        out += '\n';
    }
    return out + peer + " " + value + "\n";
}

// Records "peer value" in a store that was locked; false (with *message) when it cannot be.
bool record(const Store& store, const std::string& peer, const std::string& value, std::string* message) {
    if (store.lock_fd < 0) {
        *message = store.lock_error;
        return false;
    }
    return replace_file(store.path, with_line(store.content, peer, value), message);
}

}  // namespace

KnownCertResult known_certs_check(const std::string& peer, const std::string& fingerprint, std::string* message,
                                  bool record_new) {
    std::lock_guard<std::mutex> guard(known_certs_lock);
    Store store;
    if (!open_store(store, message)) return KNOWN_CERT_UNAVAILABLE;
    Entry e = find_peer(store.content, peer);
    if (e.ca_verified) return KNOWN_CERT_NEEDS_CA;
    if (!e.fingerprint.empty()) {
        if (e.fingerprint == fingerprint) return KNOWN_CERT_MATCH;
        *message = e.fingerprint;
        return KNOWN_CERT_CHANGED;
    }
    if (!record_new) {
        *message = store.path;
        return KNOWN_CERT_NOT_RECORDED;
    }
    return record(store, peer, fingerprint, message) ? KNOWN_CERT_NEW : KNOWN_CERT_UNAVAILABLE;
}

int known_certs_record_verified(const std::string& peer, std::string* message) {
    std::lock_guard<std::mutex> guard(known_certs_lock);
    Store store;
    if (!open_store(store, message)) return 1;
    if (find_peer(store.content, peer).ca_verified) return 0;
    return record(store, peer, CA_VERIFIED, message) ? 0 : 1;
}

}  // namespace engine
