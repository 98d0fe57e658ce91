// The host of a zip archive's central headers. minizip writes the "version made by" a caller gives,
// but resets it to 4.5 on a DOS host for every entry that needs zip64 records (a file or an offset
// past 4 GiB); readers then take those entries' names for a DOS code page.
#pragma once
#include <cstdint>

namespace engine {

// "Version made by": the host in the high byte, the format version the entry needs in the low one.
constexpr unsigned ZIP_MADE_BY_UNIX = 3 << 8;

// Sets the host of every central header of the complete archive on `fd` to Unix, keeping each
// header's version: 0, or the errno of the read or write that failed (EINVAL: not a zip archive).
int zip_set_host_unix(int fd);

}  // namespace engine
