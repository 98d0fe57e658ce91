// Time stamps and their formats, environment, computer and user names, regular expressions, wildcard
// matches, registry values and waiting.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

// Runs scripts that fill variables from the clock, the environment, registry values and text
// patterns. Fixed inputs are compared as exact printed text, while values that change with the
// machine or the moment are checked only for length, order or not being empty. Registry values
// come from a registry.reg file in the data folder, and a lookup that finds nothing gives
// _NULL_VAL_ or _NULL_KEY_ instead of failing the script. In the same way, a pattern without a
// match sets ftpresult to 1 but is not counted as an error.
const ScriptCase TEXTS_AND_TIMES_CASES[] = {
    {.name = "TimeStampsAndFormats",
     .script = "gettimestamp ~now;\n"
               "gettimestamp ~back, decr, day, 1;\n"
               "formatfilename ~fn, \"%BASE%-%YYYY%.%EXT%\", \"report.csv\", \"20240506070809\";\n"
               "formattimestamp ~ft, \"%DD%/%MM%/%YYYY%\", \"20240506070809\";\n"
               "waitsecs 0;\n"
               "print ~fn, \" \", ~ft;\n",
     .lines = {"Script Engine: Line 2: Executing gettimestamp. Parameter(s):  ~back  decr  day  1",
               "report-2024.csv 06/05/2024"},
     .check =
         [](EngineRun& run, const std::string&) {
             // A time stamp has four digits for the year and two each for month, day, hour, minute
             // and second: 14 in all. The fixed 20240506070809 is therefore 6 May 2024, which the
             // day, month, year format prints as 06/05/2024.
             EXPECT_EQ(run.var("~now").size(), 14u);
             EXPECT_EQ(run.var("~back").size(), 14u);
             // Fixed width and year-first order make a text comparison a comparison in time. ~back
             // is taken after ~now, but the day subtracted outweighs the moment between the two
             // commands.
             EXPECT_LT(run.var("~back"), run.var("~now"));
         }},
    {.name = "EnvironmentAndNames",
     .script = "getenvvar ~env, \"TARVO_DATA_DIR\";\ngetusername ~user; getcompname ~host;\nprint \"env \", ~env;\n",
     .lines = {"env {data}"},
     .check =
         [](EngineRun& run, const std::string&) {
             // The user and computer names depend on the machine running the test, so no exact
             // value can be expected.
             EXPECT_FALSE(run.var("~user").empty());
             EXPECT_FALSE(run.var("~host").empty());
         }},
    {.name = "RegexReplaceAndMatches",
     .script = "setvar ~rx, \"a1b22\"; regexreplace ~rx, \"[0-9]+\", \"#\", \"g\";\n"
               "print ~rx;\n"
               "ftpglobmatch \"REPORT.CSV\", \"report.*\", \"i\";\n"
               "ftpregexmatch \"abc\", \"^b\", \"\";\n",
     .lines = {"a#b#", "Script Engine: Match found", "Script Engine: No match found",
               "Script Engine: Script execution complete"},  // no match is not an error
     .check = [](EngineRun& run, const std::string&) { EXPECT_EQ(run.result(script::KW_FTPRESULT), 1); }},
    {.name = "RegistryValues",
     .script = "readwinregistry \"HKEY_CURRENT_USER\", \"Software\\\\Tarvo\", \"Server\", ~reg;\n"
               "readwinregistry \"HKEY_CURRENT_USER\", \"Software\\\\Tarvo\", \"Port\", ~noval;\n"
               "readwinregistry \"HKEY_NOWHERE\", \"Software\", \"Port\", ~nokey;\n"
               "print ~reg, \" \", ~noval, \" \", ~nokey;\n",
     .lines = {"ftp.example _NULL_VAL_ _NULL_KEY_"},
     .files = {{"{data}/registry.reg",
                "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvo]\r\n"
                "\"Server\"=\"ftp.example\"\r\n"}}},
    {.name = "TimeKeywordErrors",
     .script = "gettimestamp ~t, \"decr\", day, 1;\ngettimestamp ~t, decr, \"day\", 1;\n",
     .lines = {"Script Engine: Runtime Error on line 1 - incr or decr keyword is required here",
               "Script Engine: Runtime Error on line 2 - A valid time unit must be specified (second, minute, hour, "
               "day, week, month, or year)"},
     .absent = {"Script Engine: Line"},
     .errors = 2},
};

INSTANTIATE_TEST_SUITE_P(TextsAndTimes, ScriptFamily, testing::ValuesIn(TEXTS_AND_TIMES_CASES), case_name);

}  // namespace
}  // namespace scripttest
