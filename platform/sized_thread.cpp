/*
 * Starts a POSIX thread with the requested stack size and passes it a heap copy of the function to
 * run. The running_ flag says who must still join: moves hand it over, join clears it, and
 * destroying or overwriting an object that has it set ends the program.
 */
#include "platform/sized_thread.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace {

// noexcept turns an escaping exception into std::terminate.
void* run(void* body) noexcept {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

}  // namespace

SizedThread::SizedThread(std::size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
    rc = pthread_attr_setstacksize(&attr, stack_bytes);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // Until the thread exists `owned` keeps the function, so a failed start frees it.
    if (rc == 0) rc = pthread_create(&id_, &attr, run, owned.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
    owned.release();  // the thread frees it
    running_ = true;
}

SizedThread::~SizedThread() {
    if (running_) std::terminate();
}

SizedThread::SizedThread(SizedThread&& other) noexcept
    : id_(other.id_), running_(std::exchange(other.running_, false)) {}

SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
    if (running_) std::terminate();
    id_ = other.id_;
    running_ = std::exchange(other.running_, false);
    return *this;
}

void SizedThread::join() {
    if (!running_) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "join");
    const int rc = pthread_join(id_, nullptr);
    // running_ stays set when the join fails, so the object still counts as joinable.
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_join");
    running_ = false;
}
