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

void sock_run_local_work(const std::function<void()>& work) {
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
