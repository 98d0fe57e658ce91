// FileObject: the engine's file wrapper.
//
// Five open modes, raw reads and writes, line writes ended by CR LF, a line reader over an 8 KB
// read-ahead buffer, seeks that account for that buffer, size and modification time, and an
// optional roll-over that keeps a log file from growing past a limit. Sizes and positions are
// 64-bit throughout.
//
// Sharing: a file open for reading (mode 1) holds a shared lock, a file open for writing
// (modes 2 and 4) an exclusive one (flock). Other readers may read, but a second writer, or a
// writer and a reader of this kind, are refused: two runs never write one log or one download.
// A file opened by name for appending (modes 3 and 5) is shared by every run appending to it: it
// is opened with O_APPEND, and a line goes out in one write, so that runs appending at once keep
// every line whole (a log that several runs write). file_adopt takes an exclusive lock for every
// writing mode (a download resumed by one run only).
//
// Opening for writing never follows a symbolic link at the name and takes only a regular file:
// another local user who can write the folder could point a link at any file.
//
// A FileObject has no lock of its own: its owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

// Open modes.
constexpr int FILE_MODE_READ = 1;                  // existing file, read only
constexpr int FILE_MODE_WRITE = 2;                 // created anew (emptied), read and write
constexpr int FILE_MODE_APPEND = 3;                // created when missing, positioned at the end
constexpr int FILE_MODE_WRITE_THROUGH = 4;         // as 2, every write reaches the disk
constexpr int FILE_MODE_APPEND_WRITE_THROUGH = 5;  // as 3, every write reaches the disk

// Seek methods.
constexpr int FILE_BEGIN = 0;
constexpr int FILE_CURRENT = 1;
constexpr int FILE_END = 2;

constexpr std::size_t FILE_LINE_BUFFER_SIZE = 8192;
// Paths longer than this are refused (the system's own limit for a path).
constexpr std::size_t FILE_PATH_MAX = 4095;

// Modification times in FILETIME form: 100-nanosecond ticks since 1601-01-01 UTC.
using FileTime = std::int64_t;
constexpr FileTime FILETIME_UNIX_EPOCH = 116444736000000000;  // 1970-01-01 as a FileTime

struct FileObject {
    std::string path;
    std::unique_ptr<char[]> line_buffer;  // FILE_LINE_BUFFER_SIZE bytes, one spare byte and a NUL
    std::size_t buffered = 0;             // bytes read ahead from the file, not yet returned
    int fd = -1;                          // -1 while closed
    int mode = 0;                         // the mode it was opened with
    int append = 0;                       // 1 when opened in an append mode
    std::int64_t rollover_limit = 0;      // 0: no roll-over; else the size past which the file rolls
    std::int64_t written = 0;             // bytes counted against the roll-over limit
    int last_error = 0;                   // errno of the last failed operation
    std::string last_reason;              // its reason in words when an open gave one (a link refused), else ""

    FileObject();
    ~FileObject();
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;
    // Moving hands the open file over; the source is left closed.
    FileObject(FileObject&& other) noexcept;
    FileObject& operator=(FileObject&& other) noexcept;
};

// Sets the path (stored whole; file_open refuses one over FILE_PATH_MAX), closed, buffer empty,
// append, limit and written 0.
FileObject& file_init(FileObject& file, const std::string& path);
FileObject& file_init_blank(FileObject& file);
// Closes the file when open and frees the line buffer.
void file_destroy(FileObject& file);
// Closes the file when open, then sets the path as file_init does. Returns 0.
int file_set_path(FileObject& file, const std::string& path);
// Sets the roll-over limit and counts the file's current size as written (0 when closed).
int file_set_rollover(FileObject& file, std::int64_t limit);

// Opens in mode 1 to 5 (closing first when open): 0, or -1 for an empty or over-long path, a
// mode outside 1..5, a file another writer holds, or a failed open (errno in last_error). Every mode refuses
// anything but a regular file (a folder with EISDIR; a FIFO, device or socket with EINVAL) without waiting on
// it; writing refuses a link at the name (ELOOP).
[[nodiscard]] int file_open(FileObject& file, int mode);
// As file_open, for a file the caller opened itself (say with O_EXCL or O_NOFOLLOW): the FileObject takes `fd`
// over (the path stays as it is) and locks it, empties it or moves to its end as `mode` asks. On failure the
// descriptor is closed and -1 returned.
[[nodiscard]] int file_adopt(FileObject& file, int fd, int mode);
// The last failure in words: the reason an open gave (a link that is not followed), else the system's text of
// last_error ("" when there was none).
std::string file_error_text(const FileObject& file);
// Closes the file when open and empties the line buffer. Returns 0.
int file_close(FileObject& file);

// Reads up to n bytes straight from the file (the line buffer is not consulted): the count,
// 0 at the end of the file, -1 for a null buffer, a closed file or a failed read.
std::int64_t file_read(FileObject& file, void* buffer, std::size_t n);
// Writes n bytes: the count, -1 for null data, a closed file or a failed write. With a roll-over
// limit set, the bytes count against it and the file is rolled over once past it.
[[nodiscard]] std::int64_t file_write(FileObject& file, const void* data, std::size_t n);
// Writes the text and then CR LF unless the text ends with CR or LF, in one write: the bytes
// written, -1 for a null text or a failed write.
[[nodiscard]] std::int64_t file_write_line(FileObject& file, const char* text);
inline std::int64_t file_write_line(FileObject& file, const std::string& text) {
    return file_write_line(file, text.c_str());
}
// Reads the next line into a buffer of n bytes (NUL-terminated, without its line end; CR, LF,
// CR LF and LF CR each end a line). Returns the characters stored plus the length of the line
// end consumed: an empty line returns 1 or 2, the end of the file 0. A line longer than n - 1
// comes back over several calls. -1 for a null buffer, n < 2, a closed file or a read error.
std::int64_t file_read_line(FileObject& file, char* buffer, std::size_t n);

// Moves the position (FILE_CURRENT counts from the logical position, behind the last line
// returned) and drops the line buffer: the new position, -1 when closed or on failure.
std::int64_t file_seek64(FileObject& file, std::int64_t distance, int method);
// Bytes from the logical position to the end; -1 when closed or the size cannot be read.
std::int64_t file_bytes_left(FileObject& file);
// Size in bytes, -1 when closed or on failure.
std::int64_t file_size(FileObject& file);
// Rolls the file over when written > limit: keeps the newest limit / 2 bytes (at most 1,024,000),
// recreates the file with the line "Rolled file (rollover size was set to N bytes)" and then
// the kept bytes.
void file_check_rollover(FileObject& file);

}  // namespace engine
