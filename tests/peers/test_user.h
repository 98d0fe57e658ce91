// The one system account that the real servers of the tests log in as.
#pragma once
#include <sys/types.h>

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

// Hands a file or a whole tree (links themselves, never their targets) to the test account, so that
// servers logged in as it may change it. False when some entry could not be changed.
bool give_to_test_user(const std::string& path);

}  // namespace peers
