// Archives: zip archives made of a local file or folder tree (ftpcompress), and zip, gzip, tar and
// gzip-compressed tar archives unpacked into a local folder (ftpuncompress).
//
// Zip archives are made with deflate (level 7), one entry per regular file named by its path below
// the compressed item's folder ('/' between levels, the item's own name first, UTF-8 names marked as
// such), with the file's time; files of 4 GiB and more get zip64 records. Folders get no entries of
// their own, links and special files are skipped, and links to folders are not followed. The
// archive is written under a temporary name beside its target and renamed into place when it is
// complete, so a failure never leaves a partial archive.
//
// Unpacking never writes outside the destination folder: entry names are split at '/' and '\', and
// a name that is absolute, begins with a drive ("C:"), holds a ".." component or a NUL byte, or meets
// a link or a file where its folder should be, is refused with a warning and its data skipped; the
// other entries are still unpacked and the result reports the refusal. Each file is written under a
// temporary name and renamed into place once it is complete and checked (CRC of zip entries, the
// gzip trailer), so a damaged entry leaves no partial file. Links, devices and other special
// entries of tar archives are skipped with a note.
//
// The numeric results are the whole report of failures; the details (which entry, why) go to the
// optional note callback as log lines.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "base/stop_request.h"

namespace engine {

// Receives a log category and text about the work: skipped entries, refusals, the reason of a failure.
using ArchiveNote = std::function<void(int category, const std::string& text)>;

// zip_compress results.
constexpr int ZIPMAKE_OK = 0;
constexpr int ZIPMAKE_ERR_CREATE = 1;       // the archive cannot be created
constexpr int ZIPMAKE_ERR_NO_ITEM = 2;      // the item does not exist
constexpr int ZIPMAKE_ERR_ENTRY_START = 3;  // an entry cannot be started
constexpr int ZIPMAKE_ERR_ENTRY_WRITE = 4;  // writing an entry (or reading its file) failed
constexpr int ZIPMAKE_ERR_READ_FILE = 5;    // a file or folder cannot be opened for reading
constexpr int ZIPMAKE_ERR_ENTRY_CLOSE = 6;  // an entry cannot be closed
constexpr int ZIPMAKE_ERR_CLOSE = 7;        // the archive cannot be closed or put in place
constexpr int ZIPMAKE_ERR_IS_ZIP = 99;      // the item is itself a ".zip" file

// zip_extract_any results for zip archives.
constexpr int UNZIP_OK = 0;
constexpr int UNZIP_ERR_KIND = 1;         // an extension other than zip, gz, tgz and tar
constexpr int UNZIP_ERR_OPEN = 2;         // the zip archive cannot be opened
constexpr int UNZIP_ERR_ENTRY = 4;        // an entry failed (damaged data, CRC, write error); unpacking stopped
constexpr int UNZIP_ERR_ENCRYPTED = 8;    // an entry is encrypted; unpacking stopped
constexpr int UNZIP_ERR_UNSAFE_NAME = 9;  // entries were refused (see above); the others were unpacked

// tgz_gunzip_file results.
constexpr int GUNZIP_ERR_OPEN = 100;    // the archive cannot be opened
constexpr int GUNZIP_ERR_CREATE = 101;  // the output file cannot be created
constexpr int GUNZIP_ERR_CLOSE = 103;   // closing the archive failed
constexpr int GUNZIP_ERR_READ = -1;     // a read error: damaged, truncated, or a wrong trailer
constexpr int GUNZIP_ERR_WRITE = -2;    // a write error

// tgz_extract_tar results.
constexpr int TAR_ERR_OPEN = 100;         // the archive cannot be opened
constexpr int TAR_ERR_READ = 101;         // a read error (a damaged gzip stream or trailer)
constexpr int TAR_ERR_TRUNCATED = 102;    // the archive ends inside a block or an entry, or without its end block
constexpr int TAR_ERR_CREATE = 103;       // an output file or folder cannot be created (the others were unpacked)
constexpr int TAR_ERR_BAD_HEADER = 104;   // a header fails its checksum or holds a malformed field
constexpr int TAR_ERR_WRITE = 105;        // writing an output file failed
constexpr int TAR_ERR_UNSAFE_NAME = 106;  // entries were refused (see above); the others were unpacked
constexpr int TAR_ERR_CLOSE = 107;        // closing the archive failed
constexpr int TAR_ERR_UNSUPPORTED = 108;  // sparse entries were skipped; the others were unpacked

// Makes a zip archive of source_folder/item_name in archive_folder. The archive is named
// archive_name when that is not empty, else the item's name without its extension, with ".zip";
// the name used is written back to archive_name. An existing archive of that name is replaced. Once
// `stop` is asked the archive ends before the next block or entry as ZIPMAKE_ERR_ENTRY_WRITE, and no
// part of it is left (an old archive of the name stays as it was).
int zip_compress(const std::string& archive_folder, const std::string& source_folder, const std::string& item_name,
                 std::string& archive_name, const ArchiveNote& note = {}, const StopRequest* stop = nullptr);

// Unpacks archive_folder/archive_name into destination_folder, by the archive name's last extension
// (without regard to case): "zip" or none a zip archive; "gz" a gzip-compressed tar when the rest
// of the name ends in ".tar", else one gzip-compressed file (its name without ".gz"); "tgz" and
// "tar" a tar archive, plain or gzip-compressed. Other extensions: UNZIP_ERR_KIND. Once `stop` is
// asked the unpacking ends before the next block or entry as a failure of the entry in hand (whose
// partial file is removed); the entries unpacked before it stay.
int zip_extract_any(const std::string& archive_name, const std::string& archive_folder,
                    const std::string& destination_folder, const ArchiveNote& note = {},
                    const StopRequest* stop = nullptr);

// The gzip file archive_folder/archive_name unpacked into destination_folder/output_name. Two or
// more gzip members one after the other are unpacked one after the other.
int tgz_gunzip_file(const std::string& archive_folder, const std::string& destination_folder,
                    const std::string& archive_name, const std::string& output_name, const ArchiveNote& note = {},
                    const StopRequest* stop = nullptr);

// The tar archive (plain or gzip-compressed) archive_folder/archive_name unpacked into
// destination_folder: regular files with their times, and folders; GNU long names, pax names and
// sizes and ustar name prefixes are honoured, sizes of any length read (octal or base-256).
int tgz_extract_tar(const std::string& archive_folder, const std::string& destination_folder,
                    const std::string& archive_name, const ArchiveNote& note = {}, const StopRequest* stop = nullptr);

// DOS date and time (date in the high 16 bits) of a local time, and back. Times before 1980 become
// 1980-01-01, times after 2107 the last DOS time.
uint32_t dos_time_from_unix(int64_t seconds);
int64_t dos_time_to_unix(uint32_t dos);

}  // namespace engine
