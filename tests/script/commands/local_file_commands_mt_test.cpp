// ftpcopylocal and ftpmovelocal.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

// Copies and moves files inside the case's own folder, then reads the disk, because a success line
// in the log does not show where the content went. The cases cover a single file, a pattern with
// one match, a pattern with several, and the failures. The checks run after the whole script, so
// they see the combined result of its commands.
const ScriptCase LOCAL_FILES_CASES[] = {
    {.name = "CopyAPatternAndMoveAFile",
     .script = "ftpcopylocal \"*.txt\", \"made\";\nftpmovelocal \"a.txt\", \"moved.txt\";\n",
     .lines = {"Successfully copied local item {dir}/*.txt to {dir}/made",
               "Successfully moved local item {dir}/a.txt to {dir}/moved.txt"},
     .files = {{"a.txt", "alpha"}, {"made/", ""}},
     .check =
         [](EngineRun&, const std::string& dir) {
             // The copy comes first in the script, while a.txt is still there to match the
             // pattern; the move then takes the original away.
             EXPECT_EQ(testsupport::read_file(dir + "/made/a.txt"), "alpha");
             EXPECT_EQ(testsupport::read_file(dir + "/moved.txt"), "alpha");
             EXPECT_FALSE(testsupport::file_exists(dir + "/a.txt"));
         }},
    {.name = "CopyingAMissingFileFails",
     .script = "ftpcopylocal \"missing.txt\", \"x.txt\";\n",
     .lines = {"ERROR: Could not copy local item {dir}/missing.txt to {dir}/x.txt: Cannot copy {dir}/missing.txt: No "
               "such file or directory",
               "Script Engine: Script did not complete correctly."},
     .errors = 1},
    // A pattern's destination is a folder, made when missing, whether one file matches or several; never a file
    // named after it.
    {.name = "APatternGoesIntoAFolderMadeWhenMissing",
     .script = "ftpcopylocal \"one/*.csv\", \"dst/new\";\nftpcopylocal \"two/*.csv\", \"dst/two\";\n"
               "ftpmovelocal \"two/*.csv\", \"moved\";\n",
     .lines = {"Successfully copied local item {dir}/one/*.csv to {dir}/dst/new",
               "Successfully copied local item {dir}/two/*.csv to {dir}/dst/two",
               "Successfully moved local item {dir}/two/*.csv to {dir}/moved"},
     .files = {{"one/", ""}, {"one/a.csv", "a"}, {"two/", ""}, {"two/b.csv", "b"}, {"two/c.csv", "c"}},
     .check =
         [](EngineRun&, const std::string& dir) {
             // Neither dst nor dst/new exists before the run, so both levels have to be made, even
             // for one matching file.
             EXPECT_EQ(testsupport::read_file(dir + "/dst/new/a.csv"), "a");
             EXPECT_EQ(testsupport::read_file(dir + "/dst/two/b.csv"), "b");
             EXPECT_EQ(testsupport::read_file(dir + "/dst/two/c.csv"), "c");
             EXPECT_EQ(testsupport::read_file(dir + "/moved/c.csv"), "c");
             // The earlier copy left b.csv in place, or the move would have found nothing; only
             // the move may remove it.
             EXPECT_FALSE(testsupport::file_exists(dir + "/two/b.csv"));
         }},
    // A failure names its reason: no file matches (and no folder is made), the destination is a file.
    {.name = "APatternsFailuresSayWhy",
     .script = "ftpcopylocal \"*.csv\", \"dst\";\nftpcopylocal \"*.txt\", \"file.dat\";\n",
     .lines =
         {"ERROR: Could not copy local item {dir}/*.csv to {dir}/dst: no file matches *.csv",
          "ERROR: Could not copy local item {dir}/*.txt to {dir}/file.dat: Cannot open folder {dir}/file.dat: Not a "
          "directory"},
     .errors = 2,
     .files = {{"a.txt", "a"}, {"file.dat", "kept"}},
     .check =
         [](EngineRun&, const std::string& dir) {
             // A pattern without a match has to fail before its destination folder is created.
             EXPECT_FALSE(testsupport::file_exists(dir + "/dst"));
             // An existing file in the folder's place must be neither replaced nor emptied.
             EXPECT_EQ(testsupport::read_file(dir + "/file.dat"), "kept");
         }},
};

INSTANTIATE_TEST_SUITE_P(LocalFiles, ScriptFamily, testing::ValuesIn(LOCAL_FILES_CASES), case_name);

}  // namespace
}  // namespace scripttest
