// Archives of more entries than the end record's count holds, checked with Info-ZIP's unzip and our own unpacking.
// A test file of its own: making and unpacking 140,000 files takes long on a busy machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "archive_fixtures.h"

using namespace engine;
using namespace archive_test;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// More entries than the end record's count holds: the zip64 end record and its locator say how many, for Info-ZIP's
// unzip and for our own unpacking.
// Its 140,000 files are made and removed in memory where the system has a folder there: on a busy disk those
// steps alone would take minutes.
TEST(ZipCompress, MoreThan65535EntriesGetZip64EndRecords) {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string saved = tmpdir ? tmpdir : "";
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    TempDir dir;
    if (tmpdir)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    constexpr int FOLDERS = 70, PER_FOLDER = 1000;
    ASSERT_EQ(mkdir((dir / "many").c_str(), 0755), 0);
    for (int f = 0; f < FOLDERS; ++f) {
        const std::string folder = dir / ("many/d" + std::to_string(f));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (int i = 0; i < PER_FOLDER; ++i) write_file(folder + "/" + std::to_string(i), std::to_string(i));
    }
    std::string name;
    Notes notes;
    ASSERT_EQ(zip_compress(dir.path(), dir.path(), "many", name, notes.sink()), 0) << notes.all();
    int status = -1;
    const std::string tested = testsupport::run_output("unzip", {"-tq", dir / "many.zip"}, &status);
    EXPECT_EQ(status, 0) << tested;
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    EXPECT_EQ(zip_extract_any("many.zip", dir.path(), dir / "out", notes.sink()), 0) << notes.all();
    EXPECT_EQ(testsupport::read_file(dir / "out/many/d69/999"), "999");
    EXPECT_EQ(sh("test $(find '" + (dir / "out") + "' -type f | wc -l) -eq " + std::to_string(FOLDERS * PER_FOLDER)),
              0);
}

}  // namespace
