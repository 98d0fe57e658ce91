// The file line reader checked against a plain model of its rules, with a caller's buffer size
// chosen afresh for every call. The input is read as: a count byte, that many 16-bit buffer
// sizes, then the file content as (byte, 16-bit repeat) runs, so that lines of any length (also
// past the 8 KB read-ahead, and exactly filling the caller's buffer) are easy to reach.
#include "base/file_object.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool is_end(char c) { return c == '\r' || c == '\n'; }

// Buffer sizes cluster around multiples of the read-ahead size, where the reader changes gear.
std::size_t buffer_size(std::uint16_t v) {
    if (v & 0x8000) return engine::FILE_LINE_BUFFER_SIZE * (1 + ((v >> 8) & 3)) + (v & 7) - 3;
    if (v & 0x4000) return 2 + v % 64;
    return 64 + v % 12000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t at = 0;
    const size_t calls = 1 + data[at++] % 16;
    std::vector<std::size_t> sizes;
    for (size_t k = 0; k < calls && at + 2 <= size; ++k, at += 2)
        sizes.push_back(buffer_size(static_cast<std::uint16_t>(data[at] | data[at + 1] << 8)));
    if (sizes.empty()) return 0;
    std::string content;
    for (; at + 3 <= size && content.size() < 24000; at += 3) {
        const char c = static_cast<char>(data[at]);
        const unsigned repeat = data[at + 1] | data[at + 2] << 8;
        content.append(1 + repeat % (is_end(c) ? 4 : 17000), c);  // long runs of line ends only cost time
    }

    static const int fd = memfd_create("lines", MFD_CLOEXEC);
    check(fd >= 0);
    check(ftruncate(fd, 0) == 0 &&
          pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()));
    engine::FileObject file;
    engine::file_init(file, "/proc/self/fd/" + std::to_string(fd));
    check(engine::file_open(file, engine::FILE_MODE_READ) == 0);

    size_t pos = 0;  // the model's position in the content
    size_t end = 0;  // the first line end at or after pos (content.size() when none)
    std::vector<char> out;
    for (size_t call = 0;; ++call) {
        const std::size_t n = sizes[call % sizes.size()];
        out.assign(n, '\x7f');
        const std::int64_t got = engine::file_read_line(file, out.data(), n);
        if (end < pos) end = pos;
        while (end < content.size() && !is_end(content[end])) ++end;
        const size_t line = end - pos;
        if (end < content.size() && line < n) {  // the whole line and its end
            const size_t end_len =
                end + 1 < content.size() && is_end(content[end + 1]) && content[end + 1] != content[end] ? 2 : 1;
            check(got == static_cast<std::int64_t>(line + end_len));
            check(content.compare(pos, line, out.data(), line) == 0 && out[line] == '\0');
            pos = end + end_len;
        } else {  // a piece of a long line, the last line without an end, or the end of the file
            const size_t chars = line < n - 1 ? line : n - 1;
            check(got == static_cast<std::int64_t>(chars));
            check(content.compare(pos, chars, out.data(), chars) == 0 && out[chars] == '\0');
            pos += chars;
            if (got == 0) break;
        }
    }
    check(pos == content.size());
    return 0;
}
