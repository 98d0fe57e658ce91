// The members that need no server: keyword errors and flags, rule items, the log file, local files
// and archives, programs, texts from the system, and pattern matching.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "automation_client.h"
#include "comsource/com_bridge.h"
#include "comsource/item_list_split.h"
#include "support/linked_folder.h"
#include "support/temp_dir.h"

using namespace com;
using namespace comtest;

namespace {

// Gives each test a quiet object whose local folder is the test's own temporary one, so the
// relative names in later calls resolve there. The path check is an EXPECT because ASSERT macros
// can't be used in a function that returns a value.
Dispatch local_object(const testsupport::TempDir& dir) {
    Dispatch a = create_automation();
    a.put("ConsoleLog", Var::b(false));
    EXPECT_EQ(a.call("FTPSetPath", {"local", dir.path()}).hr, S_OK);
    return a;
}

}  // namespace

TEST(LocalMembers, KeywordErrorsGoToStandardOutputAndTheirFlags) {
    testsupport::TempDir dir;
    Dispatch a = local_object(dir);
    // One wrong call and its outcome: the exact text printed, and the flag that the error must
    // clear. A null flag means that only the text is checked.
    struct Case {
        const char* member;
        std::vector<Var> args;
        const char* text;
        const char* flag;  // the property that must read false afterwards
    } cases[] = {
        {"FTPSetPath", {"both", "/"}, "ERROR: Parameter 1 must be \"local\" or \"remote\"\n", "IsFTPSuccess"},
        {"FTPDownloadV",
         {"bycrc32", "file", "x"},
         "ERROR: Parameter 1 must be \"bycrc\" or \"bymd5\", or \"bysha1\"\n",
         "IsFTPSuccess"},
        {"FTPUploadV",
         {"BYMD5", "folders", "x"},
         "ERROR: Parameter 2 must be \"file\" or \"folder\"\n",
         "IsFTPSuccess"},
        {"FTPDelete", {"local", "any", "x"}, "ERROR: Parameter 2 must be \"file\" or \"folder\"\n", "IsFTPSuccess"},
        {"SetSource",
         {"local", "/src"},
         "ERROR: Parameter 3 must be \"includeall\", \"include\" or \"exclude\"\n",
         "IsSyncSuccess"},
        {"SetSource",
         {"local", "/src", "includeall", "file=a.txt"},
         "ERROR: Parameter 3 must be \"include\" or \"exclude\" in order to specify items to be included or excluded\n",
         "IsBackupSuccess"},
        {"SetDestination",
         {"remote", "/dst", "preserveall", "folder=x"},
         "ERROR: Parameter 3 must be \"remove\" or \"preserve\" in order to specify items to be removed or preserved\n",
         "IsSyncSuccess"},
        {"SyncRunV",
         {"bycrc", "bysizes"},
         "ERROR: Parameter 2 must be \"bysize\", \"bydate\", \"bycrc\", \"bymd5\", \"bysha1\", \"bynewerdate\" or "
         "\"bylargersize\"\n",
         "IsSyncSuccess"},
        {"SetDupeRules",
         {"bysize", "append", "skip", "skip"},
         "ERROR: Parameter 2 must be \"resume\", \"rename\", \"overwrite\", or \"skip\"\n",
         nullptr},
        {"SetTransferType", {"text"}, "ERROR: Parameter 1 must be \"ascii\", \"binary\", or \"auto\"\n", nullptr},
        {"GetTimestamp", {"later"}, "ERROR: Parameter 1 must be \"incr\", \"decr\", or an empty string\n", nullptr},
        {"IsSuccess", {"ftp"}, "ERROR: Result flag ftp is unknown\n", nullptr},
    };
    for (Case& c : cases) {
        // These two members are read as properties with arguments; the rest are called as methods.
        // A new case for another property has to be added here, or it is invoked with the wrong
        // kind.
        bool get = std::string(c.member) == "GetTimestamp" || std::string(c.member) == "IsSuccess";
        std::string out = printed([&] { get ? a.get(c.member, c.args) : a.call(c.member, c.args); });
        EXPECT_EQ(out, c.text) << c.member;
        if (c.flag) {
            EXPECT_FALSE(a.ok(c.flag)) << c.member;
        }
    }
    // Accepted words in any case; both sides remote is refused for every run.
    EXPECT_EQ(printed([&] { a.call("SetTransferType", {"BINARY"}); }), "");
    // Source and destination are set by separate calls, so the clash is reported by the run that
    // brings them together. "REMOTE" in capitals has to count as the same side as "remote".
    a.call("SetSource", {"remote", "/a", "includeall"});
    a.call("SetDestination", {"REMOTE", "/b", "removeall"});
    EXPECT_EQ(printed([&] { a.call("SyncRun", {"bysize"}); }), "ERROR: Remote to Remote sync not supported\n");
    EXPECT_EQ(printed([&] { a.call("CompareRun", {"bynewerdate"}); }),
              "ERROR: Remote to Remote compare not supported\n");
    EXPECT_FALSE(a.ok("IsCompareSuccess"));
    // The flags: IsSuccess by name reads the same flag; fileresult is never written.
    a.call("FTPMakeFolder", {"local", "made"});
    // The keyword errors above left this flag false, so reading true here shows that a later
    // success sets it again.
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    EXPECT_TRUE(a.get("IsSuccess", {"FTPResult"}).value.truth());
    EXPECT_FALSE(a.ok("IsFileSuccess"));
}

TEST(LocalMembers, RuleItemsSplitAtItemStartsOnly) {
    struct Case {
        std::string text;
        // Expected names in order, each with its tag: 1 for "file=", 2 for "folder=". A comma or
        // space ends a name only where another item starts or the text ends, so "my file,v2.txt"
        // stays one name. Text before the first item is dropped, and an empty name gives no item.
        std::vector<std::pair<std::string, int>> items;
    } cases[] = {
        {"file=a.txt, folder=logs", {{"a.txt", 1}, {"logs", 2}}},
        {"file=my file,v2.txt", {{"my file,v2.txt", 1}}},
        {"FILE=x", {{"x", 1}}},
        {"file=x folder=y", {{"x", 1}, {"y", 2}}},
        {"junk file=z", {{"z", 1}}},
        {"file=a.txt ,, ", {{"a.txt", 1}}},
        {"file=q", {{"q", 1}}},
        {"file=", {}},
        {"file=profile=x.txt", {{"profile=x.txt", 1}}},  // "file=" inside a name starts nothing
        {"file=a file=b", {{"a", 1}, {"b", 1}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, int>> got;
        // Items are flattened to pairs so that one comparison covers names, tags, order and count.
        for (const tarvo::RuleItem& item : tarvo::split_rule_items(c.text)) got.emplace_back(item.name, item.tag);
        EXPECT_EQ(got, c.items) << c.text;
    }
}

TEST(LocalMembers, LogFileLinesAndStamps) {
    struct Case {
        int hour, minute, second;
        // The stamp uses a 12-hour clock: hour 0 reads 12 AM, hour 12 reads 12 PM and 15 reads 3
        // PM. Minutes and seconds are padded to two digits, the hour and day are not.
        const char* text;
    } stamps[] = {
        {15, 4, 5, "12/5/2026 3:04:05 PM"}, {0, 7, 9, "12/5/2026 12:07:09 AM"}, {12, 0, 0, "12/5/2026 12:00:00 PM"}};
    for (const Case& c : stamps) {
        std::tm t{};
        // std::tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026; the
        // month comes first in the text.
        t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 5, t.tm_hour = c.hour, t.tm_min = c.minute, t.tm_sec = c.second;
        EXPECT_EQ(tarvo::com_log_timestamp(t), c.text);
    }
    testsupport::TempDir dir;
    Dispatch a = local_object(dir);
    a.call("SetLogFile", {dir / "auto.log"});
    // The missing folder produces the error line and the valid one after it the path line; both
    // are looked for below.
    a.call("FTPSetPath", {"local", dir / "missing"});
    a.call("FTPSetPath", {"local", dir.path()});
    std::string log = testsupport::read_file(dir / "auto.log");
    // Either half of the day will do. If the PM form is found the expression yields 0, otherwise
    // the position of the AM form, so it equals npos only when neither is there.
    EXPECT_NE(log.find(" PM: [ERR] ") == std::string::npos ? log.find(" AM: [ERR] ") : 0, std::string::npos) << log;
    EXPECT_NE(log.find("[   ] Local  path: " + dir.path() + "\r\n"), std::string::npos) << log;
    // An empty name closes the file and says so on standard output, without a line end.
    EXPECT_EQ(printed([&] { a.call("SetLogFile", {""}); }), "ERROR: Log File  could not be opened");
    a.call("FTPSetPath", {"local", dir.path()});
    // The file must still equal the copy read before closing, so the call just made wrote nothing
    // to it.
    EXPECT_EQ(testsupport::read_file(dir / "auto.log"), log);
    // Append with a roll-over size counts what the file holds: the next line rolls it over.
    testsupport::write_file(dir / "big.log", std::string(5000, 'x'));
    a.call("SetLogFile", {dir / "big.log", Var::b(true), Var::u(1000)});
    a.call("FTPSetPath", {"local", dir.path()});
    std::string rolled = testsupport::read_file(dir / "big.log");
    // rfind with position 0 tests for a prefix: the file now starts with the roll-over notice
    // instead of the 5000 x's, which already exceeded the limit of 1000.
    EXPECT_EQ(rolled.rfind("Rolled file (rollover size was set to 1000 bytes)", 0), 0u) << rolled.substr(0, 80);
    // Console echo off: log lines do not reach standard output.
    EXPECT_EQ(printed([&] { a.call("FTPSetPath", {"local", dir.path()}); }), "");
    a.put("ConsoleLog", Var::b(true));
    EXPECT_NE(printed([&] { a.call("FTPSetPath", {"local", dir.path()}); }).find("Local  path:"), std::string::npos);
    // A log file reached through a link in a folder that another account can change is refused, saying why.
    testsupport::TempDir places;
    const testsupport::LinkedFolder linked = testsupport::link_folder_twice(places.path(), dir.path());
    // GTEST_SKIP leaves the test function at once, so checks that don't need root belong above
    // this line.
    if (!linked.made) GTEST_SKIP() << "a folder of another account needs root to make";
    EXPECT_EQ(printed([&] { a.call("SetLogFile", {linked.theirs + "/other.log"}); }),
              "ERROR: Log File " + linked.theirs + "/other.log could not be opened: " + linked.refusal());
    // Both links lead to the same folder, so this has to be checked before the accepted link below
    // creates the very same file.
    EXPECT_FALSE(testsupport::file_exists(dir / "other.log"));
    EXPECT_EQ(printed([&] { a.call("SetLogFile", {linked.roots + "/other.log"}); }), "");
    EXPECT_TRUE(testsupport::file_exists(dir / "other.log"));
}

TEST(LocalMembers, FilesArchivesAndPrograms) {
    testsupport::TempDir dir;
    Dispatch a = local_object(dir);
    ::mkdir((dir / "tree").c_str(), 0700);
    testsupport::write_file(dir / "tree/one.txt", "1");
    Result zip = a.get("FTPCompress", {"tree"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    EXPECT_EQ(zip.value.text(), "tree.zip");
    // The folder is deleted before unpacking, so the file read back afterwards can only have come
    // from the archive.
    a.call("FTPDelete", {"local", "folder", "tree"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    EXPECT_FALSE(testsupport::file_exists(dir / "tree/one.txt"));
    a.call("FTPUncompress", {"tree.zip"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    EXPECT_EQ(testsupport::read_file(dir / "tree/one.txt"), "1");
    a.call("FTPCopyLocal", {"tree/one.txt", "copy.txt"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    a.call("FTPMoveLocal", {"copy.txt", "tree"});
    a.call("FTPRename", {"local", "tree.zip", "t.zip"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    EXPECT_TRUE(testsupport::file_exists(dir / "t.zip"));
    a.call("FTPRename", {"local", "absent", "b"});
    EXPECT_FALSE(a.ok("IsFTPSuccess"));

    // Expected exit codes: the default 0, a given one, and all bits set for none.
    struct Run {
        // Program, its arguments, two texts, a number, then the expected exit code as the sixth.
        // All bits set is passed as a double because 4294967295 doesn't fit a signed 32-bit
        // integer.
        std::vector<Var> args;
        bool ok;
    } runs[] = {
        {{"sh", "-c \"exit 3\""}, false},
        {{"sh", "-c \"exit 3\"", "", "", Var::u(0), Var::u(3)}, true},
        {{"sh", "-c \"exit 3\"", "", "", Var::u(0), Var::r8(4294967295.0)}, true},
        {{"true", ""}, true},
    };
    // The same "exit 3" fails against the default 0, passes when 3 is expected, and passes when no
    // code is expected.
    for (Run& r : runs) {
        a.call("FTPRunProgram", r.args);
        EXPECT_EQ(a.ok("IsFTPSuccess"), r.ok);
    }
}

TEST(LocalMembers, TextsFromTheSystemAndMatching) {
    testsupport::TempDir dir;
    Dispatch a = local_object(dir);
    EXPECT_FALSE(a.get("GetCompName").value.text().empty());
    EXPECT_FALSE(a.get("GetUsername").value.text().empty());
    ::setenv("TARVO_AUTO_TEST_VAR", std::string(600, 'v').c_str(), 1);
    // A long value comes back cut: 600 characters are set and the first 519 returned.
    EXPECT_EQ(a.get("GetEnvVar", {"TARVO_AUTO_TEST_VAR"}).value.text(), std::string(519, 'v'));
    ::unsetenv("TARVO_AUTO_TEST_VAR");
    Result missing = a.get("GetEnvVar", {"TARVO_AUTO_TEST_VAR"});
    // An unset variable gives an empty string, not an empty variant, so a script can use the
    // result as text.
    EXPECT_EQ(missing.value.v.vt, VT_BSTR);
    EXPECT_EQ(missing.value.text(), "");

    std::string now = a.get("GetTimestamp").value.text();
    ASSERT_EQ(now.size(), 14u);
    std::string yesterday = a.get("GetTimestamp", {"decr", "day", Var::u(1)}).value.text();
    ASSERT_EQ(yesterday.size(), 14u);
    // Both stamps are 14 digits with the largest unit first, so comparing them as text compares
    // the times.
    EXPECT_LT(yesterday, now);
    // With an empty direction the unit and amount have no effect. Only the eight date digits are
    // compared, since the seconds may move on between the two calls.
    EXPECT_EQ(a.get("GetTimestamp", {"", "week", Var::u(3)}).value.text().substr(0, 8), now.substr(0, 8));
    EXPECT_EQ(a.get("FormatTimestamp", {"%Y", "20261205150405"}).value.v.vt, VT_BSTR);

    struct Match {
        const char* member;
        std::vector<Var> args;
        // Case matters unless "i" is given, and a pattern that doesn't compile reads as no match.
        bool match;
    } matches[] = {
        {"IsWildcardMatch", {"Report.TXT", "*.txt", "i"}, true},
        {"IsWildcardMatch", {"Report.TXT", "*.txt"}, false},
        {"IsRegexMatch", {"abc123", "^[a-c]+[0-9]{3}$"}, true},
        {"IsRegexMatch", {"abc", "(unclosed"}, false},
    };
    for (Match& m : matches) EXPECT_EQ(a.get(m.member, m.args).value.truth(), m.match) << m.member;

    // A bad side word gives Nothing, not an unset pointer; a bad compare kind an empty list.
    Result bad = a.get("FTPGetList", {"elsewhere"});
    EXPECT_EQ(bad.hr, S_OK);
    EXPECT_TRUE(bad.value.v.vt == VT_DISPATCH && bad.value.v.pdispVal == nullptr);
    // Declared outside the lambda because printed() returns the captured text, and the call's own
    // result is needed afterwards.
    Result cmp;
    std::string out = printed([&] { cmp = a.get("GetCompareList", {"bogus"}); });
    EXPECT_NE(out.find("ERROR: Compare list type Parameter"), std::string::npos);
    EXPECT_EQ(Dispatch(cmp.value.dispatch(), true).get("Count").value.v.lVal, 0);
}
