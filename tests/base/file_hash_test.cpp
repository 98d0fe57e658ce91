/*
 * Checks hash_fd, crc32_update and hash_text_equal against known answers, the system's md5sum,
 * sha1sum and gzip, and zlib. hash_all opens a file once and takes three hashes from that one
 * descriptor; the tests compare the texts, which are lower-case hex, the CRC-32 without leading
 * zeros. The later tests cover failures, which give a reason and no hash, and the comparison of
 * two hash texts, where a CRC-32 follows other rules than MD5 and SHA-1.
 */
#include "base/file_hash.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

using namespace engine;
using testsupport::TempDir;

namespace {

struct Hashes {
    std::string crc, md5, sha1;
};

Hashes hash_all(const std::string& path) {
    Hashes h;
    std::string error;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    // No seek stands between the three calls, so hash_fd has to read from the start of the file
    // whatever the call before did to the descriptor. The CRC text varies in length and is checked
    // against its own size; the other two are fixed at 32 and 40.
    const size_t crc_length = hash_fd(HASH_CRC32, fd, path, h.crc, &error);
    EXPECT_EQ(crc_length, h.crc.size()) << error;
    EXPECT_GE(crc_length, 1u);
    EXPECT_EQ(hash_fd(HASH_MD5, fd, path, h.md5, &error), 32u) << error;
    EXPECT_EQ(hash_fd(HASH_SHA1, fd, path, h.sha1, &error), 40u) << error;
    if (fd >= 0) close(fd);
    return h;
}

// md5sum and sha1sum print the hash first, then blanks and the file name.
std::string first_word(const std::string& s) { return s.substr(0, s.find(' ')); }

TEST(FileHash, KnownAnswers) {
    TempDir dir;
    struct Case {
        std::string content;
        const char *crc, *md5, *sha1;
    } cases[] = {
        {"", "0", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"123456789", "cbf43926", "25f9e794323b453885f5181f1b624d0b", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
        {"The quick brown fox jumps over the lazy dog", "414fa339", "9e107d9d372bb6826bd81d3542a419d6",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {"x31", "1685f0", "ab715c8262983aba1fc03fb879e960d2",
         "019fa8e11e5b78260c13abd945902d5f55425033"},  // CRC below 0x10000000: no leading zeros
    };
    for (const Case& c : cases) {
        const std::string path = dir / "f";
        testsupport::write_file(path, c.content);
        Hashes h = hash_all(path);
        EXPECT_EQ(h.crc, c.crc) << c.content;
        EXPECT_EQ(h.md5, c.md5) << c.content;
        EXPECT_EQ(h.sha1, c.sha1) << c.content;
    }
}

// A file over several read pieces, with an odd size, against the system's own tools:
// md5sum, sha1sum, and gzip (whose trailer carries the CRC-32 of the data).
TEST(FileHash, LargeFileMatchesSystemTools) {
    TempDir dir;
    const std::string path = dir / "large.bin";
    // Three full read pieces and a short one.
    std::string data(3 * HASH_READ_PIECE + 12345, '\0');
    std::mt19937_64 random(42);
    for (char& c : data) c = static_cast<char>(random());
    testsupport::write_file(path, data);

    Hashes h = hash_all(path);
    EXPECT_EQ(h.md5, first_word(testsupport::run_output("md5sum", {path})));
    EXPECT_EQ(h.sha1, first_word(testsupport::run_output("sha1sum", {path})));
    std::string gz = testsupport::run_output("gzip", {"-c", "-n", "-1", path});
    ASSERT_GE(gz.size(), 8u);
    uint32_t crc = 0;
    // gzip ends with eight bytes, the CRC-32 and then the length, both low byte first. Going from
    // the CRC's fourth byte down to its first, 26 39 f4 cb becomes cbf43926.
    for (int i = 3; i >= 0; --i) crc = (crc << 8) | static_cast<unsigned char>(gz[gz.size() - 8 + i]);
    char expected[9];
    // %x pads nothing, as in the texts of hash_fd. Nine places hold eight digits and the
    // terminator.
    snprintf(expected, sizeof expected, "%x", crc);
    EXPECT_EQ(h.crc, expected);
}

TEST(FileHash, Crc32UpdateAgreesWithZlibAtEveryLengthAndAlignment) {
    std::string data(4096, '\0');
    std::mt19937 random(7);
    for (char& c : data) c = static_cast<char>(random());
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (size_t offset = 0; offset < 16; ++offset) {
        // Lengths 0 to 300 are tried one by one, then in steps of 97, each from 16 neighbouring
        // start addresses, so that the data begins at each remainder of 16.
        for (size_t n = 0; n + offset <= data.size(); n += (n < 300 ? 1 : 97)) {
            ASSERT_EQ(crc32_update(0, bytes + offset, n), crc32(0, bytes + offset, static_cast<uInt>(n)))
                << "offset " << offset << " length " << n;
        }
    }
    // Continued over pieces of uneven size.
    uint32_t crc = 0;
    // Pieces of 1, 4, 13, 40, 121, 364 and 1093 bytes make 1636; the next would be 3280 and is cut
    // to the 2460 left. The result of one call is the start value of the next.
    for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 + 1)
        crc = crc32_update(crc, bytes + at, std::min(piece, data.size() - at));
    EXPECT_EQ(crc, crc32(0, bytes, static_cast<uInt>(data.size())));
}

// A folder, no descriptor and a stop asked before the first piece give no hash and a reason naming the file.
TEST(FileHash, UnreadableFilesAndStopsGiveAnEmptyResultAndAReason) {
    TempDir dir;
    testsupport::write_file(dir / "f", "content");
    // Opening a folder read-only succeeds, so the refusal has to come from hash_fd.
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int file = open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    // The counter starts at 1, so the descriptor is readable from the outset: the stop is already
    // asked when hash_fd first looks.
    const int event = eventfd(1, EFD_CLOEXEC);
    ASSERT_TRUE(folder >= 0 && file >= 0 && event >= 0);
    const StopRequest stop{event};
    struct Case {
        int fd;
        const StopRequest* stop;
        const char* reason;
    } cases[] = {
        {folder, nullptr, std::strerror(EISDIR)},
        {-1, nullptr, std::strerror(EBADF)},
        {file, &stop, std::strerror(ECANCELED)},
    };
    for (const Case& c : cases) {
        for (int kind : {HASH_CRC32, HASH_MD5, HASH_SHA1}) {
            // The old text shows that a failed call empties the result instead of leaving it as it
            // was.
            std::string out = "stale", error;
            EXPECT_EQ(hash_fd(kind, c.fd, "shown-name", out, &error, c.stop), 0u);
            EXPECT_EQ(out, "");
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            EXPECT_NE(error.find("shown-name"), std::string::npos) << error;
        }
    }
    close(folder);
    close(file);
    close(event);
}

TEST(FileHash, HashTextsCompareAsTheirKindWants) {
    // CRC-32 as a number: a server's zero-padded upper-case text equals the local unpadded one.
    EXPECT_TRUE(hash_text_equal(1, "d9aab4", "00D9AAB4"));
    EXPECT_TRUE(hash_text_equal(1, "0", "00000000"));
    EXPECT_FALSE(hash_text_equal(1, "d9aab4", "00D9AAB5"));
    EXPECT_FALSE(hash_text_equal(1, "d9aab4", "D9AAB4 trailing"));
    // Nine digits: cut to 32 bits, this would be 1 and match.
    EXPECT_FALSE(hash_text_equal(1, "1", "100000001"));
    EXPECT_FALSE(hash_text_equal(1, "", ""));
    // strtoul would take a sign or a leading blank; here they make the text no CRC at all.
    EXPECT_FALSE(hash_text_equal(1, "-0", "0"));
    EXPECT_FALSE(hash_text_equal(1, " 1", "1"));
    // MD5 and SHA-1 as hex without regard to case, never by number.
    EXPECT_TRUE(hash_text_equal(2, "d41d8cd98f00b204e9800998ecf8427e", "D495655882F9D46F63A4F23FEACB0C09"));
    // An added leading zero makes a different MD5, while a CRC-32 may carry it.
    EXPECT_FALSE(hash_text_equal(2, "d41d8cd98f00b204e9800998ecf8427e", "0d76c1a1ec61c949d524df0e5648276d6"));
    EXPECT_FALSE(hash_text_equal(3, "da39a3ee5e6b4b0d3255bfef95601890afd80709", "da39a3ee"));
}

}  // namespace
