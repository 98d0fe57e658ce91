/*
 * Sets up the system account that the test servers log in as, and hands files over to it. The
 * first call of test_user() in a process runs setup(), and later calls return the same object,
 * with a failure kept as text in it. setup() takes a lock shared between processes, looks up the
 * account, its password hash and its PAM file, and changes what is absent or different.
 * give_to_test_user() goes through test_user() first, so it has the ids before it changes an
 * owner.
 */
#include "peers/test_user.h"

#include <fcntl.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "support/temp_dir.h"

namespace peers {
namespace {

constexpr const char* kName = "tarvoftptest";
constexpr const char* kPassword = "tarvo-ftp-fixture-6Rk2";
constexpr const char* kPamFile = "/etc/pam.d/tarvoftptest";
constexpr const char* kPamService =
    "# Test account of the tarvo test suite: password check only.\n"
    "auth required pam_unix.so\n"
    "account required pam_unix.so\n"
    "session required pam_unix.so\n";

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string setup(TestUser& u) {
    // Held while the account is checked, so parallel test programs do not race on useradd/usermod.
    FileLock lock(FileLock::path_for("tarvoftptest.lock"));
    const bool root = geteuid() == 0;
    passwd* pw = getpwnam(kName);
    if (!pw) {
        if (!root) return std::string("the test account ") + kName + " is missing and only root can create it";
        int status = 0;
        testsupport::run_output("/usr/sbin/useradd",
                                {"-M", "-d", "/", "-s", "/usr/sbin/nologin", "-U", "-c", "tarvo test fixture", kName},
                                &status);
        pw = getpwnam(kName);
        if (status != 0 || !pw) return std::string("useradd ") + kName + " failed";
    }
    // Filled in before the return for ordinary users, so a run without root still gets the ids.
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
    if (!root) return "";  // cannot read or change the password; assume an earlier root run set it

    // A fixed salt makes the hash stable, so the account is only changed when it differs.
    int status = 0;
    std::string hash =
        trim(testsupport::run_output("openssl", {"passwd", "-6", "-salt", "tarvoftptest", kPassword}, &status));
    if (status != 0 || hash.empty()) return "openssl passwd failed";
    spwd* sp = getspnam(kName);
    // No shadow entry counts as a difference and leads to usermod as well.
    if (!sp || hash != sp->sp_pwdp) {
        testsupport::run_output("/usr/sbin/usermod", {"-p", hash, kName}, &status);
        if (status != 0) return std::string("usermod -p ") + kName + " failed";
    }
    if (!testsupport::file_exists(kPamFile) || testsupport::read_file(kPamFile) != kPamService) {
        // Written beside the target and renamed over it, so a reader of the PAM file finds the old
        // text or the whole new one. The mode is set first because the rename puts the file in
        // use.
        std::string tmp = std::string(kPamFile) + ".tmp";
        testsupport::write_file(tmp, kPamService);
        chmod(tmp.c_str(), 0644);
        if (rename(tmp.c_str(), kPamFile) != 0)
            return std::string("cannot write ") + kPamFile + ": " + std::strerror(errno);
    }
    return "";
}

}  // namespace

const TestUser& test_user() {
    static TestUser user;
    static std::once_flag once;
    std::call_once(once, [] {
        user.name = kName;
        user.password = kPassword;
        // An exception leaving the lambda would leave the once_flag unset, and the next call would
        // run setup() again.
        try {
            user.error = setup(user);
        } catch (const std::exception& e) {
            user.error = e.what();
        }
    });
    return user;
}

bool give_to_test_user(const std::string& path) {
    const TestUser& u = test_user();
    if (!u.ok()) return false;
    bool ok = lchown(path.c_str(), u.uid, u.gid) == 0;
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is handed over itself and its
    // target is not walked.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return ok;
    // lchown stands before "&& ok", so one failed entry does not keep the later ones from being
    // changed.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ok = lchown(it->path().c_str(), u.uid, u.gid) == 0 && ok;
    return ok && !ec;
}

}  // namespace peers
