// A FIFO that nobody writes to, in place of a file: a reader that opens or reads it would wait for ever. After
// a grace time the FIFO lets such a reader go (it opens the write end and closes it: the reader sees an empty
// file), so a test of code that wrongly waits fails instead of hanging.
#pragma once
#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class StuckFifo {
public:
    explicit StuckFifo(std::string path, int grace_seconds = 3);
    ~StuckFifo();
    StuckFifo(const StuckFifo&) = delete;
    StuckFifo& operator=(const StuckFifo&) = delete;
    const std::string& path() const { return path_; }
    // True when a reader was waiting and had to be let go.
    bool released() const { return released_; }

private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace testsupport
