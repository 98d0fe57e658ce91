#include "engine/net/local_work.h"

#include <openssl/crypto.h>
#include <poll.h>

#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>

#include "engine/net/socket_manager.h"
#include "platform/poll_event.h"

namespace engine {

namespace {

// True when the calling thread's waits serve sockets: the managers are owner-run (all of a process or none; the
// caller's transfer client keeps the transfer manager alive) and no step runs on this thread.
bool waits_serve_network() {
    if (sock_current_worker()) return false;
    const SocketManager* m = sock_manager_get(SOCK_MANAGER_TRANSFER);
    return m && m->owner_run;
}

}  // namespace

void sock_run_local_work(const std::function<void()>& work) {
    if (!waits_serve_network()) {
        work();
        return;
    }
    PollEvent done;
    if (!done.ok()) {
        work();
        return;
    }
    std::exception_ptr failure;
    std::thread worker;
    try {
        // The default stack, as the owner thread had for the same work.
        worker = std::thread([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            OPENSSL_thread_stop();  // the hashes and ciphers of the work leave no thread state behind
            done.set();
        });
    } catch (const std::system_error&) {
        work();
        return;
    }
    while (sock_owner_wait_readable({done.fd()}, INT64_MAX) != 0)
        if (!done.is_set()) poll(nullptr, 0, 10);  // a failing wait turns no core hot
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace engine
