// One folder reached by two paths, for tests of the link rule (platform/path_walk.h) run as root: `theirs` is a
// link to it in a folder that another account owns, which the rule does not follow, and `roots` the same link in
// a folder of root's that no other account may change, which it follows.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace testsupport {

struct LinkedFolder {
    std::string theirs, roots;
    bool made = false;  // false when not run as root
    // What the rule says of a path through `theirs`.
    std::string refusal() const {
        return theirs + " is a symbolic link in a folder that another account can change, which is not followed";
    }
};

// Makes both links to the folder `real` under the folder `base`.
inline LinkedFolder link_folder_twice(const std::string& base, const std::string& real) {
    LinkedFolder f;
    f.theirs = base + "/theirs.d/in";
    f.roots = base + "/roots.d/in";
    if (geteuid() != 0) return f;
    const uid_t other = 65534;  // an account that is neither root nor this process
    for (const auto& [folder, owner] : {std::pair{base + "/theirs.d", other}, std::pair{base + "/roots.d", 0u}}) {
        if (mkdir(folder.c_str(), 0755) != 0 || chown(folder.c_str(), owner, owner) != 0 ||
            chmod(folder.c_str(), 0755) != 0 || symlink(real.c_str(), (folder + "/in").c_str()) != 0)
            return f;
    }
    f.made = true;
    return f;
}

}  // namespace testsupport
