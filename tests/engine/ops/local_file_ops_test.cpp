// Local rename, move, copy and the selection of local items by pattern.
#include "engine/ops/local_file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/ops/local_queries.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Checks local rename, copy, move and selection on real files in temporary folders, then the query
// helpers for wildcards, regular expressions and the environment. FileSink gathers the log lines,
// and most tests look at the last one straight after a call, so the order of calls and checks
// matters. The file operations and the match and replace queries return 0 for success or a match
// and 1 otherwise, while local_select returns a bool.
struct FileSink {
    std::vector<std::string> lines;
    static void cb(const char* text, int, int, void* user) { static_cast<FileSink*>(user)->lines.push_back(text); }
};

}  // namespace

TEST(LocalFileOps, RenameNeverReplacesAndReportsBothWays) {
    TempDir dir;
    FileSink sink;
    write_file(dir / "a", "A");
    write_file(dir / "b", "B");
    // Rename refuses an existing target and leaves its content alone, unlike the copy further
    // down, which replaces a file of the same name.
    EXPECT_EQ(local_rename(dir / "a", dir / "b", FileSink::cb, &sink), 1);
    EXPECT_EQ(read_file(dir / "b"), "B");
    EXPECT_EQ(sink.lines.back(),
              "ERROR: Could not rename local item " + (dir / "a") + " to " + (dir / "b") + ": File exists");
    EXPECT_EQ(local_rename(dir / "a", dir / "c", FileSink::cb, &sink), 0);
    EXPECT_EQ(sink.lines.back(), "Successfully renamed local item " + (dir / "a") + " to " + (dir / "c"));
    EXPECT_EQ(read_file(dir / "c"), "A");
    EXPECT_EQ(local_rename(dir / "missing", dir / "d", FileSink::cb, &sink), 1);
    EXPECT_EQ(sink.lines.back(), "ERROR: Could not rename local item " + (dir / "missing") + " to " + (dir / "d") +
                                     ": " + (dir / "missing") + ": No such file or directory");
}

TEST(LocalFileOps, MoveAndCopyIntoFoldersWithPatterns) {
    TempDir dir;
    FileSink sink;
    mkdir((dir / "src").c_str(), 0755);
    mkdir((dir / "dst").c_str(), 0755);
    write_file(dir / "src/1.txt", "one");
    write_file(dir / "src/2.txt", "two");
    write_file(dir / "src/3.log", "three");
    write_file(dir / "dst/1.txt", "old");

    EXPECT_EQ(local_copy(dir / "src/*.txt", dir / "dst", FileSink::cb, &sink), 0);
    EXPECT_EQ(read_file(dir / "dst/1.txt"), "one");  // replaced
    EXPECT_EQ(read_file(dir / "dst/2.txt"), "two");
    EXPECT_FALSE(file_exists(dir / "dst/3.log"));
    EXPECT_TRUE(file_exists(dir / "src/1.txt"));

    // No item named renamed.log exists in dst, so the target is taken as the new name and not as a
    // folder to move into.
    EXPECT_EQ(local_move(dir / "src/3.log", dir / "dst/renamed.log", FileSink::cb, &sink), 0);
    EXPECT_EQ(read_file(dir / "dst/renamed.log"), "three");
    EXPECT_FALSE(file_exists(dir / "src/3.log"));
    EXPECT_EQ(sink.lines.back(),
              "Successfully moved local item " + (dir / "src/3.log") + " to " + (dir / "dst/renamed.log"));

    // A folder moved into an existing folder.
    EXPECT_EQ(local_move(dir / "src", dir / "dst", FileSink::cb, &sink), 0);
    // Because dst exists, src lands inside it under its own name, with the files that the earlier
    // copy had left in place.
    EXPECT_EQ(read_file(dir / "dst/src/2.txt"), "two");
    EXPECT_FALSE(file_exists(dir / "src"));

    EXPECT_EQ(local_copy(dir / "nothing/*.txt", dir / "dst", FileSink::cb, &sink), 1);
    // Only the start is compared, as the reason after the last colon is left open.
    EXPECT_EQ(sink.lines.back().rfind("ERROR: Could not copy local item " + (dir / "nothing/*.txt") + " to " +
                                          (dir / "dst") + ": ",
                                      0),
              0u)
        << sink.lines.back();
    EXPECT_EQ(local_move(dir / "missing", dir / "dst", FileSink::cb, &sink), 1);
}

TEST(LocalFileOps, SelectionTakesKindAndPattern) {
    TempDir dir;
    write_file(dir / "b.txt", "");
    write_file(dir / "a.txt", "");
    write_file(dir / "*", "");
    mkdir((dir / "c.txt").c_str(), 0755);
    std::vector<LocalMatch> files, folders;
    // The flag picks the kind: false gives files and true gives folders, so the folder c.txt
    // appears only in the second result. The file named "*" does not end in .txt and stays out.
    ASSERT_TRUE(local_select(dir.path(), "*.txt", false, files));
    ASSERT_TRUE(local_select(dir.path(), "*.txt", true, folders));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "a.txt");
    EXPECT_EQ(files[1].name, "b.txt");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name, "c.txt");
    // A folder that cannot be listed gives false, which sets it apart from a folder where nothing
    // matches.
    EXPECT_FALSE(local_select(dir / "missing", "*", false, files));
}

TEST(LocalQueries, MatchingReplacingAndNames) {
    FileSink sink;
    EXPECT_EQ(query_wildcard_match("REPORT.TXT", "report.*", "i"), 0);
    EXPECT_EQ(query_wildcard_match("REPORT.TXT", "report.*", ""), 1);
    EXPECT_EQ(query_regex_match("abc123", "[0-9]+$", "", FileSink::cb, &sink), 0);
    EXPECT_EQ(query_regex_match("ABC", "abc", "i", FileSink::cb, &sink), 0);
    EXPECT_EQ(query_regex_match("abc", "^b", "", FileSink::cb, &sink), 1);
    EXPECT_TRUE(sink.lines.empty());
    // An invalid pattern returns 1 just like a plain mismatch; only the logged error tells them
    // apart, since the mismatch above logged nothing.
    EXPECT_EQ(query_regex_match("abc", "(", "", FileSink::cb, &sink), 1);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].rfind("ERROR: Regular expression error", 0), 0u) << sink.lines[0];

    std::string v = "a1b22c";
    // Without "g" only the first match changes, and $1 puts the matched digits back: 1 becomes <1>
    // while 22 stays. The next call works on that result with "g" and replaces 22 as one match.
    EXPECT_EQ(query_regex_replace(v, "([0-9]+)", "<$1>", "", 1561, FileSink::cb, &sink), 0);
    EXPECT_EQ(v, "a<1>b22c");
    EXPECT_EQ(query_regex_replace(v, "([0-9]+)", "#", "g", 1561, FileSink::cb, &sink), 0);
    EXPECT_EQ(v, "a<#>b#c");
    // A result that does not fit is refused and the value kept.
    std::string big(1000, 'x');
    // Doubling each x would give 2000 characters, over the limit of 1561.
    EXPECT_EQ(query_regex_replace(big, "x", "yy", "g", 1561, FileSink::cb, &sink), 1);
    EXPECT_EQ(big, std::string(1000, 'x'));
    EXPECT_EQ(sink.lines.back(), "ERROR: Could not replace regular expression pattern");

    setenv("TARVO_QUERY_TEST", "value", 1);
    EXPECT_EQ(query_env_var("TARVO_QUERY_TEST", 1561), "value");
    // A limit of 4 yields three characters, so one place is kept for a terminator, and the value
    // is cut rather than refused.
    EXPECT_EQ(query_env_var("TARVO_QUERY_TEST", 4), "val");
    EXPECT_EQ(query_env_var("TARVO_QUERY_TEST_UNSET", 1561), "");
    EXPECT_FALSE(query_computer_name().empty());
    EXPECT_FALSE(query_user_name().empty());
}
