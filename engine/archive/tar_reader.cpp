// Unpacking tar archives, plain or gzip-compressed (tgz_extract_tar).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "base/engine_log.h"
#include "engine/archive/archive.h"
#include "engine/archive/archive_notes.h"
#include "engine/archive/extract_target.h"
#include "engine/archive/gz_stream.h"

namespace engine {

namespace {

constexpr size_t BLOCK = 512;
constexpr size_t COPY_CHUNK = 128 * BLOCK;
// Long names and pax headers larger than this are taken for damage.
constexpr int64_t MAX_META_SIZE = 1 << 20;

// Header fields: offset and length.
constexpr size_t NAME_AT = 0, NAME_LEN = 100;
constexpr size_t SIZE_AT = 124, SIZE_LEN = 12;
constexpr size_t MTIME_AT = 136, MTIME_LEN = 12;
constexpr size_t CHECKSUM_AT = 148, CHECKSUM_LEN = 8;
constexpr size_t TYPE_AT = 156;
constexpr size_t MAGIC_AT = 257;
constexpr size_t PREFIX_AT = 345, PREFIX_LEN = 155;

std::string field_text(const char* field, size_t len) { return std::string(field, strnlen(field, len)); }

// A numeric header field: octal digits (blanks around them, ended by NUL or blank), or base-256
// when the first byte has its high bit set. False for anything else, or a negative value.
bool parse_number(const char* field, size_t len, int64_t& out) {
    const auto* f = reinterpret_cast<const unsigned char*>(field);
    out = 0;
    if (f[0] & 0x80) {
        if (f[0] == 0xFF) return false;
        uint64_t value = f[0] & 0x7F;
        for (size_t i = 1; i < len; ++i) {
            if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) >> 8)) return false;
            value = value << 8 | f[i];
        }
        out = static_cast<int64_t>(value);
        return true;
    }
    size_t i = 0;
    while (i < len && f[i] == ' ') ++i;
    for (; i < len && f[i] != 0 && f[i] != ' '; ++i) {
        if (f[i] < '0' || f[i] > '7') return false;
        if (out > (std::numeric_limits<int64_t>::max() >> 3)) return false;
        out = out * 8 + (f[i] - '0');
    }
    for (; i < len; ++i)
        if (f[i] != 0 && f[i] != ' ') return false;
    return true;
}

bool checksum_ok(const char* block) {
    int64_t stored = 0;
    if (!parse_number(block + CHECKSUM_AT, CHECKSUM_LEN, stored)) return false;
    int64_t unsigned_sum = 0, signed_sum = 0;
    for (size_t i = 0; i < BLOCK; ++i) {
        const bool in_field = i >= CHECKSUM_AT && i < CHECKSUM_AT + CHECKSUM_LEN;
        unsigned_sum += in_field ? ' ' : static_cast<unsigned char>(block[i]);
        signed_sum += in_field ? ' ' : static_cast<signed char>(block[i]);
    }
    return stored == unsigned_sum || stored == signed_sum;
}

bool all_zero(const char* block) {
    for (size_t i = 0; i < BLOCK; ++i)
        if (block[i] != 0) return false;
    return true;
}

int64_t padded(int64_t size) { return (size + static_cast<int64_t>(BLOCK) - 1) / BLOCK * BLOCK; }

// What a pax extended header says about the next entry.
struct PaxHeader {
    std::optional<std::string> path;
    std::optional<int64_t> size;
    std::optional<int64_t> mtime;
    bool sparse = false;
};

// Records "LENGTH KEY=VALUE\n": false when they are malformed.
bool parse_pax(const std::string& data, PaxHeader& pax) {
    size_t at = 0;
    while (at < data.size()) {
        if (data[at] == '\0') break;
        size_t space = data.find(' ', at);
        if (space == std::string::npos) return false;
        int64_t length = 0;
        for (size_t i = at; i < space; ++i) {
            if (data[i] < '0' || data[i] > '9' || length > 1000000000) return false;
            length = length * 10 + (data[i] - '0');
        }
        if (length <= static_cast<int64_t>(space - at) + 1 || at + static_cast<size_t>(length) > data.size() ||
            data[at + static_cast<size_t>(length) - 1] != '\n')
            return false;
        const std::string record = data.substr(space + 1, at + static_cast<size_t>(length) - space - 2);
        at += static_cast<size_t>(length);
        const size_t eq = record.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key == "path") {
            pax.path = value;
        } else if (key == "size" || key == "mtime") {
            int64_t number = 0;
            size_t i = 0;
            for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
                if (number > (std::numeric_limits<int64_t>::max() - 9) / 10) return false;
                number = number * 10 + (value[i] - '0');
            }
            if (i == 0 || (i < value.size() && (key == "size" || value[i] != '.'))) return false;
            (key == "size" ? pax.size : pax.mtime) = number;
        } else if (key.compare(0, 11, "GNU.sparse.") == 0) {
            pax.sparse = true;
        }
    }
    return true;
}

class TarReader {
public:
    TarReader(GzStream& gz, ExtractTarget& target, const ArchiveNote& note, const StopRequest* stop)
        : gz_(gz), target_(target), note_(note), stop_(stop) {}
    int run();

private:
    void say(int category, const std::string& text) const { archive_say(note_, category, text); }
    int fail(int code, const std::string& text) { return archive_fail(note_, code, text); }
    void defer(int code) {
        if (deferred_ == 0) deferred_ = code;
    }
    // Reads exactly n bytes: 0, or the failure code (reason said).
    int read_exact(char* out, size_t n);
    int skip(int64_t size);
    int read_meta(int64_t size, std::string& out);
    int extract_file(const std::string& name, int64_t size, int64_t mtime);

    GzStream& gz_;
    ExtractTarget& target_;
    const ArchiveNote& note_;
    const StopRequest* stop_;  // a stop ends the unpacking at the next read
    std::vector<char> buffer_ = std::vector<char>(COPY_CHUNK);
    int deferred_ = 0;
};

int TarReader::read_exact(char* out, size_t n) {
    size_t done = 0;
    std::string reason;
    while (done < n) {
        if (stop_asked(stop_)) return fail(TAR_ERR_READ, "Stopped while the archive was unpacked");
        long got = gz_.read(out + done, n - done, &reason);
        if (got < 0)
            return gz_.truncated() ? fail(TAR_ERR_TRUNCATED, "The archive ends too soon: " + reason)
                                   : fail(TAR_ERR_READ, "The archive cannot be read: " + reason);
        if (got == 0) return fail(TAR_ERR_TRUNCATED, "The archive ends inside an entry or without its end");
        done += static_cast<size_t>(got);
    }
    return 0;
}

int TarReader::skip(int64_t size) {
    for (int64_t left = padded(size); left > 0;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer_.size())));
        if (int rc = read_exact(buffer_.data(), n)) return rc;
        left -= static_cast<int64_t>(n);
    }
    return 0;
}

int TarReader::read_meta(int64_t size, std::string& out) {
    if (size > MAX_META_SIZE) return fail(TAR_ERR_BAD_HEADER, "An extended header of the archive is too large");
    std::vector<char> data(static_cast<size_t>(padded(size)));
    if (int rc = read_exact(data.data(), data.size())) return rc;
    out.assign(data.data(), static_cast<size_t>(size));
    return 0;
}

int TarReader::extract_file(const std::string& name, int64_t size, int64_t mtime) {
    std::vector<std::string> parts;
    std::string reason;
    ReplacementFile file;
    int rc = ExtractTarget::split_name(name, parts, &reason);
    if (rc == EXTRACT_OK) rc = target_.start_file(parts, file, &reason);
    if (rc != EXTRACT_OK) {
        archive_not_placed(note_, rc, name, reason);
        defer(rc == EXTRACT_UNSAFE ? TAR_ERR_UNSAFE_NAME : TAR_ERR_CREATE);
        return skip(size);
    }
    for (int64_t left = size; left > 0;) {
        const int64_t want = std::min<int64_t>(padded(left), static_cast<int64_t>(buffer_.size()));
        if (int read_rc = read_exact(buffer_.data(), static_cast<size_t>(want))) return read_rc;
        const size_t keep = static_cast<size_t>(std::min(left, want));
        if (file.write_all(buffer_.data(), keep, &reason) != 0)
            return fail(TAR_ERR_WRITE, reason + ARCHIVE_PARTIAL_REMOVED);
        left -= static_cast<int64_t>(keep);
    }
    if (ExtractTarget::finish_file(file, mtime, &reason) != 0)
        return fail(TAR_ERR_WRITE, reason + ARCHIVE_PARTIAL_REMOVED);
    return 0;
}

int TarReader::run() {
    char block[BLOCK];
    std::optional<std::string> long_name;
    PaxHeader pax;
    for (;;) {
        if (int rc = read_exact(block, BLOCK)) return rc;
        if (all_zero(block)) {
            // The end. The rest of the stream is read too, so that a damaged gzip trailer is seen.
            std::string reason;
            long got;
            while ((got = gz_.read(buffer_.data(), buffer_.size(), &reason)) > 0) {}
            if (got < 0) return fail(TAR_ERR_READ, "The archive's compressed data is damaged: " + reason);
            return deferred_;
        }
        int64_t size = 0, mtime = 0;
        if (!checksum_ok(block)) return fail(TAR_ERR_BAD_HEADER, "A header of the archive fails its checksum");
        if (!parse_number(block + SIZE_AT, SIZE_LEN, size) || !parse_number(block + MTIME_AT, MTIME_LEN, mtime))
            return fail(TAR_ERR_BAD_HEADER, "A header of the archive holds a malformed size or time");
        const char type = block[TYPE_AT];
        if (type == 'L' || type == 'x') {
            std::string data;
            if (int rc = read_meta(size, data)) return rc;
            if (type == 'L') {
                long_name = field_text(data.data(), data.size());
            } else if (!parse_pax(data, pax)) {
                return fail(TAR_ERR_BAD_HEADER, "An extended header of the archive is malformed");
            }
            continue;
        }
        if (type == 'K' || type == 'g') {
            if (int rc = skip(size)) return rc;
            continue;
        }
        std::string name;
        if (pax.path) {
            name = *pax.path;
        } else if (long_name) {
            name = *long_name;
        } else {
            name = field_text(block + NAME_AT, NAME_LEN);
            if (std::memcmp(block + MAGIC_AT, "ustar\0", 6) == 0 && block[PREFIX_AT] != 0)
                name = field_text(block + PREFIX_AT, PREFIX_LEN) + "/" + name;
        }
        if (pax.size) size = *pax.size;
        if (pax.mtime) mtime = *pax.mtime;
        const bool sparse = pax.sparse || type == 'S';
        long_name.reset();
        pax = PaxHeader{};

        int rc = 0;
        const bool regular = type == '0' || type == '\0' || type == '7';
        if (sparse) {
            say(LOG_WARNING,
                "WARNING: Skipped the sparse archive entry " + name + ": sparse entries are not supported");
            defer(TAR_ERR_UNSUPPORTED);
            rc = skip(size);
        } else if (type == '5' || (regular && !name.empty() && name.back() == '/')) {
            std::vector<std::string> parts;
            std::string reason;
            int made = ExtractTarget::split_name(name, parts, &reason);
            if (made == EXTRACT_OK) made = target_.make_folders(parts, &reason);
            if (made != EXTRACT_OK) {
                archive_not_placed(note_, made, name, reason);
                defer(made == EXTRACT_UNSAFE ? TAR_ERR_UNSAFE_NAME : TAR_ERR_CREATE);
            }
            rc = type == '5' ? skip(size) : 0;
        } else if (regular) {
            rc = extract_file(name, size, mtime);
        } else {
            const char* why =
                type == '1' || type == '2' ? "links are not unpacked" : "only files and folders are unpacked";
            say(LOG_WARNING, "WARNING: Skipped the archive entry " + name + ": " + why);
            rc = skip(type == '1' || type == '2' ? 0 : size);
        }
        if (rc != 0) return rc;
    }
}

}  // namespace

int tgz_extract_tar(const std::string& archive_folder, const std::string& destination_folder,
                    const std::string& archive_name, const ArchiveNote& note, const StopRequest* stop) {
    const UnpackPaths paths = archive_unpack_paths(archive_folder, destination_folder, archive_name);
    if (!paths.error.empty()) return archive_fail(note, TAR_ERR_OPEN, paths.error);
    GzStream gz;
    std::string reason;
    if (gz.open(paths.archive, &reason) != 0) return archive_fail(note, TAR_ERR_OPEN, reason);
    ExtractTarget target;
    if (target.open(paths.destination, &reason) != 0) return archive_fail(note, TAR_ERR_CREATE, reason);
    TarReader reader(gz, target, note, stop);
    int rc = reader.run();
    if (gz.close() != 0 && rc == 0) rc = archive_fail(note, TAR_ERR_CLOSE, "Cannot close the archive " + paths.archive);
    return rc;
}

}  // namespace engine
