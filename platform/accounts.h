// Local accounts as the system's account database names them: for messages that name who owns or may change a
// file, and for the groups a user logged on has.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// The name of the user `uid`, or the number as text where the system knows no such user.
std::string account_user_name(uid_t uid);
// The name of the group `gid`, or the number as text where the system knows no such group.
std::string account_group_name(gid_t gid);
// The groups of the user `user` whose own group is `gid`: that group and the groups the user is a member of.
std::vector<gid_t> account_groups(const char* user, gid_t gid);
