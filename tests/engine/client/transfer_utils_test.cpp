// Duplicate-file decisions, path helpers, local listings and time conversions of the multi-file transfers.
#include "engine/client/transfer_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/time_text.h"
#include "engine/client/transfer_client.h"
#include "engine/client/transfer_verify.h"
#include "support/temp_dir.h"

namespace {

using namespace engine;

constexpr std::int64_t LOCAL_TIME = 1700000000;  // the local file's modification time in the decision table

// The access time's slot holds UTIME_OMIT, so utimensat leaves that time alone and writes just the
// modification time from the second slot. A failed ASSERT here returns from this helper alone: the
// failure is recorded, but the calling test goes on with the old time.
void set_mtime(const std::string& path, std::int64_t seconds, long nanoseconds = 0) {
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// One row is checked in both directions against the same 100-byte local file. The local file is
// the target of the download and the source of the upload, so a row with unequal sides expects a
// different rule to apply in each direction.
struct DupeCase {
    const char* what;
    DupeRules rules;
    // Seconds by which the two times may differ and still count as equal. The limit is inclusive:
    // with 2, a remote file 2 s newer is the same, and one 3 s newer is not.
    int skew;
    std::uint64_t other_size;   // size of the other side (the remote file)
    std::int64_t other_offset;  // its time in seconds relative to LOCAL_TIME
    int download_action;        // local target, remote source
    // Where the transfer starts in the target. It is the target's present size for a resume and 0
    // for the other actions.
    std::uint64_t download_offset;
    int upload_action;  // local source, remote target
    std::uint64_t upload_offset;
};

TEST(DupeRules, DecisionTableForDownloadsAndUploads) {
    testsupport::TempDir dir;
    const std::string local = dir / "local.bin";
    testsupport::write_file(local, std::string(100, 'x'));
    // If the .9 s were counted or rounded up, the local file would be newer than a remote one with
    // the same whole second, and the row with equal seconds and no skew would no longer skip.
    set_mtime(local, LOCAL_TIME, 900000000);  // the fraction of a second never counts

    // After the compare mode come the actions for a target that is smaller or older than its
    // source, the same, and larger or newer, in that order. With 100 bytes here and 200 there, the
    // download's target is the smaller one and takes the first action, while the upload's target
    // is the larger one and takes the last.
    const DupeRules by_size_resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_RENAME};
    const DupeRules by_date{DUPE_COMPARE_DATE, DUPE_OVERWRITE, DUPE_SKIP, DUPE_RENAME};
    const DupeRules by_size{DUPE_COMPARE_SIZE, DUPE_RENAME, DUPE_SKIP, DUPE_OVERWRITE};
    // Asks for a resume whatever the comparison says, so an overwrite in its rows can only come
    // from the check that the target is not larger than the source.
    const DupeRules resume_always{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_RESUME, DUPE_RESUME};
    // The rows by date give the remote file 1 byte against the local 100. A decision that looked
    // at the size would find the sides different, and the rows that expect a skip would fail.
    const DupeCase cases[] = {
        // Local 100 bytes against a remote 200: the download resumes from 100; the upload sees a larger target.
        {"by size, local smaller", by_size_resume, 0, 200, 0, DUPE_RESUME, 100, DUPE_RENAME, 0},
        {"by size, same", by_size_resume, 0, 100, 0, DUPE_SKIP, 0, DUPE_SKIP, 0},
        {"by size, local larger", by_size, 0, 50, 0, DUPE_OVERWRITE, 0, DUPE_RENAME, 0},
        // By date, whole seconds: equal times are the same without a skew.
        {"by date, equal seconds", by_date, 0, 1, 0, DUPE_SKIP, 0, DUPE_SKIP, 0},
        {"by date, remote 2 s newer, skew 2", by_date, 2, 1, 2, DUPE_SKIP, 0, DUPE_SKIP, 0},
        {"by date, remote 3 s newer, skew 2", by_date, 2, 1, 3, DUPE_OVERWRITE, 0, DUPE_RENAME, 0},
        {"by date, remote 3 s older, skew 2", by_date, 2, 1, -3, DUPE_RENAME, 0, DUPE_OVERWRITE, 0},
        {"by date, remote 1 s newer, no skew", by_date, 0, 1, 1, DUPE_OVERWRITE, 0, DUPE_RENAME, 0},
        // Resume of a target that is larger than its source would leave the wrong file: it is overwritten.
        {"resume, local target larger", resume_always, 0, 40, 0, DUPE_OVERWRITE, 0, DUPE_RESUME, 40},
        {"resume, remote target larger", resume_always, 0, 300, 0, DUPE_RESUME, 100, DUPE_OVERWRITE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileEntry remote;
        remote.size = c.other_size;
        remote.file_time = xfer_time_t_to_filetime(LOCAL_TIME + c.other_offset);
        // No row expects 7, so a call that leaves the offset untouched fails the check. The offset
        // has to be written for a skip or a rename too, not just for a resume.
        std::uint64_t offset = 7;
        EXPECT_EQ(xfer_dupe_download_action(remote, AT_FDCWD, local, c.skew, c.rules, &offset), c.download_action);
        EXPECT_EQ(offset, c.download_offset);
        // Set again so that the download's result cannot pass for the upload's.
        offset = 7;
        struct stat source {};
        ASSERT_EQ(stat(local.c_str(), &source), 0);
        // The upload decision takes the source's status and the listing entry of the target, so it
        // needs no path. In the row with 40 remote bytes it resumes at 40, the remote size, where
        // a download resumes at the local size.
        EXPECT_EQ(xfer_dupe_upload_action(source, remote, c.rules, &offset, c.skew), c.upload_action);
        EXPECT_EQ(offset, c.upload_offset);
    }
}

// A link at the target's name counts by the file it reaches where the link rule follows it, never by its own
// status; rules that would resume that file give the whole file (the download never writes through a link). A link
// the rule does not follow (in a folder others may write) counts as no file.
TEST(DupeRules, ALinkAtTheTargetCountsByTheFileItReaches) {
    testsupport::TempDir dir;
    // Whether the link is followed depends on who may write the folder, so the mode is set
    // outright and does not rest on what the temporary folder was created with.
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    const std::string reached = dir / "reached";
    testsupport::write_file(reached, std::string(200, 'h'));
    ASSERT_EQ(symlink(reached.c_str(), (dir / "target").c_str()), 0);
    // Skips for equal sizes alone. A skip through the link therefore proves that the 200 bytes of
    // the reached file were compared; the link's own size is the length of the path it holds.
    const DupeRules skip_same{DUPE_COMPARE_SIZE, DUPE_OVERWRITE, DUPE_SKIP, DUPE_OVERWRITE};
    const DupeRules resume{DUPE_COMPARE_SIZE, DUPE_RESUME, DUPE_SKIP, DUPE_OVERWRITE};
    FileEntry remote;
    remote.size = 200;
    std::uint64_t offset = 7;
    // The names below are resolved from this descriptor, which stays valid through the mode
    // changes further down because those act on the same folder.
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(xfer_dupe_download_action(remote, folder, "target", 0, skip_same, &offset), DUPE_SKIP);
    // Now the 200 bytes on disk are fewer than the remote 300, which selects the first action of
    // the rules, the resume.
    remote.size = 300;
    // The plain file serves as the control: the same rules and the same bytes do resume when no
    // link is involved.
    EXPECT_EQ(xfer_dupe_download_action(remote, folder, "reached", 0, resume, &offset), DUPE_RESUME);
    EXPECT_EQ(offset, 200u);
    EXPECT_EQ(xfer_dupe_download_action(remote, folder, "target", 0, resume, &offset), DUPE_OVERWRITE);
    // The call before left 200 here, so the 0 shows that turning a resume into an overwrite also
    // resets the offset. A stale 200 would start the new file in the middle.
    EXPECT_EQ(offset, 0u);
    // Others may write the folder: the link is not followed.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    remote.size = 200;
    // The sizes are equal again, so following the link would give a skip. The overwrite shows that
    // the target was taken as absent.
    EXPECT_EQ(xfer_dupe_download_action(remote, folder, "target", 0, skip_same, &offset), DUPE_OVERWRITE);
    // The folder's mode matters for links alone: a regular file in the same open folder is still
    // compared and skipped.
    EXPECT_EQ(xfer_dupe_download_action(remote, folder, "reached", 0, skip_same, &offset), DUPE_SKIP);
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    close(folder);
}

TEST(DupeRules, MissingSidesAlwaysOverwrite) {
    testsupport::TempDir dir;
    // Each outcome of a comparison leads to a skip here, so an overwrite can only mean that no
    // comparison took place.
    const DupeRules skip_all{DUPE_COMPARE_SIZE, DUPE_SKIP, DUPE_SKIP, DUPE_SKIP};
    FileEntry remote;
    remote.size = 5;
    std::uint64_t offset = 9;
    EXPECT_EQ(xfer_dupe_download_action(remote, AT_FDCWD, dir / "absent", 0, skip_all, &offset), DUPE_OVERWRITE);
    EXPECT_EQ(offset, 0u);

    // An upload target of which neither size nor time is known.
    const std::string present = dir / "f";
    testsupport::write_file(present, "abc");
    struct stat source {};
    ASSERT_EQ(stat(present.c_str(), &source), 0);
    EXPECT_EQ(xfer_dupe_upload_action(source, FileEntry{}, skip_all, &offset, 0), DUPE_OVERWRITE);
    // With a known size of 5 against the 3 bytes of the source the target counts as present, and
    // the rules apply again.
    EXPECT_EQ(xfer_dupe_upload_action(source, remote, skip_all, &offset, 0), DUPE_SKIP);
}

// The remote and the local parent differ where no folder is left: for "a" or an empty path the
// remote side falls back to "/", while the local side gives an empty string. A trailing slash does
// not count as a level, so "/a/b/" has the base name "b" and the parent "/a".
TEST(TransferPaths, ParentsBaseNamesAndJoins) {
    struct Case {
        const char* in;
        const char* remote_parent;
        const char* base;
        const char* local_parent;
    };
    const Case cases[] = {
        {"/a/b/", "/a", "b", "/a"}, {"/a", "/", "a", "/"}, {"a", "/", "a", ""},
        {"/", "/", "", ""},         {"", "/", "", ""},     {"/x/y/z.txt", "/x/y", "z.txt", "/x/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(xfer_remote_parent(c.in), c.remote_parent);
        EXPECT_EQ(xfer_remote_base_name(c.in), c.base);
        EXPECT_EQ(xfer_local_parent(c.in), c.local_parent);
    }

    struct Join {
        const char* path;
        const char* folder;
        const char* out;
    };
    // Backslashes become slashes and doubled slashes shrink to one. A path that is already
    // absolute ignores the folder, and a folder that is empty or itself relative is not put in
    // front.
    const Join joins[] = {
        {"sub/f.txt", "/base", "/base/sub/f.txt"},
        {"sub\\f.txt", "/base/", "/base/sub/f.txt"},
        {"/other//f.txt", "/base", "/other/f.txt"},
        {"f.txt", "", "f.txt"},
        {"f.txt", "relative", "f.txt"},
    };
    for (const auto& j : joins) {
        // The join rewrites its first argument in place, so each row works on its own copy.
        std::string p = j.path;
        xfer_local_path_join(p, j.folder);
        EXPECT_EQ(p, j.out) << j.path << " against " << j.folder;
    }
}

TEST(TransferPaths, LocalChdirTakesOnlyExistingFolders) {
    testsupport::TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    testsupport::write_file(dir / "file", "x");
    TransferClient client;
    // The local folder is plain session state, so it can be set here without a connection.
    client.session.current_local_folder = dir.path();
    EXPECT_EQ(xfer_local_chdir(&client, "sub"), 0);
    EXPECT_EQ(client.session.current_local_folder, dir / "sub");
    // Taken from "sub", this path reaches a file that exists, so the refusal is about its kind and
    // not about a missing name.
    EXPECT_EQ(xfer_local_chdir(&client, "../file"), 1);
    EXPECT_EQ(xfer_local_chdir(&client, "missing"), 1);
    // A refused change returns 1 and must leave the folder as it was, or later relative paths
    // would start from a place that does not exist.
    EXPECT_EQ(client.session.current_local_folder, dir / "sub");
    EXPECT_EQ(xfer_local_chdir(&client, ".."), 0);
    // The stored path is resolved text: going up from "sub" gives the parent itself, not a path
    // that ends in "..".
    EXPECT_EQ(client.session.current_local_folder, dir.path());
}

TEST(LocalListing, TypesLinksAndCounterparts) {
    testsupport::TempDir dir;
    const std::string f = dir / "folder";
    ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
    testsupport::write_file(f + "/b.txt", "12345");
    set_mtime(f + "/b.txt", 1500000000);
    ASSERT_EQ(mkdir((f + "/sub").c_str(), 0755), 0);
    // Relative link texts resolve from the link's own folder, so this one does reach b.txt and is
    // still expected as type 2 below.
    ASSERT_EQ(symlink("b.txt", (f + "/link to file").c_str()), 0);
    ASSERT_EQ(symlink("sub", (f + "/linkdir").c_str()), 0);
    // Points back at the folder that holds it. A listing that took it for a folder would let a
    // recursive walk go round in circles.
    ASSERT_EQ(symlink(".", (f + "/loop").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (f + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((f + "/pipe").c_str(), 0600), 0);

    FileEntryList list;
    // An entry that is in the list beforehand has to survive the listing and end up behind the new
    // block.
    list_append_entry(list)->name = "already there";
    // The state value is copied to the new entries, and the last argument is the folder on the
    // other side, from which each entry's counterpart path is built.
    ASSERT_EQ(xfer_local_list(list, f, 0x40, "/remote/dir"), 0);
    std::vector<std::string> got;
    for (FileEntry* e = list.first; e; e = e->next) got.push_back(e->name + ":" + std::to_string(e->type));
    // The folder's entries form one block at the head, by name; links (to files too: another local user could point
    // one at any file) and pipes are never files.
    EXPECT_EQ(got, (std::vector<std::string>{"b.txt:0", "dangling:2", "link to file:2", "linkdir:2", "loop:2", "pipe:2",
                                             "sub:1", "already there:0"}));
    FileEntry* b = list.first;
    EXPECT_EQ(b->full_path, f + "/b.txt");
    EXPECT_EQ(b->local_path, "/remote/dir/b.txt");
    EXPECT_EQ(b->size, 5u);
    EXPECT_EQ(b->state, 0x40u);
    EXPECT_EQ(b->file_time, xfer_time_t_to_filetime(1500000000));
    // Third in name order is "link to file". It reaches 5 bytes, yet its size stays 0.
    EXPECT_EQ(b->next->next->size, 0u);  // a link carries nothing of what it points to

    FileEntryList none;
    EXPECT_EQ(xfer_local_list(none, dir / "absent", 0, ""), 1);
    list_free_entries(list);
}

TEST(LocalListing, TheRootGivesAbsolutePaths) {
    FileEntryList list;
    ASSERT_EQ(xfer_local_list(list, "/", 0, ""), 0);
    ASSERT_NE(list.first, nullptr);
    // Joining "/" and a name must not double the slash: an entry "x" has the path "/x", not "//x".
    for (FileEntry* e = list.first; e; e = e->next) EXPECT_EQ(e->full_path, "/" + e->name);
    list_free_entries(list);
}

// New pairs go to the front, so the list runs from the latest push to the earliest. A fresh pair
// is a download until its direction is set.
TEST(TransferPairs, PushAtTheHeadAndRemove) {
    TransferPairList list;
    TransferPair* first = xfer_pair_list_push(list);
    first->remote.name = "first";
    first->direction = TransferDirection::Upload;
    TransferPair* second = xfer_pair_list_push(list);
    EXPECT_EQ(list.first, second);
    EXPECT_EQ(second->direction, TransferDirection::Download);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(xfer_pair_list_remove(second, list), 0);
    EXPECT_EQ(list.first->remote.name, "first");
    // A null pair is refused with 1, and the count stays as it was.
    EXPECT_EQ(xfer_pair_list_remove(nullptr, list), 1);
    EXPECT_EQ(list.count, 1);
}

}  // namespace

namespace {

// Shared between the log callback and the test below, which empties it before each case so that
// the lines of one case cannot satisfy the next.
std::vector<std::string> g_logged;
void remember(const char* text, int category, int, void*) {
    if (category == LOG_ERROR) g_logged.emplace_back(text);
}

}  // namespace

TEST(TransferLength, WhatTheServerAnnouncedDecides) {
    ClientSession session;
    session.log_cb = remember;
    // The length is that of the whole local file, including the part before the offset. What
    // arrived in this transfer is therefore the length less the offset: 70 bytes with an offset of
    // 40 are 30 new ones, to be compared with the 60 of the 150 reply. A size from SIZE covers the
    // whole file and is compared with the length itself, so there the message says 70 of 100.
    const struct {
        const char* what;
        std::uint64_t length, offset;
        std::int64_t whole, stream;
        const char* error;  // null: accepted
    } cases[] = {
        {"nothing announced", 5, 0, XFER_SIZE_UNKNOWN, XFER_SIZE_UNKNOWN, nullptr},
        {"as long as SIZE said", 100, 0, 100, XFER_SIZE_UNKNOWN, nullptr},
        {"half of what SIZE said", 50, 0, 100, 100, "ERROR: Download of f.bin ended early: 50 of 100 bytes arrived"},
        {"half of what the 150 said", 50, 0, XFER_SIZE_UNKNOWN, 100,
         "ERROR: Download of f.bin ended early: 50 of 100 bytes arrived"},
        {"more than announced", 120, 0, 100, XFER_SIZE_UNKNOWN,
         "ERROR: Download of f.bin received 120 bytes, more than the 100 the server announced"},
        {"SIZE wins over a 150 that disagrees", 100, 0, 100, 90, nullptr},
        {"resumed, 150 names the whole file", 100, 40, XFER_SIZE_UNKNOWN, 100, nullptr},
        {"resumed, 150 names what follows the offset", 100, 40, XFER_SIZE_UNKNOWN, 60, nullptr},
        {"resumed and cut short", 70, 40, XFER_SIZE_UNKNOWN, 60,
         "ERROR: Download of f.bin ended early: 30 of 60 bytes arrived"},
        {"resumed, checked against SIZE", 70, 40, 100, XFER_SIZE_UNKNOWN,
         "ERROR: Download of f.bin ended early: 70 of 100 bytes arrived"},
    };
    for (const auto& c : cases) {
        g_logged.clear();
        EXPECT_EQ(xfer_check_download_length(session, "f.bin", c.length, c.offset, c.whole, c.stream), c.error ? 1 : 0)
            << c.what;
        // An accepted length must also log no error, so both the return value and the exact text
        // are held.
        EXPECT_EQ(g_logged, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{}) << c.what;
    }
    g_logged.clear();
    EXPECT_EQ(xfer_check_upload_length(session, "u.bin", 300, 300), 0);
    EXPECT_EQ(xfer_check_upload_length(session, "u.bin", 100, 300), 1);
    EXPECT_EQ(xfer_check_upload_length(session, "u.bin", 400, 300), 1);
    // Two lines for three calls: the upload whose sizes agree at 300 adds none.
    EXPECT_EQ(g_logged,
              (std::vector<std::string>{"ERROR: Upload of u.bin ended early: the server holds 100 of 300 bytes",
                                        "ERROR: Upload of u.bin: the server holds 400 bytes, more than the 300 sent"}));
}

namespace {

// A transferred file's time is set to the 100 ns tick, after 2038 and before 1970; the access time stays.
TEST(TransferTimes, LocalModificationTimeRoundTrip) {
    testsupport::TempDir dir;
    const std::string path = dir / "t.txt";
    testsupport::write_file(path, "x");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // A FileTime counts ticks of 100 ns, ten million to the second, so 1234567 ticks become
    // 123456700 ns. Before 1970 the seconds round down, because the nanoseconds may not be
    // negative: 1.5 s before the epoch is -2 s plus 500000000 ns.
    struct Case {
        FileTime when;
        std::int64_t seconds;
        long nanoseconds;
    } cases[] = {
        // 2040-02-29 12:34:56.1234567 UTC
        {FILETIME_UNIX_EPOCH + std::int64_t{2214052496} * 10000000 + 1234567, 2214052496, 123456700},
        {FILETIME_UNIX_EPOCH - 15000000, -2, 500000000},  // 1.5 s before 1970
    };
    for (const Case& c : cases) {
        // The time is set through an open descriptor, as for a file that is still being written.
        // Nothing is written here, so closing does not move the time again.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        xfer_set_local_mtime_fd(fd, c.when);
        ::close(fd);
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, c.seconds) << c.seconds;
        EXPECT_EQ(after.st_mtim.tv_nsec, c.nanoseconds) << c.seconds;
        // The access time is compared with the status taken before the loop, which holds because
        // the file is never read in between.
        EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
        EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    }
}

}  // namespace
