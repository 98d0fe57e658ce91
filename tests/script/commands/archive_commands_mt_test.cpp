// Archive commands: ftpcompress makes a zip that Info-ZIP reads, ftpuncompress unpacks archives that
// Info-ZIP and GNU tar made; a failure empties the archive variable and runs the error handler.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::run_output;

// Pairs of a path and its content. A path that ends in '/' is a folder and has no content. "z" and
// "t" start empty, so whatever is found in them later came from the unpacked archives.
const std::vector<std::pair<std::string, std::string>> SOURCE = {
    {"src/", ""}, {"src/a.txt", "alpha\n"}, {"src/sub/", ""}, {"src/sub/b.txt", "beta\n"}, {"z/", ""}, {"t/", ""}};

// Each row gives a script, the files it starts with and the output lines to expect; the optional
// check then looks at the variables and the files left behind. Row order does not matter, since
// each row names its own files.
const ScriptCase ARCHIVES_CASES[] = {
    {.name = "CompressAFolderAndUnpackForeignArchives",
     .script = "ftpcompress \"src\", ~archive;\n"
               "ftprunprogram \"/bin/sh\", \"-c \\\"cd {dir} && zip -qr z/by-zip.zip src\\\"\", \"\", \"\", 0, 0;\n"
               "ftpuncompress \"z/by-zip.zip\";\n"
               "ftprunprogram \"/bin/tar\", \"czf {dir}/t/by-tar.tar.gz -C {dir} src\", \"\", \"\", 0, 0;\n"
               "ftpuncompress \"t/by-tar.tar.gz\";\n",
     .lines = {"Script Engine: Line 1: Executing ftpcompress. Parameter(s):  \"src\"  ~archive", "Compressing src ...",
               "Uncompressing z/by-zip.zip ...", "Successfully uncompressed z/by-zip.zip",
               "Uncompressing t/by-tar.tar.gz ...", "Successfully uncompressed t/by-tar.tar.gz",
               "Script Engine: Script execution complete"},
     .files = SOURCE,
     .check =
         [](EngineRun& run, const std::string& dir) {
             // The variable had no value before, so the archive is named after the source: "src"
             // gives "src.zip", placed beside the folder and not in it.
             EXPECT_EQ(run.var("~archive"), "src.zip");
             EXPECT_EQ(run.result(script::KW_FTPRESULT), 0);
             int status = -1;
             // -t makes unzip verify the stored data against its checksums, so exit status 0 means
             // more than a readable list of names.
             std::string test = run_output({"unzip", "-tq", dir + "/src.zip"}, &status);
             EXPECT_EQ(status, 0) << test;
             std::string names = run_output({"unzip", "-Z1", dir + "/src.zip"}, &status);
             EXPECT_NE(names.find("src/sub/b.txt"), std::string::npos) << names;
             // An archive is unpacked into the folder that holds it, not into the working folder:
             // z/by-zip.zip gives z/src/a.txt.
             for (const char* folder : {"/z", "/t"}) {
                 EXPECT_EQ(read_file(dir + folder + "/src/a.txt"), "alpha\n") << folder;
                 EXPECT_EQ(read_file(dir + folder + "/src/sub/b.txt"), "beta\n") << folder;
             }
         }},
    {.name = "TheVariableNamesTheArchive",
     .script = "setvar ~archive, \"bundle.zip\";\nftpcompress \"src/a.txt\", ~archive;\n",
     .lines = {"Script Engine: Script execution complete"},
     .files = SOURCE,
     .check =
         [](EngineRun& run, const std::string& dir) {
             // A name already in the variable is kept. It is taken relative to the folder of the
             // source, so "src/a.txt" with "bundle.zip" gives src/bundle.zip.
             EXPECT_EQ(run.var("~archive"), "bundle.zip");
             EXPECT_TRUE(file_exists(dir + "/src/bundle.zip"));
         }},
    {.name = "FailuresEmptyTheVariableAndRunTheHandler",
     .script = "onerror begin\n  print \"handled: \", ~ERRORMESSAGE;\nend\n"
               "setvar ~archive, \"kept.zip\";\n"
               "ftpcompress \"missing\", ~archive;\n"
               "ftpuncompress \"nothing.zip\";\n"
               "ftpcompress \"already.zip\", ~other;\n",
     .lines = {"Script Engine: Line 5: Executing ftpcompress. Parameter(s):  \"missing\"  ~archive",
               "handled: Command ftpcompress failed with error code 1", "Uncompressing nothing.zip ...",
               "handled: Command ftpuncompress failed with error code 1",
               "handled: Command ftpcompress failed with error code 1",
               "Script Engine: Script did not complete correctly."},
     .errors = 3,
     .files = {{"already.zip", "not really a zip"}},
     .check =
         [](EngineRun& run, const std::string&) {
             // The script had put "kept.zip" here, so the empty value proves that the failed
             // ftpcompress cleared it. The handler does not end the script: the two commands after
             // it still run and fail in their turn, which makes the three errors.
             EXPECT_EQ(run.var("~archive"), "");
             EXPECT_EQ(run.result(script::KW_FTPRESULT), 1);
         }},
    {.name = "TheArchiveMustGoIntoAVariable",
     .script = "ftpcompress \"src\", \"name.zip\";\n",
     .lines = {"Script Engine: Runtime Error on line 1 - The parameter must be a valid string variable"},
     .absent = {"Script Engine: Line 1:", "Compressing"},
     .errors = 1},
};

// Turns each row into a test of its own, so one failing script does not stop the others.
// googletest needs the names that case_name returns to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Archives, ScriptFamily, testing::ValuesIn(ARCHIVES_CASES), case_name);

}  // namespace
}  // namespace scripttest
