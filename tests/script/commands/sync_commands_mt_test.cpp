// setsource, setdestination and the run commands: the sides and rules they leave in the engine context,
// local runs started from a script with their result variables and lists, and the argument errors.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

// Builds small source and destination trees, runs the synchronisation commands on them and checks
// the options, result keywords, lists and files they leave. setsource and setdestination record
// the two sides and their rules, and the run command that follows works from both, so they must
// come first in a script. Backup, sync and compare runs each have a result keyword, which in these
// rows is 0 after success and 1 after failure. The last rows hold parameters that are refused, so
// their remote sides need no server.
const ScriptCase SYNCHRONISATION_CASES[] = {
    {.name = "SidesAndRulesThenALocalBackup",
     .script = "setsource local, \"{dir}/src\", include, \"file=*.txt\", \"logs\";\n"
               "setdestination local, \"{dir}/dst\", remove, \"folder:old\";\n"
               "backuprun bysize;\n",
     .lines =
         {"Script Engine: Line 1: Executing setsource. Parameter(s):  local  \"{dir}/src\"  include  \"file=*.txt\"  "
          "\"logs\"",
          "Script Engine: Line 3: Executing backuprun. Parameter(s):  bysize",
          "[Source Only] Copying to {dir}/dst/a.txt", "[Dest Only] Deleting {dir}/dst/old"},
     .absent = {"[Source Only] Copying to {dir}/dst/b.dat"},
     .files = {{"src/", ""},
               {"src/a.txt", "a"},
               {"src/b.dat", "b"},
               {"dst/", ""},
               {"dst/old/", ""},
               {"dst/old/x", "x"},
               {"dst/keep.dat", "k"}},
     .check =
         [](EngineRun& run, const std::string& dir) {
             const engine::SyncOptions& o = run.ctx.sync_options;
             // The script names two patterns, yet three rules are stored. The count is asserted
             // because the lines below go through first and last, which an empty list could not
             // provide.
             ASSERT_EQ(o.include_rules.count, 3);
             EXPECT_EQ(o.include_rules.first->text, "*.txt");
             // The "file=" prefix is cut from the text and kept as tag 1; "folder:" in the
             // destination's rule becomes tag 2 in the same way, so both "=" and ":" end a prefix.
             EXPECT_EQ(o.include_rules.first->tag, 1);
             EXPECT_EQ(o.include_rules.last->text, "logs");
             ASSERT_EQ(o.remove_rules.count, 1);
             EXPECT_EQ(o.remove_rules.first->tag, 2);
             EXPECT_EQ(o.direction, engine::SYNC_DIR_LOCAL_TO_LOCAL);
             EXPECT_EQ(o.sync_flag, 0);
             // The script has no syncrun, so syncresult stays at -1, which sets "not run" apart
             // from 0 and 1. backuprun must set only its own keyword.
             EXPECT_EQ(run.result(script::KW_SYNCRESULT), -1);
             EXPECT_EQ(run.result(script::KW_BACKUPRESULT), 0);
             // a.txt matches the included *.txt and is copied; b.dat matches no include rule, so
             // its copy line is listed as absent.
             EXPECT_EQ(testsupport::read_file(dir + "/dst/a.txt"), "a");
             // The folder exists only in the destination and matches the remove rule, so it goes
             // along with the file inside it.
             EXPECT_FALSE(testsupport::file_exists(dir + "/dst/old"));
             // keep.dat is missing from the source as well, but no remove rule names it. Being
             // absent from the source is not enough to be deleted.
             EXPECT_TRUE(testsupport::file_exists(dir + "/dst/keep.dat"));
         }},
    {.name = "ComparerunFillsItsFourLists",
     .script = "setsource local, \"{dir}/src\";\nsetdestination local, \"{dir}/dst\";\n"
               "comparerun bysize, @so, @do, @ni, @id;\n",
     .lines = {"Script Engine: Line 3: Executing comparerun. Parameter(s):  bysize  @so  @do  @ni  @id"},
     .files = {{"src/", ""},
               {"src/same", "x"},
               {"src/new", "n"},
               {"src/diff", "1"},
               {"dst/", ""},
               {"dst/same", "x"},
               {"dst/old", "o"},
               {"dst/diff", "22"}},
     .check =
         [](EngineRun& run, const std::string& dir) {
             // Differences are not a failure: the result is 0 although three of the four lists
             // report one.
             EXPECT_EQ(run.result(script::KW_COMPARERESULT), 0);
             // The lists stand in the order comparerun takes them: only in the source, only in the
             // destination, different, identical. With bysize, diff has 1 byte against 2 and lands
             // in @ni, while same has 1 byte on both sides and lands in @id.
             const std::pair<const char*, const char*> lists[] = {
                 {"@so", "new"}, {"@do", "old"}, {"@ni", "diff"}, {"@id", "same"}};
             for (const auto& [list, name] : lists) {
                 // Exactly one entry is required, so an item sorted into a wrong or second list
                 // fails here. The assertion also leaves the lambda before first is used on an
                 // empty list.
                 ASSERT_EQ(run.list(list).count, 1) << list;
                 EXPECT_EQ(run.list(list).first->name, name) << list;
             }
             // For an item found only in the destination, the full path points to that side.
             EXPECT_EQ(run.list("@do").first->pathname, dir + "/dst/old");
             EXPECT_FALSE(testsupport::file_exists(dir + "/src/old")) << "a compare run changes nothing";
         }},
    {.name = "SyncrunOfAMissingSourceFails",
     .script = "setsource local, \"{dir}/nowhere\";\nsetdestination local, \"{dir}\";\nsyncrun bydate;\n",
     .lines = {"ERROR: Could not list local folder {dir}/nowhere"},
     .errors = 1,
     .check = [](EngineRun& run, const std::string&) { EXPECT_EQ(run.result(script::KW_SYNCRESULT), 1); }},
    {.name = "RemoteToRemoteIsRefusedBeforeTheEcho",
     .script = "setsource remote, \"/a\";\nsetdestination remote, \"/b\";\nbackuprun bydate;\n",
     .lines = {"Script Engine: Runtime Error on line 3 - Synchronization/Comparison between a remote source and remote "
               "destination is not supported"},
     .absent = {"Script Engine: Line 3:"},
     .errors = 1},
    {.name = "ComparerunNeedsFourLists",
     .script = "setsource local, \"/a\";\nsetdestination remote, \"/b\";\ncomparerun bysize, @a, @b, @c;\n",
     .lines = {"Script Engine: Runtime Error on line 3 - The four required parameters must be user specified listnames "
               "- eg. @sourceonly, @destonly, @nonident, @ident"},
     .errors = 1},
    {.name = "AWrongRuleModeFailsTheCommand",
     .script = "setsource local, \"/a\", remove, \"x\";\n",
     .lines = {"Script Engine: Runtime Error on line 1 - An includeall, include, or exclude keyword is required here",
               "Script Engine: Runtime Error on line 1 - An include or exclude keyword is required here"},
     .errors = 1,
     .check = [](EngineRun& run, const std::string&) { EXPECT_EQ(run.result(script::KW_COMPARERESULT), 1); }},
    {.name = "UnknownCompareMode",
     .script = "syncrunv bycrc, \"fast\";\n",
     .lines = {"Script Engine: Runtime Error on line 1 - Comparison type must be specified (bydate, bynewerdate, "
               "bysize, bylargersize, bycrc, bymd5, bysha1)"},
     .errors = 1},
};

INSTANTIATE_TEST_SUITE_P(Synchronisation, ScriptFamily, testing::ValuesIn(SYNCHRONISATION_CASES), case_name);

}  // namespace
}  // namespace scripttest
