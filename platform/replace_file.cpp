#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/error_text.h"
#include "platform/path_walk.h"
#include "platform/whole_io.h"

namespace {

std::string reason(const std::string& what, const std::string& name, int err) {
    return what + " " + name + ": " + std::strerror(err);
}

}  // namespace

std::string replace_temp_name(const std::string& name) {
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        unsigned value = static_cast<unsigned>(getpid()) ^ (++counter * 2654435761u);
        std::memcpy(random, &value, sizeof value);
    }
    char hex[sizeof random * 2 + 1];
    for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    return "." + name.substr(0, 180) + ".part-" + hex;
}

int replace_temp_create(int folder_fd, const std::string& name, mode_t mode, std::string* temp) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string made = replace_temp_name(name);
        const int fd = openat(folder_fd, made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            *temp = std::move(made);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      temp_name_(std::move(other.temp_name_)),
      name_(std::move(other.name_)) {
    other.temp_name_.clear();
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        abandon();
        folder_fd_ = std::exchange(other.folder_fd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        temp_name_ = std::move(other.temp_name_);
        name_ = std::move(other.name_);
        other.temp_name_.clear();
    }
    return *this;
}

int ReplacementFile::open_in(int folder_fd, const std::string& name, mode_t mode, std::string* error) {
    abandon();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        set_error(error, "Not a file name: " + name);
        return 1;
    }
    folder_fd_ = fcntl(folder_fd, F_DUPFD_CLOEXEC, 3);
    if (folder_fd_ < 0) {
        set_error(error, reason("Cannot use the folder of", name, errno));
        return 1;
    }
    fd_ = replace_temp_create(folder_fd_, name, mode, &temp_name_);
    if (fd_ >= 0) {
        name_ = name;
        return 0;
    }
    const int err = errno;
    close(folder_fd_);
    folder_fd_ = -1;
    set_error(error, reason("Cannot create", name, err));
    return 1;
}

int ReplacementFile::open_path(const std::string& target, mode_t mode, std::string* error) {
    const size_t cut = target.rfind('/');
    const std::string folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : target.substr(0, cut));
    const std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
    // The folder by the link rule (platform/path_walk.h).
    std::string why;
    int dir = path_walk_open(folder, PathEnd::Folder, &why);
    if (dir < 0) {
        set_error(error, "Cannot open the folder " + folder + ": " + why);
        return 1;
    }
    int rc = open_in(dir, name, mode, error);
    close(dir);
    return rc;
}

int ReplacementFile::write_all(const void* data, std::size_t size, std::string* error) {
    if (fd_write_all(fd_, data, size) == size) return 0;
    set_error(error, reason("Cannot write", name_, errno));
    return 1;
}

int ReplacementFile::commit(bool durable, std::string* error, int* kept) {
    if (fd_ < 0) {
        set_error(error, "Nothing to write");
        return 1;
    }
    int err = 0;
    if (durable && fsync(fd_) != 0) err = errno;
    if (!kept) {
        if (close(fd_) != 0 && err == 0) err = errno;
        fd_ = -1;
    }
    if (err == 0 && renameat(folder_fd_, temp_name_.c_str(), folder_fd_, name_.c_str()) != 0) err = errno;
    if (err != 0) {
        set_error(error, reason("Cannot write", name_, err));
        abandon();
        return 1;
    }
    if (kept) *kept = std::exchange(fd_, -1);
    if (durable) fsync(folder_fd_);
    temp_name_.clear();
    close(folder_fd_);
    folder_fd_ = -1;
    return 0;
}

void ReplacementFile::abandon() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (folder_fd_ >= 0) {
        if (!temp_name_.empty()) unlinkat(folder_fd_, temp_name_.c_str(), 0);
        close(folder_fd_);
    }
    folder_fd_ = -1;
    temp_name_.clear();
}
