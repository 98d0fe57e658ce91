// Rolling a log over in place: the open descriptor keeps its file, its lock and its mode, so a roll-over
// never reopens the file by name (which could fail, or find another file there).
//
// Once more than the limit has been written, the file is emptied and starts again with the line
// "Rolled file (rollover size was set to N bytes)" followed by its newest bytes: half the limit, at most
// 1,024,000. With whole lines asked for, the kept bytes start after the first line end among them, so the
// kept text never starts in the middle of a line. A summary of what was dropped may follow the first line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sched {

// What a roll-over puts after its first line, from the text it drops: whole lines, or "".
using RollSummary = std::function<std::string(std::string_view dropped)>;

// Rolls the file open as fd (opened for reading and appending) over for the limit. The file's new size,
// or -1 with errno when it could not be emptied or rewritten.
std::int64_t log_roll_in_place(int fd, std::int64_t limit, bool whole_lines, const RollSummary& summary = {});

}  // namespace sched
