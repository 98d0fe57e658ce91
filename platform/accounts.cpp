/*
 * Turns user and group numbers into names through the reentrant lookups, each with its own buffer,
 * and gathers a user's groups.
 */
#include "platform/accounts.h"

#include <grp.h>
#include <pwd.h>

std::string account_user_name(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(4096);
    // A lookup can return 0 and still find nothing, so found is tested too; an entry too large for
    // the buffer also yields the number.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

std::string account_group_name(gid_t gid) {
    struct group gr {};
    struct group* found = nullptr;
    std::vector<char> buf(4096);
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

std::vector<gid_t> account_groups(const char* user, gid_t gid) {
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (::getgrouplist(user, gid, groups.data(), &count) < 0) groups.resize(static_cast<size_t>(count *= 2));
    groups.resize(static_cast<size_t>(count));
    return groups;
}
