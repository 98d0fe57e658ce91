/*
 * Copies a script file whole between disk and memory, byte for byte, and reports failures through
 * the return value and `error`.
 */
#include "scpsource/editor/script_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace editor {

ScriptRead read_script_file(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return ScriptRead::MISSING;
        error = std::strerror(errno);
        return ScriptRead::FAILED;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) return ScriptRead::OK;
        if (n < 0) {
            // A signal interrupted the call before any data came, so nothing is lost by reading
            // again.
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            // Drops what was read so far, so that a partial file is not taken for a whole one.
            bytes.clear();
            return ScriptRead::FAILED;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

int write_script_file(const std::string& path, const std::string& bytes, std::string& error) {
    std::string target = path;
    mode_t mode = 0666;
    struct stat st {};
    // stat follows links, so the mode is that of the file itself; when it fails, as for a new
    // file, 0666 stays.
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        char resolved[PATH_MAX];
        // A rename over a link would replace the link, hence the resolved path.
        if (::realpath(path.c_str(), resolved)) target = resolved;
    }
    ReplacementFile file;
    if (file.open_path(target, mode, &error) != 0) return 1;
    if (file.write_all(bytes.data(), bytes.size(), &error) != 0) return 1;
    return file.commit(true, &error);
}

}  // namespace editor
