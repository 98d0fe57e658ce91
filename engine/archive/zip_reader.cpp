// Unpacking archives: the choice by extension (zip_extract_any) and zip archives.
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/engine_log.h"
#include "base/paths.h"
#include "engine/archive/archive.h"
#include "engine/archive/archive_notes.h"
#include "engine/archive/entry_names.h"
#include "engine/archive/extract_target.h"
#include "engine/archive/zip_io.h"
#include "platform/regular_file.h"

namespace engine {

namespace {

constexpr size_t COPY_BLOCK = 256 * 1024;
constexpr uLong FLAG_ENCRYPTED = 0x1;
constexpr uLong FLAG_UTF8 = 0x800;
constexpr uLong HOST_UNIX = 3;

// minizip leaves the sizes at 0xFFFFFFFF when the zip64 extra field holds them (archives of Info-ZIP's zip -fz,
// members of 4 GiB and more). That field holds each value that is 0xFFFFFFFF in the header, in this order: the
// uncompressed size, the compressed size (then the header's offset and the disk, not needed here).
void apply_zip64_sizes(unz_file_info64& info, const RawVector<char>& extra) {
    if (info.uncompressed_size != 0xFFFFFFFFu && info.compressed_size != 0xFFFFFFFFu) return;
    const auto byte = [&extra](size_t at) { return static_cast<uint64_t>(static_cast<unsigned char>(extra[at])); };
    const size_t size = std::min<size_t>(info.size_file_extra, extra.size());
    for (size_t at = 0; at + 4 <= size;) {
        const size_t id = byte(at) | byte(at + 1) << 8, length = byte(at + 2) | byte(at + 3) << 8;
        if (id == 1) {
            size_t slot = at + 4;
            const size_t end = std::min(size, at + 4 + length);
            for (ZPOS64_T* value : {&info.uncompressed_size, &info.compressed_size}) {
                if (*value != 0xFFFFFFFFu) continue;
                if (slot + 8 > end) return;
                *value = 0;
                for (size_t k = 0; k < 8; ++k) *value |= byte(slot + k) << (8 * k);
                slot += 8;
            }
            return;
        }
        at += 4 + length;
    }
}

// Inflates raw deflate data, freed with its owner.
struct Inflater {
    z_stream z{};
    bool ready = inflateInit2(&z, -MAX_WBITS) == Z_OK;
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
};

// What unpacking the entries of one archive works with, made once for all of them: with many small entries, an
// entry costs what its own bytes cost, whatever the size of these buffers.
struct EntryWork {
    RawVector<char> name = RawVector<char>(65536 + 1);
    RawVector<char> extra = RawVector<char>(65536);
    RawVector<char> buffer = RawVector<char>(COPY_BLOCK);    // the entry's data as it is stored
    RawVector<char> inflated = RawVector<char>(COPY_BLOCK);  // and inflated
    Inflater inflater;                                       // reset for each entry

    // An entry's DOS time in seconds. The last one is kept: the entries of an archive mostly share a few times,
    // and each conversion reads the time zone file again.
    int64_t seconds_of(uint32_t dos) {
        if (!dos_known || dos != dos_time) dos_seconds = dos_time_to_unix(dos);
        dos_time = dos;
        dos_known = true;
        return dos_seconds;
    }
    uint32_t dos_time = 0;
    int64_t dos_seconds = 0;
    bool dos_known = false;
};

// Copies the data of the current entry, whose compressed bytes start at `data_at` in the archive `fd`, into the
// file, inflating it here so that no more than its declared size is ever written and nothing past it passes
// unseen. The bytes are read here too, by the sizes the zip64 field gave (minizip's own reads stop at 4 GiB).
// Empty, or why the entry failed.
std::string copy_entry_data(int fd, uint64_t data_at, const unz_file_info64& info, ReplacementFile& file,
                            EntryWork& work, const StopRequest* stop) {
    const bool stored = info.compression_method == 0;
    RawVector<char>& buffer = work.buffer;
    RawVector<char>& out = work.inflated;
    if (!stored && (!work.inflater.ready || inflateReset(&work.inflater.z) != Z_OK)) return "it cannot be inflated";
    z_stream& z = work.inflater.z;
    uint64_t written = 0, read = 0;
    uLong crc = crc32(0, nullptr, 0);
    std::string reason;
    auto put = [&](const char* data, size_t n) -> std::string {
        if (n > info.uncompressed_size - written)
            return "it holds more data than its declared size of " + std::to_string(info.uncompressed_size) + " bytes";
        if (file.write_all(data, n, &reason) != 0) return reason;
        written += n;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), n);
        return std::string();
    };
    bool ended = stored;
    for (;;) {
        if (stop_asked(stop)) return "the unpacking was stopped";
        const uint64_t left = info.compressed_size - read;
        if (left == 0) break;
        const ssize_t n = pread(fd, buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())),
                                static_cast<off_t>(data_at + read));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("it cannot be read: ") + std::strerror(errno);
        if (n == 0) return "the archive ends inside its data";
        read += static_cast<uint64_t>(n);
        if (stored) {
            if (std::string failure = put(buffer.data(), static_cast<size_t>(n)); !failure.empty()) return failure;
            continue;
        }
        if (ended) return "it holds data after the end of its compressed stream";
        z.next_in = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return "its data is damaged";
            const size_t produced = out.size() - z.avail_out;
            if (std::string failure = put(out.data(), produced); !failure.empty()) return failure;
            if (rc == Z_STREAM_END) ended = true;
            if (rc == Z_BUF_ERROR && produced == 0) break;
        } while (!ended && (z.avail_in > 0 || z.avail_out == 0));
    }
    if (!ended) return "its compressed data ends too soon";
    if (written != info.uncompressed_size) return "its size does not match its data";
    if (crc != info.crc) return "its CRC does not match its data";
    return std::string();
}

// Unpacks the current entry of the archive below the target: UNZIP_OK, UNZIP_ERR_UNSAFE_NAME (the
// entry was refused; go on with the next), UNZIP_ERR_ENCRYPTED or UNZIP_ERR_ENTRY (stop).
int zip_extract_entry(ExtractTarget& target, unzFile zip, int fd, EntryWork& work, const ArchiveNote& note,
                      const StopRequest* stop) {
    unz_file_info64 info{};
    RawVector<char>& raw = work.name;
    RawVector<char>& extra = work.extra;
    if (unzGetCurrentFileInfo64(zip, &info, raw.data(), raw.size(), extra.data(), extra.size(), nullptr, 0) != UNZ_OK) {
        archive_say(note, LOG_ERROR, "ERROR: An archive entry cannot be read");
        return UNZIP_ERR_ENTRY;
    }
    apply_zip64_sizes(info, extra);
    std::string name(raw.data(), info.size_filename);
    if (!(info.flag & FLAG_UTF8) && !name_is_utf8(name)) name = name_from_cp437(name);

    std::vector<std::string> parts;
    std::string reason;
    if (ExtractTarget::split_name(name, parts, &reason) != EXTRACT_OK) {
        archive_say(note, LOG_WARNING, "WARNING: Refused the archive entry " + name + ": " + reason);
        return UNZIP_ERR_UNSAFE_NAME;
    }
    const bool folder_entry = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (folder_entry) {
        int rc = target.make_folders(parts, &reason);
        if (rc == EXTRACT_OK) return UNZIP_OK;
        archive_not_placed(note, rc, name, reason);
        return rc == EXTRACT_UNSAFE ? UNZIP_ERR_UNSAFE_NAME : UNZIP_ERR_ENTRY;
    }
    if ((info.version >> 8) == HOST_UNIX && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK) {
        archive_say(note, LOG_WARNING, "WARNING: Skipped the archive entry " + name + ": links are not unpacked");
        return UNZIP_OK;
    }
    if (info.flag & FLAG_ENCRYPTED) {
        archive_say(note, LOG_ERROR,
                    "ERROR: The archive entry " + name + " is encrypted; encrypted archives are not supported");
        return UNZIP_ERR_ENCRYPTED;
    }
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
        archive_say(note, LOG_ERROR,
                    "ERROR: The archive entry " + name + " uses compression method " +
                        std::to_string(info.compression_method) + ", which is not supported");
        return UNZIP_ERR_ENTRY;
    }

    ReplacementFile file;
    int rc = target.start_file(parts, file, &reason);
    if (rc != EXTRACT_OK) {
        archive_not_placed(note, rc, name, reason);
        return rc == EXTRACT_UNSAFE ? UNZIP_ERR_UNSAFE_NAME : UNZIP_ERR_ENTRY;
    }
    if (unzOpenCurrentFile2(zip, nullptr, nullptr, 1) != UNZ_OK) {
        archive_say(note, LOG_ERROR, "ERROR: The archive entry " + name + " cannot be read");
        return UNZIP_ERR_ENTRY;
    }
    std::string failure = copy_entry_data(fd, unzGetCurrentFileZStreamPos64(zip), info, file, work, stop);
    const int closed = unzCloseCurrentFile(zip);
    if (failure.empty() && closed != UNZ_OK) failure = "it cannot be read to its end";
    if (failure.empty() &&
        ExtractTarget::finish_file(file, work.seconds_of(static_cast<uint32_t>(info.dosDate)), &reason) != 0)
        failure = reason;
    if (!failure.empty()) {
        archive_say(note, LOG_ERROR,
                    "ERROR: Cannot unpack the archive entry " + name + ": " + failure + ARCHIVE_PARTIAL_REMOVED);
        return UNZIP_ERR_ENTRY;
    }
    return UNZIP_OK;
}

int extract_zip(const std::string& archive_path, const std::string& destination, const ArchiveNote& note,
                const StopRequest* stop) {
    std::string reason;
    int fd = regular_file_open_read(archive_path, &reason);
    if (fd < 0) {
        archive_say(note, LOG_ERROR, "ERROR: Cannot open the archive " + reason);
        return UNZIP_ERR_OPEN;
    }
    ZipStream stream(fd);
    zlib_filefunc64_def functions = zip_stream_functions();
    unzFile zip = unzOpen2_64(&stream, &functions);
    ExtractTarget target;
    if (!zip || target.open(destination, &reason) != 0) {
        archive_say(note, LOG_ERROR,
                    "ERROR: " + (zip ? reason : archive_path + " is not a zip archive, or it is damaged"));
        if (zip) unzClose(zip);
        close(fd);
        return UNZIP_ERR_OPEN;
    }
    EntryWork work;
    int result = UNZIP_OK;
    int step = unzGoToFirstFile(zip);
    while (step == UNZ_OK) {
        if (stop_asked(stop)) {
            archive_say(note, LOG_ERROR, "ERROR: Stopped while " + archive_path + " was unpacked");
            result = UNZIP_ERR_ENTRY;
            break;
        }
        int rc = zip_extract_entry(target, zip, fd, work, note, stop);
        if (rc == UNZIP_ERR_UNSAFE_NAME) {
            result = rc;
        } else if (rc != UNZIP_OK) {
            result = rc;
            break;
        }
        step = unzGoToNextFile(zip);
    }
    if (step != UNZ_OK && step != UNZ_END_OF_LIST_OF_FILE && (result == UNZIP_OK || result == UNZIP_ERR_UNSAFE_NAME)) {
        archive_say(note, LOG_ERROR, "ERROR: The directory of the archive " + archive_path + " is damaged");
        result = UNZIP_ERR_ENTRY;
    }
    unzClose(zip);
    close(fd);
    return result;
}

}  // namespace

int zip_extract_any(const std::string& archive_name, const std::string& archive_folder,
                    const std::string& destination_folder, const ArchiveNote& note, const StopRequest* stop) {
    const UnpackPaths paths = archive_unpack_paths(archive_folder, destination_folder, archive_name);
    if (!paths.error.empty()) return archive_fail(note, UNZIP_ERR_OPEN, paths.error);
    const size_t dot = archive_name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : archive_name.substr(dot + 1);
    if (dot == std::string::npos || name_equal_nocase(extension, "zip"))
        return extract_zip(paths.archive, paths.destination, note, stop);
    if (name_equal_nocase(extension, "gz")) {
        const std::string rest = archive_name.substr(0, dot);
        if (rest.size() > 4 && name_equal_nocase(rest.substr(rest.size() - 4), ".tar"))
            return tgz_extract_tar(archive_folder, paths.destination, archive_name, note, stop);
        std::string output = rest;
        path_local_name(output);
        return tgz_gunzip_file(archive_folder, paths.destination, archive_name, output, note, stop);
    }
    if (name_equal_nocase(extension, "tgz") || name_equal_nocase(extension, "tar"))
        return tgz_extract_tar(archive_folder, paths.destination, archive_name, note, stop);
    archive_say(note, LOG_ERROR, "ERROR: " + archive_name + " is not a zip, gz, tgz or tar archive");
    return UNZIP_ERR_KIND;
}

}  // namespace engine
