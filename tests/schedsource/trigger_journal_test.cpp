// The journal of folder events as a service that is killed leaves it and the next one reads it: what
// waited, what ran and was cut short, and new files not yet complete come back, with any bytes in their
// names; what was done does not; a record cut short is ignored; the file stays small however many events
// pass, is the service's alone (anything else under its name is set aside), and a full disk loses none of
// its records.
#include "schedsource/trigger_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sched_fixture.h"
#include "schedsource/folder_monitor.h"
#include "support/small_disk.h"

using namespace sched;

namespace {

using Journal = SchedTest;

std::string describe(const JournalEvent& e) {
    std::string text = std::to_string(e.seq) + (e.pending ? " pending" : "") + (e.started ? " started" : "") + " " +
                       std::to_string(e.type) + " " + e.task + "|" + e.folder + "|" + e.name + "|" + e.path;
    if (e.file_id_known)
        text += " @" + std::to_string(e.file_id.device) + ":" + std::to_string(e.file_id.inode) + ":" +
                std::to_string(e.file_id.born_ns);
    return text;
}

std::vector<std::string> reopened(const StateFolder& state, TrackedTables* tables = nullptr) {
    TriggerJournal journal;
    std::vector<JournalEvent> left;
    std::string error;
    EXPECT_EQ(journal.open(state, left, &error, nullptr, tables), 0) << error;
    std::vector<std::string> out;
    for (const JournalEvent& e : left) out.push_back(describe(e));
    return out;
}

FileIdentity file(std::uint64_t inode, std::int64_t born_ns) { return {64769, inode, born_ns}; }

}  // namespace

TEST_F(Journal, WhatWasNotDoneComesBackAfterAKill) {
    const std::string odd = "new\tfile\n100% \xc3\xa9.txt";
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(ctx.state, left), 0);
        EXPECT_TRUE(left.empty());
        EXPECT_EQ(journal.add_pending("watch", "/in", odd, "/in/" + odd), 1u);
        const auto waiting = journal.add_queued("watch", "/in", taskstore::TRIG_DELETE, "gone.txt", "/in/gone.txt");
        const auto cut_short = journal.add_queued("watch", "/in", taskstore::TRIG_MODIFY, "a.txt", "/in/a.txt");
        journal.started(cut_short);
        const auto ran = journal.add_queued("other", "/out", taskstore::TRIG_ADD, "b.txt", "/out/b.txt");
        journal.started(ran);
        journal.done(ran);
        const auto complete = journal.add_pending("watch", "/in", "c.txt", "/in/c.txt");
        journal.confirmed(complete);
        const auto dropped = journal.add_pending("watch", "/in", "tmp.txt", "/in/tmp.txt");
        journal.done(dropped);
        EXPECT_EQ(waiting, 2u);
        EXPECT_TRUE(journal.take_error().empty());
        // As a kill leaves it: nothing more is written, nothing is flushed.
    }
    const std::vector<std::string> expected = {
        "1 pending 1 watch|/in|" + odd + "|/in/" + odd, "2 4 watch|/in|gone.txt|/in/gone.txt",
        "3 started 2 watch|/in|a.txt|/in/a.txt", "5 1 watch|/in|c.txt|/in/c.txt"};
    EXPECT_EQ(reopened(ctx.state), expected);
    // A record cut short by a stop of the machine, and one the reader does not know, are ignored.
    {
        FILE* f = std::fopen(state_file(TRIGGER_JOURNAL_NAME).c_str(), "a");
        ASSERT_NE(f, nullptr);
        std::fputs("X\t7\nD\t1\nE\t9\tQ\t1\twatch", f);
        std::fclose(f);
    }
    std::vector<std::string> after_cut(expected.begin() + 1, expected.end());
    EXPECT_EQ(reopened(ctx.state), after_cut);
    // Numbers go on after the highest one read.
    TriggerJournal journal;
    std::vector<JournalEvent> left;
    ASSERT_EQ(journal.open(ctx.state, left), 0);
    EXPECT_EQ(journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "d.txt", "/in/d.txt"), 6u);
}

// Each event names the file it is about (device, inode, birth time); the file that a new file turned out to be
// when it was complete is the one written down. A journal of an older service, whose events name no file, is
// still read.
TEST_F(Journal, EachEventNamesItsFileAndAnOlderJournalIsStillRead) {
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(ctx.state, left), 0);
        const FileIdentity a = file(11, 1700000000123456789), b = file(12, 1700000000223456789);
        journal.add_queued("watch", "/in", taskstore::TRIG_MODIFY, "a.txt", "/in/a.txt", &a);
        journal.add_queued("watch", "/in", taskstore::TRIG_DELETE, "gone.txt", "/in/gone.txt");
        const auto same = journal.add_pending("watch", "/in", "b.txt", "/in/b.txt", &b);
        EXPECT_EQ(journal.confirmed(same, &b), same);
        // Another file under the name by the time it was complete (or none seen at its intake): a new entry.
        const auto swapped = journal.add_pending("watch", "/in", "c.txt", "/in/c.txt", &a);
        const auto unseen = journal.add_pending("watch", "/in", "d.txt", "/in/d.txt");
        EXPECT_EQ(journal.confirmed(swapped, &b), 6u);
        EXPECT_EQ(journal.confirmed(unseen, &a), 7u);
    }
    EXPECT_EQ(reopened(ctx.state), (std::vector<std::string>{
                                       "1 2 watch|/in|a.txt|/in/a.txt @64769:11:1700000000123456789",
                                       "2 4 watch|/in|gone.txt|/in/gone.txt",
                                       "3 1 watch|/in|b.txt|/in/b.txt @64769:12:1700000000223456789",
                                       "6 1 watch|/in|c.txt|/in/c.txt @64769:12:1700000000223456789",
                                       "7 1 watch|/in|d.txt|/in/d.txt @64769:11:1700000000123456789",
                                   }));
    // As an older service wrote it, and records whose identity is not one.
    const std::string path = state_file(TRIGGER_JOURNAL_NAME);
    testsupport::write_file(path,
                            "TRIGEVENTS 1\nW\t1000\twatch\t/in\nE\t1\tQ\t1\twatch\t/in\told.txt\t/in/old.txt\n"
                            "E\t2\tP\t1\twatch\t/in\tnew.txt\t/in/new.txt\nS\t1\n"
                            "E\t3\tQ\t1\twatch\t/in\tx\t/in/x\t1\t2\n"
                            "E\t4\tQ\t1\twatch\t/in\ty\t/in/y\t1\t-2\t3\n"
                            "E\t5\tQ\t1\twatch\t/in\tz\t/in/z\t1\t2\t-3\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    TrackedTables tables;
    EXPECT_EQ(reopened(ctx.state, &tables),
              (std::vector<std::string>{"1 started 1 watch|/in|old.txt|/in/old.txt",
                                        "2 pending 1 watch|/in|new.txt|/in/new.txt", "5 1 watch|/in|z|/in/z @1:2:-3"}));
    EXPECT_TRUE(tables.empty());  // its W records give no table: the folder is taken as it is
}

// The tables of tracked files come back as the service left them, also from the file the first start wrote anew:
// renames follow the identity, a file gone leaves, a table whose first walk was not complete says so, and a task
// whose mask changed starts its table anew.
TEST_F(Journal, TheTablesOfTrackedFilesComeBackAsTheyWereLeft) {
    const WatchKey in{"watch", "/in"}, out{"other", "/out"}, edited{"edited", "/e"};
    const FileIdentity a = file(1, 1500), b = file(2, 0), gone = file(3, 1600);
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(ctx.state, left), 0);
        journal.track_begin(in, taskstore::TRIG_ADD);
        journal.track(in, a, "a.part");
        journal.track(in, b, "sub/b\tname%");
        journal.track(in, gone, "gone");
        journal.track_complete(in);
        journal.track(in, a, "a.txt");  // renamed
        journal.untrack(in, gone);
        journal.track_begin(out, taskstore::TRIG_DELETE);  // killed before its first walk ended
        journal.track(out, a, "x");
        journal.track_begin(edited, taskstore::TRIG_ADD);
        journal.track(edited, b, "old");
        journal.track_complete(edited);
        journal.track_begin(edited, taskstore::TRIG_ADD | taskstore::TRIG_MODIFY);  // its mask changed
        journal.track(edited, a, "new");
    }
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        TrackedTables tables;
        reopened(ctx.state, &tables);
        ASSERT_EQ(tables.size(), 3u);
        EXPECT_TRUE(tables.at(in).complete);
        EXPECT_EQ(tables.at(in).mask, taskstore::TRIG_ADD);
        EXPECT_EQ(tables.at(in).files, (TrackedNames{{a, "a.txt"}, {b, "sub/b\tname%"}}));
        EXPECT_FALSE(tables.at(out).complete);
        EXPECT_FALSE(tables.at(edited).complete);
        EXPECT_EQ(tables.at(edited).files, (TrackedNames{{a, "new"}}));
    }
    // A table of a task that left the store is gone once the file is written anew.
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(ctx.state, left), 0);
        journal.track_retain({in});
        journal.track_begin(in, taskstore::TRIG_ADD);  // continued: the same mask
        journal.track(in, gone, "back");
    }
    TrackedTables tables;
    reopened(ctx.state, &tables);
    EXPECT_EQ(tables.at(in).files.size(), 3u);
    EXPECT_EQ(tables.count(out), 1u);  // dropped at the next rewrite
    TrackedTables again;
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(ctx.state, left), 0);
        journal.track_retain({in});
        journal.track_begin(in, taskstore::TRIG_ADD);
        journal.untrack(in, gone);
        journal.untrack(in, b);
        for (int i = 0; i < 3000; ++i) journal.done(journal.add_queued("watch", "/in", 1, "f", "/in/f", &a));
    }
    reopened(ctx.state, &again);
    EXPECT_EQ(again.size(), 1u);
    EXPECT_EQ(again.at(in).files, (TrackedNames{{a, "a.txt"}}));
}

// A table's record of a file whose stamp is missing, spoilt or followed by more fields keeps its file, as one whose
// changes while no service watched are not known (not as a file the table does not hold, which a start runs as new),
// and names it once for the start to say; the file written anew keeps it without a stamp.
TEST_F(Journal, ARecordOfATrackedFileThatCannotBeReadKeepsItsFile) {
    const WatchKey in{"watch", "/in"};
    const FileStamp stamp{8, 1700000000123456789};
    // name -> what its record's fields after the name become ("" keeps them)
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"whole", ""},         {"no-time", "8"},      {"extra", "8\t1700000000123456789\tx"},
        {"letters", "abc\t1"}, {"negative", "-5\t1"}, {"mended-later", "8\tx"},
    };
    std::map<std::string, FileIdentity> ids;
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(ctx.state, left), 0);
        journal.track_begin(in, taskstore::TRIG_ADD | taskstore::TRIG_MODIFY);
        std::uint64_t inode = 10;
        for (const auto& [name, fields] : cases) {
            ids[name] = file(++inode, 1500);
            journal.track(in, ids[name], name, false, stamp);
        }
        journal.track_complete(in);
    }
    std::string text = testsupport::read_file(state_file(TRIGGER_JOURNAL_NAME)), edited, mended;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at);
        for (const auto& [name, fields] : cases) {
            const std::string named = "\t" + name + "\t";
            const std::size_t cut = line.find(named);
            if (line.rfind("K\t", 0) != 0 || cut == std::string::npos || fields.empty()) continue;
            if (name == "mended-later") mended = line + "\n";
            line = line.substr(0, cut + named.size()) + fields;
        }
        edited += line + "\n";
    }
    testsupport::write_file(state_file(TRIGGER_JOURNAL_NAME), edited + mended);

    TrackedTables tables;
    reopened(ctx.state, &tables);
    const TrackedTable& table = tables.at(in);
    EXPECT_EQ(table.files.size(), cases.size());
    EXPECT_EQ(table.stamps, (std::map<FileIdentity, FileStamp>{{ids["whole"], stamp}, {ids["mended-later"], stamp}}));
    EXPECT_EQ(table.unread, (std::set<FileIdentity>{ids["no-time"], ids["extra"], ids["letters"], ids["negative"]}));
    TrackedTables again;
    reopened(ctx.state, &again);
    EXPECT_EQ(again.at(in).files, table.files);
    EXPECT_TRUE(again.at(in).unread.empty());
}

TEST_F(Journal, StaysSmallIsPrivateAndIsNotUsedThroughALink) {
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(ctx.state, left), 0);
        const auto kept = journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "kept.txt", "/in/kept.txt");
        for (int i = 0; i < 5000; ++i) {
            const auto seq = journal.add_pending("watch", "/in", "file " + std::to_string(i), "/in/file");
            journal.confirmed(seq);
            journal.started(seq);
            journal.done(seq);
        }
        journal.sync();
        struct stat st;
        ASSERT_EQ(::stat(state_file(TRIGGER_JOURNAL_NAME).c_str(), &st), 0);
        EXPECT_LT(st.st_size, 200 * 1024);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_GT(kept, 0u);
    }
    EXPECT_EQ(reopened(ctx.state), std::vector<std::string>{"1 1 watch|/in|kept.txt|/in/kept.txt"});

    // The journal the service wrote stays the file it writes, whatever is put under its name after the rename.
    TriggerJournal journal;
    std::vector<JournalEvent> left;
    ASSERT_EQ(journal.open(ctx.state, left), 0);
    ASSERT_EQ(::mkfifo(state_file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::rename(state_file("fifo").c_str(), state_file(TRIGGER_JOURNAL_NAME).c_str()), 0);
    const auto queued = journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "x.txt", "/in/x.txt");
    for (int i = 0; i < 5000; ++i) journal.done(journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "y", "/in/y"));
    journal.sync();
    EXPECT_TRUE(journal.take_error().empty());
    EXPECT_EQ(reopened(ctx.state), (std::vector<std::string>{"1 1 watch|/in|kept.txt|/in/kept.txt",
                                                             std::to_string(queued) + " 1 watch|/in|x.txt|/in/x.txt"}));
    // A journal with no task watching and no event alive keeps no room ahead (on a full disk it would take room that
    // other files need); the watch of a task takes it.
    {
        journal.close();
        ASSERT_EQ(::unlink(state_file(TRIGGER_JOURNAL_NAME).c_str()), 0);
        TriggerJournal fresh;
        std::vector<JournalEvent> none;
        ASSERT_EQ(fresh.open(ctx.state, none), 0);
        const auto allocated = [&] {
            struct stat st {};
            return ::stat(state_file(TRIGGER_JOURNAL_NAME).c_str(), &st) == 0 ? st.st_blocks * 512 : -1;
        };
        EXPECT_LT(allocated(), 16 * 1024);
        fresh.track_begin({"watch", "/in"}, taskstore::TRIG_ADD);
        EXPECT_GE(allocated(), 64 * 1024);
        fresh.track_retain({});
        EXPECT_LT(allocated(), 16 * 1024);
    }
}

// Under the journal's name: a link, a FIFO, a file of another user, one others may write, one far too long. None
// is read or used (nothing blocks, nothing is taken up); each is set aside and a journal of the service's own
// takes its place.
TEST_F(Journal, AFileThatIsNotTheServicesOwnIsSetAside) {
    const std::string path = state_file(TRIGGER_JOURNAL_NAME);
    const std::string foreign = "TRIGEVENTS 1\nE\t1\tQ\t1\twatch\t/in\t../../etc/passwd\t/etc/passwd\n";
    std::vector<ForeignFile> cases = foreign_files(path, data / "elsewhere", foreign);
    cases.push_back({"2 GiB",
                     [&] {
                         testsupport::write_file(path, "");
                         ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
                         ASSERT_EQ(::truncate(path.c_str(), 2LL << 30), 0);
                     },
                     "does not begin with \"TRIGEVENTS 1\""});
    for (const ForeignFile& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        c.make();
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        std::string error, set_aside;
        EXPECT_EQ(journal.open(ctx.state, left, &error, &set_aside), 0) << error;
        EXPECT_TRUE(left.empty());
        EXPECT_NE(set_aside.find(c.reason), std::string::npos) << set_aside;
        EXPECT_NE(set_aside.find("set aside as tarvosched.events.bad"), std::string::npos) << set_aside;
        struct stat st;
        EXPECT_EQ(::lstat(state_file("tarvosched.events.bad").c_str(), &st), 0);
        EXPECT_EQ(journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "x", "/in/x"), 1u);
        journal.close();
        EXPECT_EQ(reopened(ctx.state), std::vector<std::string>{"1 1 watch|/in|x|/in/x"});
        ::unlink(state_file("tarvosched.events.bad").c_str());
    }
    EXPECT_EQ(testsupport::read_file(data / "elsewhere"), foreign);  // a link's target is left as it was
}

// A file of an event must be in its task's watched folder, by its name there.
TEST(JournalEvents, AnEventsFileIsInItsTasksFolder) {
    taskstore::TaskDefinition def;
    def.folder = "/in/";
    struct Case {
        const char* name;
        const char* path;
        bool inside;
    };
    const Case cases[] = {
        {"a.txt", "/in/a.txt", true},
        {"sub/a.txt", "/in/sub/a.txt", true},
        {"a.txt", "/etc/a.txt", false},
        {"../etc/passwd", "/in/../etc/passwd", false},
        {"/etc/passwd", "/in//etc/passwd", false},
        {"sub//a", "/in/sub//a", false},
        {"./a", "/in/./a", false},
        {"", "/in/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(trig_file_in_folder(def, c.name, c.path), c.inside) << c.name;
    def.folder = "/";
    EXPECT_TRUE(trig_file_in_folder(def, "a.txt", "/a.txt"));
}

class JournalOnAFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
        store.data_folder = disk.path() + "/";
        store.folder_fd = ::open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(store.folder_fd, 0);
        std::vector<std::string> notes;
        std::string error;
        ASSERT_EQ(state.open(store, {}, notes, &error), 0) << error;
    }
    void TearDown() override {
        if (store.folder_fd >= 0) ::close(store.folder_fd);
    }

    testsupport::SmallDisk disk{256 * 1024};
    taskstore::StoreContext store;
    StateFolder state;
    const std::string long_name = std::string(3000, 'n');
};

// The journal on a disk that fills and empties: a record is whole or absent, and what the file could not take is
// written as soon as there is room, so that what ended does not come back at the next start.
TEST_F(JournalOnAFullDisk, WhatCouldNotBeWrittenIsWrittenOnceThereIsRoom) {
    const std::string path = state.path(TRIGGER_JOURNAL_NAME);
    auto room_again = [&](TriggerJournal& journal) {
        disk.empty();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            journal.sync();
            if (!journal.behind() || std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_FALSE(journal.behind());
        EXPECT_TRUE(journal.take_resumed());
    };
    // The disk fills while the service runs (a record is cut, the end of a run is not written), or before it
    // starts (no journal can be written).
    for (const bool at_start : {false, true}) {
        SCOPED_TRACE(at_start ? "full at the start" : "full while running");
        ::unlink(path.c_str());
        std::vector<std::string> expected;
        {
            TriggerJournal journal;
            std::vector<JournalEvent> left;
            std::string error;
            if (at_start) disk.fill();
            EXPECT_EQ(journal.open(state, left, &error), at_start ? 1 : 0) << error;
            const auto ran = journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "ran", "/in/ran");
            journal.started(ran);
            const auto waits = journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "waits", "/in/waits");
            expected.push_back(std::to_string(waits) + " 1 watch|/in|waits|/in/waits");
            if (!at_start) {
                disk.fill();
                // Records longer than the room left in the file's last block: one is cut by the full disk.
                while (!journal.behind() && expected.size() < 100) {
                    const auto seq =
                        journal.add_queued("watch", "/in", taskstore::TRIG_ADD, long_name, "/in/" + long_name);
                    expected.push_back(std::to_string(seq) + " 1 watch|/in|" + long_name + "|/in/" + long_name);
                }
                EXPECT_TRUE(journal.behind());
                const std::string text = testsupport::read_file(path);
                EXPECT_EQ(text.back(), '\n') << "a record was left cut short";
                error = journal.take_error();
            }
            EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
            journal.done(ran);  // not written yet
            journal.sync();
            EXPECT_TRUE(journal.behind());
            room_again(journal);
            // As a kill leaves it.
        }
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(state, left), 0);
        std::vector<std::string> got;
        for (const JournalEvent& e : left) got.push_back(describe(e));
        EXPECT_EQ(got, expected);  // the run that ended is not among them
    }
}

TEST_F(JournalOnAFullDisk, RecordsGoOnIntoTheRoomKeptAheadAndSurviveAKill) {
    std::vector<std::string> expected;
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(state, left), 0);
        const auto ran = journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "ran", "/in/ran");
        journal.started(ran);
        journal.sync();
        disk.fill();
        // More than the file's last block holds: without room kept ahead, the first of them fails.
        for (int i = 0; i < 4; ++i) {
            const std::string name = long_name + std::to_string(i);
            const auto seq = journal.add_queued("watch", "/in", taskstore::TRIG_ADD, name, "/in/" + name);
            expected.push_back(std::to_string(seq) + " 1 watch|/in|" + name + "|/in/" + name);
        }
        journal.done(ran);
        journal.sync();
        EXPECT_FALSE(journal.behind()) << journal.take_error();
        // As a kill leaves it, with the disk still full.
    }
    TriggerJournal journal;
    std::vector<JournalEvent> left;
    journal.open(state, left);
    std::vector<std::string> got;
    for (const JournalEvent& e : left) got.push_back(describe(e));
    EXPECT_EQ(got, expected);  // the run that ended is not among them
}

// The room kept ahead is used up by a flood of events on a full disk while runs go on, then the service stops
// cleanly: the end of every run that ended reaches the file (none runs again, none is said to be cut short), and
// each event that waits is either in the file or named by the stop as lost.
TEST_F(JournalOnAFullDisk, TheEndsOfRunsAreWrittenWhenTheRoomKeptAheadIsUsedUp) {
    std::set<std::uint64_t> waiting;
    std::vector<std::uint64_t> lost;
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(state, left), 0);
        std::vector<std::uint64_t> running;
        for (int i = 0; i < 40; ++i) {
            running.push_back(journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "run" + std::to_string(i),
                                                 "/in/run" + std::to_string(i)));
            journal.started(running.back());
        }
        journal.sync();
        disk.fill();
        // Long records until one does not fit, then short ones into what is left, to the last byte.
        while (!journal.behind() && waiting.size() < 1000) {
            const std::string name = long_name + std::to_string(waiting.size());
            waiting.insert(journal.add_queued("watch", "/in", taskstore::TRIG_ADD, name, "/in/" + name));
        }
        ASSERT_TRUE(journal.behind()) << "the room kept ahead was never used up";
        EXPECT_NE(journal.take_error().find("No space left on device"), std::string::npos);
        for (int i = 0; i < 2000; ++i)
            waiting.insert(journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "s" + std::to_string(i), "/in/s"));
        // Every run ends, also one of an event the file did not take.
        for (std::uint64_t seq : running) journal.done(seq);
        const std::uint64_t unwritten = *waiting.rbegin();
        journal.started(unwritten);
        journal.done(unwritten);
        waiting.erase(unwritten);
        const TriggerJournal::Unkept unkept = journal.stop();
        EXPECT_TRUE(unkept.ended.empty());
        EXPECT_FALSE(unkept.lost.empty());
        EXPECT_NE(unkept.why.find("No space left on device"), std::string::npos) << unkept.why;
        for (const JournalEvent& e : unkept.lost) lost.push_back(e.seq);
    }
    TriggerJournal journal;
    std::vector<JournalEvent> left;
    journal.open(state, left);
    std::set<std::uint64_t> accounted(lost.begin(), lost.end());
    for (const JournalEvent& e : left) {
        EXPECT_FALSE(e.started) << describe(e);  // no run that ended comes back as cut short
        EXPECT_TRUE(waiting.count(e.seq)) << describe(e);
        accounted.insert(e.seq);
    }
    EXPECT_EQ(accounted, waiting);
}

// A new file that another file replaced under its name before it was complete gets an event of its own for that
// file: on a full disk it is not kept (it waits, written before it runs) and the new file's entry stays, so a kill
// then leaves the file to be watched again; once there is room the event replaces the entry.
TEST_F(JournalOnAFullDisk, ARenewedEventWaitsForRoomAndTheNewFilesEntryStays) {
    const FileIdentity seen{1, 2, 3}, now{1, 4, 5};
    std::uint64_t pending = 0;
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(state, left), 0);
        pending = journal.add_pending("watch", "/in", "a", "/in/a", &seen);
        journal.sync();
        disk.fill();
        bool held = false;
        // Events no longer than the renewed one, until the file takes no more.
        for (int i = 0; i < 100000 && !held; ++i)
            journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "b", "/in/b", &now, &held);
        ASSERT_TRUE(held) << "the disk never filled";
        EXPECT_EQ(journal.confirmed(pending, &now, &held), 0u);
        EXPECT_TRUE(held);
        journal.sync();
        // As a kill leaves it.
    }
    const std::vector<std::string> left = reopened(state);
    const std::string entry = std::to_string(pending) + " pending 1 watch|/in|a|/in/a @1:2:3";
    EXPECT_NE(std::find(left.begin(), left.end(), entry), left.end());
    disk.empty();
    TriggerJournal journal;
    std::vector<JournalEvent> taken;
    ASSERT_EQ(journal.open(state, taken), 0);
    bool held = true;
    const std::uint64_t queued = journal.confirmed(pending, &now, &held);
    EXPECT_FALSE(held);
    EXPECT_NE(queued, 0u);
    EXPECT_NE(queued, pending);
}

// The journal's own records fill the disk (long names, a table entry for each file): events of files wait for room.
// Once their runs ended (and their files left), the records of what is done give their room back, round after round,
// so the events that wait are taken (tried again as a monitor does); the file written anew keeps the table.
TEST_F(JournalOnAFullDisk, TheRoomOfWhatIsDoneComesBackWhenTheJournalFilledTheDisk) {
    const WatchKey key{"watch", "/in"};
    std::size_t files = 0, first = 0, total = 0, last = 0;
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(state, left), 0);
        journal.track_begin(key, taskstore::TRIG_ADD);
        journal.track_complete(key);
        // Takes the next file's event: false when it waits.
        auto take = [&](std::vector<std::uint64_t>& taken) {
            const FileIdentity id{1, files + 1, 1};
            const std::string name = std::to_string(files) + std::string(200, 'n');
            bool held = false;
            const std::uint64_t seq = journal.add_pending("watch", "/in", name, "/in/" + name, &id, &held);
            if (held) return false;
            taken.push_back(seq);
            journal.track(key, id, name, true);
            ++files;
            return true;
        };
        for (;;) {
            std::vector<std::uint64_t> taken;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!take(taken) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_FALSE(taken.empty()) << "the room of what is done never came back, after " << total << " events";
            while (taken.size() < 2000 && take(taken)) {}
            ASSERT_LT(taken.size(), 2000u) << "the disk never filled";
            if (first == 0) first = taken.size();
            total += taken.size();
            last = taken.size();
            for (const std::uint64_t seq : taken) {
                journal.started(seq);
                journal.done(seq);
            }
            if (total >= 3 * first) break;
            for (std::size_t i = files - taken.size(); i < files; ++i) journal.untrack(key, FileIdentity{1, i + 1, 1});
        }
        // As a kill leaves it.
    }
    TrackedTables tables;
    EXPECT_TRUE(reopened(state, &tables).empty());
    EXPECT_EQ(tables[key].files.size(), last);
}
