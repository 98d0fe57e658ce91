/*
 * Shows, sets and clears the redirect that points the service's data at another base folder, and
 * copies the data there. The redirect file lies in the data folder as it is before any redirect,
 * so the commands start from that folder and apply the redirect to reach the one in force. A
 * folder argument is resolved to an existing absolute path before use, while messages quote it as
 * typed. A transfer copies under the store lock and then runs the set command, so the redirect
 * changes only after the data has been copied.
 */
#include "schedsource/conf_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/paths.h"
#include "base/sys_helpers.h"
#include "base/text_util.h"
#include "platform/data_folder.h"
#include "platform/error_text.h"
#include "platform/lock_file.h"
#include "platform/replace_file.h"
#include "platform/secure_folder.h"
#include "taskstore/store_context.h"

namespace sched {

namespace {

// The folder ending in one '/' ("/" stays "/").
std::string with_slash(std::string folder) {
    engine::path_normalize_local(folder);
    // The root already ends in its slash; adding another would give "//".
    return folder == "/" ? folder : folder + "/";
}

std::string without_slash(std::string folder) { return engine::path_normalize_local(folder); }

// The data folder without the redirect, ending in '/'.
std::string base_data_folder() { return with_slash(platform::data_folder_path()); }

// The notice goes to stderr, which keeps it out of the path lines the commands print on stdout.
std::string effective_folder(const std::string& base) {
    std::string out, notice;
    taskstore::store_apply_redirect(base, out, &notice);
    if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
    return out;
}

// The folder argument as typed (one leading and one trailing quote removed, '\' read as '/').
std::string typed_folder(const char* arg) {
    std::string folder = arg;
    engine::text_strip_quotes(folder);
    engine::path_normalize_local(folder);
    return folder;
}

// The absolute, resolved path of an existing folder; empty when it is none.
std::string real_folder(const std::string& folder) {
    char resolved[PATH_MAX];
    struct stat st;
    // The order matters: resolved holds a path only once realpath has succeeded, and stat then
    // checks that it is a folder.
    if (folder.empty() || !::realpath(folder.c_str(), resolved) || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
        return std::string();
    return resolved;
}

// Compares text only, so both paths must already be absolute and resolved. A folder counts as
// within itself. The character after the prefix must be a slash: "/data2" is not within "/data",
// because position 5 holds '2'. The root is tested apart, as its own slash is already the
// boundary.
bool is_within(const std::string& path, const std::string& folder) {
    const std::string f = without_slash(folder);
    return path == f ||
           (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && (f == "/" || path[f.size()] == '/'));
}

// Returns 0 on success. The new content is written in full before commit is called, and each
// earlier failure returns without committing.
int write_redirect(const std::string& data_folder, const std::string& base, std::string* error) {
    const int dir = secure_folder_open(data_folder, true, error);
    if (dir < 0) return 1;
    ReplacementFile file;
    int rc = file.open_in(dir, taskstore::STORE_REDIRECT_NAME, 0640, error);
    ::close(dir);
    if (rc != 0) return 1;
    // The second line names the base folder, not the data subfolder below it. Both lines end in CR
    // LF.
    const std::string text = std::string(taskstore::STORE_REDIRECT_MARKER) + "\r\n" + with_slash(base) + "\r\n";
    if (file.write_all(text.data(), text.size(), error) != 0) return 1;
    return file.commit(true, error);
}

// Copies the entries of the data folder (its folders and regular files; not the redirect, the
// signals or links) into the destination.
bool copy_data(const std::string& from, const std::string& to, std::string* error) {
    DIR* dir = ::opendir(from.c_str());
    if (!dir) {
        set_error(error, "Cannot read " + from + ": " + std::strerror(errno));
        return false;
    }
    // The names are collected and the directory closed before the first copy, so copying does not
    // overlap with reading the listing.
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name != "." && name != ".." && name != taskstore::STORE_REDIRECT_NAME) names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat st;
        const std::string path = with_slash(from) + name;
        // lstat sees a link as a link, so it is skipped rather than copied as its target. An entry
        // that has gone since the listing is skipped too, without failing the copy.
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
        // The first failed copy ends the loop; entries copied before it stay in the destination.
        if (engine::sys_shell_copy(path, to, error) != 0) return false;
    }
    return true;
}

}  // namespace

int conf_get_path() {
    const std::string full = effective_folder(base_data_folder());
    std::printf("Full Conf Path: %s\n", full.c_str());
    // The trailing slash has to go first, or rfind would find that one and return the whole
    // folder. "/srv/x/sub/" becomes "/srv/x/sub", and the cut then leaves "/srv/x/".
    std::string base = without_slash(full);
    const std::size_t cut = base.rfind('/');
    base = cut == std::string::npos ? base : base.substr(0, cut + 1);
    std::printf("Base Conf Path: %s\n", base.c_str());
    return 0;
}

int conf_reset_path() {
    const std::string folder = base_data_folder();
    const std::string redirect = folder + taskstore::STORE_REDIRECT_NAME;
    struct stat st;
    // Having no redirect is a success, since the unredirected folder is then already in force.
    // lstat also finds a link whose target is missing, which is then unlinked like a file.
    if (::lstat(redirect.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::printf("Current Full Conf Path: %s\n", folder.c_str());
        return 0;
    }
    if (::unlink(redirect.c_str()) != 0) {
        std::printf("Could not Reset Conf Path. Manually delete %s\n", redirect.c_str());
        return 1;
    }
    std::printf("Full Conf Path Reset to: %s\n", folder.c_str());
    return 0;
}

int conf_set_base_path(const char* arg) {
    if (!arg) {
        std::printf("Conf Base Path not specified\n");
        return 1;
    }
    const std::string typed = typed_folder(arg);
    const std::string base = real_folder(typed);
    if (base.empty()) {
        std::printf("Conf Base Path Invalid: %s\n", typed.c_str());
        return 1;
    }
    const std::string data_folder = base_data_folder();
    const std::string target = with_slash(base) + taskstore::STORE_REDIRECT_FOLDER + "/";
    std::string error;
    // The target folder is prepared before the redirect is written, so a failure to prepare it
    // leaves the redirect as it was. The resolved base is what gets written, not the typed text.
    if (secure_folder_make_shared(target, &error) != 0 || write_redirect(data_folder, base, &error) != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::printf("Conf Base Path Invalid: %s\n", typed.c_str());
        return 1;
    }
    std::printf("New Conf Base Path: %s\n", typed.c_str());
    const std::string full = effective_folder(data_folder);
    std::printf("New Conf Full Path: %s\n", full.c_str());
    // The redirect is applied afresh from the file just written, and the command succeeds only if
    // that leads to exactly the folder prepared above.
    return full == target ? 0 : 1;
}

int conf_transfer_data(const char* arg) {
    if (!arg) {
        std::printf("Conf Data destination Base Path not specified\n");
        return 1;
    }
    const std::string typed = typed_folder(arg);
    const std::string base = real_folder(typed);
    // Returns 1 so that each failure can be reported and returned in one statement.
    auto failed = [&](const std::string& why) {
        if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
        std::printf("Could not transfer Conf Data to Base Path %s\n", typed.c_str());
        return 1;
    };
    if (base.empty()) return failed(typed + " is not a folder");
    const std::string source = effective_folder(base_data_folder());
    const std::string real_source = real_folder(source);
    if (real_source.empty()) return failed("The data folder " + source + " does not exist");
    const std::string target = with_slash(base) + taskstore::STORE_REDIRECT_FOLDER;
    // Both directions are refused, since the copy would otherwise run into its own source. If the
    // source is already "/srv/x/sub" and the base is "/srv/x", with "sub" as the subfolder, target
    // and source are equal and the second test catches it.
    if (is_within(base, real_source) || is_within(real_source, target))
        return failed("The destination " + target + " lies in the data folder " + source + " or holds it");

    std::string error;
    const int dir = secure_folder_open(source, true, &error);
    if (dir < 0) return failed(error);
    LockWait wait;
    wait.notice = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    // The exclusive lock is held from before the copy until after it, so that others who take the
    // store lock cannot change the data halfway.
    int lock = lock_file_acquire(dir, taskstore::STORE_LOCK_NAME, LOCK_FILE_EXCLUSIVE, 0640, wait, &error);
    ::close(dir);
    if (lock < 0) return failed(error);
    // Nothing is copied unless the destination could be prepared; either step leaves its reason in
    // error.
    const bool copied = secure_folder_make_shared(target, &error) == 0 && copy_data(real_source, target, &error);
    // Released before the result is tested, so success and failure both give the lock back.
    lock_file_release(lock);
    if (!copied) return failed(error);
    std::printf("Conf Data Transferred to Base Path %s\n", typed.c_str());
    // The argument is resolved again there, and that command's result becomes the result of the
    // transfer.
    return conf_set_base_path(arg);
}

}  // namespace sched
