/*
 * Checks how listing text becomes file entries, first line by line and then for whole buffers. The
 * line tests pass literals to listing_parse_line, with a fixed clock where the year must be
 * inferred. The builder tests fill a ChainedBuffer and let ftp_listing_to_entries or
 * ftp_nlst_to_entries consume it, then look at the order, paths and states of the entries and at
 * the names handed back. Entries a test has built are released with list_free_entries at its end.
 */
#include "engine/ftp/listing_parser.h"

#include <gtest/gtest.h>

#include "base/time_text.h"

namespace engine {
namespace {

// Takes the calendar year and month as written and converts them to the tm counting, where years
// start at 1900 and months at 0: 2024, 3, 15 becomes 124, 2, 15. The hour is noon, so a listed
// time of 23:59 on the same day lies ahead of the clock and must still count as this year.
std::tm utc(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    return t;
}

// One line and the entry it must give. A result of 0 means parsed; 1 means no listing line, and
// then the remaining fields are empty or 0.
struct LineCase {
    const char* line;
    int result;
    const char* name;
    int type;
    // A number too large for 64 bits is held at UINT64_MAX, while size_text keeps all its digits.
    std::uint64_t size;
    // The digits without thousands separators, so "1,048,576" becomes "1048576". It is empty for
    // folders and links, even where size holds the listed number.
    const char* size_text;
    // Year, month, day, hour, minute and second as 14 digits, or empty if the line gives no time.
    const char* time_text;
};

// Parsed while the UTC clock reads 15 March 2024.
const LineCase kLines[] = {
    // unix: owner and group, a folder with a two-word name, this year
    {"drwxr-xr-x   2 owner group   4096 Jan  5 10:30 My Docs", 0, "My Docs", ENTRY_FOLDER, 4096, "", "20240105103000"},
    // a month later than the current one belongs to last year
    {"-rw-r--r--   1 owner group    100 Dec 31 10:30 late.txt", 0, "late.txt", ENTRY_FILE, 100, "100",
     "20231231103000"},
    {"-rw-r--r--   1 owner group    100 Mar 15 23:59 today.txt", 0, "today.txt", ENTRY_FILE, 100, "100",
     "20240315235900"},
    // no group column, thousands separators, a year in place of the time
    {"-rw-r--r--   1 owner   1,048,576 Dec 31  2019 nogroup.bin", 0, "nogroup.bin", ENTRY_FILE, 1048576, "1048576",
     "20191231000000"},
    // links lose their target; a file whose name holds " -> " keeps it
    {"lrwxrwxrwx   1 owner group      4 Jan  1  2020 latest -> v1.2", 0, "latest", ENTRY_LINK, 4, "", "20200101000000"},
    {"-rw-r--r--   1 owner group      6 Jan  1  2020 arrow -> name.txt", 0, "arrow -> name.txt", ENTRY_FILE, 6, "6",
     "20200101000000"},
    // sizes of 4 GiB and more keep all their digits
    {"-rw-r--r--   1 owner group 5000000000 Feb 29  2024 big.iso", 0, "big.iso", ENTRY_FILE, 5000000000ull,
     "5000000000", "20240229000000"},
    {"-rw-r--r--   1 o g 99999999999999999999999 Jan 1 2020 huge", 0, "huge", ENTRY_FILE, UINT64_MAX,
     "99999999999999999999999", "20200101000000"},
    // month names in any letter case; an unknown month counts as January
    {"-rw-r--r--   1 owner group      1 fEB  2  2021 caps", 0, "caps", ENTRY_FILE, 1, "1", "20210202000000"},
    {"-rw-r--r--   1 owner group      1 Foo  2  2021 odd", 0, "odd", ENTRY_FILE, 1, "1", "20210102000000"},
    // inner and trailing blanks of a name stay, leading ones go
    {"-rw-r--r--   1 owner group      1 Jan  2  2021   two  blanks ", 0, "two  blanks ", ENTRY_FILE, 1, "1",
     "20210102000000"},
    // what vsftpd, proftpd and pure-ftpd print
    {"-rw-r--r--    1 1001     1001           12 Dec 13 13:58 file.txt", 0, "file.txt", ENTRY_FILE, 12, "12",
     "20231213135800"},
    {"drwxr-xr-x    2 1001     1001         4096 Dec 13  2019 sub", 0, "sub", ENTRY_FOLDER, 4096, "", "20191213000000"},
    {"lrwxrwxrwx    1 1001     1001            1 Dec 13 13:58 loop -> .", 0, "loop", ENTRY_LINK, 1, "",
     "20231213135800"},
    {"-rw-r--r--   1 tarvoftptest tarvoftptest 5368709123 Mar 10 09:00 big.bin", 0, "big.bin", ENTRY_FILE,
     5368709123ull, "5368709123", "20240310090000"},
    {"-rw-r--r--    1 1001       tarvoftpte          7 Feb 13 13:58 name with spaces.txt", 0, "name with spaces.txt",
     ENTRY_FILE, 7, "7", "20240213135800"},
    // DOS / Windows
    {"01-15-24  03:45PM       <DIR>          Reports", 0, "Reports", ENTRY_FOLDER, 0, "", "20240115154500"},
    {"12-31-99  12:00AM                 1,234 file.txt", 0, "file.txt", ENTRY_FILE, 1234, "1234", "19991231000000"},
    {"12-31-99  12:30PM                 5000000000 big.iso", 0, "big.iso", ENTRY_FILE, 5000000000ull, "5000000000",
     "19991231123000"},
    {"01/15/2024  03:45 PM   <DIR>   Spaced Name", 0, "Spaced Name", ENTRY_FOLDER, 0, "", "20240115154500"},
    {"07-04-75  11:59am  <DIR> Short pad", 0, "Short pad", ENTRY_FOLDER, 0, "", "19750704115900"},
    {"01-15-24  15:45       <DIR>          Reports", 1, "", 0, 0, "", ""},  // 24-hour time
    {"01-15-24  03:45PM  xyz  name", 1, "", 0, 0, "", ""},
    {"01.15.24  03:45PM  <DIR>  name", 1, "", 0, 0, "", ""},
    {"01-15-24  0345PM  <DIR>  name", 1, "", 0, 0, "", ""},
    {"01-15-24  03:45", 1, "", 0, 0, "", ""},
    // EPLF
    {"+i8388621.48594,m825718503,r,s280,\tdjb.html", 0, "djb.html", ENTRY_FILE, 280, "280", "19960301221503"},
    {"+i8388621.50690,m824255907,/,\t514", 0, "514", ENTRY_FOLDER, 0, "", "19960213235827"},
    {"+r,s1,234,\tcomma,name.txt", 0, "comma,name.txt", ENTRY_FILE, 1, "1", ""},
    {"+r,s10", 1, "", 0, 0, "", ""},
    // headers, blanks and garbage
    {"total 24", 1, "", 0, 0, "", ""},
    {"", 1, "", 0, 0, "", ""},
    {"   ", 1, "", 0, 0, "", ""},
    {"-rw-r--r-- 1 owner group 12 Jan", 1, "", 0, 0, "", ""},
    {"-rw-r--r--   1 owner group  size Jan  5 10:30 nosize", 1, "", 0, 0, "", ""},
    {"crw-rw-rw-   1 root  root   1,   3 Jan  5 10:30 null", 1, "", 0, 0, "", ""},
    {"Welcome to the server", 1, "", 0, 0, "", ""},
};

// DOS times convert from the 12-hour clock: 03:45PM gives 15:45, 12:00AM gives 00:00 and 12:30PM
// stays 12:30. Their two-digit years 75 and 99 fall in the 1900s and 24 in the 2000s. In EPLF the
// name begins after the tab, so it may hold commas, and in "s1,234" the size ends at the comma and
// is 1.
TEST(ListingParser, LinesOfEveryFormat) {
    const std::tm now = utc(2024, 3, 15);
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.line);
        FileEntry e;
        // The old values show that the parser resets the entry, also for a line it rejects.
        e.name = "stale";
        e.size = 7;
        e.size_text = "7";
        e.modtime_text = "stale";
        ASSERT_EQ(listing_parse_line(c.line, e, &now), c.result);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.size_text, c.size_text);
        EXPECT_EQ(e.modtime_text, c.time_text);
        // Stays 0 for rejected lines and for lines without a time. Otherwise it is computed from
        // the expected text, so the check is that file_time and modtime_text agree.
        FileTime expect = 0;
        if (c.result == 0 && *c.time_text) ftp_mdtm_to_filetime(c.time_text, expect);
        EXPECT_EQ(e.file_time, expect);
    }
}

TEST(ListingParser, YearOfTimeOfDayLinesFollowsTheClock) {
    const char* line = "-rw-r--r--   1 owner group   100 Dec 31 10:30 late.txt";
    struct Case {
        std::tm now;
        const char* time_text;
    };
    // December is later than March, so on 1 March 2024 the file is from 2023. On 31 December 2024
    // the month is the current one and the year stays 2024. One day later December is ahead again,
    // which gives 2025 - 1 = 2024.
    for (const Case& c : {Case{utc(2024, 3, 1), "20231231103000"}, Case{utc(2024, 12, 31), "20241231103000"},
                          Case{utc(2025, 1, 1), "20241231103000"}}) {
        FileEntry e;
        ASSERT_EQ(listing_parse_line(line, e, &c.now), 0);
        EXPECT_EQ(e.modtime_text, c.time_text);
    }
}

TEST(ListingParser, InvalidListedDatesKeepTheTextButNoFileTime) {
    FileEntry e;
    // 30 February does not exist. The text is kept for display as the server gave it, and
    // file_time is 0 as for an entry without a time. No clock is passed, since the line names its
    // own year.
    ASSERT_EQ(listing_parse_line("02-30-24  01:00AM  10 feb30.txt", e), 0);
    EXPECT_EQ(e.modtime_text, "20240230010000");
    EXPECT_EQ(e.file_time, 0);
}

// Joins the names in list order with a "|" after each, so one comparison covers order, count and
// blanks at the end of a name. An empty list gives an empty string.
std::string names(const FileEntryList& list) {
    std::string out;
    for (const FileEntry* e = list.first; e; e = e->next) out += e->name + "|";
    return out;
}

ChainedBuffer buffer_of(const std::string& text) {
    ChainedBuffer b;
    cbuf_append(b, text);
    return b;
}

// The count line, "." and "..", the blank line and the unterminated tail give no entry. Lines may
// end in CRLF or in a bare line feed.
TEST(ListingBuilder, AddsEntriesWithPathsStateAndLinkCount) {
    ChainedBuffer b = buffer_of(
        "total 5\r\n"
        "drwxr-xr-x 2 o g 4096 Jan 1 2020 .\r\n"
        "drwxr-xr-x 2 o g 4096 Jan 1 2020 ..\r\n"
        "-rw-r--r-- 1 o g 12 Jan 1 2020 a.txt\r\n"
        "\r\n"
        "lrwxrwxrwx 1 o g 3 Jan 1 2020 up -> ../x\r\n"
        "drwxr-xr-x 2 o g 4096 Jan 1 2020 sub dir\n"
        "-rw-r--r-- 1 o g 12 Jan 1 2020 tail.txt");  // unterminated: ignored
    FileEntryList list;
    // The count must be set and not added to: counting up from -1 would end at 0 for the one link
    // here.
    int links = -1;
    std::vector<std::string> unsafe;
    ASSERT_EQ(ftp_listing_to_entries(list, b, "/pub", 0x40, 0, "/home/me/in", &links, &unsafe), 0);
    EXPECT_EQ(names(list), "a.txt|up|sub dir|");
    EXPECT_EQ(links, 1);
    EXPECT_TRUE(unsafe.empty());
    // The whole buffer is consumed, including the tail that was ignored.
    EXPECT_EQ(b.total, 0u);
    const FileEntry* a = list.first;
    EXPECT_EQ(a->full_path, "/pub/a.txt");
    EXPECT_EQ(a->local_path, "/home/me/in/a.txt");
    // The state passed in is stored in the entry unchanged.
    EXPECT_EQ(a->state, 0x40u);
    EXPECT_EQ(a->size, 12u);
    EXPECT_EQ(a->modtime_text, "20200101000000");
    EXPECT_EQ(list.last->full_path, "/pub/sub dir");
    EXPECT_EQ(list.last->type, ENTRY_FOLDER);
    list_free_entries(list);
}

// Each new entry goes before the one added last, so one, two, three come out reversed, ahead of
// the entry that was already in the list.
TEST(ListingBuilder, InsertAtHeadReversesAndRootGivesDoubleSlash) {
    ChainedBuffer b = buffer_of("+r,\tone\n+r,\ttwo\n+/,\tthree\n");
    FileEntryList list;
    list_append_entry(list)->name = "existing";
    int links = 0;
    ftp_listing_to_entries(list, b, "/", 0, LISTING_INSERT_AT_HEAD, "", &links);
    EXPECT_EQ(names(list), "three|two|one|existing|");
    // The folder and the name are joined with a slash even when the folder is "/" itself.
    EXPECT_EQ(list.first->full_path, "//three");
    // Without a local folder no local path is made up from the name alone.
    EXPECT_EQ(list.first->local_path, "");
    list_free_entries(list);
}

// A listed name becomes part of a local path, so it must be a single path component. Names with a
// separator, and empty ones, give no entry but are returned in listing order, which lets the
// caller report them.
TEST(ListingBuilder, NamesThatAreNoSafeComponentAreHandedBack) {
    ChainedBuffer b = buffer_of(
        "-rw-r--r-- 1 o g 1 Jan 1 2020 ok.txt\n"
        "-rw-r--r-- 1 o g 1 Jan 1 2020 ../../etc/passwd\n"
        "-rw-r--r-- 1 o g 1 Jan 1 2020 a/b\n"
        "+r,\t/x\n"
        "-rw-r--r-- 1 o g 1 Jan 1 2020\n"  // no name
        "+r,\t\n"
        "-rw-r--r-- 1 o g 1 Jan 1 2020 ..\\..\\escape\n");
    FileEntryList list;
    std::vector<std::string> unsafe;
    // The link count is optional; a null pointer is accepted for it.
    ftp_listing_to_entries(list, b, "/pub", 0, 0, "/in", nullptr, &unsafe);
    EXPECT_EQ(names(list), "ok.txt|");
    EXPECT_EQ(list.last->local_path, "/in/ok.txt");
    // A '\' would read as a separator once the name is part of a local path a user can write.
    EXPECT_EQ(unsafe, (std::vector<std::string>{"../../etc/passwd", "a/b", "/x", "", "", "..\\..\\escape"}));
    list_free_entries(list);
}

// An empty folder and a reply that is no listing both give no entries, so only the result tells
// them apart. The "." line counts as a known format although it adds nothing, while a "total" line
// does not make up for unreadable text after it.
TEST(ListingBuilder, AListingInNoKnownFormatDiffersFromAnEmptyFolder) {
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"total 0\r\n\r\n", 0},
        {"total 4\r\n-rw-r--r-- 1 o g 1 Jan 1 2020 a\r\n", 0},
        {"drwxr-xr-x 2 o g 4096 Jan 1 2020 .\r\n", 0},
        {"some banner\r\nno listing here\r\n", LISTING_UNKNOWN_FORMAT},
        {"total 2\r\n<html>\r\n", LISTING_UNKNOWN_FORMAT},
    };
    for (const auto& [text, result] : cases) {
        SCOPED_TRACE(text);
        ChainedBuffer b = buffer_of(text);
        FileEntryList list;
        EXPECT_EQ(ftp_listing_to_entries(list, b, "/pub", 0, 0, "", nullptr), result);
        list_free_entries(list);
    }
}

TEST(ListingBuilder, AnOverlongLineIsDroppedWhole) {
    // The part past the line limit looks like a listing line of its own; it must not become one.
    std::string filler(LISTING_LINE_MAX, 'x');
    // The filler alone is as long as the limit, so the limit is passed before the second "-rw"
    // begins. A reader that dropped only the first part and went on from there would add "bogus".
    // The next line must still be parsed as usual.
    ChainedBuffer b = buffer_of("-rw-r--r-- 1 o g 1 Jan 1 2020 " + filler + "-rw-r--r-- 1 o g 5 Jan 1 2020 bogus\r\n" +
                                "-rw-r--r-- 1 o g 5 Jan 1 2020 after\r\n");
    FileEntryList list;
    ftp_listing_to_entries(list, b, "/pub", 0, 0, "", nullptr);
    EXPECT_EQ(names(list), "after|");
    list_free_entries(list);
}

// A name list has no columns, so each line is taken whole and blanks stay inside the name. "." and
// "..", blank lines and the unterminated last line are skipped silently, while "sub/x" is handed
// back as unsafe.
TEST(ListingBuilder, NameListsGiveOneEntryPerLine) {
    ChainedBuffer b = buffer_of(".\r\n..\r\nfirst name\r\n\r\nsub/x\r\nsecond\r\nunfinished");
    FileEntryList list;
    std::vector<std::string> unsafe;
    ASSERT_EQ(ftp_nlst_to_entries(list, b, "/d", 3, 0, "/l", &unsafe), 0);
    EXPECT_EQ(names(list), "first name|second|");
    EXPECT_EQ(unsafe, (std::vector<std::string>{"sub/x"}));
    const FileEntry* e = list.first;
    // Bare names don't tell files from folders, so the type is set to a file, and the size and
    // time texts stay empty.
    EXPECT_EQ(e->type, ENTRY_FILE);
    EXPECT_EQ(e->full_path, "/d/first name");
    EXPECT_EQ(e->local_path, "/l/first name");
    EXPECT_EQ(e->state, 3u);
    EXPECT_EQ(e->size_text, "");
    EXPECT_EQ(e->modtime_text, "");
    list_free_entries(list);
}

}  // namespace
}  // namespace engine
