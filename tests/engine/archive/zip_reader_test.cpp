// Unpacking zip archives made by Info-ZIP, by Python and by ourselves; hostile names, encrypted and
// damaged archives.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <zlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "archive_fixtures.h"
#include "support/stuck_fifo.h"

using namespace engine;
using namespace archive_test;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Writes a zip with the given entries (name, data) with Python; a name ending in '/' is a folder.
constexpr const char* MAKE_ZIP = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    args = sys.argv[2:]
    for name, data in zip(args[0::2], args[1::2]):
        info = zipfile.ZipInfo(name, date_time=(2020, 2, 29, 12, 34, 56))
        z.writestr(info, data)
)";

std::vector<std::string> extracted(const std::string& archive_folder, const std::string& archive, Notes& notes,
                                   int expected, const std::string& into) {
    EXPECT_EQ(zip_extract_any(archive, archive_folder, into, notes.sink()), expected) << notes.all();
    return tree(into);
}

TEST(ZipExtract, ArchivesOfInfoZipPythonAndOurOwnUnpackWithTheirTimes) {
    TempDir dir;
    ASSERT_EQ(sh("cd '" + dir.path() +
                 "' && mkdir -p src/docs/sub src/docs/empty && printf a > src/docs/a.txt && "
                 "printf bb > src/docs/sub/b.txt && touch -d '2022-03-04 05:06:08' src/docs/a.txt && "
                 "cd src && zip -rq ../infozip.zip docs && zip -rq -fz ../zip64.zip docs"),
              0);
    py(MAKE_ZIP, {dir / "python.zip", "x/y/", "", "x/y/z.txt", "zzz", "naïve.txt", "utf8"});
    std::string ours;
    ASSERT_EQ(zip_compress(dir / "src", dir / "src", "docs", ours), 0);
    ASSERT_EQ(rename((dir / "src/docs.zip").c_str(), (dir / "ours.zip").c_str()), 0);

    const std::vector<std::string> docs = {"docs/", "docs/a.txt=a", "docs/empty/", "docs/sub/", "docs/sub/b.txt=bb"};
    for (const char* archive : {"infozip.zip", "zip64.zip", "ours.zip"}) {
        Notes notes;
        const std::string into = dir / (std::string("out-") + archive);
        ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
        std::vector<std::string> got = extracted(dir.path(), archive, notes, 0, into);
        std::vector<std::string> want = docs;
        if (std::string(archive) == "ours.zip") want.erase(want.begin() + 2);  // we keep no empty folders
        EXPECT_EQ(got, want) << archive;
        struct tm parts {};
        time_t t = mtime_of(into + "/docs/a.txt");
        localtime_r(&t, &parts);
        char text[32];
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
        EXPECT_STREQ(text, "2022-03-04 05:06:08") << archive;
    }
    Notes notes;
    ASSERT_EQ(mkdir((dir / "out-py").c_str(), 0755), 0);
    EXPECT_EQ(extracted(dir.path(), "python.zip", notes, 0, dir / "out-py"),
              (std::vector<std::string>{"naïve.txt=utf8", "x/", "x/y/", "x/y/z.txt=zzz"}));
    struct tm parts {};
    time_t t = mtime_of(dir / "out-py/x/y/z.txt");
    localtime_r(&t, &parts);
    EXPECT_EQ(parts.tm_year + 1900, 2020);
    EXPECT_EQ(parts.tm_mon + 1, 2);
    EXPECT_EQ(parts.tm_mday, 29);
    EXPECT_EQ(parts.tm_sec, 56);
}

// Archives far larger than what is read or written at a time: hundreds of small entries in folders taking
// turns, with a time each, around a file of incompressible data, so that an entry's record in the central
// directory lies far from the entry and some entries span many blocks.
TEST(ZipExtract, ManyEntriesAroundALargeOneComeBackWholeWithTheirTimes) {
    TempDir dir;
    ASSERT_EQ(py(R"(
import os, sys
root = os.path.join(sys.argv[1], 'src', 'tree')
for f in 'abc':
    os.makedirs(os.path.join(root, f))
for i in range(600):
    p = os.path.join(root, 'abc'[i % 3], 'f%03d.txt' % i)
    with open(p, 'w') as out:
        out.write('entry %d\n' % i * (i % 7))
    os.utime(p, (1600000000 + 2 * i, 1600000000 + 2 * i))
with open(os.path.join(root, 'b', 'large.bin'), 'wb') as out:
    out.write(os.urandom(1500000))
with open(os.path.join(root, 'middle.txt'), 'w') as out:
    out.write('middle')
)",
                 {dir.path()}),
              "");
    std::string ours;
    ASSERT_EQ(zip_compress(dir.path(), dir / "src", "tree", ours), 0);
    int status = -1;
    testsupport::run_output("unzip", {"-tq", dir / "tree.zip"}, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(sh("cd '" + dir.path() + "/src' && zip -qr ../infozip.zip tree"), 0);
    const std::vector<std::string> want = tree(dir / "src");
    for (const char* archive : {"tree.zip", "infozip.zip"}) {
        Notes notes;
        const std::string into = dir / (std::string("out-") + archive);
        ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
        const std::vector<std::string> got = extracted(dir.path(), archive, notes, 0, into);
        EXPECT_TRUE(got == want) << archive << ": " << got.size() << " entries of " << want.size();
        for (int i : {0, 1, 2, 299, 598, 599}) {
            char name[32];
            std::snprintf(name, sizeof name, "tree/%c/f%03d.txt", "abc"[i % 3], i);
            EXPECT_EQ(mtime_of(into + "/" + name), 1600000000 + 2 * i) << archive << " " << name;
        }
    }
}

// Little-endian fields of a zip record, appended.
struct Record {
    std::string bytes;
    Record& put(uint64_t value, int size) {
        for (int k = 0; k < size; ++k) bytes += static_cast<char>(value >> (8 * k));
        return *this;
    }
    Record& put(const std::string& text) {
        bytes += text;
        return *this;
    }
};

// A zip of one stored member of `size` zero bytes, written by hand as a sparse file: its sizes and the directory's
// offset lie past 4 GiB, in zip64 fields and records.
void write_sparse_zip64(const std::string& path, const std::string& name, uint64_t size) {
    const std::string block(1 << 20, '\0');
    const uLong block_crc = crc32(0, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t done = 0; done < size; done += block.size()) crc = crc32_combine(crc, block_crc, block.size());
    const uint32_t dos_time = 0x5A5B6000;  // 2025-02-27 12:00:00
    Record zip64;
    zip64.put(1, 2).put(16, 2).put(size, 8).put(size, 8);
    Record local;
    local.put(0x04034b50, 4).put(45, 2).put(0, 2).put(0, 2).put(dos_time, 4).put(crc, 4);
    local.put(0xFFFFFFFF, 4)
        .put(0xFFFFFFFF, 4)
        .put(name.size(), 2)
        .put(zip64.bytes.size(), 2)
        .put(name)
        .put(zip64.bytes);
    const uint64_t directory_at = local.bytes.size() + size;
    Record end;
    end.put(0x02014b50, 4).put(3 << 8 | 45, 2).put(45, 2).put(0, 2).put(0, 2).put(dos_time, 4).put(crc, 4);
    end.put(0xFFFFFFFF, 4).put(0xFFFFFFFF, 4).put(name.size(), 2).put(zip64.bytes.size(), 2).put(0, 2).put(0, 2);
    end.put(0, 2).put(uint64_t{0100644} << 16, 4).put(0, 4).put(name).put(zip64.bytes);
    const uint64_t directory_size = end.bytes.size(), end64_at = directory_at + directory_size;
    end.put(0x06064b50, 4).put(44, 8).put(3 << 8 | 45, 2).put(45, 2).put(0, 4).put(0, 4).put(1, 8).put(1, 8);
    end.put(directory_size, 8).put(directory_at, 8);
    end.put(0x07064b50, 4).put(0, 4).put(end64_at, 8).put(1, 4);
    end.put(0x06054b50, 4).put(0, 4).put(1, 2).put(1, 2).put(directory_size, 4).put(0xFFFFFFFF, 4).put(0, 2);
    write_file(path, local.bytes);
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, static_cast<off_t>(directory_at), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(end.bytes.data(), 1, end.bytes.size(), f), end.bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// A member of 4 GiB and more, stored: both its sizes are in the zip64 field. Unpacking it writes all of it, so the
// test needs that much free disk, and says so when it is not there.
TEST(ZipExtract, AStoredMemberPast4GiBComesBackWhole) {
    TempDir dir;
    const uint64_t size = (4ULL << 30) + (1 << 20);
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    if (static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < size + (1ULL << 30))
        GTEST_SKIP() << "unpacking a member of " << size << " bytes needs that much free disk, and 1 GiB more";
    write_sparse_zip64(dir / "big.zip", "big.bin", size);
    int status = -1;
    const std::string listing = testsupport::run_output("unzip", {"-l", dir / "big.zip"}, &status);
    ASSERT_EQ(status, 0) << listing;  // the fixture as Info-ZIP reads it
    ASSERT_NE(listing.find(std::to_string(size) + "  "), std::string::npos) << listing;
    Notes notes;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    EXPECT_EQ(zip_extract_any("big.zip", dir.path(), dir / "out", notes.sink()), 0) << notes.all();
    struct stat st {};
    ASSERT_EQ(stat((dir / "out/big.bin").c_str(), &st), 0) << notes.all();
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
}

// Writes a zip of one entry whose header says: made on host (0 DOS, 3 Unix), the UTF-8 flag or not,
// and the name's bytes (given in hexadecimal) as they stand.
constexpr const char* MAKE_ZIP_RAW_NAME = R"(
import sys, zipfile
path, host, flag, name = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), bytes.fromhex(sys.argv[4])
stand_in = 'n' * len(name)
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    info = zipfile.ZipInfo(stand_in, date_time=(2020, 2, 29, 12, 34, 56))
    info.create_system = host
    info.flag_bits = 0x800 if flag else 0
    z.writestr(info, 'x')
data = open(path, 'rb').read().replace(stand_in.encode(), name)
open(path, 'wb').write(data)
)";

// Names as the archives of DOS tools, of our older versions, of Info-ZIP on Unix and of ours now give
// them: each unpacks under its UTF-8 name.
TEST(ZipExtract, NamesOfOldAndNewArchivesBecomeUtf8) {
    const std::string utf8 = "Grüße.txt";
    const std::string cp437 = "Gr\x81\xE1" "e.txt";  // u umlaut and sharp s in code page 437
    struct Case {
        const char* made_by;
        int host, flag;
        std::string name;
    } cases[] = {
        {"a DOS tool, without the UTF-8 flag", 0, 0, cp437},
        {"our older archives: DOS host, UTF-8 flag", 0, 1, utf8},
        {"a DOS host, UTF-8 without the flag", 0, 0, utf8},
        {"Info-ZIP on Unix, without the flag", 3, 0, utf8},
        {"ours: Unix host, UTF-8 flag", 3, 1, utf8},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string hex;
        for (unsigned char b : c.name) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        py(MAKE_ZIP_RAW_NAME, {dir / "a.zip", std::to_string(c.host), std::to_string(c.flag), hex});
        Notes notes;
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        EXPECT_EQ(extracted(dir.path(), "a.zip", notes, 0, dir / "out"), std::vector<std::string>{utf8 + "=x"})
            << c.made_by;
    }
    // And our own archive of such a name, read back.
    TempDir dir;
    write_file(dir / utf8, "mine");
    std::string archive;
    ASSERT_EQ(zip_compress(dir.path(), dir.path(), utf8, archive), 0);
    Notes notes;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    EXPECT_EQ(extracted(dir.path(), archive, notes, 0, dir / "out"), std::vector<std::string>{utf8 + "=mine"});
}

TEST(ZipExtract, NothingIsWrittenOutsideTheDestination) {
    TempDir dir;
    const std::string dest = dir / "dest", outside = dir / "outside";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    write_file(outside + "/target.txt", "keep");
    ASSERT_EQ(symlink(outside.c_str(), (dest + "/linkdir").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (dest + "/linkfile").c_str()), 0);
    py(MAKE_ZIP, {dest + "/evil.zip",
                  "../evil1.txt",
                  "1",
                  "/tmp/evil2.txt",
                  "2",
                  "a\\..\\..\\evil3.txt",
                  "3",
                  "C:\\evil4.txt",
                  "4",
                  "C:evil5.txt",
                  "5",
                  "linkdir/evil6.txt",
                  "6",
                  "linkfile",
                  "7",
                  "docs\\back.txt",
                  "back",
                  "ok.txt",
                  "ok",
                  "sub/../../evil8.txt",
                  "8"});
    Notes notes;
    EXPECT_EQ(zip_extract_any("evil.zip", dest, dest, notes.sink()), UNZIP_ERR_UNSAFE_NAME) << notes.all();
    EXPECT_EQ(tree(outside), std::vector<std::string>{"target.txt=keep"});
    EXPECT_EQ(tree(dir.path()).size(), tree(dest).size() + tree(outside).size() + 2);
    EXPECT_EQ(read_file(dest + "/ok.txt"), "ok");
    EXPECT_EQ(read_file(dest + "/docs/back.txt"), "back");
    EXPECT_FALSE(file_exists("/tmp/evil2.txt"));
    for (const char* name : {"evil1", "evil2", "evil3", "evil4", "evil5", "evil6", "linkfile", "evil8"})
        EXPECT_TRUE(notes.said(name)) << name << "\n" << notes.all();
}

TEST(ZipExtract, EncryptedAndDamagedArchivesFailWithoutPartialFiles) {
    TempDir dir;
    ASSERT_EQ(sh("cd '" + dir.path() +
                 "' && head -c 200000 /dev/urandom > secret.bin && zip -q -P pass locked.zip secret.bin && "
                 "rm secret.bin"),
              0);
    Notes notes;
    EXPECT_EQ(zip_extract_any("locked.zip", dir.path(), dir.path(), notes.sink()), UNZIP_ERR_ENCRYPTED);
    EXPECT_FALSE(file_exists(dir / "secret.bin"));
    EXPECT_TRUE(notes.said("encrypted"));

    // A flipped byte in the compressed data: the CRC (or inflate) catches it.
    ASSERT_EQ(sh("cd '" + dir.path() + "' && seq 1 100000 > data.txt && zip -q damaged.zip data.txt && rm data.txt"),
              0);
    py("import sys\np=sys.argv[1]\nd=bytearray(open(p,'rb').read())\nd[5000]^=0x55\nopen(p,'wb').write(d)",
       {dir / "damaged.zip"});
    EXPECT_EQ(zip_extract_any("damaged.zip", dir.path(), dir.path(), notes.sink()), UNZIP_ERR_ENTRY);
    EXPECT_FALSE(file_exists(dir / "data.txt"));

    write_file(dir / "notzip.zip", "this is not a zip archive");
    EXPECT_EQ(zip_extract_any("notzip.zip", dir.path(), dir.path(), notes.sink()), UNZIP_ERR_OPEN);
    EXPECT_EQ(zip_extract_any("missing.zip", dir.path(), dir.path(), notes.sink()), UNZIP_ERR_OPEN);
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"damaged.zip=" + read_file(dir / "damaged.zip"),
                                                          "locked.zip=" + read_file(dir / "locked.zip"),
                                                          "notzip.zip=this is not a zip archive"}));
}

// A FIFO (or a device) in place of an archive of any kind is refused at once, never waited on.
TEST(ZipExtract, AnArchiveThatIsNoRegularFileIsRefusedWithoutWaiting) {
    TempDir dir;
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"a.zip", UNZIP_ERR_OPEN}, {"a.gz", GUNZIP_ERR_OPEN}, {"a.tgz", TAR_ERR_OPEN}};
    for (const Case& c : cases) {
        testsupport::StuckFifo fifo(dir / c.name);
        Notes notes;
        EXPECT_EQ(zip_extract_any(c.name, dir.path(), dir.path(), notes.sink()), c.code) << c.name;
        EXPECT_FALSE(fifo.released()) << c.name;
        EXPECT_TRUE(notes.said(dir / c.name + ": not a regular file")) << notes.all();
    }
}

TEST(ZipExtract, TheExtensionChoosesTheKind) {
    TempDir dir;
    py(MAKE_ZIP, {dir / "noext", "a.txt", "a"});
    py(MAKE_ZIP, {dir / "UPPER.ZIP", "b.txt", "b"});
    write_file(dir / "data.rar", "rar");
    Notes notes;
    EXPECT_EQ(zip_extract_any("noext", dir.path(), dir.path(), notes.sink()), 0);
    EXPECT_EQ(zip_extract_any("UPPER.ZIP", dir.path(), dir.path(), notes.sink()), 0);
    EXPECT_EQ(zip_extract_any("data.rar", dir.path(), dir.path(), notes.sink()), UNZIP_ERR_KIND);
    EXPECT_EQ(read_file(dir / "a.txt") + read_file(dir / "b.txt"), "ab");
}

// A stop asked before the work ends packing and unpacking as failures: an old archive stays as it was, and no
// archive, unpacked file or temporary file is left.
TEST(ZipExtract, AStopLeavesNoArchiveAndNoUnpackedFile) {
    TempDir dir;
    write_file(dir / "data.bin", std::string(1 << 20, 'd'));
    std::string name = "data.zip";
    ASSERT_EQ(zip_compress(dir.path(), dir.path(), "data.bin", name), ZIPMAKE_OK);
    ASSERT_EQ(sh("cd '" + dir.path() + "' && tar czf data.tgz data.bin && gzip -k data.bin && mkdir out"), 0);
    const std::vector<std::string> before = tree(dir.path());
    const int event = eventfd(1, EFD_CLOEXEC);
    ASSERT_GE(event, 0);
    const StopRequest stop{event};
    Notes notes;
    EXPECT_EQ(zip_compress(dir.path(), dir.path(), "data.bin", name, notes.sink(), &stop), ZIPMAKE_ERR_ENTRY_WRITE);
    for (const char* archive : {"data.zip", "data.tgz", "data.bin.gz"})
        EXPECT_NE(zip_extract_any(archive, dir.path(), dir / "out", notes.sink(), &stop), 0) << archive;
    EXPECT_EQ(tree(dir.path()), before);
    close(event);
}

}  // namespace
