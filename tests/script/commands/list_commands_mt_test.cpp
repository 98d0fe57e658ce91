// ftpsavelist, ftploadlist, listappend, listsort and listcompare.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

// Drives the list commands with scripts that print what a list holds, so that order, membership
// and counts can be read from the log. Lists come from the case's own folder or from small saved
// list files written before the run, which fix sizes and order exactly. In the sorting case the
// sizes 9, 1, 5, 9, 1 belong to c1, b1, a, c2, b2: ascending keeps b1 before b2 and c1 before c2,
// and descending must give the exact reverse, c2 c1 a b2 b1. The two failing cases expect the
// script to go on after the error.
const ScriptCase LISTS_CASES[] = {
    {.name = "SortSaveLoadAndFilter",
     .script = "ftpgetlist local, @files;\n"
               "listsort bysize, descending, @files;\n"
               "foreach $f in @files begin strprint ~order, ~order, $f.name, \" \"; end\n"
               "print \"order \", ~order;\n"
               "ftpsavelist @files, \"list.txt\";\n"
               "ftploadlist @back, \"list.txt\";\n"
               "listappend @logs, @back, \"*.log\";\n"
               "foreach $f in @logs begin print \"log \", $f.name, \" \", $f.size, \" \", $f.isfolder; end\n",
     .lines = {"order b.log a.txt sub ", "3 item(s) were saved to file {dir}/list.txt",
               "3 item(s) were loaded into list from file {dir}/list.txt", "log b.log 6 is a file"},
     .files = {{"a.txt", "alpha"}, {"b.log", "bravo!"}, {"sub/", ""}}},
    {.name = "DescendingIsTheReverseOfAscending",  // items with equal keys included
     .script = "ftploadlist @l, \"l.lst\";\n"
               "listsort bysize, ascending, @l;\n"
               "foreach $f in @l begin strprint ~up, ~up, $f.name, \" \"; end\n"
               "listsort bysize, descending, @l;\n"
               "foreach $f in @l begin strprint ~down, ~down, $f.name, \" \"; end\n"
               "print \"up \", ~up;\nprint \"down \", ~down;\n",
     .lines = {"up b1 b2 a c1 c2 ", "down c2 c1 a b2 b1 "},
     .files = {{"l.lst",
                "c1|0|9|20240101000000|/c1\r\nb1|0|1|20240101000000|/b1\r\na|0|5|20240101000000|/a\r\n"
                "c2|0|9|20240101000000|/c2\r\nb2|0|1|20240101000000|/b2\r\n"}}},
    {.name = "CompareBySize",
     .script = "ftploadlist @a, \"a.lst\"; ftploadlist @b, \"b.lst\";\n"
               "listcompare bysize, @a, @b, @only, @same, @larger, @smaller;\n"
               "print @only.count, \" \", @same.count, \" \", @larger.count, \" \", @smaller.count;\n",
     .lines = {"Script Engine: Line 2: Executing listcompare. Parameter(s):  bysize  @a  @b  @only  @same  @larger  "
               "@smaller",
               "1 1 1 1"},
     .files = {{"a.lst",
                "same|0|5|20240101000000|/same\r\nbig|0|9|20240101000000|/big\r\nsmall|0|1|20240101000000|/small\r\n"
                "dir|0|1|20240101000000|/dir\r\n"},
               {"b.lst",
                "same|0|5|20240101000000|/same\r\nbig|0|3|20240101000000|/big\r\nsmall|0|4|20240101000000|/small\r\n"
                "dir|1|0|20240101000000|/dir\r\n"}}},
    {.name = "LoadingAMissingFileEmptiesTheListAndFails",
     .script = "ftploadlist @l, \"missing.lst\";\nprint \"count \", @l.count;\n",
     .lines = {"Could not load list from file", "count 0"},
     .errors = 1},
    {.name = "ListArgumentErrors",
     .script = "listsort \"bysize\", ascending, @l;\nlistappend @a, \"text\";\n",
     .lines = {"Script Engine: Runtime Error on line 1 - Parameter must be one of the following keywords - \"byname\", "
               "\"bysize\", or \"bydate\"",
               "Script Engine: Runtime Error on line 2 - Parameter must be a user specified listname - eg. @mylist"},
     .absent = {"Script Engine: Line"},
     .errors = 2},
};

// In the comparing case, same has size 5 on both sides, big has 9 against 3 and small has 1
// against 4, which fills three lists with one item each. That leaves dir for @only: its name is in
// both files, but its second field is 0 in one and 1 in the other, so the name alone does not make
// a match.
INSTANTIATE_TEST_SUITE_P(Lists, ScriptFamily, testing::ValuesIn(LISTS_CASES), case_name);

}  // namespace
}  // namespace scripttest
