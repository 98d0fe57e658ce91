// print, strprint, stringjoin, setvar, setprotectedvar, increment, decrement, the case commands and
// strslice: what each leaves in its variable, as print shows it.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

// Runs scripts that build and change string variables and compares the logged text, so no row
// needs a check function. Counting works on unsigned 32-bit values: an unset ~n reaches 2 after
// two increments, an unset ~z drops to 4294967295, and 4294967295 goes up to 0. strslice skips
// characters from the given side and then takes a number of them: left, 2, 3 turns "abcdefg" into
// "cde". A length of 0 takes all that remains, so right, 1, 0 gives "abcdef", and skipping 10
// leaves nothing.
const ScriptCase VARIABLES_CASES[] = {
    {.name = "SliceFromEitherSide",
     .script = "setvar ~s, \"abcdefg\";\n"
               "setvar ~l, ~s; strslice ~l, left, 2, 3;\n"
               "setvar ~r, ~s; stringslice ~r, right, 2, 3;\n"
               "setvar ~e, ~s; strslice ~e, left, 10, 0;\n"
               "setvar ~a, ~s; strslice ~a, right, 1, 0;\n"
               "print \"l=\", ~l, \" r=\", ~r, \" e=\", ~e, \" a=\", ~a;\n",
     .lines = {"Script Engine: Line 1: Executing setvar. Parameter(s):  ~s  \"abcdefg\"",
               "Script Engine: Line 2: Executing strslice. Parameter(s):  ~l  left  2  3", "l=cde r=cde e= a=abcdef",
               "Script Engine: Script execution complete"}},
    {.name = "CaseAndCounting",
     .script = "setvar ~u, \"MiXed\"; strupper ~u; setvar ~w, \"MiXed\"; stringlower ~w;\n"
               "increment ~n; increment ~n; decrement ~z; setvar ~big, \"4294967295\"; increment ~big;\n"
               "print ~u, \" \", ~w, \" \", ~n, \" \", ~z, \" \", ~big;\n",
     .lines = {"MIXED mixed 2 4294967295 0"}},
    {.name = "PrintBuildsItsTextWithoutAnEcho",
     .script = "setvar ~f, \"x\";\n"
               "strprint ~p, \"<\", ~f, 12, \">\"; stringjoin ~j, ~p, @none.count;\n"
               "print \"done \", ~j;\n",
     .lines = {"Script Engine: Line 2: Executing strprint. Parameter(s):  ~p  \"<\"  ~f  12  \">\"", "done <x12>0"},
     .absent = {"Script Engine: Line 3:"}},
    {.name = "BadPrintValuesAreReportedAndLeftOut",
     .script = "print \"a\", @l.name, \"b\", $i.name, \"c\";\n",
     .lines = {"Script Engine: Runtime Error on line 1 - Object member is invalid",
               "Script Engine: Runtime Error on line 1 - The specified object does not exist for this scope", "abc",
               "Script Engine: Script execution complete"}},
    {.name = "StrprintNeedsAVariable",
     .script = "strprint \"x\", \"y\";\n",
     .lines = {"Script Engine: Runtime Error on line 1 - The parameter supplied to the stringjoin command is invalid - "
               "the first parameter must be a string variable (eg. ~mystring)",
               "Script Engine: Script did not complete correctly."},
     .absent = {"Script Engine: Line 1:"},
     .errors = 1},
    {.name = "ProtectedValueIsNeverEchoed",
     .script = "setprotectedvar ~pw, \"stored-form\";\n",
     .lines = {"Script Engine: Line 1: Executing setprotectedvar. Parameter(s):  ~pw  (not displayed)"}},
};

// The rows treat bad parameters in two ways: print reports an invalid value, leaves it out and
// lets the script complete, while strprint without a variable to write to counts an error.
INSTANTIATE_TEST_SUITE_P(Variables, ScriptFamily, testing::ValuesIn(VARIABLES_CASES), case_name);

}  // namespace
}  // namespace scripttest
