// The journal of folder events as a service that is killed leaves it and the next one reads it: what
// waited, what ran and was cut short, and new files not yet complete come back, with any bytes in their
// names; what was done does not; a record cut short is ignored; the file stays small however many events
// pass, is the service's alone, and is never used through a link.
#include "schedsource/trigger_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sched_fixture.h"

using namespace sched;

namespace {

using Journal = SchedTest;

std::string describe(const JournalEvent& e) {
    return std::to_string(e.seq) + (e.pending ? " pending" : "") + (e.started ? " started" : "") + " " +
           std::to_string(e.type) + " " + e.task + "|" + e.folder + "|" + e.name + "|" + e.path;
}

std::vector<std::string> reopened(const taskstore::StoreContext& store) {
    TriggerJournal journal;
    std::vector<JournalEvent> left;
    std::string error;
    EXPECT_EQ(journal.open(store, left, &error), 0) << error;
    std::vector<std::string> out;
    for (const JournalEvent& e : left) out.push_back(describe(e));
    return out;
}

}  // namespace

TEST_F(Journal, WhatWasNotDoneComesBackAfterAKill) {
    const std::string odd = "new\tfile\n100% \xc3\xa9.txt";
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(ctx.store, left), 0);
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
    EXPECT_EQ(reopened(ctx.store), expected);
    // A record cut short by a stop of the machine, and one the reader does not know, are ignored.
    {
        FILE* f = std::fopen((data / TRIGGER_JOURNAL_NAME).c_str(), "a");
        ASSERT_NE(f, nullptr);
        std::fputs("X\t7\nD\t1\nE\t9\tQ\t1\twatch", f);
        std::fclose(f);
    }
    std::vector<std::string> after_cut(expected.begin() + 1, expected.end());
    EXPECT_EQ(reopened(ctx.store), after_cut);
    // Numbers go on after the highest one read.
    TriggerJournal journal;
    std::vector<JournalEvent> left;
    ASSERT_EQ(journal.open(ctx.store, left), 0);
    EXPECT_EQ(journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "d.txt", "/in/d.txt"), 6u);
}

TEST_F(Journal, StaysSmallIsPrivateAndIsNotUsedThroughALink) {
    {
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(ctx.store, left), 0);
        const auto kept = journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "kept.txt", "/in/kept.txt");
        for (int i = 0; i < 5000; ++i) {
            const auto seq = journal.add_pending("watch", "/in", "file " + std::to_string(i), "/in/file");
            journal.confirmed(seq);
            journal.started(seq);
            journal.done(seq);
        }
        journal.sync();
        struct stat st;
        ASSERT_EQ(::stat((data / TRIGGER_JOURNAL_NAME).c_str(), &st), 0);
        EXPECT_LT(st.st_size, 200 * 1024);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_GT(kept, 0u);
    }
    EXPECT_EQ(reopened(ctx.store), std::vector<std::string>{"1 1 watch|/in|kept.txt|/in/kept.txt"});

    testsupport::write_file(data / "elsewhere", "kept\n");
    ASSERT_EQ(::unlink((data / TRIGGER_JOURNAL_NAME).c_str()), 0);
    ASSERT_EQ(::symlink((data / "elsewhere").c_str(), (data / TRIGGER_JOURNAL_NAME).c_str()), 0);
    TriggerJournal journal;
    std::vector<JournalEvent> left;
    std::string error;
    EXPECT_NE(journal.open(ctx.store, left, &error), 0);
    EXPECT_NE(error.find("link"), std::string::npos) << error;
    EXPECT_EQ(journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "x", "/in/x"), 0u);
    EXPECT_EQ(testsupport::read_file(data / "elsewhere"), "kept\n");
}
