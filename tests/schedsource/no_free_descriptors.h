// Taking away a test process's free file descriptors for a while: for what the service does when it has none.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

// Takes every file descriptor the process may still open but `leave` (its soft limit lowered to a few above those
// open) until release(), which gives them back and the limit with them.
class NoFreeDescriptors {
public:
    explicit NoFreeDescriptors(int leave = 0) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(highest) + 16;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
        EXPECT_EQ(errno, EMFILE);
        for (; leave > 0 && !held_.empty(); --leave) {
            close(held_.back());
            held_.pop_back();
        }
    }
    ~NoFreeDescriptors() { release(); }
    void release() {
        for (int fd : held_) close(fd);
        held_.clear();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

// The text of the file open as fd, read without opening anything (while no descriptor is free).
inline std::string read_open_file(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}
