// A system account made for one test and removed with it, for running programs as another user.
#pragma once
#include <string>

namespace testsupport {

// How the account's password is hashed: cheaply (SHA-512, a thousandth of a second per check), or as the
// system hashes a user's password (chpasswd: yescrypt on Debian, about a tenth of a second and 16 MiB).
enum class AccountHash { cheap, system };

class ThrowawayUser {
public:
    // Creates a fresh account (useradd) with a home folder, /bin/sh and the password. Needs root;
    // otherwise error() says why there is none.
    explicit ThrowawayUser(const std::string& password, AccountHash hash = AccountHash::cheap);
    // Removes the account and its home (userdel -r).
    ~ThrowawayUser();
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    const std::string& home() const { return home_; }

private:
    std::string name_, home_, error_;
};

// Puts the system's PAM service file for running as another user (platform/pam/tarvo-runas of the
// source tree) into /etc/pam.d, as an installation does. "" when it is in place, else the reason.
std::string install_runas_pam_service();

}  // namespace testsupport
