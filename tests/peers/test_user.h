// The one system account that the real servers of the tests log in as.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace peers {

struct TestUser {
    std::string name;      // "tarvoftptest"
    std::string password;  // a fixed test fixture, never a real account's
    uid_t uid = 0;
    gid_t gid = 0;
    std::string error;  // why the account is not usable; empty when it is
    bool ok() const { return error.empty(); }
};

// The test account, created on first use (which needs root): no home of its own ("/"), no login shell
// (/usr/sbin/nologin), the fixture password, and a PAM service of the same name that checks only the
// password, for servers that log in through PAM. Safe to call from parallel test programs.
const TestUser& test_user();

// An exclusive lock on a file, held for the life of the object; test programs running in parallel
// use it around changes of shared system state (accounts, their files).
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // A lock file of that name in /run/lock (or /tmp where there is none).
    static std::string path_for(const std::string& name) {
        return (std::filesystem::exists("/run/lock") ? "/run/lock/" : "/tmp/") + name;
    }

private:
    int fd_;
};

// Hands a file or a whole tree (links themselves, never their targets) to the test account, so that
// servers logged in as it may change it. False when some entry could not be changed.
bool give_to_test_user(const std::string& path);

}  // namespace peers
