// Unpacking that would write more than it may: a zip entry whose data runs past its declared size,
// and a disk that fills up (a file size limit stands in for it) under zip, gzip and tar archives.
// Each fails cleanly: no partial file is left, and the notes say why and that it was removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "archive_fixtures.h"

using namespace engine;
using namespace archive_test;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

// Writes a zip with one entry "big.bin" of `size` zero bytes (deflated or stored) whose headers then
// claim `declared` bytes; with `crc_of_declared` its CRC is that of the first `declared` bytes.
constexpr const char* MAKE_LYING_ZIP = R"(
import sys, zipfile, struct, zlib
path, size, declared = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stored, crc_of_declared = sys.argv[4] == '1', sys.argv[5] == '1'
data = b'\0' * size
method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(path, 'w', method) as z:
    z.writestr(zipfile.ZipInfo('big.bin', date_time=(2020, 1, 1, 0, 0, 0)), data, compress_type=method)
d = bytearray(open(path, 'rb').read())
central = d.find(b'PK\x01\x02')
struct.pack_into('<I', d, 22, declared)
struct.pack_into('<I', d, central + 24, declared)
if crc_of_declared:
    crc = zlib.crc32(data[:declared])
    struct.pack_into('<I', d, 14, crc)
    struct.pack_into('<I', d, central + 16, crc)
open(path, 'wb').write(d)
)";

// Runs `unpack` in a child process whose files may not grow past `limit` bytes; the child's notes go
// to `notes_file`. The child's result.
int with_file_size_limit(rlim_t limit, const std::string& notes_file,
                         const std::function<int(const ArchiveNote&)>& unpack) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        std::ofstream out(notes_file);
        const int rc = unpack([&out](int, const std::string& text) { out << text << "\n" << std::flush; });
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UnpackLimits, AZipEntryIsNotUnpackedPastItsDeclaredSize) {
    struct Case {
        const char* name;
        const char* stored;
        const char* crc_of_declared;
    } cases[] = {
        {"deflated.zip", "0", "0"},
        {"deflated-crc.zip", "0", "1"},  // even a CRC that fits the declared part does not let the rest pass
        {"stored-crc.zip", "1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, into;
        py(MAKE_LYING_ZIP, {dir / c.name, "4000000", "1000", c.stored, c.crc_of_declared});
        const std::string notes_file = dir / "notes";
        // Far less room than the data, far more than the declared size: the entry is stopped at its size.
        EXPECT_EQ(with_file_size_limit(256 * 1024, notes_file,
                                       [&](const ArchiveNote& note) {
                                           return zip_extract_any(c.name, dir.path(), into.path(), note);
                                       }),
                  UNZIP_ERR_ENTRY);
        const std::string notes = read_file(notes_file);
        EXPECT_NE(notes.find("ERROR: Cannot unpack the archive entry big.bin: it holds more data than its declared "
                             "size of 1000 bytes; the partial file was removed"),
                  std::string::npos)
            << notes;
        EXPECT_TRUE(tree(into.path()).empty());
    }
}

// A full disk under an honest archive of each kind: the entry fails, nothing of it is left, the notes say so.
TEST(UnpackLimits, AFullDiskFailsTheEntryAndRemovesWhatWasWritten) {
    TempDir dir;
    ASSERT_EQ(sh("cd '" + dir.path() +
                 "' && head -c 3000000 /dev/zero > big.bin && zip -q big.zip big.bin && gzip -c big.bin > big.bin.gz"
                 " && tar -czf big.tar.gz big.bin && rm big.bin"),
              0);
    struct Case {
        const char* archive;
        int code;
    } cases[] = {{"big.zip", UNZIP_ERR_ENTRY}, {"big.bin.gz", GUNZIP_ERR_WRITE & 0xff}, {"big.tar.gz", TAR_ERR_WRITE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir into;
        const std::string notes_file = dir / "notes";
        EXPECT_EQ(with_file_size_limit(1 << 20, notes_file,
                                       [&](const ArchiveNote& note) {
                                           return zip_extract_any(c.archive, dir.path(), into.path(), note);
                                       }),
                  c.code);
        const std::string notes = read_file(notes_file);
        EXPECT_NE(notes.find("File too large; the partial file was removed"), std::string::npos) << notes;
        EXPECT_TRUE(tree(into.path()).empty());
    }
}

}  // namespace
