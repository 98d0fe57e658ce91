// The end of a zip archive that holds 65,535 entries or more. minizip writes a zip64 end record and its locator
// only when the central directory starts past 4 GiB; for more entries than the end record's 16-bit count holds it
// writes 0xFFFF there and nothing else, and readers then stop at the 65,535th entry or refuse the archive.
#pragma once
#include <cstdint>

namespace engine {

// Gives the complete archive on `fd` (written by minizip, without a comment) the zip64 end record and locator
// before its end record wherever its entry count (`entries`), the central directory's size or its offset needs
// them, and an end record that points to them: 0, or the errno of the read or write that failed (EINVAL: the
// archive does not end as minizip ends it).
int zip_complete_end_records(int fd, uint64_t entries);

}  // namespace engine
