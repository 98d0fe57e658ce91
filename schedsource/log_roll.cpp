#include "schedsource/log_roll.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/whole_io.h"

namespace sched {

namespace {

// What the engine's log files keep at a roll-over, at most.
constexpr std::int64_t ROLLOVER_KEEP_MAX = 1024000;

// Reads up to `size` bytes at `offset`: how many it read (fewer when the file ends first or a read fails).
std::size_t read_at(int fd, char* data, std::size_t size, off_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

std::int64_t log_roll_in_place(int fd, std::int64_t limit, bool whole_lines, const RollSummary& summary) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    const std::int64_t size = st.st_size;
    const std::int64_t take = std::max<std::int64_t>(0, std::min({limit / 2, ROLLOVER_KEEP_MAX, size}));
    std::string kept(static_cast<std::size_t>(take), '\0');
    kept.resize(read_at(fd, kept.data(), kept.size(), size - take));
    if (whole_lines && take < size) {
        // The kept part begins a line when the byte before it ends one; else it loses the rest of the line
        // it begins in. A CR LF cut between its two bytes loses its LF.
        char before = '\0';
        if (::pread(fd, &before, 1, size - take - 1) != 1) before = '\0';
        std::size_t cut = 0;
        if (before == '\r' || before == '\n') {
            if (before == '\r' && !kept.empty() && kept[0] == '\n') cut = 1;
        } else {
            cut = kept.find_first_of("\r\n");
            if (cut == std::string::npos)
                cut = kept.size();
            else if (kept[cut++] == '\r' && cut < kept.size() && kept[cut] == '\n')
                ++cut;
        }
        kept.erase(0, cut);
    }
    std::string first(96, '\0');
    first.resize(static_cast<std::size_t>(std::snprintf(first.data(), first.size(),
                                                        "Rolled file (rollover size was set to %lld bytes)\r\n",
                                                        static_cast<long long>(limit))));
    if (summary) {
        // What goes: all before the kept bytes (read before the file is emptied).
        const std::int64_t dropped = size - static_cast<std::int64_t>(kept.size());
        std::string gone(static_cast<std::size_t>(std::max<std::int64_t>(dropped, 0)), '\0');
        gone.resize(read_at(fd, gone.data(), gone.size(), 0));
        first += summary(gone);
    }
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) return -1;
    if (fd_write_all(fd, first.data(), first.size()) != first.size() ||
        fd_write_all(fd, kept.data(), kept.size()) != kept.size())
        return -1;
    return static_cast<std::int64_t>(first.size() + kept.size());
}

}  // namespace sched
