// Making zip archives, checked with Info-ZIP's unzip and Python's zipfile.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "archive_fixtures.h"

using namespace engine;
using namespace archive_test;
using testsupport::file_exists;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// name, UTF-8 flag, date and time, size, CRC check: one line per entry in the archive's order.
constexpr const char* LIST_ENTRIES = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, i.flag_bits & 0x800, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, i.file_size)
)";

time_t local_time(int y, int mo, int d, int h, int mi, int s) {
    tm parts{};
    parts.tm_year = y - 1900, parts.tm_mon = mo - 1, parts.tm_mday = d;
    parts.tm_hour = h, parts.tm_min = mi, parts.tm_sec = s, parts.tm_isdst = -1;
    return mktime(&parts);
}

TEST(ZipCompress, AFolderBecomesItsFilesBreadthFirstWithSlashesAndUtf8Names) {
    TempDir dir;
    ASSERT_EQ(sh("cd '" + dir.path() +
                 "' && mkdir -p docs/sub docs/empty && printf a > docs/a.txt && printf bb > docs/sub/b.txt && "
                 "printf c > 'docs/café.txt' && ln -s a.txt docs/link && ln -s sub docs/dirlink && "
                 "mkfifo docs/fifo"),
              0);
    set_mtime(dir / "docs/a.txt", local_time(2021, 6, 15, 10, 20, 30));
    set_mtime(dir / "docs/sub/b.txt", local_time(2019, 1, 2, 3, 4, 6));
    set_mtime(dir / "docs/café.txt", local_time(2024, 12, 31, 23, 59, 58));
    Notes notes;
    std::string name;
    ASSERT_EQ(zip_compress(dir.path(), dir.path(), "docs", name, notes.sink()), 0) << notes.all();
    EXPECT_EQ(name, "docs.zip");
    int status = -1;
    testsupport::run_output("unzip", {"-tq", dir / "docs.zip"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(py(LIST_ENTRIES, {dir / "docs.zip"}),
              "docs/a.txt 0 2021-06-15 10:20:30 1\n"
              "docs/café.txt 2048 2024-12-31 23:59:58 1\n"
              "docs/sub/b.txt 0 2019-01-02 03:04:06 2\n");
    // Links and special files are skipped with a word each; the linked folder is not descended.
    EXPECT_TRUE(notes.said("docs/link")) << notes.all();
    EXPECT_TRUE(notes.said("docs/dirlink")) << notes.all();
    EXPECT_TRUE(notes.said("docs/fifo")) << notes.all();
}

// Names beyond ASCII and the files' modes, as other tools read them: the entries say they were made on
// Unix, so Info-ZIP's unzip takes the names as UTF-8 (not from a DOS code page) and restores the modes.
TEST(ZipCompress, NamesBeyondAsciiAndUnixModesReadBackByUnzipAndPython) {
    TempDir dir;
    ASSERT_EQ(sh("cd '" + dir.path() +
                 "' && mkdir -p d && printf g > 'd/Grüße.txt' && chmod 640 'd/Grüße.txt' && "
                 "printf '#!/bin/sh\n' > d/run.sh && chmod 755 d/run.sh && printf t > d/tool && chmod 6755 d/tool"),
              0);
    std::string name;
    ASSERT_EQ(zip_compress(dir.path(), dir.path(), "d", name), 0);
    int status = -1;
    const std::string listing =
        testsupport::run_output({"env", "LC_ALL=C.UTF-8", "unzip", "-l", dir / "d.zip"}, &status);
    EXPECT_EQ(status, 0) << listing;
    EXPECT_NE(listing.find(" d/Grüße.txt\n"), std::string::npos) << listing;
    ASSERT_EQ(sh("cd '" + dir.path() + "' && mkdir out && cd out && LC_ALL=C.UTF-8 unzip -q ../d.zip"), 0);
    struct stat st {};
    ASSERT_EQ(stat((dir / "out/d/Grüße.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(stat((dir / "out/d/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The permission bits only: a setuid or setgid bit is not stored, for an unpacker to hand out.
    ASSERT_EQ(stat((dir / "out/d/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Host (3: Unix), UTF-8 flag and mode of each entry.
    EXPECT_EQ(py("import sys,zipfile\n"
                 "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                 "    print(i.filename, i.create_system, i.flag_bits & 0x800, oct(i.external_attr >> 16))",
                 {dir / "d.zip"}),
              "d/Grüße.txt 3 2048 0o100640\n"
              "d/run.sh 3 0 0o100755\n"
              "d/tool 3 0 0o100755\n");
}

TEST(ZipCompress, ArchiveNamesAndRefusals) {
    TempDir dir;
    write_file(dir / "report.txt", "report");
    write_file(dir / "old.zip", "zip");
    std::string name;
    EXPECT_EQ(zip_compress(dir.path(), dir.path(), "report.txt", name), 0);
    EXPECT_EQ(name, "report.zip");
    EXPECT_EQ(
        py("import sys,zipfile;print(zipfile.ZipFile(sys.argv[1]).read('report.txt').decode())", {dir / "report.zip"}),
        "report\n");
    name = "custom.zip";
    EXPECT_EQ(zip_compress(dir.path(), dir.path(), "report.txt", name), 0);
    EXPECT_TRUE(file_exists(dir / "custom.zip"));
    name.clear();
    EXPECT_EQ(zip_compress(dir.path(), dir.path(), "old.ZIP", name), ZIPMAKE_ERR_IS_ZIP);
    name.clear();
    EXPECT_EQ(zip_compress(dir.path(), dir.path(), "missing", name), ZIPMAKE_ERR_NO_ITEM);
    EXPECT_FALSE(file_exists(dir / "missing.zip"));
    // A link the user names is followed; links inside the tree are not.
    ASSERT_EQ(symlink("report.txt", (dir / "named-link").c_str()), 0);
    name.clear();
    EXPECT_EQ(zip_compress(dir.path(), dir.path(), "named-link", name), 0);
    EXPECT_EQ(py("import sys,zipfile;print(zipfile.ZipFile(sys.argv[1]).read('named-link').decode())",
                 {dir / "named-link.zip"}),
              "report\n");
    // An old archive of the same name inside the folder being archived is not archived again.
    ASSERT_EQ(mkdir((dir / "box").c_str(), 0755), 0);
    write_file(dir / "box/x.txt", "x");
    name = "box/box.zip";
    ASSERT_EQ(zip_compress(dir.path(), dir.path(), "box", name), 0);
    name = "box/box.zip";
    ASSERT_EQ(zip_compress(dir.path(), dir.path(), "box", name), 0);
    EXPECT_EQ(py("import sys,zipfile;print(zipfile.ZipFile(sys.argv[1]).namelist())", {dir / "box/box.zip"}),
              "['box/x.txt']\n");
}

TEST(ZipCompress, AFailedArchiveLeavesNothingAndKeepsTheOldOne) {
    TempDir dir;
    ASSERT_EQ(sh("head -c 3000000 /dev/urandom > '" + (dir / "data.bin") + "'"), 0);
    write_file(dir / "data.zip", "the old archive");
    // A file size limit stands in for a full disk.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string name;
        _exit(zip_compress(dir.path(), dir.path(), "data.bin", name));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(WEXITSTATUS(status) == ZIPMAKE_ERR_ENTRY_WRITE || WEXITSTATUS(status) == ZIPMAKE_ERR_CLOSE)
        << WEXITSTATUS(status);
    EXPECT_EQ(testsupport::read_file(dir / "data.zip"), "the old archive");
    EXPECT_EQ(tree(dir.path()).size(), 2u);  // no temporary file left
}

TEST(ZipCompress, FilesOf4GiBAndMoreGetZip64Records) {
    TempDir dir;
    const std::string big = dir / "big€.bin";
    const long long size = (4LL << 30) + 4096 + 17;
    write_file(big, "head");
    ASSERT_EQ(truncate(big.c_str(), size), 0);
    ASSERT_EQ(
        sh("printf tail | dd of='" + big + "' bs=1 seek=" + std::to_string(size - 4) + " conv=notrunc status=none"), 0);
    std::string name;
    ASSERT_EQ(zip_compress(dir.path(), dir.path(), "big€.bin", name), 0);
    // minizip marks entries with zip64 records as made on DOS; the archive says Unix all the same.
    EXPECT_EQ(py("import sys,zipfile\ni=zipfile.ZipFile(sys.argv[1]).infolist()[0]\n"
                 "print(i.filename, i.file_size, i.create_system, i.create_version)",
                 {dir / "big€.zip"}),
              "big€.bin " + std::to_string(size) + " 3 45\n");
    int status = -1;
    testsupport::run_output("unzip", {"-tq", dir / "big€.zip"}, &status);
    EXPECT_EQ(status, 0);
}

// An archive that grows past 4 GiB takes a few minutes (incompressible data): run it with
// TARVO_LARGE_ARCHIVE_TESTS=1.
TEST(ZipCompress, ArchivesOf4GiBAndMoreGetZip64Records) {
    if (!std::getenv("TARVO_LARGE_ARCHIVE_TESTS")) GTEST_SKIP() << "set TARVO_LARGE_ARCHIVE_TESTS=1";
    TempDir dir;
    ASSERT_EQ(sh("mkdir '" + (dir / "many") + "' && for i in 1 2 3 4 5 6; do head -c 900000000 /dev/urandom > '" +
                 (dir / "many") + "/'part$i; done"),
              0);
    std::string name;
    ASSERT_EQ(zip_compress(dir.path(), dir.path(), "many", name), 0);
    int status = -1;
    testsupport::run_output("unzip", {"-tq", dir / "many.zip"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(py("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nprint(len(z.infolist()), "
                 "z.infolist()[-1].header_offset > 4 * 2**30)",
                 {dir / "many.zip"}),
              "6 True\n");
}

}  // namespace
