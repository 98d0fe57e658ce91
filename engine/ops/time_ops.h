// Time stamps of the script commands: the local time as "YYYYMMDDhhmmss", moved forward or back by
// a count of units, and the expansion of file-name and time-stamp patterns.
//
// Local times are handled as FILETIME values (100 ns ticks since 1601) without any time-zone
// conversion: the local wall-clock fields are counted as if they were UTC, moved, and written back.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/file_object.h"

namespace engine {

// Directions and units of a time-stamp offset.
constexpr int TIME_INCR = 301;
constexpr int TIME_DECR = 302;
constexpr int TIME_UNIT_SECOND = 310;
constexpr int TIME_UNIT_MINUTE = 311;
constexpr int TIME_UNIT_HOUR = 312;
constexpr int TIME_UNIT_DAY = 313;
constexpr int TIME_UNIT_WEEK = 314;
constexpr int TIME_UNIT_MONTH = 315;
constexpr int TIME_UNIT_YEAR = 316;

// The local time now, broken down.
std::tm time_local_now();

// Moves a FILETIME by whole months, one month at a time: forward adds the length of the current
// month and goes on to the next, backward subtracts the length of the current month and goes back
// one. February has 29 days in a year divisible by 4. The day of month is not kept.
FileTime op_filetime_add_months(FileTime time, int64_t count, bool forward);

// `now` moved by count units in the direction, written as "YYYYMMDDhhmmss" into out. A count below
// 1 gives `now` itself. Returns 0, or 1 for an unknown unit or direction (out is then `now`).
int op_timestamp_offset(int64_t count, std::string& out, int direction, int unit, const std::tm& now);

// A 14-character time stamp as given, else the local time now as "YYYYMMDDhhmmss".
std::string time_stamp_or_now(std::string_view time_stamp);

// Replaces %NAME%, %BASE% and %EXT% (letters of either case) in the pattern by the file name, the
// name up to its last '.' and what follows that '.'; "%%" writes one '%' (its second '%' starts the next
// token when it begins one), a '%' at the very end is kept, '%' with any other character is copied as both.
// The time-stamp tokens are then expanded from time_stamp (text_format_timestamp); a '%' of the name or
// written by the pattern stays one.
std::string time_format_filename(std::string_view file_name, std::string_view pattern, std::string_view time_stamp);

}  // namespace engine
