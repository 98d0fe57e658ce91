// ftpcopylocal and ftpmovelocal.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

const ScriptCase LOCAL_FILES_CASES[] = {
    {.name = "CopyAPatternAndMoveAFile",
     .script = "ftpcopylocal \"*.txt\", \"made\";\nftpmovelocal \"a.txt\", \"moved.txt\";\n",
     .lines = {"Successfully copied local item {dir}/*.txt to {dir}/made",
               "Successfully moved local item {dir}/a.txt to {dir}/moved.txt"},
     .files = {{"a.txt", "alpha"}, {"made/", ""}},
     .check =
         [](EngineRun&, const std::string& dir) {
             EXPECT_EQ(testsupport::read_file(dir + "/made/a.txt"), "alpha");
             EXPECT_EQ(testsupport::read_file(dir + "/moved.txt"), "alpha");
             EXPECT_FALSE(testsupport::file_exists(dir + "/a.txt"));
         }},
    {.name = "CopyingAMissingFileFails",
     .script = "ftpcopylocal \"missing.txt\", \"x.txt\";\n",
     .lines = {"ERROR: Could not copy local item {dir}/missing.txt to {dir}/x.txt",
               "Script Engine: Script did not complete correctly."},
     .errors = 1},
};

INSTANTIATE_TEST_SUITE_P(LocalFiles, ScriptFamily, testing::ValuesIn(LOCAL_FILES_CASES), case_name);

}  // namespace
}  // namespace scripttest
