// Listings as vsftpd, proftpd and pure-ftpd really print them, fetched with curl and parsed.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/ftp/listing_parser.h"
#include "base/time_text.h"
#include "peers/ftp_servers.h"
#include "support/temp_dir.h"

namespace engine {
namespace {

using peers::FtpServer;

// Lists the server's root folder with curl, as full lines or, with --list-only, as bare names. It
// returns a value, so it can't use a fatal ASSERT and reports a failed run with EXPECT.
std::string fetch(const FtpServer& s, bool names_only) {
    // The time limit ends a hanging transfer after 30 seconds.
    std::vector<std::string> argv{"curl", "-s", "--max-time", "30", "-u", s.user() + ":" + s.password()};
    if (names_only) argv.push_back("--list-only");
    // The closing slash tells curl that the path is a folder to list and not a file to fetch.
    argv.push_back(s.url() + "/");
    int status = -1;
    std::string out = testsupport::run_output(argv, &status);
    EXPECT_EQ(status, 0) << s.logs();
    return out;
}

// What a listed name must parse to. The size is compared for files only, since the number shown
// for folders and links depends on the server.
struct Expect {
    int type;
    std::uint64_t size;
};

void check_server(const FtpServer& s) {
    ASSERT_TRUE(s.ok()) << s.error();
    const std::string listing = fetch(s, false);
    SCOPED_TRACE(s.name() + " listing:\n" + listing);
    ChainedBuffer buffer;
    cbuf_append(buffer, listing);
    FileEntryList list;
    int links = 0;
    std::vector<std::string> unsafe;
    ftp_listing_to_entries(list, buffer, "/", 0, 0, "/local", &links, &unsafe);
    EXPECT_TRUE(unsafe.empty());

    std::map<std::string, const FileEntry*> by_name;
    for (const FileEntry* e = list.first; e; e = e->next) by_name[e->name] = e;
    std::map<std::string, Expect> expected = {
        {"file.txt", {ENTRY_FILE, 12}},
        {"name with spaces.txt", {ENTRY_FILE, 7}},
        {"arrow -> name.txt", {ENTRY_FILE, 6}},
        {"old.txt", {ENTRY_FILE, 4}},
        {"sub", {ENTRY_FOLDER, 0}},
        {"empty dir", {ENTRY_FOLDER, 0}},
        {"linkfile", {ENTRY_LINK, 0}},
        {"linkdir", {ENTRY_LINK, 0}},
        {"big.bin", {ENTRY_FILE, peers::kBigFileSize}},
    };
    // proftpd hides a link to its own folder.
    if (s.name() != "proftpd") expected["loop"] = {ENTRY_LINK, 0};
    // Equal counts together with the lookups below also rule out names nobody expected.
    EXPECT_EQ(by_name.size(), expected.size());
    // The links are linkfile, linkdir and, except with proftpd, loop.
    EXPECT_EQ(links, s.name() == "proftpd" ? 2 : 3);
    for (const auto& [name, want] : expected) {
        SCOPED_TRACE(name);
        auto it = by_name.find(name);
        ASSERT_NE(it, by_name.end());
        const FileEntry& e = *it->second;
        EXPECT_EQ(e.type, want.type);
        // The root folder "/" gets a separator like any other folder, hence the double slash.
        EXPECT_EQ(e.full_path, "//" + name);
        EXPECT_EQ(e.local_path, "/local/" + name);
        if (want.type == ENTRY_FILE) {
            EXPECT_EQ(e.size, want.size);
            EXPECT_EQ(e.size_text, std::to_string(want.size));
        }
    }
    // A file older than six months shows its year; a new one the time of day in this year.
    EXPECT_EQ(by_name["old.txt"]->modtime_text, "20191213000000");
    // tm_year counts from 1900. The line for file.txt shows no year, so the parser has to supply
    // it from the clock.
    std::string year = std::to_string(time_utc_now().tm_year + 1900);
    EXPECT_EQ(by_name["file.txt"]->modtime_text.substr(0, 4), year);
    EXPECT_NE(by_name["file.txt"]->file_time, 0);

    const std::string nlst = fetch(s, true);
    SCOPED_TRACE("name list:\n" + nlst);
    // The buffer can be used again because parsing the first listing consumed its whole content.
    cbuf_append(buffer, nlst);
    FileEntryList names;
    ftp_nlst_to_entries(names, buffer, "/pub", 0, 0, "", &unsafe);
    EXPECT_TRUE(unsafe.empty());
    // Every name, "loop" also from proftpd; "." and ".." (pure-ftpd) dropped.
    expected["loop"] = {ENTRY_LINK, 0};
    std::set<std::string> listed;
    for (const FileEntry* e = names.first; e; e = e->next) {
        listed.insert(e->name);
        EXPECT_EQ(e->full_path, "/pub/" + e->name);
    }
    std::set<std::string> want;
    for (const auto& entry : expected) want.insert(entry.first);
    EXPECT_EQ(listed, want);
    // The set hides a name listed twice, so the entry count is compared as well.
    EXPECT_EQ(names.count, static_cast<std::int64_t>(want.size()));
}

// The temporary server lives until the end of the full expression, so it keeps running while
// check_server uses it. The sparse file option provides big.bin.
TEST(ListingCapture, Vsftpd) { check_server(*peers::start_vsftpd({.big_sparse_file = true})); }
TEST(ListingCapture, Proftpd) { check_server(*peers::start_proftpd({.big_sparse_file = true})); }
TEST(ListingCapture, PureFtpd) { check_server(*peers::start_pureftpd({.big_sparse_file = true})); }

}  // namespace
}  // namespace engine
