// A file written under a temporary name beside its target and renamed over the target only when
// it is complete, so that a failure, a full disk or a crash leaves the old file (or no file), never
// half of a new one. A replacement that is not committed removes its temporary file.
//
// The rename replaces the target's folder entry: a link or a hard-linked file at the target is
// replaced, never written through.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

// A fresh temporary name for a file or folder made beside `name` (here, or on a server): "." + NAME cut to 180
// bytes + ".part-" + 12 random hexadecimal digits: hidden, recognisable, and within the length limit of one name.
// Every temporary name beside a target is made here.
std::string replace_temp_name(const std::string& name);

// Makes a fresh, empty file beside `name` (one component) in the open folder folder_fd under a temporary name of
// replace_temp_name, with O_EXCL|O_NOFOLLOW (never through a link, never a file that was there), with the
// permission bits `mode` (the umask applies), open for reading and writing: its descriptor (close-on-exec) and its
// name in *temp, or -1 with errno set.
int replace_temp_create(int folder_fd, const std::string& name, mode_t mode, std::string* temp);

class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile() { abandon(); }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&& other) noexcept;

    // Creates the temporary file for `name` (one component) in the open folder `folder_fd`, with
    // the permission bits `mode` (the umask applies), open for reading as well as writing (a writer
    // may read back what it wrote). The folder descriptor is duplicated.
    // 0, or 1 with the reason in *error.
    int open_in(int folder_fd, const std::string& name, mode_t mode, std::string* error = nullptr);
    // The same for a path; its folder must exist.
    int open_path(const std::string& target, mode_t mode, std::string* error = nullptr);

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Writes all bytes (retrying short writes): 0, or 1 with the reason in *error.
    int write_all(const void* data, std::size_t size, std::string* error = nullptr);
    // Closes the temporary file (with fsync first when `durable`) and renames it over the
    // target: 0, or 1 with the reason in *error (the temporary file is then removed). With
    // `kept`, the file stays open and its descriptor goes to *kept: the writer goes on with the
    // file it wrote, whatever is put under its name later.
    int commit(bool durable, std::string* error = nullptr, int* kept = nullptr);
    // Removes the temporary file; nothing happens once committed.
    void abandon();

private:
    int folder_fd_ = -1;
    int fd_ = -1;
    std::string temp_name_;
    std::string name_;
};
