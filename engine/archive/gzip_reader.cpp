// Unpacking one gzip-compressed file (tgz_gunzip_file).
#include <vector>

#include "engine/archive/archive.h"
#include "engine/archive/archive_notes.h"
#include "engine/archive/extract_target.h"
#include "engine/archive/gz_stream.h"

namespace engine {

int tgz_gunzip_file(const std::string& archive_folder, const std::string& destination_folder,
                    const std::string& archive_name, const std::string& output_name, const ArchiveNote& note,
                    const StopRequest* stop) {
    auto fail = [&note](int code, const std::string& text) { return archive_fail(note, code, text); };
    const UnpackPaths paths = archive_unpack_paths(archive_folder, destination_folder, archive_name);
    if (!paths.error.empty()) return fail(GUNZIP_ERR_OPEN, paths.error);
    const std::string& path = paths.archive;
    GzStream gz;
    std::string reason;
    if (gz.open(path, &reason) != 0) return fail(GUNZIP_ERR_OPEN, reason);

    ExtractTarget target;
    std::vector<std::string> parts;
    ReplacementFile file;
    if (target.open(paths.destination, &reason) != 0 ||
        ExtractTarget::split_name(output_name, parts, &reason) != EXTRACT_OK || parts.size() != 1 ||
        target.start_file(parts, file, &reason) != EXTRACT_OK)
        return fail(GUNZIP_ERR_CREATE, "Cannot create " + output_name + (reason.empty() ? "" : ": " + reason));

    std::vector<char> buffer(256 * 1024);
    for (;;) {
        if (stop_asked(stop))
            return fail(GUNZIP_ERR_READ, "Stopped while " + path + " was unpacked" + ARCHIVE_PARTIAL_REMOVED);
        long n = gz.read(buffer.data(), buffer.size(), &reason);
        if (n < 0) return fail(GUNZIP_ERR_READ, "Cannot unpack " + path + ": " + reason + ARCHIVE_PARTIAL_REMOVED);
        if (n == 0) break;
        if (gz.plain()) return fail(GUNZIP_ERR_READ, path + " is not gzip-compressed");
        // A gzip stream declares no size to hold it to: it is unpacked while the disk takes it.
        if (file.write_all(buffer.data(), static_cast<size_t>(n), &reason) != 0)
            return fail(GUNZIP_ERR_WRITE, reason + ARCHIVE_PARTIAL_REMOVED);
    }
    if (gz.close() != 0) return fail(GUNZIP_ERR_CLOSE, "Cannot close " + path + ARCHIVE_PARTIAL_REMOVED);
    if (file.commit(false, &reason) != 0) return fail(GUNZIP_ERR_WRITE, reason + ARCHIVE_PARTIAL_REMOVED);
    return 0;
}

}  // namespace engine
