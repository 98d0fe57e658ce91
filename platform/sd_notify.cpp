/*
 * Sends a state text as one datagram to the Unix socket named in the environment, opening a socket
 * for each call; without that variable it returns 1 and leaves the error text untouched.
 */
#include "platform/sd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/error_text.h"

namespace {

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int sd_notify_send(const std::string& state, std::string* error) {
    const std::string where = env_text("NOTIFY_SOCKET");
    if (where.empty()) return 1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The strict size limit leaves at least one zero byte of the cleared address after a path.
    if ((where[0] != '/' && where[0] != '@') || where.size() >= sizeof addr.sun_path) {
        set_error(error, "NOTIFY_SOCKET is not a socket path: " + where);
        return -1;
    }
    std::memcpy(addr.sun_path, where.data(), where.size());
    if (where[0] == '@') addr.sun_path[0] = '\0';  // an abstract name
    // The length excludes a terminating zero, since in an abstract name every counted byte
    // matters: "@abc" gives the offset of sun_path plus 4.
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + where.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_error(error, std::string("cannot make a socket: ") + std::strerror(errno));
        return -1;
    }
    ssize_t n;
    do n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
    while (n < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(state.size())) {
        set_error(error, "cannot notify " + where + ": " + std::strerror(err));
        return -1;
    }
    return 0;
}

// A variable set to nothing counts as unset.
bool sd_started_by_systemd() { return !env_text("NOTIFY_SOCKET").empty() || !env_text("INVOCATION_ID").empty(); }
