// Folder trees for tests: written from a table of entries, and read back as one line per entry, so that a
// test can state a whole tree (names, kinds, sizes, times, contents) and compare it in one expectation.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One entry below a tree's root: a folder when `path` ends in '/', a symbolic link to `link` when that is set,
// else a file holding `content`. `mtime` (seconds since 1970, UTC) and `mtime_ns` set its modification time
// when mtime is not 0.
struct TreeEntry {
    std::string path;
    std::string content = {};
    std::int64_t mtime = 0;
    long mtime_ns = 0;
    std::string link = {};
};

// Writes the entries below `root` (missing folders on the way are made); false when one could not be made.
bool make_tree(const std::string& root, const std::vector<TreeEntry>& entries);

// Every entry below `root`, sorted by path, links never followed:
//   "path/" for a folder, "path -> target" for a link, "path size mtime sha1" for a file, where sha1 is the
//   first 12 hexadecimal digits of the content's SHA-1 and mtime the whole seconds of its modification time.
std::vector<std::string> tree_lines(const std::string& root);
// The same line for the file content and time a test expects.
std::string file_line(const std::string& path, const std::string& content, std::int64_t mtime);

// A file's modification time in whole seconds; -1 when it does not exist.
std::int64_t file_mtime(const std::string& path);

}  // namespace testsupport
