// Local copy and delete in place of the desktop shell's file operations: recursive, silent,
// never following symbolic links into folders.
#include "base/sys_helpers.h"

#include "base/paths.h"
#include "base/records.h"
#include "base/tree_delete.h"
#include "base/wildcard.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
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

// Names of a folder's entries, without "." and "..". False (errno set) when it does not open.
bool list_folder(const std::string& folder, std::vector<std::string>& names) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return false;
    while (dirent* e = readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    return true;
}

void delete_entry(const std::string& path, const struct stat& st, Outcome& outcome) {
    if (S_ISDIR(st.st_mode)) {
        FileEntryList list;
        FileEntry* entry = list_append_entry(list);
        entry->name = name_of(path);
        entry->full_path = path;
        entry->type = ENTRY_FOLDER;
        std::string reason;
        if (path_delete_entries(list, nullptr, &reason) != 0) {
            if (!outcome.failed) outcome.first_error = reason;
            outcome.failed = true;
        }
        list_free_entries(list);
    } else if (unlink(path.c_str()) != 0) {
        outcome.fail("Cannot delete", path, errno);
    }
}

// Copies one regular file: written to a temporary file beside the destination, then renamed
// over it, with the source's permission bits and times.
void copy_file(const std::string& from, const std::string& to, const struct stat& st, Outcome& outcome) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return outcome.fail("Cannot read", from, errno);
    std::string temp_name = ".";
    temp_name.append(name_of(to)).append(".copy-XXXXXX");
    std::string temp = join(parent_of(to), temp_name);
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        outcome.fail("Cannot write", to, errno);
        close(in);
        return;
    }
    bool ok = true;
    int err = 0;
    for (;;) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            ok = false;
            err = errno;
            break;
        }
        // Fallback: plain reads and writes from where copy_file_range stopped.
        char buf[1 << 16];
        ssize_t got;
        while (ok && ((got = read(in, buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR))) {
            for (ssize_t done = 0; got > 0 && done < got;) {
                ssize_t w = write(out, buf + done, static_cast<size_t>(got - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) {
                    ok = false;
                    err = errno;
                    break;
                }
                done += w;
            }
        }
        if (ok && got < 0) {
            ok = false;
            err = errno;
        }
        break;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (ok && (fchmod(out, st.st_mode & 07777) != 0 || futimens(out, times) != 0)) {
        ok = false;
        err = errno;
    }
    if (close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    close(in);
    if (ok && rename(temp.c_str(), to.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        outcome.fail("Cannot write", to, err);
    }
}

void copy_entry(const std::string& from, const std::string& to, const struct stat& st, Outcome& outcome) {
    struct stat target {};
    const bool target_exists = lstat(to.c_str(), &target) == 0;
    if (S_ISREG(st.st_mode)) {
        if (target_exists && S_ISDIR(target.st_mode)) return outcome.fail("Cannot replace folder", to, EISDIR);
        return copy_file(from, to, st, outcome);
    }
    if (S_ISLNK(st.st_mode)) {
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = readlink(from.c_str(), link.data(), link.size());
        if (n < 0) return outcome.fail("Cannot read link", from, errno);
        link.resize(static_cast<size_t>(n));
        if (target_exists) {
            if (S_ISDIR(target.st_mode)) return outcome.fail("Cannot replace folder", to, EISDIR);
            if (unlink(to.c_str()) != 0) return outcome.fail("Cannot replace", to, errno);
        }
        if (symlink(link.c_str(), to.c_str()) != 0) outcome.fail("Cannot create link", to, errno);
        return;
    }
    if (!S_ISDIR(st.st_mode)) return outcome.fail("Cannot copy special file", from, ENOTSUP);

    if (target_exists && !S_ISDIR(target.st_mode)) return outcome.fail("Cannot replace file by folder", to, EEXIST);
    if (!target_exists && mkdir(to.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) {
        return outcome.fail("Cannot create folder", to, errno);
    }
    std::vector<std::string> names;
    if (!list_folder(from, names)) return outcome.fail("Cannot read folder", from, errno);
    for (const std::string& name : names) {
        const std::string src = join(from, name);
        struct stat entry {};
        if (lstat(src.c_str(), &entry) != 0) {
            outcome.fail("Cannot read", src, errno);
            continue;
        }
        copy_entry(src, join(to, name), entry, outcome);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

int sys_shell_delete(const std::string& path_in, std::string* error) {
    std::string path = path_in;
    path_normalize_local(path);
    Outcome outcome;
    if (path.empty() || path == "/") {
        outcome.fail("Refusing to delete", path.empty() ? "an empty path" : path, EINVAL);
        return outcome.result(error);
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        delete_entry(path, st, outcome);
        return outcome.result(error);
    }
    const int lstat_error = errno;
    const std::string pattern = name_of(path);
    if (lstat_error != ENOENT || pattern.find_first_of("*?[") == std::string::npos) {
        outcome.fail("Cannot delete", path, lstat_error);
        return outcome.result(error);
    }
    // A wildcard in the last component: the matching files (not folders) of that folder.
    const std::string folder = parent_of(path);
    std::vector<std::string> names;
    if (!list_folder(folder, names)) {
        outcome.fail("Cannot read folder", folder, errno);
        return outcome.result(error);
    }
    bool matched = false;
    for (const std::string& name : names) {
        if (!wild_match(name, pattern)) continue;
        const std::string entry = join(folder, name);
        if (lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        matched = true;
        delete_entry(entry, st, outcome);
    }
    if (!matched) outcome.fail("Cannot delete", path, ENOENT);
    return outcome.result(error);
}

int sys_shell_copy(const std::string& from_in, const std::string& to_in, std::string* error) {
    std::string from = from_in, to = to_in;
    path_normalize_local(from);
    path_normalize_local(to);
    Outcome outcome;
    struct stat st {};
    if (from.empty() || to.empty()) {
        outcome.fail("Cannot copy", from.empty() ? "an empty source" : "to an empty destination", EINVAL);
        return outcome.result(error);
    }
    if (lstat(from.c_str(), &st) != 0) {
        outcome.fail("Cannot copy", from, errno);
        return outcome.result(error);
    }
    std::string target = to;
    if (path_is_dir(to) == 1) target = join(to, name_of(from));
    std::error_code ec;
    const std::string abs_from = std::filesystem::absolute(from, ec).lexically_normal().string();
    const std::string abs_target = std::filesystem::absolute(target, ec).lexically_normal().string();
    if (abs_from == abs_target || (S_ISDIR(st.st_mode) && path_is_within(abs_from, abs_target))) {
        outcome.fail("Cannot copy onto itself or into itself:", from, EINVAL);
        return outcome.result(error);
    }
    std::string create_error;
    if (path_create_dirs(parent_of(target), &create_error) != 0) {
        if (error != nullptr) *error = create_error;
        return 1;
    }
    copy_entry(from, target, st, outcome);
    return outcome.result(error);
}

}  // namespace engine
