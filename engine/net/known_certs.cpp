#include "engine/net/known_certs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/data_folder.h"

namespace engine {

namespace {

std::mutex known_certs_lock;

// Writes `content` to `path` through a temporary file in the same folder, so a crash leaves the old or the new file.
bool replace_file(const std::string& path, const std::string& content, std::string* message) {
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        *message = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const char* p = content.data();
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    int saved = errno;
    close(fd);
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    if (ok) saved = errno;
    unlink(tmp.c_str());
    *message = "cannot write " + path + ": " + std::strerror(saved);
    return false;
}

}  // namespace

KnownCertResult known_certs_check(const std::string& peer, const std::string& fingerprint, std::string* message) {
    std::string error;
    std::string path = platform::data_folder_file("known_certs", &error);
    if (path.empty()) {
        *message = error;
        return KNOWN_CERT_UNRECORDED;
    }
    std::lock_guard<std::mutex> guard(known_certs_lock);
    std::string content;
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        if (in) ss << in.rdbuf();
        content = ss.str();
    }
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, recorded;
        fields >> name >> recorded;
        if (name != peer) continue;
        if (recorded == fingerprint) return KNOWN_CERT_MATCH;
        *message = recorded;
        return KNOWN_CERT_CHANGED;
    }
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += peer + " " + fingerprint + "\n";
    if (!replace_file(path, content, message)) return KNOWN_CERT_UNRECORDED;
    return KNOWN_CERT_NEW;
}

}  // namespace engine
