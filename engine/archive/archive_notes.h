// What the archive files share: their notes, and the paths of an unpacking.
#pragma once
#include <string>

#include "engine/archive/archive.h"

namespace engine {

// Ends the note of an output that failed once something of it was written: its temporary file is gone.
inline constexpr const char* ARCHIVE_PARTIAL_REMOVED = "; the partial file was removed";

// A note with its category (nothing when no callback is set).
void archive_say(const ArchiveNote& note, int category, const std::string& text);
// An error note, "ERROR: " and the text; returns the code.
int archive_fail(const ArchiveNote& note, int code, const std::string& text);
// The note of an entry that could not be placed in the destination: a refusal (EXTRACT_UNSAFE, a
// warning) or a failure of the file system (an error).
void archive_not_placed(const ArchiveNote& note, int result, const std::string& name, const std::string& reason);

// The archive's path (its name made local to its folder) and the normalised destination.
struct UnpackPaths {
    std::string archive;
    std::string destination;
    std::string error;  // set when the archive's name cannot be made an absolute path
};
UnpackPaths archive_unpack_paths(const std::string& archive_folder, const std::string& destination_folder,
                                 const std::string& archive_name);

}  // namespace engine
