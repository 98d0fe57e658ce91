// Time texts and time conversions of the transfers: the 14-digit text "YYYYMMDDhhmmss", file
// times (FileTime: 100-nanosecond ticks since 1601-01-01 UTC), Unix seconds and calendar times.
//
// Calendar times are std::tm values in UTC as gmtime_r fills them (tm_year counts from 1900,
// tm_mon from 0). Every conversion uses the proleptic Gregorian calendar and 64-bit numbers, so
// dates after 2038 and files from before 1970 convert exactly. A calendar time converts to a
// FileTime only when it is a real date from 1601 to 30827 (the range of the Windows calendar
// types that file times came from); other dates are refused.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/file_object.h"

namespace engine {

// Days of the month (1..12) in the year, proleptic Gregorian; 0 for a month outside 1..12. The one
// calendar rule of the system: the task store and the scheduler use it too.
int time_days_in_month(std::int64_t year, int month);

// The system clock's current second, exactly: time() reads a clock that may lag a tick behind, so what happens at the
// very start of a second would bear the one before.
std::time_t time_now_seconds();
// The current time of the system clock in UTC.
std::tm time_utc_now();

// The one 12-hour clock every time shown to users is written with: the hour of a 24-hour time (0-23) as 1 to 12
// (midnight's hour 0 and noon's 12 both show as 12), and "AM" for hours 0 to 11, "PM" for 12 to 23.
int time_hour_12(int hour24);
const char* time_am_pm(int hour24);

// The time stamp that begins a line of an engine log file: month/day/year and a 12-hour clock,
// "12/5/2026 3:04:05 PM" (no leading zeros but in minutes and seconds; hour 0 is 12 AM).
std::string time_log_stamp(const std::tm& local);

// Calendar time (UTC) to FileTime: 0, or 1 with *out = 0 when the date or time is not valid
// (month 1-12, a day the month has, hour 0-23, minute 0-59, second 0-59, year 1601-30827).
int time_tm_to_filetime(const std::tm& t, FileTime& out);
// FileTime to calendar time (UTC), seconds cut to whole seconds: 0, or 1 when the time is negative.
int time_filetime_to_tm(FileTime time, std::tm& out);

// The 14-digit text of a calendar time: the year in plain decimal, then month, day, hour, minute
// and second with two digits each.
void listing_time_to_text14(const std::tm& t, std::string& out);
// Seconds since 1970-01-01 UTC to the 14-digit text and the FileTime. A time outside the years
// 1601-30827 gives an empty text and a FileTime of 0.
void listing_time_to_text(std::int64_t unix_seconds, std::string& text, FileTime& time);

// Reads "YYYYMMDDhhmmss" (an MDTM reply, a script time) from the first 14 characters; anything
// after them, such as a fraction of a second, is ignored. 0, or 1 with *out = 0 when the text is
// shorter, holds a non-digit among the 14 characters or names no valid date.
int ftp_mdtm_to_filetime(std::string_view text, FileTime& out);
// The 14-digit text of a file time: 0, or 1 with an empty text when the time is negative.
int ftp_filetime_to_mdtm(std::string& out, FileTime time);

// Unix seconds to FileTime; 0 for a time that no FileTime can hold.
FileTime xfer_time_t_to_filetime(std::int64_t unix_seconds);
// FileTime to Unix seconds (64-bit, rounded down to whole seconds, negative before 1970).
std::int64_t xfer_filetime_to_time_t(FileTime time);

// The local paths below are looked at by the rule of platform/path_walk.h: a link on the way (or at the end, where
// followed) is followed only where no other account can have put it; one that is not counts as missing.
// 1 when an entry of exactly that path exists (a file, a folder, a link: a link at the end is not followed), else 0.
int xfer_local_exists(const std::string& path);
// True when the path's last component is a symbolic link (to whatever it points to).
bool xfer_local_is_link(const std::string& path);
// 0 and the last-write time of the local file, or 1 and a zero time when it does not exist.
int xfer_local_mtime(const std::string& path, FileTime& out);

}  // namespace engine
