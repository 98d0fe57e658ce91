/*
 * Creates a system account with a random name through useradd and deletes it when the object dies.
 * The name is stored only after useradd has succeeded and the account can be looked up, so an
 * earlier failure leaves the destructor nothing to delete. A separate function puts a PAM service
 * file in place and reports failure as text, as the constructor does in error_.
 */
#include "support/throwaway_user.h"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/temp_dir.h"

namespace testsupport {

ThrowawayUser::ThrowawayUser(const std::string& password, AccountHash kind) {
    if (geteuid() != 0) {
        error_ = "only root can make a throw-away account";
        return;
    }
    unsigned char random[4] = {};
    if (getrandom(random, sizeof random, 0) != sizeof random) {
        error_ = "no random name";
        return;
    }
    char name[32];
    std::snprintf(name, sizeof name, "tvtest%02x%02x%02x%02x", random[0], random[1], random[2], random[3]);
    int status = 0;
    std::string hash = "!";  // locked until chpasswd sets the password
    if (kind == AccountHash::cheap) {
        hash = run_output("openssl", {"passwd", "-6", password}, &status);
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
        if (status != 0 || hash.empty()) {
            error_ = "openssl passwd failed";
            return;
        }
    }
    run_output("/usr/sbin/useradd", {"-m", "-s", "/bin/sh", "-p", hash, "-c", "tarvo throw-away test account", name},
               &status);
    passwd* pw = getpwnam(name);
    if (status != 0 || !pw) {
        error_ = std::string("useradd ") + name + " failed";
        return;
    }
    name_ = name;
    home_ = pw->pw_dir;
    if (kind == AccountHash::system) {
        // The second "sh" becomes $0, so the name and the password arrive as $1 and $2 and are not
        // parsed as shell code.
        run_output("sh", {"-c", "printf '%s:%s\\n' \"$1\" \"$2\" | /usr/sbin/chpasswd", "sh", name_, password},
                   &status);
        // name_ is already set, so the account is still removed although ok() is now false.
        if (status != 0) error_ = "chpasswd for " + name_ + " failed";
    }
}

ThrowawayUser::~ThrowawayUser() {
    if (name_.empty()) return;
    int status = 0;
    run_output("/usr/sbin/userdel", {"-r", "-f", name_}, &status);
}

std::string install_runas_pam_service() {
    const char* source = std::getenv("TARVO_SOURCE_DIR");
    if (!source) return "TARVO_SOURCE_DIR is not set";
    const std::string from = std::string(source) + "/platform/pam/tarvo-runas";
    const std::string to = "/etc/pam.d/tarvo-runas";
    try {
        const std::string content = read_file(from);
        // An identical file already in place is enough, so this also succeeds without root.
        if (file_exists(to) && read_file(to) == content) return "";
        if (geteuid() != 0) return "only root can install " + to;
        // Written beside the target so that the rename stays on one file system and swaps the file
        // in one step.
        const std::string temp = to + ".tmp" + std::to_string(getpid());
        write_file(temp, content);
        chmod(temp.c_str(), 0644);
        if (rename(temp.c_str(), to.c_str()) != 0) return "cannot install " + to;
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace testsupport
