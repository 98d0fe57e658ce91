// Saving and reading the store file: the backup, recovery in each state of store and backup, a
// writer killed at every point of a save, refused texts and planted links.
#include "taskstore/store_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store_fixture.h"

using namespace taskstore;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

using Names = std::vector<std::string>;

// Where the killing hook strikes.
int g_kill_step = 0;

void kill_at(int step, int) {
    if (step == g_kill_step) raise(SIGKILL);
}

// Saves the tasks in a child process that the hook kills at the given step; true when it died by
// SIGKILL.
bool save_killed(const Names& names, int step) {
    pid_t pid = fork();
    if (pid == 0) {
        g_kill_step = step;
        store_set_save_hook(kill_at);
        save_tasks(names);
        _exit(3);  // the hook did not strike
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// What the store's name names at each step of a save: the steps seen, and those where it was not a
// complete store.
std::string g_store_path;
std::vector<int> g_steps, g_not_whole;
void look_at_store(int step, int) {
    g_steps.push_back(step);
    if (!store_complete_at(g_store_path)) g_not_whole.push_back(step);
}

}  // namespace

TEST_F(StoreTest, EachSaveKeepsThePreviousStoreAsBackup) {
    EXPECT_EQ(save_tasks({"first"}), 0);
    EXPECT_FALSE(file_exists(path("tarvosched.ssi.bak")));
    EXPECT_EQ(save_tasks({"second", "2b"}), 0);
    EXPECT_EQ(save_tasks({"third"}), 0);
    EXPECT_EQ(load_names(), (Names{"third"}));
    EXPECT_TRUE(store_complete_at(path("tarvosched.ssi.bak")));
    EXPECT_FALSE(file_exists(path("tarvosched.ssi.tmp")));

    // The backup is the second store: read it alone.
    rename(path("tarvosched.ssi.bak").c_str(), path("tarvosched.ssi").c_str());
    EXPECT_EQ(load_names(), (Names{"second", "2b"}));

    struct stat st;
    ASSERT_EQ(stat(path("tarvosched.ssi").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // a personal data folder shares nothing
}

// A save that names the store it read refuses to replace a store put in its place since, also when that happens
// while the save writes, at the last moment before the new store takes the name, or right after the last save:
// the hand's store stays as it is, the backup too, and nothing is left over.
namespace {
std::string g_move_in, g_move_to;
int g_move_at = 0;
void move_in_at_step(int step, int) {
    if (step == g_move_at) ::rename(g_move_in.c_str(), g_move_to.c_str());
}
}  // namespace

TEST_F(StoreTest, ASaveDoesNotWriteOverAStoreChangedByHand) {
    ASSERT_EQ(save_tasks({"first"}), 0);
    ASSERT_EQ(save_tasks({"second"}), 0);
    StoreContext store;
    ASSERT_EQ(store_open(store, STORE_ROLE_SERVICE), 0);
    StoreLockGuard lock(store);
    ASSERT_TRUE(lock.locked());
    TaskLists lists;
    fill_tasks(lists, {"service"});
    g_move_in = path("hand.ssi");
    g_move_to = path("tarvosched.ssi");
    struct Case {
        const char* when;
        int step;          // 0: before the save
        bool store_there;  // a store was there when it was read
    } const cases[] = {
        {"before the save", 0, true},
        {"while the save writes", STORE_SAVE_TEMP_FLUSHED, true},
        {"right before the new store takes the name", STORE_SAVE_REPLACING, true},
        {"into a missing store's place", STORE_SAVE_REPLACING, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        const std::string hand = std::string("edited by hand ") + c.when + "\r\nINIVER+!~*#$\r\n4\r\nEOF+!~*#$\r\n";
        write_file(path("hand.ssi"), hand);
        if (!c.store_there) ::unlink(path("tarvosched.ssi").c_str());
        StoreStamp seen = store_stamp(store);
        ASSERT_EQ(seen.exists, c.store_there);
        if (c.step == 0) {
            ASSERT_EQ(::rename(path("hand.ssi").c_str(), path("tarvosched.ssi").c_str()), 0);
        } else {
            g_move_at = c.step;
            store_set_save_hook(move_in_at_step);
        }
        std::string error;
        EXPECT_EQ(store_save(store, lists, &error, &seen), STORE_SAVE_CHANGED) << error;
        store_set_save_hook(nullptr);
        EXPECT_EQ(read_file(path("tarvosched.ssi")), hand);
        EXPECT_NE(read_file(path("tarvosched.ssi.bak")).find("\r\nfirst\r\n"), std::string::npos);
        EXPECT_FALSE(file_exists(path("tarvosched.ssi.tmp")));
    }
    // The store as it stands is saved over.
    StoreStamp now = store_stamp(store);
    EXPECT_EQ(store_save(store, lists, nullptr, &now), 0);
    EXPECT_NE(read_file(path("tarvosched.ssi")).find("\r\nservice\r\n"), std::string::npos);
    // A store put in place the moment a save is done, before its caller could look at the name again: the save
    // gives the stamp of the file it wrote, so the next save finds the hand's store.
    const std::string hand = "edited by hand after a save\r\nINIVER+!~*#$\r\n4\r\nEOF+!~*#$\r\n";
    write_file(path("hand.ssi"), hand);
    g_move_at = STORE_SAVE_DONE;
    store_set_save_hook(move_in_at_step);
    EXPECT_EQ(store_save(store, lists, nullptr, &now), 0);
    store_set_save_hook(nullptr);
    EXPECT_EQ(store_save(store, lists, nullptr, &now), STORE_SAVE_CHANGED);
    EXPECT_EQ(read_file(path("tarvosched.ssi")), hand);
}

TEST_F(StoreTest, ReadRecoversFromTheBackupInEachState) {
    ASSERT_EQ(save_tasks({"old"}), 0);
    const std::string old_store = read_file(path("tarvosched.ssi"));
    ASSERT_EQ(save_tasks({"new"}), 0);
    const std::string new_store = read_file(path("tarvosched.ssi"));
    const std::string cut_store = new_store.substr(0, new_store.size() - 4);  // the end marker is cut

    enum State { Missing, Complete, Incomplete };
    struct Case {
        State store, backup;
        int rc;
        Names names;
    } const cases[] = {
        {Missing, Complete, 0, {"old"}},      {Incomplete, Complete, 0, {"old"}},
        {Complete, Complete, 0, {"new"}},     {Complete, Missing, 0, {"new"}},
        {Incomplete, Incomplete, 0, {"new"}}, {Incomplete, Missing, 0, {"new"}},
        {Missing, Incomplete, 1, {}},         {Missing, Missing, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.store) + " " + std::to_string(c.backup));
        unlink(path("tarvosched.ssi").c_str());
        unlink(path("tarvosched.ssi.bak").c_str());
        if (c.store != Missing) write_file(path("tarvosched.ssi"), c.store == Complete ? new_store : cut_store);
        if (c.backup != Missing) write_file(path("tarvosched.ssi.bak"), c.backup == Complete ? old_store : cut_store);
        int rc = -1;
        std::string error;
        EXPECT_EQ(load_names(&rc, &error), c.names);
        EXPECT_EQ(rc, c.rc) << error;
        if (c.store != Complete && c.backup == Complete) {
            EXPECT_EQ(read_file(path("tarvosched.ssi")), old_store);  // repaired on the disk too
            EXPECT_EQ(read_file(path("tarvosched.ssi.bak")), old_store);
        }
        if (c.rc != 0) {
            EXPECT_NE(error.find("There is no task store"), std::string::npos) << error;
        }
    }
}

TEST_F(StoreTest, AWriterKilledAnywhereLeavesTheOldOrTheNewTasks) {
    const Names old_names = {"old one", "old two"};
    const Names new_names = {"new one", "new two", "new three"};
    for (bool first_save : {true, false}) {
        for (int step = STORE_SAVE_WRITTEN; step <= STORE_SAVE_DONE; ++step) {
            SCOPED_TRACE("first save " + std::to_string(first_save) + ", step " + std::to_string(step));
            unlink(path("tarvosched.ssi").c_str());
            unlink(path("tarvosched.ssi.bak").c_str());
            if (!first_save) {
                ASSERT_EQ(save_tasks(old_names), 0);
            }
            if (step == STORE_SAVE_BACKUP_MADE && first_save) continue;  // no old store to keep
            ASSERT_TRUE(save_killed(new_names, step));

            int rc = -1;
            Names read = load_names(&rc);
            const bool new_in_place = step >= STORE_SAVE_TEMP_TO_STORE;
            if (new_in_place)
                EXPECT_EQ(read, new_names);
            else if (first_save)
                EXPECT_EQ(rc, 1);  // nothing was saved before
            else
                EXPECT_EQ(read, old_names);
            // The next save works (a left-over temporary file is no obstacle).
            ASSERT_EQ(save_tasks({"after"}), 0);
            EXPECT_EQ(load_names(), (Names{"after"}));
            EXPECT_FALSE(file_exists(path("tarvosched.ssi.tmp")));
        }
    }
}

// A reader who looks at the store's name at any step of a save finds a whole store there, the old
// one or the new one; the backup is the old store, and stays so when the new store is saved over.
TEST_F(StoreTest, TheStoresNameNamesAWholeStoreAtEveryStepOfASave) {
    ASSERT_EQ(save_tasks({"old"}), 0);
    const std::string old_store = read_file(path("tarvosched.ssi"));
    g_store_path = path("tarvosched.ssi");
    g_steps.clear();
    g_not_whole.clear();
    store_set_save_hook(look_at_store);
    EXPECT_EQ(save_tasks({"new"}), 0);
    store_set_save_hook(nullptr);
    EXPECT_EQ(g_steps, (std::vector<int>{STORE_SAVE_WRITTEN, STORE_SAVE_TEMP_FLUSHED, STORE_SAVE_REPLACING,
                                         STORE_SAVE_TEMP_TO_STORE, STORE_SAVE_BACKUP_MADE, STORE_SAVE_DONE}));
    EXPECT_EQ(g_not_whole, std::vector<int>{});
    EXPECT_EQ(load_names(), (Names{"new"}));
    EXPECT_EQ(read_file(path("tarvosched.ssi.bak")), old_store);
    struct stat store_st, backup_st;
    ASSERT_EQ(stat(path("tarvosched.ssi").c_str(), &store_st), 0);
    ASSERT_EQ(stat(path("tarvosched.ssi.bak").c_str(), &backup_st), 0);
    EXPECT_NE(store_st.st_ino, backup_st.st_ino);  // the backup is no link to the new store
    EXPECT_EQ(store_st.st_nlink, 1u);
}

// The service reads the passwords sealed and writes them back as read; the control panel reads them decrypted.
TEST_F(StoreTest, TheServiceKeepsPasswordsSealedThroughItsReadAndSave) {
    ASSERT_EQ(save_tasks({"first", "second"}, STORE_ROLE_PANEL), 0);
    const std::string before = read_file(path("tarvosched.ssi"));
    TaskLists lists;
    {
        StoreContext store;
        std::string error;
        ASSERT_EQ(store_open(store, STORE_ROLE_SERVICE, &error), 0) << error;
        StoreLockGuard lock(store, &error);
        ASSERT_TRUE(lock.locked()) << error;
        ASSERT_EQ(store_read(store, lists, &error), 0) << error;
        ASSERT_EQ(store_save(store, lists, &error), 0) << error;
    }
    EXPECT_EQ(read_file(path("tarvosched.ssi")), before);
    TaskDefinition& first = lists.scheduled.first->def;
    EXPECT_EQ(first.password, "");
    ASSERT_FALSE(first.password_sealed.empty());
    EXPECT_NE(before.find("\r\n" + first.password_sealed + "\r\n"), std::string::npos);
    EXPECT_EQ(lists.scheduled.last->def.password_sealed, "");  // saved without a password
    std::string opened;
    EXPECT_TRUE(store_open_password(first, StoreKey().text, opened));
    EXPECT_EQ(opened, password_of("first", true));
    EXPECT_EQ(load_names(), (Names{"first", "second"}));  // with each password as saved
}

TEST_F(StoreTest, RefusedTextsLeaveTheStoreAsItWas) {
    ASSERT_EQ(save_tasks({"keep"}), 0);
    const std::string before = read_file(path("tarvosched.ssi"));
    for (const char* name : {"EOF+!~*#$", "two\nlines", "SCHEV+!~*#$"}) {
        std::string error;
        EXPECT_EQ(save_tasks({"fine", name}, STORE_ROLE_PANEL, &error), 1) << name;
        EXPECT_NE(error.find("Cannot save the scheduled task"), std::string::npos) << error;
        EXPECT_EQ(read_file(path("tarvosched.ssi")), before);
        EXPECT_FALSE(file_exists(path("tarvosched.ssi.tmp")));
    }
    EXPECT_EQ(load_names(), (Names{"keep"}));
}

TEST_F(StoreTest, ReadAndSaveNeedAnOpenLockedContextAndEmptyLists) {
    TaskLists lists;
    std::string error;
    StoreContext closed;
    EXPECT_EQ(store_save(closed, lists, &error), 1);
    EXPECT_EQ(error, "The task store is not open");
    EXPECT_EQ(store_lock(closed, &error), 1);

    StoreContext store;
    ASSERT_EQ(store_open(store, STORE_ROLE_SERVICE, &error), 0) << error;
    EXPECT_EQ(store_save(store, lists, &error), 1);
    EXPECT_EQ(error, "The task store lock is not held");
    EXPECT_EQ(store_read(store, lists, &error), 1);
    ASSERT_EQ(store_lock(store, &error), 0);
    EXPECT_EQ(store.busy, 1);
    EXPECT_EQ(store_lock(store, &error), 1);
    EXPECT_EQ(error, "The task store lock is held already");
    fill_tasks(lists, {"a"});
    EXPECT_EQ(store_save(store, lists, &error), 0) << error;
    EXPECT_EQ(store_read(store, lists, &error), 1);
    EXPECT_EQ(error, "The task lists to read the store into are not empty");
    EXPECT_EQ(lists.scheduled.count, 1);
    store_unlock(store);
    EXPECT_EQ(store.busy, 0);
}

TEST_F(StoreTest, PlantedLinksAreRefusedNotFollowed) {
    ASSERT_EQ(save_tasks({"real"}), 0);
    testsupport::TempDir elsewhere;
    const std::string victim = elsewhere / "victim";
    for (const char* name : {"tarvosched.ssi", "tarvosched.ssi.bak", "tarvosched.ssi.tmp"}) {
        SCOPED_TRACE(name);
        write_file(victim, "precious");
        const std::string planted = path(name);
        const std::string kept = planted + ".kept";
        rename(planted.c_str(), kept.c_str());
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
        std::string error;
        EXPECT_EQ(save_tasks({"evil"}, STORE_ROLE_SERVICE, &error), 1);
        EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;
        int rc = 0;
        load_names(&rc, &error);
        EXPECT_EQ(rc, 1);
        EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;
        EXPECT_EQ(read_file(victim), "precious");
        unlink(planted.c_str());
        rename(kept.c_str(), planted.c_str());
    }
    EXPECT_EQ(load_names(), (Names{"real"}));
}

// A store written by hand with a text longer than its field: a creation stamp or a next run is read cut to its
// field, and the store then saves; any other text makes the read refuse the store, naming the field, and leaves the
// caller's lists and the file as they were (a store taken is always one that can be saved).
TEST_F(StoreTest, AnOverLongFieldIsCutWhereItIsATimeAndRefusedElsewhere) {
    const std::string long_text(391, 'x');
    auto sched = [](const std::string& stamp, const std::string& next_run, const std::string& arguments) {
        return "SCHTASK+!~*#$\r\n" + stamp + "\r\n" + next_run + "\r\n0\r\n1\r\n16\r\nonce\r\n101\r\n/bin/true\r\n" +
               arguments + "\r\n\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n\r\n\r\n";
    };
    auto trig = [](const std::string& stamp, const std::string& folder) {
        return "TRIGTASK+!~*#$\r\n" + stamp +
               "\r\nwatch\r\n101\r\n/bin/true\r\n\r\n\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n" + "\r\n\r\n1\r\n" +
               folder + "\r\n1\r\n";
    };
    const std::string stamp = "20240501100000";
    struct Case {
        const char* what;
        std::string tasks;
        const char* refused;  // the field named, or null: read (cut) and saved
    };
    const Case cases[] = {
        {"16-digit stamp", sched("2024050110000000", "20240501100000", "") + trig(stamp, "/tmp"), nullptr},
        {"long next run", sched(stamp, "2024050110000012345", "") + trig(stamp, "/tmp"), nullptr},
        {"long triggered stamp", sched(stamp, stamp, "") + trig("20240501100000999", "/tmp"), nullptr},
        {"long arguments", sched(stamp, stamp, long_text) + trig(stamp, "/tmp"),
         "the scheduled task \"once\": its arguments is longer than 390 bytes"},
        {"long folder", sched(stamp, stamp, "") + trig(stamp, "/" + long_text),
         "the triggered task \"watch\": its folder is longer than 391 bytes"},
        {"long variable",
         sched(stamp, stamp, "") + "SCHEV+!~*#$\r\nNAME\r\n" + long_text + "xyz\r\n" + trig(stamp, "/"),
         "the scheduled task \"once\": its variable number 1 (its value) is longer than 392 bytes"},
    };
    for (const Case& c : cases) {
        const std::string text = "INIVER+!~*#$\r\n4\r\n" + c.tasks + "EOF+!~*#$\r\n";
        write_file(path("tarvosched.ssi"), text);
        for (int role : {STORE_ROLE_SERVICE, STORE_ROLE_PANEL}) {
            StoreContext store;
            std::string error;
            ASSERT_EQ(store_open(store, role, &error), 0) << error;
            StoreLockGuard lock(store, &error);
            ASSERT_TRUE(lock.locked()) << error;
            TaskLists lists;
            const int rc = store_read(store, lists, &error);
            if (c.refused) {
                EXPECT_EQ(rc, STORE_READ_REFUSED) << c.what;
                EXPECT_EQ(error, "The task store " + store.store_path + " cannot be used: " + c.refused) << c.what;
                EXPECT_TRUE(lists.scheduled.empty() && lists.triggered.empty()) << c.what;
                EXPECT_EQ(read_file(path("tarvosched.ssi")), text) << c.what;
                continue;
            }
            ASSERT_EQ(rc, 0) << c.what << ": " << error;
            ASSERT_NE(lists.scheduled.first, nullptr);
            ASSERT_NE(lists.triggered.first, nullptr);
            EXPECT_EQ(lists.scheduled.first->stamp, "20240501100000") << c.what;
            EXPECT_EQ(lists.scheduled.first->next_run.substr(0, 14), "20240501100000") << c.what;
            EXPECT_LE(lists.scheduled.first->next_run.size(), SCHED_NEXT_RUN_WIDTH - 1) << c.what;
            EXPECT_EQ(lists.triggered.first->stamp.substr(0, 14), "20240501100000") << c.what;
            EXPECT_EQ(store_save(store, lists, &error), 0) << c.what << ": " << error;
            write_file(path("tarvosched.ssi"), text);
        }
    }
}
