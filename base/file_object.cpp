#include "base/file_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/path_walk.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "platform/whole_io.h"

namespace engine {
namespace {

// The line buffer holds FILE_LINE_BUFFER_SIZE bytes, one more byte read only to complete a
// CR LF pair split by a read, and a NUL.
constexpr std::size_t LINE_BUFFER_ALLOC = FILE_LINE_BUFFER_SIZE + 2;
constexpr std::int64_t ROLLOVER_KEEP_MAX = 1024000;

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

int fail(FileObject& file, int err, std::string reason = std::string()) {
    file.last_error = err;
    file.last_reason = std::move(reason);
    return -1;
}

// read() that retries on EINTR.
ssize_t read_some(int fd, void* buf, std::size_t n) {
    ssize_t r;
    do r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

void drop_line_buffer(FileObject& file) { file.buffered = 0; }

// file_adopt with the flock kind to take (LOCK_SH or LOCK_EX).
int adopt(FileObject& file, int fd, int mode, int lock);

}  // namespace

FileObject::FileObject() : line_buffer(std::make_unique_for_overwrite<char[]>(LINE_BUFFER_ALLOC)) {}

FileObject::~FileObject() { file_close(*this); }

FileObject::FileObject(FileObject&& other) noexcept
    : path(std::move(other.path)),
      line_buffer(std::move(other.line_buffer)),
      buffered(std::exchange(other.buffered, 0)),
      fd(std::exchange(other.fd, -1)),
      mode(other.mode),
      append(other.append),
      rollover_limit(other.rollover_limit),
      written(other.written),
      last_error(other.last_error),
      last_reason(std::move(other.last_reason)) {}

FileObject& FileObject::operator=(FileObject&& other) noexcept {
    if (this != &other) {
        file_close(*this);
        path = std::move(other.path);
        line_buffer = std::move(other.line_buffer);
        buffered = std::exchange(other.buffered, 0);
        fd = std::exchange(other.fd, -1);
        mode = other.mode;
        append = other.append;
        rollover_limit = other.rollover_limit;
        written = other.written;
        last_error = other.last_error;
        last_reason = std::move(other.last_reason);
    }
    return *this;
}

FileObject& file_init(FileObject& file, const std::string& path) {
    file_close(file);
    file.path = path;
    if (!file.line_buffer) file.line_buffer = std::make_unique_for_overwrite<char[]>(LINE_BUFFER_ALLOC);
    file.buffered = 0;
    file.mode = 0;
    file.append = 0;
    file.rollover_limit = 0;
    file.written = 0;
    file.last_error = 0;
    file.last_reason.clear();
    return file;
}

FileObject& file_init_blank(FileObject& file) { return file_init(file, std::string()); }

void file_destroy(FileObject& file) {
    file_close(file);
    file.line_buffer.reset();
}

int file_set_path(FileObject& file, const std::string& path) {
    file_close(file);
    file.path = path;
    return 0;
}

int file_set_rollover(FileObject& file, std::int64_t limit) {
    file.rollover_limit = limit > 0 ? limit : 0;
    std::int64_t size = file.fd >= 0 ? file_size(file) : 0;
    file.written = size > 0 ? size : 0;
    return 0;
}

int file_open(FileObject& file, int mode) {
    if (file.path.empty() || mode < FILE_MODE_READ || mode > FILE_MODE_APPEND_WRITE_THROUGH) return fail(file, EINVAL);
    if (file.path.size() > FILE_PATH_MAX) return fail(file, ENAMETOOLONG);
    if (file.path.find('\0') != std::string::npos) return fail(file, EINVAL);
    file_close(file);

    // A read opens without waiting, so that a FIFO in place of a file is refused, not waited on for ever. A write
    // never follows a link at the name: another local user who can write the folder could point one at any file.
    // Appends go to the end of the file at each write, so that runs appending to one log at once lose nothing.
    int flags = O_CLOEXEC;
    switch (mode) {
        case FILE_MODE_READ: flags |= O_RDONLY | O_NONBLOCK; break;
        case FILE_MODE_WRITE: flags |= O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK; break;
        case FILE_MODE_APPEND: flags |= O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_APPEND; break;
        case FILE_MODE_WRITE_THROUGH: flags |= O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_DSYNC; break;
        default: flags |= O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_DSYNC | O_APPEND; break;
    }
    int fd;
    std::string reason;
    if (mode == FILE_MODE_READ) {
        // A file read on a user's behalf: a link at its name is followed only when it is the user's own.
        fd = regular_file_open_read(file.path, &reason);
        reason.erase(0, std::min(reason.size(), file.path.size() + 2));  // "<path>: " off
    } else {
        // The folders of the path by the link rule, the file itself from the folder held.
        std::string name;
        UniqueFd folder(path_walk_open_parent(file.path, &name, &reason));
        fd = -1;
        if (folder.get() >= 0) {
            reason.clear();
            fd = path_walk_openat(folder.get(), name.c_str(), flags, 0666, &reason);
        }
    }
    if (fd < 0) {
        const int err = errno;
        // A link not followed, or another file in place of the folder event's file checked (EPERM), says why.
        return fail(file, err, err == ELOOP || err == EPERM ? reason : std::string());
    }
    return adopt(file, fd, mode, mode == FILE_MODE_READ || (flags & O_APPEND) ? LOCK_SH : LOCK_EX);
}

std::string file_error_text(const FileObject& file) {
    if (!file.last_reason.empty()) return file.last_reason;
    return file.last_error ? std::strerror(file.last_error) : std::string();
}

int file_adopt(FileObject& file, int fd, int mode) {
    return adopt(file, fd, mode, mode == FILE_MODE_READ ? LOCK_SH : LOCK_EX);
}

namespace {

int adopt(FileObject& file, int fd, int mode, int lock) {
    if (fd < 0 || mode < FILE_MODE_READ || mode > FILE_MODE_APPEND_WRITE_THROUGH) {
        if (fd >= 0) ::close(fd);
        return fail(file, EINVAL);
    }
    file_close(file);
    // A folder opens for reading, but every read of it fails; a FIFO, a device or a socket is no file to read
    // (it may never end), nor one to write (a log or a download is a file). All are refused.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(file, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ((status & O_NONBLOCK) && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) {
        int err = errno;
        ::close(fd);
        return fail(file, err);
    }
    // Sharing: readers share, and so do appenders (each line one write at the end); a writer is alone.
    if (::flock(fd, lock | LOCK_NB) != 0) {
        int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return fail(file, err);
    }
    // The file is emptied only once it is ours, and only when it holds anything: on ext4 a truncation to size 0
    // (even of an empty file) makes the close start writing back everything written since, in the closing
    // thread (for 1 GiB a fifth of a second on a fast disk).
    struct stat now {};
    const bool emptying = mode == FILE_MODE_WRITE || mode == FILE_MODE_WRITE_THROUGH;
    if (emptying && (::fstat(fd, &now) != 0 || now.st_size != 0) && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        return fail(file, err);
    }
    file.fd = fd;
    file.mode = mode;
    file.append = (mode == FILE_MODE_APPEND || mode == FILE_MODE_APPEND_WRITE_THROUGH) ? 1 : 0;
    file.buffered = 0;
    if (file.rollover_limit > 0) file.written = file.append ? std::max<std::int64_t>(file_size(file), 0) : 0;
    if (file.append && ::lseek(fd, 0, SEEK_END) < 0) {
        int err = errno;
        file_close(file);
        return fail(file, err);
    }
    return 0;
}

}  // namespace

int file_close(FileObject& file) {
    if (file.fd >= 0) {
        ::close(file.fd);  // also releases the lock
        file.fd = -1;
    }
    file.buffered = 0;
    return 0;
}

std::int64_t file_read(FileObject& file, void* buffer, std::size_t n) {
    if (!buffer || file.fd < 0) return fail(file, EBADF);
    ssize_t r = read_some(file.fd, buffer, n);
    if (r < 0) return fail(file, errno);
    return r;
}

std::int64_t file_write(FileObject& file, const void* data, std::size_t n) {
    if (!data || file.fd < 0) return fail(file, EBADF);
    const std::size_t done = fd_write_all(file.fd, data, n);
    if (done < n) return fail(file, errno);
    if (file.rollover_limit > 0) {
        file.written += static_cast<std::int64_t>(done);
        file_check_rollover(file);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t file_write_line(FileObject& file, const char* text) {
    if (!text) return fail(file, EINVAL);
    std::size_t len = std::strlen(text);
    if (len > 0 && is_line_end(text[len - 1])) return file_write(file, text, len);
    // The line and its end in one write, so that another run appending to the same file never falls between them.
    std::string line(text, len);
    line += "\r\n";
    return file_write(file, line.data(), line.size());
}

std::int64_t file_read_line(FileObject& file, char* buffer, std::size_t n) {
    if (!buffer || n < 2 || file.fd < 0 || !file.line_buffer) return fail(file, EINVAL);
    char* buf = file.line_buffer.get();
    auto find_end = [&]() -> std::ptrdiff_t {
        const void* cr = std::memchr(buf, '\r', file.buffered);
        const void* lf = std::memchr(buf, '\n', file.buffered);
        const void* hit = !cr ? lf : !lf ? cr : std::min(cr, lf);
        return hit ? static_cast<const char*>(hit) - buf : -1;
    };
    std::size_t stored = 0;  // characters of this line already in the caller's buffer
    // Hands out chars buffered characters (the line goes on with them) and drops consumed bytes.
    auto hand_out = [&](std::size_t chars, std::size_t consumed) {
        std::memcpy(buffer + stored, buf, chars);
        stored += chars;
        buffer[stored] = '\0';
        std::memmove(buf, buf + consumed, file.buffered - consumed);
        file.buffered -= consumed;
        return stored + (consumed - chars);
    };

    for (;;) {
        // Fill until a line end shows, the file ends, or the rest of the caller's room is covered.
        std::ptrdiff_t i = find_end();
        bool at_eof = false;
        while (i < 0 && !at_eof && file.buffered < FILE_LINE_BUFFER_SIZE && stored + file.buffered < n) {
            ssize_t r = read_some(file.fd, buf + file.buffered, FILE_LINE_BUFFER_SIZE - file.buffered);
            if (r < 0) return fail(file, errno);
            if (r == 0) at_eof = true;
            file.buffered += static_cast<std::size_t>(r);
            i = find_end();
        }
        if (i >= 0) {
            std::size_t at = static_cast<std::size_t>(i);
            if (at + 1 == file.buffered && !at_eof && file.buffered < LINE_BUFFER_ALLOC) {
                // The end character is the last buffered byte: read one more so that a pair split
                // by a read is seen whole (the buffer keeps a spare byte for it).
                ssize_t r = read_some(file.fd, buf + file.buffered, 1);
                if (r < 0) return fail(file, errno);
                file.buffered += static_cast<std::size_t>(r);
            }
            std::size_t end_len = 1;
            if (at + 1 < file.buffered && is_line_end(buf[at + 1]) && buf[at + 1] != buf[at]) end_len = 2;
            if (stored + at < n) return static_cast<std::int64_t>(hand_out(at, at + end_len));
            std::size_t chars = n - 1 - stored;
            return static_cast<std::int64_t>(hand_out(chars, chars));
        }
        if (file.buffered == 0) {  // the end of the file
            buffer[stored] = '\0';
            return static_cast<std::int64_t>(stored);
        }
        if (at_eof || stored + file.buffered > n - 1) {
            std::size_t chars = std::min(file.buffered, n - 1 - stored);
            return static_cast<std::int64_t>(hand_out(chars, chars));
        }
        // A full buffer of a long line: read on. When it exactly fills the caller's room, the
        // next byte still decides whether the line ends here (its end is taken with it) or
        // goes on (the caller gets this much, the rest comes with the next call).
        hand_out(file.buffered, file.buffered);
    }
}

std::int64_t file_seek64(FileObject& file, std::int64_t distance, int method) {
    if (file.fd < 0) return fail(file, EBADF);
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) return fail(file, EINVAL);
    if (method == FILE_CURRENT && file.buffered > 0) {
        // Count from the logical position: the handle stands behind the read-ahead bytes.
        off_t here = ::lseek(file.fd, 0, SEEK_CUR);
        if (here < 0) return fail(file, errno);
        off_t logical = here - static_cast<off_t>(file.buffered);
        drop_line_buffer(file);
        if (logical >= 0) {
            off_t pos = ::lseek(file.fd, logical + distance, SEEK_SET);
            return pos < 0 ? fail(file, errno) : pos;
        }
    }
    drop_line_buffer(file);
    off_t pos = ::lseek(file.fd, distance, whence);
    return pos < 0 ? fail(file, errno) : pos;
}

std::int64_t file_size(FileObject& file) {
    if (file.fd < 0) return fail(file, EBADF);
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return fail(file, errno);
    return st.st_size;
}

std::int64_t file_bytes_left(FileObject& file) {
    if (file.fd < 0) return fail(file, EBADF);
    std::int64_t size = file_size(file);
    if (size < 0) return -1;
    off_t here = ::lseek(file.fd, 0, SEEK_CUR);
    if (here < 0) return fail(file, errno);
    std::int64_t left = size - (static_cast<std::int64_t>(here) - static_cast<std::int64_t>(file.buffered));
    return left > 0 ? left : 0;
}

void file_check_rollover(FileObject& file) {
    if (file.fd < 0 || file.rollover_limit <= 0 || file.written <= file.rollover_limit) return;
    const std::int64_t limit = file.rollover_limit;
    const std::int64_t keep = limit < 2048002 ? limit / 2 : ROLLOVER_KEEP_MAX;

    // The newest keep bytes (fewer when the file is smaller). When they cannot be read the file
    // is still recreated and holds the roll-over line alone.
    drop_line_buffer(file);
    std::vector<char> kept;
    std::int64_t size = file_size(file);
    if (size > 0) {
        std::int64_t take = std::min(keep, size);
        if (::lseek(file.fd, size - take, SEEK_SET) >= 0) {
            kept.resize(static_cast<std::size_t>(take));
            std::size_t got = 0;
            while (got < kept.size()) {
                ssize_t r = read_some(file.fd, kept.data() + got, kept.size() - got);
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            if (got < kept.size()) kept.clear();
        }
    }

    // Recreate the file, write-through when it was.
    int mode = (file.mode == FILE_MODE_WRITE_THROUGH || file.mode == FILE_MODE_APPEND_WRITE_THROUGH)
                   ? FILE_MODE_WRITE_THROUGH
                   : FILE_MODE_WRITE;
    int was_append = file.append;
    file.rollover_limit = 0;
    file.written = 0;
    file_close(file);
    const int was_mode = file.mode;
    if (file_open(file, mode) != 0) {
        // Another run appends to the file too (it holds it shared): no roll-over this time, the appending goes on.
        if (was_append && file_open(file, was_mode) == 0) {
            file.rollover_limit = limit;
            return;
        }
    } else {
        file.append = was_append;
        char line[96];
        std::snprintf(line, sizeof line, "Rolled file (rollover size was set to %lld bytes)",
                      static_cast<long long>(limit));
        // A write that fails here leaves its error in the file (last_error), where the writer sees it.
        static_cast<void>(file_write_line(file, line));
        if (!kept.empty()) static_cast<void>(file_write(file, kept.data(), kept.size()));
    }
    file.rollover_limit = limit;
    std::int64_t now = file.fd >= 0 ? file_size(file) : 0;
    file.written = now > 0 ? now : 0;
}

}  // namespace engine
