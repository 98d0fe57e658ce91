/*
 * Builds folder trees on disk from a table and reads them back as sorted text lines. make_tree()
 * works through the entries in order, while tree_lines() collects lines through the recursive
 * walk(). Files found on disk and files a test expects are both formatted by file_line(), so the
 * two can be compared as strings.
 */
#include "support/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "support/temp_dir.h"

namespace testsupport {

namespace {

std::string short_sha1(const std::string& content) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha1(), nullptr);
    // Six digest bytes make 12 digits, plus the terminating zero that each snprintf writes and the
    // next overwrites.
    char hex[13];
    for (int i = 0; i < 6; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

void walk(const std::string& root, const std::string& below, std::vector<std::string>& out) {
    const std::string folder = below.empty() ? root : root + "/" + below;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened adds no lines, so a missing root reads as an empty tree.
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    // Closed before the recursion, so only one directory stream is open at a time however deep the
    // tree.
    closedir(dir);
    for (const std::string& name : names) {
        const std::string rel = below.empty() ? name : below + "/" + name;
        const std::string full = root + "/" + rel;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out.push_back(rel + "/");
            walk(root, rel, out);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(full.c_str(), target, sizeof target - 1);
            // readlink adds no terminating zero, so the length comes from n; a failure gives an
            // empty target.
            out.push_back(rel + " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
        } else {
            out.push_back(file_line(rel, read_file(full), st.st_mtim.tv_sec));
        }
    }
}

}  // namespace

bool make_tree(const std::string& root, const std::vector<TreeEntry>& entries) {
    std::error_code ec;
    for (const TreeEntry& e : entries) {
        const std::string full = root + "/" + e.path;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
        if (!e.path.empty() && e.path.back() == '/') {
            std::filesystem::create_directories(full, ec);
            if (!std::filesystem::is_directory(full)) return false;
        } else if (!e.link.empty()) {
            if (symlink(e.link.c_str(), full.c_str()) != 0) return false;
            continue;
        } else {
            write_file(full, e.content);
        }
        // Making an entry inside a folder changes the folder's own time, so a folder with a set
        // mtime must come after its contents in the table.
        if (e.mtime != 0) {
            const timespec times[2] = {{e.mtime, e.mtime_ns}, {e.mtime, e.mtime_ns}};
            if (utimensat(AT_FDCWD, full.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return false;
        }
    }
    return true;
}

std::vector<std::string> tree_lines(const std::string& root) {
    std::vector<std::string> out;
    walk(root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

std::string file_line(const std::string& path, const std::string& content, std::int64_t mtime) {
    return path + " " + std::to_string(content.size()) + " " + std::to_string(mtime) + " " + short_sha1(content);
}

std::int64_t file_mtime(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

}  // namespace testsupport
