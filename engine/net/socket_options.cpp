/*
 * Creates the socket through sock_create, then sets TCP_NODELAY on the new descriptor.
 */
#include "engine/net/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "engine/net/async_socket.h"

namespace engine {

int sock_create_no_delay(AsyncSocket* socket) {
    const int fd = sock_create(socket);
    const int on = 1;
    // A negative fd skips this and is returned unchanged.
    if (fd >= 0) static_cast<void>(setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
    return fd;
}

}  // namespace engine
