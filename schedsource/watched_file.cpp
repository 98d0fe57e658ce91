/*
 * Keeps the name, file identity, journal number and state of one folder event's file behind one
 * lock per record. Values are copied out under that lock, so a reader never holds a reference into
 * a record that is being renamed. Renames also raise a process-wide counter, and LiveFiles follows
 * the records through weak references, which it prunes as it grows.
 */
#include "schedsource/watched_file.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace sched {

std::string watched_path(const std::string& folder, const std::string& name) {
    // The root needs its own case: "/" and "a" give "/a", where plain joining would give "//a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

WatchedFile::WatchedFile(std::string folder, std::string name, const FileIdentity* id)
    : folder_(std::move(folder)), name_(std::move(name)) {
    if (id) {
        id_ = *id;
        id_known_ = true;
    }
}

bool WatchedFile::id_known() const {
    std::lock_guard guard(lock_);
    return id_known_;
}

FileIdentity WatchedFile::id() const {
    std::lock_guard guard(lock_);
    return id_;
}

void WatchedFile::set_id(const FileIdentity& id) {
    std::lock_guard guard(lock_);
    id_ = id;
    id_known_ = true;
}

std::string WatchedFile::name() const {
    std::lock_guard guard(lock_);
    return name_;
}

bool WatchedFile::named(const std::string& name) const {
    std::lock_guard guard(lock_);
    return name_ == name;
}

std::string WatchedFile::path() const {
    std::lock_guard guard(lock_);
    return watched_path(folder_, name_);
}

WatchedFile::Where WatchedFile::where() const {
    std::lock_guard guard(lock_);
    return {name_, watched_path(folder_, name_)};
}

namespace {

std::atomic<std::uint64_t> renames_made{0};

}  // namespace

void WatchedFile::rename(const std::string& name) {
    std::lock_guard guard(lock_);
    name_ = name;
    // Counted after the name is set, so a thread that sees the new count also finds the new name.
    renames_made.fetch_add(1, std::memory_order_release);
}

std::uint64_t WatchedFile::renames() { return renames_made.load(std::memory_order_acquire); }

std::uint64_t WatchedFile::seq() const {
    std::lock_guard guard(lock_);
    return seq_;
}

void WatchedFile::set_seq(std::uint64_t seq) {
    std::lock_guard guard(lock_);
    seq_ = seq;
}

std::uint64_t WatchedFile::take_seq() {
    std::lock_guard guard(lock_);
    // Reads and clears under one lock, so a second caller gets 0 and cannot act on the same
    // number.
    return std::exchange(seq_, 0);
}

FileState WatchedFile::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

void WatchedFile::set_state(FileState state) {
    std::lock_guard guard(lock_);
    state_ = state;
}

void LiveFiles::add(const WatchedFilePtr& file) {
    // The threshold starts at 0, so the first add sweeps an empty list and sets it to 64. If 40
    // records survive a later sweep, it becomes 80.
    if (files_.size() >= forget_at_) forget_ended();
    files_.push_back(file);
}

void LiveFiles::forget_ended() {
    std::erase_if(files_, [](const std::weak_ptr<WatchedFile>& w) { return w.expired(); });
    // A forgotten record's memory goes with its last weak reference: the next pass comes once as many were added.
    forget_at_ = std::max<std::size_t>(64, 2 * files_.size());
}

void LiveFiles::take_from(LiveFiles& other) {
    files_.insert(files_.end(), other.files_.begin(), other.files_.end());
    other.files_.clear();
}

}  // namespace sched
