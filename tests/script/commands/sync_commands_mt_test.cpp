// setsource, setdestination and the run commands. Synchronisation is not in this version yet: a run
// that gets past its argument checks fails with the engine's message.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

const ScriptCase CASES[] = {
    {.name = "SidesAndRulesThenARunThatIsNotAvailable",
     .script = "setsource local, \"/src\", include, \"file=*.txt\", \"logs\";\n"
               "setdestination remote, \"/dst\", remove, \"folder:old\";\n"
               "syncrun bysize;\n",
     .lines = {"Script Engine: Line 1: Executing setsource. Parameter(s):  local  \"/src\"  include  \"file=*.txt\"  "
               "\"logs\"",
               "Script Engine: Line 3: Executing syncrun. Parameter(s):  bysize",
               "ERROR: Synchronisation is not available in this version",
               "Script Engine: Script did not complete correctly."},
     .errors = 1,
     .check =
         [](EngineRun& run, const std::string&) {
             const engine::SyncOptions& o = run.ctx.sync_options;
             ASSERT_EQ(o.include_rules.count, 3);
             EXPECT_EQ(o.include_rules.first->text, "*.txt");
             EXPECT_EQ(o.include_rules.first->tag, 1);
             EXPECT_EQ(o.include_rules.last->text, "logs");
             ASSERT_EQ(o.remove_rules.count, 1);
             EXPECT_EQ(o.remove_rules.first->tag, 2);
             EXPECT_EQ(o.direction, engine::SYNC_DIR_LOCAL_TO_REMOTE);
             EXPECT_EQ(o.sync_flag, 1);
             EXPECT_EQ(run.result(script::KW_SYNCRESULT), 1);
             EXPECT_EQ(run.result(script::KW_BACKUPRESULT), -1);
         }},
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

INSTANTIATE_TEST_SUITE_P(Synchronisation, ScriptFamily, testing::ValuesIn(CASES), case_name);

}  // namespace
}  // namespace scripttest
