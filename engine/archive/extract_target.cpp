#include "engine/archive/extract_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "platform/path_walk.h"

namespace engine {

namespace {

std::string reason_of(const std::string& what, const std::string& name, int err) {
    return what + " " + name + ": " + std::strerror(err);
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

}  // namespace

ExtractTarget::~ExtractTarget() {
    forget_folder();
    if (root_ >= 0) close(root_);
}

void ExtractTarget::forget_folder() {
    if (kept_fd_ >= 0) close(kept_fd_);
    kept_fd_ = -1;
    kept_parts_.clear();
}

int ExtractTarget::open(const std::string& folder, std::string* error) {
    forget_folder();
    if (root_ >= 0) close(root_);
    // By the link rule, as every local folder a user names.
    std::string reason;
    root_ = path_walk_open(folder, PathEnd::Folder, &reason);
    if (root_ >= 0) return 0;
    set_error(error, "Cannot open the destination folder " + folder + ": " + reason);
    return 1;
}

int ExtractTarget::split_name(const std::string& name, std::vector<std::string>& parts, std::string* reason) {
    parts.clear();
    auto refuse = [&](const char* why) {
        set_error(reason, why);
        return EXTRACT_UNSAFE;
    };
    if (name.find('\0') != std::string::npos) return refuse("the name holds a NUL byte");
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return refuse("the name is absolute");
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return refuse("the name begins with a drive");
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") return refuse("the name climbs out of the destination (\"..\")");
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return EXTRACT_OK;
}

int ExtractTarget::open_folders(const std::vector<std::string>& parts, size_t count, int* rc, std::string* error) {
    int dir = fcntl(root_, F_DUPFD_CLOEXEC, 3);
    if (dir < 0) {
        *rc = EXTRACT_FAILED;
        set_error(error, reason_of("Cannot use the destination folder for", joined(parts, count), errno));
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        const char* part = parts[i].c_str();
        int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (mkdirat(dir, part, 0777) != 0 && errno != EEXIST) {
                *rc = EXTRACT_FAILED;
                set_error(error, reason_of("Cannot create the folder", joined(parts, i + 1), errno));
                close(dir);
                return -1;
            }
            next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            const int err = errno;
            *rc = err == ELOOP || err == ENOTDIR ? EXTRACT_UNSAFE : EXTRACT_FAILED;
            set_error(error, *rc == EXTRACT_UNSAFE ? "a link or a file is in the way at " + joined(parts, i + 1)
                                                   : reason_of("Cannot open the folder", joined(parts, i + 1), err));
            close(dir);
            return -1;
        }
        close(dir);
        dir = next;
    }
    *rc = EXTRACT_OK;
    return dir;
}

int ExtractTarget::folder_for(const std::vector<std::string>& parts, size_t count, int* rc, std::string* error) {
    if (kept_fd_ >= 0 && kept_parts_.size() == count &&
        std::equal(kept_parts_.begin(), kept_parts_.end(), parts.begin())) {
        *rc = EXTRACT_OK;
        return kept_fd_;
    }
    forget_folder();
    const int dir = open_folders(parts, count, rc, error);
    if (dir < 0) return -1;
    kept_fd_ = dir;
    kept_parts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
    return dir;
}

int ExtractTarget::make_folders(const std::vector<std::string>& parts, std::string* error) {
    int rc = EXTRACT_OK;
    int dir = open_folders(parts, parts.size(), &rc, error);
    if (dir >= 0) close(dir);
    return rc;
}

int ExtractTarget::start_file(const std::vector<std::string>& parts, ReplacementFile& file, std::string* error) {
    if (parts.empty()) {
        set_error(error, "the name is empty");
        return EXTRACT_UNSAFE;
    }
    int rc = EXTRACT_OK;
    const int dir = folder_for(parts, parts.size() - 1, &rc, error);
    if (dir < 0) return rc;
    const std::string& name = parts.back();
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        set_error(error, std::string(S_ISLNK(st.st_mode)   ? "a link"
                                     : S_ISDIR(st.st_mode) ? "a folder"
                                                           : "a special file") +
                             " is in the way at " + joined(parts, parts.size()));
        return EXTRACT_UNSAFE;
    }
    return file.open_in(dir, name, 0666, error) == 0 ? EXTRACT_OK : EXTRACT_FAILED;
}

int ExtractTarget::finish_file(ReplacementFile& file, int64_t modified, std::string* error) {
    const timespec times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
    if (futimens(file.fd(), times) != 0) {
        set_error(error, std::string("Cannot set the file's time: ") + std::strerror(errno));
        return 1;
    }
    return file.commit(false, error);
}

}  // namespace engine
