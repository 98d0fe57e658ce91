// Local copy in place of the desktop shell's file operations: recursive, silent,
// never following symbolic links into folders.
#include "base/sys_helpers.h"

#include "base/paths.h"
#include "base/tree_copy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {
namespace {

// Collects the first failure of an operation that goes on after one.
struct Outcome {
    std::string first_error;
    bool failed = false;

    void fail(const std::string& what, const std::string& path, int err) {
        if (!failed) first_error = what + " " + path + ": " + std::strerror(err);
        failed = true;
    }
    int result(std::string* error) const {
        if (failed && error != nullptr) *error = first_error;
        return failed ? 1 : 0;
    }
};

std::string join(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (path != "/") path += '/';
    path += name;
    return path;
}

std::string parent_of(const std::string& path) {
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

std::string name_of(const std::string& path) {
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

int sys_shell_copy(const std::string& from_in, const std::string& to, std::string* error, const StopRequest* stop) {
    std::string from = from_in;
    path_normalize_local(from);
    if (from.empty()) {
        Outcome outcome;
        outcome.fail("Cannot copy", "an empty source", EINVAL);
        return outcome.result(error);
    }
    // The folder named is opened by the link rule (platform/path_walk.h); below it the copy goes by descriptor and
    // follows no link.
    LocalFolder from_folder;
    if (from_folder.open(parent_of(from), false, error) != 0) return 1;
    return sys_shell_copy_entry(from_folder, name_of(from), to, error, stop);
}

int sys_shell_copy_entry(const LocalFolder& from_folder, const std::string& name, const std::string& to_in,
                         std::string* error, const StopRequest* stop) {
    std::string to = to_in;
    path_normalize_local(to);
    Outcome outcome;
    const std::string from = from_folder.path_of(name);
    struct stat st {};
    if (to.empty()) {
        outcome.fail("Cannot copy", "to an empty destination", EINVAL);
        return outcome.result(error);
    }
    if (from_folder.stat(name, &st) != 0) {
        outcome.fail("Cannot copy", from, errno);
        return outcome.result(error);
    }
    // Into an existing folder under the source's own name, taken as it is (a listed name may hold '\').
    std::string target = to;
    if (path_is_dir(to) == 1) target = join(to, name);
    std::error_code ec;
    const std::string abs_from = std::filesystem::absolute(from, ec).lexically_normal().string();
    const std::string abs_target = std::filesystem::absolute(target, ec).lexically_normal().string();
    if (abs_from == abs_target || (S_ISDIR(st.st_mode) && path_is_within(abs_from, abs_target))) {
        outcome.fail("Cannot copy onto itself or into itself:", from, EINVAL);
        return outcome.result(error);
    }
    // The destination's folder is opened by the link rule; below it the copy goes by descriptor and follows no link.
    LocalFolder to_folder;
    if (to_folder.open(parent_of(target), true, error) != 0) return 1;
    return folder_copy_entry(from_folder, name, to_folder, name_of(target), error, stop);
}

}  // namespace engine
