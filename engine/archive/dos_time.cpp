// DOS dates and times of zip entries: local time, two-second steps, 1980 to 2107.
#include <ctime>

#include "engine/archive/archive.h"

namespace engine {

uint32_t dos_time_from_unix(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    if (!localtime_r(&t, &parts) || parts.tm_year < 80) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00
    if (parts.tm_year > 207) return 0xFF9FBF7Du;                                      // 2107-12-31 23:59:58
    const uint32_t date = static_cast<uint32_t>((parts.tm_year - 80) << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday);
    const uint32_t time = static_cast<uint32_t>(parts.tm_hour << 11 | parts.tm_min << 5 | parts.tm_sec / 2);
    return date << 16 | time;
}

int64_t dos_time_to_unix(uint32_t dos) {
    tm parts{};
    parts.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    parts.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    parts.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    parts.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    parts.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    parts.tm_sec = static_cast<int>((dos & 0x1F) * 2);
    parts.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&parts));
}

}  // namespace engine
