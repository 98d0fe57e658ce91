#include "engine/archive/zip_made_by.h"

#include <minizip/unzip.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "engine/archive/zip_io.h"

namespace engine {

int zip_set_host_unix(int fd) {
    // Where the headers to change are (their offsets from the start of the file) and their new value.
    std::vector<std::pair<ZPOS64_T, unsigned>> changes;
    {
        ZipStream stream(fd);
        zlib_filefunc64_def functions = zip_stream_functions();
        unzFile zip = unzOpen2_64(&stream, &functions);
        if (!zip) return stream.error ? stream.error : EINVAL;
        int step = unzGoToFirstFile(zip);
        for (; step == UNZ_OK; step = unzGoToNextFile(zip)) {
            unz_file_info64 info{};
            if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
            if ((info.version >> 8) != (ZIP_MADE_BY_UNIX >> 8))
                changes.emplace_back(unzGetOffset64(zip), ZIP_MADE_BY_UNIX | (info.version & 0xFF));
        }
        unzClose(zip);
        if (step != UNZ_END_OF_LIST_OF_FILE) return stream.error ? stream.error : EINVAL;
    }
    for (const auto& [header, made_by] : changes) {
        // The field follows the header's 4-byte signature.
        const unsigned char field[2] = {static_cast<unsigned char>(made_by & 0xFF),
                                        static_cast<unsigned char>(made_by >> 8)};
        ssize_t n;
        while ((n = pwrite(fd, field, sizeof field, static_cast<off_t>(header + 4))) < 0 && errno == EINTR) {}
        if (n != static_cast<ssize_t>(sizeof field)) return n < 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace engine
