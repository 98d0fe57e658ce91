// Making zip archives (zip_compress).
#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "engine/archive/archive.h"
#include "engine/archive/archive_notes.h"
#include "engine/archive/zip_io.h"
#include "base/engine_log.h"
#include "base/paths.h"
#include "engine/archive/entry_names.h"
#include "engine/archive/zip_end_records.h"
#include "engine/archive/zip_made_by.h"
#include "platform/local_folder.h"
#include "platform/replace_file.h"

namespace engine {

namespace {

// Files read into an entry at a time.
constexpr size_t READ_BLOCK = 256 * 1024;
constexpr int DEFLATE_LEVEL = 7;
// Files of this size and more get zip64 records: their compressed form may pass 4 GiB.
constexpr int64_t ZIP64_FROM = 0xFF000000LL;
constexpr uLong FLAG_UTF8 = 0x800;
// "Version made by" (zip_made_by.h): the host Unix, so that readers take the names as they are and the
// external attributes as Unix modes (a DOS host makes Info-ZIP's unzip convert the names from a DOS
// code page); then the format version the entry needs (2.0, or 4.5 with zip64).
constexpr uLong VERSION_DEFLATE = 20, VERSION_ZIP64 = 45;

// One file or folder waiting to be archived.
struct WorkItem {
    std::string name;      // its name in its folder
    std::string folder;    // the local folder that holds it, for messages
    std::string relative;  // its folder's path inside the archive: empty or ending in '/'
    bool is_folder = false;
    // That folder, held open since it was listed: the item is opened in it by its name, so a folder on the way that
    // another user swaps for a link afterwards leads nowhere else.
    std::shared_ptr<const LocalFolder> dir;
    // The item the user named, opened before the walk by the rule for files read on a user's behalf: the file, or
    // the folder.
    UniqueFd file;
    std::shared_ptr<const LocalFolder> opened;
};

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool same_file(const struct stat& a, dev_t dev, ino_t ino) { return a.st_dev == dev && a.st_ino == ino; }

// One deflate stream for the whole archive, reset for each entry: zlib's state (some 270 KiB) is made once, not
// once for every file.
struct Deflater {
    z_stream z{};
    bool ready = deflateInit2(&z, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
};

class ZipMaker {
public:
    ZipMaker(const ArchiveNote& note, const StopRequest* stop) : note_(note), stop_(stop) {}

    int run(const std::string& archive_path, const std::string& source_folder, const std::string& item_name);

private:
    void say(int category, const std::string& text) const { archive_say(note_, category, text); }
    std::string write_reason() const {
        return stream_ && stream_->error ? std::string(": ") + std::strerror(stream_->error) : std::string();
    }
    int fail(int code, const std::string& text) { return archive_fail(note_, code, text); }
    // Adds the entries of one folder to the end of the work list (zip_list_expand_folder).
    int zip_list_expand_folder(const WorkItem& item);
    int add_file(WorkItem& item);
    // Deflates n bytes of the block into the open entry (with finish, the end of its data): false when the
    // archive refused them.
    bool deflate_into_entry(size_t n, bool finish);

    const ArchiveNote& note_;
    const StopRequest* stop_;  // a stop ends the archive before the next block or entry
    std::deque<WorkItem> work_;
    zipFile zip_ = nullptr;
    std::unique_ptr<ZipStream> stream_;
    // The archive's temporary file and an archive it replaces are never archived themselves.
    std::vector<std::pair<dev_t, ino_t>> skip_;
    RawVector<char> block_ = RawVector<char>(READ_BLOCK);
    RawVector<char> deflated_ = RawVector<char>(READ_BLOCK);
    Deflater deflater_;
    // An entry got zip64 records, for which minizip writes a DOS host into its central header.
    bool zip64_entries_ = false;
    uint64_t entries_ = 0;  // entries started
};

bool ZipMaker::deflate_into_entry(size_t n, bool finish) {
    z_stream& z = deflater_.z;
    z.next_in = reinterpret_cast<Bytef*>(block_.data());
    z.avail_in = static_cast<uInt>(n);
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(deflated_.data());
        z.avail_out = static_cast<uInt>(deflated_.size());
        const int rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) return false;
        const size_t produced = deflated_.size() - z.avail_out;
        if (produced > 0 && zipWriteInFileInZip(zip_, deflated_.data(), static_cast<unsigned>(produced)) != ZIP_OK)
            return false;
        if (finish ? rc == Z_STREAM_END : z.avail_out != 0) return true;
    }
}

int ZipMaker::zip_list_expand_folder(const WorkItem& item) {
    const std::string path = join(item.folder, item.name);
    // The folder the user named was opened before the walk; one inside the tree is entered from the folder that
    // listed it, never through a link.
    std::shared_ptr<const LocalFolder> folder = item.opened;
    std::vector<LocalFolderEntry> entries;
    std::string error;
    if (!folder) {
        auto entered = std::make_shared<LocalFolder>();
        if (item.dir->enter(item.name, entered.get(), &error) != 0)
            return fail(ZIPMAKE_ERR_READ_FILE, "Cannot read the folder " + path + ": " + error);
        folder = std::move(entered);
    }
    if (folder->list(&entries, &error) != 0)
        return fail(ZIPMAKE_ERR_READ_FILE, "Cannot read the folder " + path + ": " + error);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const LocalFolderEntry& e : entries) {
        const struct stat& st = e.st;
        bool skipped = false;
        for (const auto& [dev, ino] : skip_) skipped = skipped || same_file(st, dev, ino);
        if (skipped) continue;
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
            work_.push_back(
                {e.name, path, item.relative + item.name + "/", S_ISDIR(st.st_mode), folder, UniqueFd(), {}});
        } else {
            say(LOG_WARNING, "WARNING: Skipped " + join(path, e.name) + ": only files and folders are archived, not " +
                                 (S_ISLNK(st.st_mode) ? "links" : "special files"));
        }
    }
    return ZIPMAKE_OK;
}

int ZipMaker::add_file(WorkItem& item) {
    const std::string path = join(item.folder, item.name);
    const std::string entry = item.relative + item.name;
    // A file met in the walk is never reached through a link.
    std::string error;
    int fd = item.file.get() >= 0 ? item.file.release() : item.dir->open_file(item.name, O_RDONLY, 0, &error).release();
    if (fd < 0) return fail(ZIPMAKE_ERR_READ_FILE, error);
    struct stat st {};
    const int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (err != 0) {
        close(fd);
        return fail(ZIPMAKE_ERR_READ_FILE, "Cannot read " + path + ": " + std::strerror(err));
    }
    zip_fileinfo info{};
    info.dosDate = dos_time_from_unix(st.st_mtim.tv_sec);
    // The file type and the permission bits: never setuid, setgid or sticky, which an unpacker running as root
    // would hand out as its own.
    info.external_fa = (static_cast<uLong>(st.st_mode) & (S_IFMT | 0777)) << 16;
    const int zip64 = st.st_size >= ZIP64_FROM ? 1 : 0;
    const uLong made_by = ZIP_MADE_BY_UNIX | (zip64 ? VERSION_ZIP64 : VERSION_DEFLATE);
    if (zip64 || stream_->pos >= 0xFFFFFFFFLL) zip64_entries_ = true;  // a big file, or its header past 4 GiB
    // Raw: the entry's data comes deflated from the archive's own stream (deflater_), with its size and CRC.
    if (!deflater_.ready || deflateReset(&deflater_.z) != Z_OK ||
        zipOpenNewFileInZip4_64(zip_, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, DEFLATE_LEVEL,
                                1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, made_by,
                                name_needs_utf8_flag(entry) ? FLAG_UTF8 : 0, zip64) != ZIP_OK) {
        close(fd);
        return fail(ZIPMAKE_ERR_ENTRY_START, "Cannot start the archive entry " + entry + write_reason());
    }
    ++entries_;
    int64_t total = 0;
    uLong crc = crc32(0, nullptr, 0);
    int rc = ZIPMAKE_OK;
    for (;;) {
        if (stop_asked(stop_)) {
            rc = fail(ZIPMAKE_ERR_ENTRY_WRITE, "Stopped while " + path + " was archived");
            break;
        }
        ssize_t n = read(fd, block_.data(), block_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rc = fail(ZIPMAKE_ERR_ENTRY_WRITE, "Cannot read " + path + ": " + std::strerror(errno));
            break;
        }
        if (n == 0) {
            if (!deflate_into_entry(0, true))
                rc = fail(ZIPMAKE_ERR_ENTRY_WRITE, "Cannot write the archive entry " + entry + write_reason());
            break;
        }
        total += n;
        if (!zip64 && total >= 0xFFFFFFFFLL) {
            rc = fail(ZIPMAKE_ERR_ENTRY_WRITE, path + " grew past 4 GiB while it was archived");
            break;
        }
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(block_.data()), static_cast<size_t>(n));
        if (!deflate_into_entry(static_cast<size_t>(n), false)) {
            rc = fail(ZIPMAKE_ERR_ENTRY_WRITE, "Cannot write the archive entry " + entry + write_reason());
            break;
        }
    }
    close(fd);
    if (zipCloseFileInZipRaw64(zip_, static_cast<ZPOS64_T>(total), crc) != ZIP_OK && rc == ZIPMAKE_OK)
        rc = fail(ZIPMAKE_ERR_ENTRY_CLOSE, "Cannot close the archive entry " + entry + write_reason());
    return rc;
}

int ZipMaker::run(const std::string& archive_path, const std::string& source_folder, const std::string& item_name) {
    // The item the user named: a link to it is followed only by the rule for files read on a user's behalf (one of
    // the account's own, or root's, in a folder no other account may change), and nothing inside the tree is.
    auto source = std::make_shared<LocalFolder>();
    WorkItem top{item_name, source_folder, "", false, source, UniqueFd(), {}};
    auto opened = std::make_shared<LocalFolder>();
    std::string error;
    if (source->open(source_folder, false, &error) != 0) return fail(ZIPMAKE_ERR_NO_ITEM, error);
    if (source->open_named(item_name, &top.file, opened.get(), &error) != 0)
        return errno == ENOENT || errno == EINVAL
                   ? fail(ZIPMAKE_ERR_NO_ITEM, "There is no file or folder " + join(source_folder, item_name))
                   : fail(ZIPMAKE_ERR_READ_FILE, error);
    top.is_folder = opened->is_open();
    if (top.is_folder) top.opened = std::move(opened);

    struct stat old {};
    if (stat(archive_path.c_str(), &old) == 0) skip_.emplace_back(old.st_dev, old.st_ino);
    ReplacementFile file;
    if (file.open_path(archive_path, 0666, &error) != 0) return fail(ZIPMAKE_ERR_CREATE, error);
    struct stat temp {};
    if (fstat(file.fd(), &temp) == 0) skip_.emplace_back(temp.st_dev, temp.st_ino);

    stream_ = std::make_unique<ZipStream>(file.fd());
    zlib_filefunc64_def functions = zip_stream_functions();
    zip_ = zipOpen2_64(stream_.get(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip_) return fail(ZIPMAKE_ERR_CREATE, "Cannot create the archive " + archive_path);

    work_.push_back(std::move(top));
    int rc = ZIPMAKE_OK;
    while (rc == ZIPMAKE_OK && !work_.empty()) {
        WorkItem item = std::move(work_.front());
        work_.pop_front();
        if (stop_asked(stop_))
            rc = fail(ZIPMAKE_ERR_ENTRY_WRITE, "Stopped before " + join(item.folder, item.name));
        else
            rc = item.is_folder ? zip_list_expand_folder(item) : add_file(item);
    }
    const bool closed = zipClose(zip_, nullptr) == ZIP_OK && stream_->error == 0;
    zip_ = nullptr;
    if (rc != ZIPMAKE_OK) return rc;  // the temporary file goes with `file`
    if (!closed) return fail(ZIPMAKE_ERR_CLOSE, "Cannot write the archive " + archive_path + write_reason());
    if (const int err = zip_complete_end_records(file.fd(), entries_); err != 0)
        return fail(ZIPMAKE_ERR_CLOSE, "Cannot write the archive " + archive_path + ": " + std::strerror(err));
    if (zip64_entries_) {
        if (const int err = zip_set_host_unix(file.fd()); err != 0)
            return fail(ZIPMAKE_ERR_CLOSE, "Cannot write the archive " + archive_path + ": " + std::strerror(err));
    }
    if (file.commit(false, &error) != 0) return fail(ZIPMAKE_ERR_CLOSE, error);
    return ZIPMAKE_OK;
}

}  // namespace

int zip_compress(const std::string& archive_folder, const std::string& source_folder, const std::string& item_name,
                 std::string& archive_name, const ArchiveNote& note, const StopRequest* stop) {
    auto fail = [&note](int code, const std::string& text) { return archive_fail(note, code, text); };
    const size_t dot = item_name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : item_name.substr(dot + 1);
    if (dot != std::string::npos && name_equal_nocase(extension, "zip"))
        return fail(ZIPMAKE_ERR_IS_ZIP, item_name + " is itself a zip archive");
    if (archive_name.empty()) archive_name = (dot == std::string::npos ? item_name : item_name.substr(0, dot)) + ".zip";

    std::string source = source_folder, folder = archive_folder;
    path_normalize_local(source);
    path_normalize_local(folder);
    if (item_name.empty() || !local_folder_name_ok(item_name))
        return fail(ZIPMAKE_ERR_NO_ITEM, "There is no file or folder " + join(source, item_name));
    std::string archive_path = archive_name;
    if (path_make_local(archive_path, folder) != 0)
        return fail(ZIPMAKE_ERR_CREATE, "Specified local path is invalid: " + archive_name);
    ZipMaker maker(note, stop);
    return maker.run(archive_path, source, item_name);
}

}  // namespace engine
