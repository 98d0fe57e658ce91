#include "engine/archive/zip_end_records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "engine/archive/zip_made_by.h"

namespace engine {

namespace {

constexpr uint32_t END_SIGNATURE = 0x06054b50;
constexpr uint32_t END64_SIGNATURE = 0x06064b50;
constexpr uint32_t LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::size_t END_SIZE = 22, END64_SIZE = 56, LOCATOR_SIZE = 20;
constexpr unsigned VERSION_ZIP64 = 45;

uint64_t read_le(const unsigned char* at, int bytes) {
    uint64_t value = 0;
    for (int k = bytes - 1; k >= 0; --k) value = value << 8 | at[k];
    return value;
}

unsigned char* put_le(unsigned char* at, uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) *at++ = static_cast<unsigned char>(value >> (8 * k));
    return at;
}

int read_at(int fd, unsigned char* buf, std::size_t size, off_t at) {
    ssize_t n;
    while ((n = pread(fd, buf, size, at)) < 0 && errno == EINTR) {}
    return n == static_cast<ssize_t>(size) ? 0 : n < 0 ? errno : EINVAL;
}

}  // namespace

int zip_complete_end_records(int fd, uint64_t entries) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return errno;
    if (st.st_size < static_cast<off_t>(END_SIZE)) return EINVAL;
    const off_t end_at = st.st_size - static_cast<off_t>(END_SIZE);
    unsigned char end[END_SIZE];
    if (const int err = read_at(fd, end, sizeof end, end_at); err != 0) return err;
    if (read_le(end, 4) != END_SIGNATURE || read_le(end + 20, 2) != 0) return EINVAL;
    // minizip wrote the zip64 records itself (the directory starts past 4 GiB), with the whole count in them.
    if (end_at >= static_cast<off_t>(LOCATOR_SIZE)) {
        unsigned char locator[4];
        if (const int err = read_at(fd, locator, sizeof locator, end_at - static_cast<off_t>(LOCATOR_SIZE)); err != 0)
            return err;
        if (read_le(locator, 4) == LOCATOR_SIGNATURE) return 0;
    }
    // Without them the directory starts below 4 GiB, where the end record says, and runs to the end record.
    const uint64_t directory_at = read_le(end + 16, 4);
    if (directory_at > static_cast<uint64_t>(end_at)) return EINVAL;
    const uint64_t directory_size = static_cast<uint64_t>(end_at) - directory_at;
    if (entries < 0xFFFF && directory_size < 0xFFFFFFFFu && directory_at < 0xFFFFFFFFu) return 0;

    unsigned char tail[END64_SIZE + LOCATOR_SIZE + END_SIZE];
    unsigned char* at = tail;
    at = put_le(at, END64_SIGNATURE, 4);
    at = put_le(at, END64_SIZE - 12, 8);  // the record's size after this field
    at = put_le(at, ZIP_MADE_BY_UNIX | VERSION_ZIP64, 2);
    at = put_le(at, VERSION_ZIP64, 2);
    at = put_le(at, 0, 4);  // this disk
    at = put_le(at, 0, 4);  // the disk where the directory starts
    at = put_le(at, entries, 8);  // on this disk
    at = put_le(at, entries, 8);  // in all
    at = put_le(at, directory_size, 8);
    at = put_le(at, directory_at, 8);
    at = put_le(at, LOCATOR_SIGNATURE, 4);
    at = put_le(at, 0, 4);  // the disk of the zip64 end record
    at = put_le(at, static_cast<uint64_t>(end_at), 8);
    at = put_le(at, 1, 4);  // disks in all
    at = put_le(at, END_SIGNATURE, 4);
    at = put_le(at, 0, 4);  // this disk, the directory's disk
    at = put_le(at, entries < 0xFFFF ? entries : 0xFFFF, 2);
    at = put_le(at, entries < 0xFFFF ? entries : 0xFFFF, 2);
    at = put_le(at, directory_size < 0xFFFFFFFFu ? directory_size : 0xFFFFFFFFu, 4);
    at = put_le(at, directory_at < 0xFFFFFFFFu ? directory_at : 0xFFFFFFFFu, 4);
    put_le(at, 0, 2);  // no comment
    for (std::size_t done = 0; done < sizeof tail;) {
        const ssize_t n = pwrite(fd, tail + done, sizeof tail - done, end_at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace engine
