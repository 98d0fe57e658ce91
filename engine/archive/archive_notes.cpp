#include "engine/archive/archive_notes.h"

#include "base/engine_log.h"
#include "base/paths.h"
#include "engine/archive/extract_target.h"

namespace engine {

void archive_say(const ArchiveNote& note, int category, const std::string& text) {
    if (note) note(category, text);
}

int archive_fail(const ArchiveNote& note, int code, const std::string& text) {
    archive_say(note, LOG_ERROR, "ERROR: " + text);
    return code;
}

void archive_not_placed(const ArchiveNote& note, int result, const std::string& name, const std::string& reason) {
    if (result == EXTRACT_UNSAFE)
        archive_say(note, LOG_WARNING, "WARNING: Refused the archive entry " + name + ": " + reason);
    else
        archive_say(note, LOG_ERROR, "ERROR: Cannot unpack " + name + ": " + reason);
}

UnpackPaths archive_unpack_paths(const std::string& archive_folder, const std::string& destination_folder,
                                 const std::string& archive_name) {
    UnpackPaths paths{archive_name, destination_folder, {}};
    std::string folder = archive_folder;
    path_normalize_local(folder);
    path_normalize_local(paths.destination);
    if (path_make_local(paths.archive, folder) != 0) paths.error = "Specified local path is invalid: " + archive_name;
    return paths;
}

}  // namespace engine
