// The store context: data folder and redirect, the objects it creates, and the store lock, the
// "task manager is open" marker and the reload signal between real processes.
#include "taskstore/store_context.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/secure_folder.h"
#include "store_fixture.h"

using namespace taskstore;
using testsupport::file_exists;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// A foreign owner for files and folders. The refused-folder test expects this number in its
// message, "belongs to user 65534", so the two must change together. Giving a file to this user
// needs root rights.
constexpr uid_t NOBODY = 65534;

// A child process that runs body and then waits to be killed; the parent gets its pid and the
// read end of a pipe the child may write progress bytes to.
struct Child {
    // Above zero only while there is a child to end; the destructor leaves -1 alone.
    pid_t pid = -1;
    int from_child = -1;
    // Ends the child also when a failed ASSERT leaves the test early. SIGKILL is used because the
    // child sits in pause() and never ends by itself; waitpid then collects it, so that no zombie
    // outlives the test.
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (from_child >= 0) close(from_child);
    }
    // Returns only after waitpid, so the kernel has by then closed the child's descriptors and
    // dropped its locks; callers check the effect on the very next line. Setting pid to -1 keeps
    // the destructor from signalling a number the system may have given to another process. Call
    // it only on a started child, since kill() takes -1 as every process it may signal.
    void kill_now() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// Returns void because the ASSERT macros need that, so the result goes into child. A failed ASSERT
// here leaves only this function, not the test; the test notices by the missing progress byte.
template <class Body>
void start_child(Child& child, Body body) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    child.pid = fork();
    // The child never leaves this block: if body returned into the caller, a second copy of the
    // test would run on. A body that has to keep its local objects alive must pause by itself, as
    // they are destroyed when it returns.
    if (child.pid == 0) {
        close(p[0]);
        body(p[1]);
        for (;;) pause();
    }
    // With the parent's copy of the write end closed, the child holds the last one, so a read sees
    // end of file when the child dies instead of blocking.
    close(p[1]);
    child.from_child = p[0];
}

// The negation makes use of write's result; with some compilers a plain cast to void does not
// silence the unused-result warning.
void say(int fd, char c) { (void)!write(fd, &c, 1); }

// Uses lstat, so a symbolic link shows as a link and not as what it points to. If the name is
// missing, st stays zeroed and the mode is 0, which fails every type and permission check made on
// it.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

}  // namespace

TEST_F(StoreTest, OpenFindsTheFolderAndCreatesTheObjects) {
    StoreContext service;
    std::string error;
    ASSERT_EQ(store_open(service, STORE_ROLE_SERVICE, &error), 0) << error;
    EXPECT_EQ(service.data_folder, dir.path() + "/");
    EXPECT_EQ(service.store_path, dir.path() + "/tarvosched.ssi");
    EXPECT_EQ(service.log_path, dir.path() + "/logs/tarvosched.log");
    EXPECT_TRUE(S_ISREG(mode_of(path("tarvosched.ssi.lock"))));
    EXPECT_TRUE(S_ISFIFO(mode_of(path("tarvosched.reload"))));
    // The mask 07777 drops the file type and keeps the permission bits along with set-user-ID,
    // set-group-ID and sticky, so an unexpected special bit fails the check too.
    EXPECT_EQ(mode_of(path("tarvosched.reload")) & 07777, 0600u);  // group bits only in the shared folder
    EXPECT_EQ(mode_of(path("logs")) & 07777, 0700u);
    EXPECT_EQ(mode_of(path("logs/tarvosched.log")) & 07777, 0600u);
    EXPECT_GE(service.log_file.fd, 0);
    EXPECT_EQ(service.log_file.rollover_limit, STORE_LOG_ROLLOVER);
    EXPECT_EQ(service.log_file.append, 1);
    EXPECT_GE(store_reload_fd(service), 0);

    // Opened while the service context is still open: the two roles share one folder. The panel
    // gets the marker file, but neither a log file nor a reload descriptor.
    StoreContext panel;
    ASSERT_EQ(store_open(panel, STORE_ROLE_PANEL, &error), 0) << error;
    EXPECT_TRUE(S_ISREG(mode_of(path("tarvosched.scprun"))));
    EXPECT_EQ(panel.log_file.fd, -1);
    EXPECT_EQ(store_reload_fd(panel), -1);

    store_close(service);
    EXPECT_FALSE(file_exists(path("tarvosched.reload")));  // the signal goes with the service
    // A second close of the same context must do no harm.
    store_close(service);
}

TEST_F(StoreTest, ObjectsInTheSharedGroupAreOpenToThatGroupOnly) {
    // Any existing group stands in for the shared group here.
    setenv("TARVO_SHARED_GROUP", "daemon", 1);
    const gid_t group = static_cast<gid_t>(shared_group_id());
    ASSERT_EQ(chown(dir.path().c_str(), 0, group), 0);
    // Set-group-ID on the folder: on Linux new entries take its group, and new subfolders take the
    // bit as well. The table still wants 0750 for logs, compared under 07777, so the bit must not
    // remain there.
    ASSERT_EQ(chmod(dir.path().c_str(), 02770), 0);
    StoreContext service;
    std::string error;
    ASSERT_EQ(store_open(service, STORE_ROLE_SERVICE, &error), 0) << error;
    // Creates tarvosched.ssi, the first name in the table; opening alone is not relied on for it.
    ASSERT_EQ(save_tasks({"shared"}, STORE_ROLE_PANEL), 0);
    struct Want {
        const char* name;
        // The reload FIFO has 0620: members of the group can write to it, which sets the signal,
        // but cannot read it and so drain it. The other files are readable to the group and
        // writable only to their owner.
        mode_t mode;
    } const wants[] = {{"tarvosched.ssi", 0640},
                       {"tarvosched.ssi.lock", 0640},
                       {"tarvosched.reload", 0620},
                       {"logs", 0750},
                       {"logs/tarvosched.log", 0640}};
    for (const Want& w : wants) {
        struct stat st {};
        ASSERT_EQ(lstat(path(w.name).c_str(), &st), 0) << w.name;
        EXPECT_EQ(st.st_mode & 07777, w.mode) << w.name;
        EXPECT_EQ(st.st_gid, group) << w.name;
    }
}

TEST_F(StoreTest, AnUntrustedDataFolderIsRefused) {
    TempDir other;
    const std::string link = other / "link";
    // The link lies in another folder and points to the good data folder, so that case can only be
    // refused for the link itself.
    ASSERT_EQ(symlink(dir.path().c_str(), link.c_str()), 0);
    struct Case {
        const char* what;
        std::string folder;
        // A plain function pointer, which takes lambdas without captures; the folder to spoil is
        // therefore passed in.
        void (*spoil)(const std::string&);
        const char* message;
    } const cases[] = {
        {"writable by all", dir.path(), [](const std::string& d) { chmod(d.c_str(), 0777); },
         "is writable by every user"},
        {"owned by another user", dir.path(), [](const std::string& d) { (void)!chown(d.c_str(), NOBODY, 0); },
         "belongs to user 65534"},
        {"writable by a group that is not the shared group", dir.path(),
         [](const std::string& d) { chmod(d.c_str(), 0770); }, "which is not the group tarvo"},
        {"a symbolic link", link, [](const std::string&) {}, "is a symbolic link"},
    };
    for (const Case& c : cases) {
        setenv("TARVO_DATA_DIR", c.folder.c_str(), 1);
        c.spoil(dir.path());
        for (int role : {STORE_ROLE_SERVICE, STORE_ROLE_PANEL}) {
            StoreContext store;
            std::string error;
            EXPECT_EQ(store_open(store, role, &error), 1) << c.what;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
            EXPECT_FALSE(store.is_open);
            // A context whose open failed must refuse the lock as well, so a caller who missed the
            // first error still cannot go on.
            EXPECT_EQ(store_lock(store, &error), 1);
        }
        // Back to root's private folder, so that each case is refused for its own fault and not
        // for one left by the case before.
        ASSERT_EQ(chown(dir.path().c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    }
}

TEST_F(StoreTest, APlantedObjectMakesOpenFail) {
    TempDir elsewhere;
    write_file(elsewhere / "victim", "precious");
    struct Case {
        const char* name;
        int role;
        bool as_link;  // else a regular file
        const char* message;
    } const cases[] = {
        {"tarvosched.ssi.lock", STORE_ROLE_SERVICE, true, "is a symbolic link"},
        {"tarvosched.ssi.lock", STORE_ROLE_PANEL, true, "is a symbolic link"},
        {"tarvosched.scprun", STORE_ROLE_PANEL, true, "is a symbolic link"},
        {"tarvosched.reload", STORE_ROLE_SERVICE, true, "is a symbolic link"},
        {"tarvosched.reload", STORE_ROLE_SERVICE, false, "is not a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string planted = path(c.name);
        // An earlier open may have created this name, and symlink fails on a name that exists.
        unlink(planted.c_str());
        if (c.as_link)
            ASSERT_EQ(symlink((elsewhere / "victim").c_str(), planted.c_str()), 0);
        else
            write_file(planted, "");
        StoreContext store;
        std::string error;
        EXPECT_EQ(store_open(store, c.role, &error), 1);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        TaskLists lists;
        EXPECT_EQ(store_save(store, lists, &error), 1);  // a context that did not open saves nothing
        unlink(planted.c_str());
    }
    // Four of the cases pointed a link at this file; its text shows that none of the opens wrote
    // through the link or truncated its target.
    EXPECT_EQ(testsupport::read_file(elsewhere / "victim"), "precious");
}

TEST_F(StoreTest, RedirectIsHonouredOnlyWhenTrusted) {
    TempDir base_dir;
    const std::string base = base_dir.path();
    // The redirect file names only the base; the folder used is this subfolder of it. A base of
    // /tmp/x therefore gives /tmp/x/TarvoAutomation/.
    const std::string target = base + "/TarvoAutomation";
    const std::string own = dir.path() + "/";
    const std::string redirected = target + "/";
    const std::string redir = path("tarvosched.redir");
    std::string backslashed = base;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    struct Case {
        const char* what;
        std::string content;
        std::string result;
        // An empty string demands silence: an empty or absent second line falls back to the own
        // folder without a notice, while the refused redirects in the table must say why.
        const char* notice;  // part of the notice, or "" for none
        void (*prepare)(const std::string& redir, const std::string& target);
    } const cases[] = {
        {"base", "REDIRPATH+!~*#$\r\n" + base + "\r\n", redirected, "", nullptr},
        {"base with a final separator", "REDIRPATH+!~*#$\r\n" + base + "/\r\n", redirected, "", nullptr},
        {"backslashes", "REDIRPATH+!~*#$\n" + backslashed + "\\\n", redirected, "", nullptr},
        {"CR line ends", "REDIRPATH+!~*#$\r" + base + "\r", redirected, "", nullptr},
        {"no line end", "REDIRPATH+!~*#$\r\n" + base, redirected, "", nullptr},
        {"empty second line", "REDIRPATH+!~*#$\r\n\r\n", own, "", nullptr},
        {"no second line", "REDIRPATH+!~*#$\r\n", own, "", nullptr},
        {"wrong first line", "REDIRPATH\r\n" + base + "\r\n", own, "its first line is not", nullptr},
        {"relative base", "REDIRPATH+!~*#$\r\ntasks\r\n", own, "not an absolute path", nullptr},
        {"20,000 characters", "REDIRPATH+!~*#$\r\n/" + std::string(20000, 'a') + "\r\n", own, "too long", nullptr},
        {"target missing", "REDIRPATH+!~*#$\r\n" + base + "/none\r\n", own, "cannot be used", nullptr},
        {"redirect file of another user", "REDIRPATH+!~*#$\r\n" + base + "\r\n", own, "not owned by root",
         [](const std::string& r, const std::string&) { (void)!chown(r.c_str(), NOBODY, 0); }},
        {"redirect file writable by all", "REDIRPATH+!~*#$\r\n" + base + "\r\n", own, "writable by every user",
         [](const std::string& r, const std::string&) { chmod(r.c_str(), 0666); }},
        {"target of another user", "REDIRPATH+!~*#$\r\n" + base + "\r\n", own, "is not owned by root",
         [](const std::string&, const std::string& t) { (void)!chown(t.c_str(), NOBODY, 0); }},
        {"target writable by all", "REDIRPATH+!~*#$\r\n" + base + "\r\n", own, "writable by every user",
         [](const std::string&, const std::string& t) { chmod(t.c_str(), 0777); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fails harmlessly once the folder exists; the next two lines then undo the owner and mode
        // an earlier case may have set.
        mkdir(target.c_str(), 0700);
        ASSERT_EQ(chown(target.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(target.c_str(), 0700), 0);
        // Writing into an existing file would keep its owner and mode, so the file is made anew
        // for each case.
        unlink(redir.c_str());
        write_file(redir, c.content);
        chmod(redir.c_str(), 0600);
        // Runs last, as the resets above would otherwise undo the fault it plants.
        if (c.prepare) c.prepare(redir, target);
        std::string out;
        std::string notice;
        EXPECT_EQ(store_apply_redirect(dir.path(), out, &notice), c.result);
        if (*c.notice)
            EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
        else
            EXPECT_EQ(notice, "");
    }
    // No file, a folder in its place, a link in its place.
    std::string out;
    std::string notice;
    unlink(redir.c_str());
    EXPECT_EQ(store_apply_redirect(dir.path(), out, &notice), own);
    mkdir(redir.c_str(), 0700);
    EXPECT_EQ(store_apply_redirect(dir.path(), out, &notice), own);
    rmdir(redir.c_str());
    // The content is a valid redirect, so the refusal below comes from the link alone.
    write_file(base + "/fake", "REDIRPATH+!~*#$\r\n" + base + "\r\n");
    ASSERT_EQ(symlink((base + "/fake").c_str(), redir.c_str()), 0);
    EXPECT_EQ(store_apply_redirect(dir.path(), out, &notice), own);
    EXPECT_NE(notice.find("is a symbolic link"), std::string::npos) << notice;
    unlink(redir.c_str());

    // store_open follows a redirect that holds, and every object moves with it.
    ASSERT_EQ(chmod(target.c_str(), 0700), 0);
    write_file(redir, "REDIRPATH+!~*#$\r\n" + base + "\r\n");
    StoreContext store;
    std::string error;
    ASSERT_EQ(store_open(store, STORE_ROLE_SERVICE, &error), 0) << error;
    EXPECT_EQ(store.store_path, redirected + "tarvosched.ssi");
    EXPECT_TRUE(file_exists(redirected + "tarvosched.reload"));
    EXPECT_FALSE(file_exists(path("tarvosched.reload")));
}

TEST_F(StoreTest, TheStoreLockExcludesOtherProcessesUntilItsHolderDies) {
    Child holder;
    start_child(holder, [](int out) {
        StoreContext store;
        // A child reports failure by _exit, since a failed expectation would be recorded only in
        // its own copy of the test state. _exit also skips the exit handlers inherited from the
        // parent. The parent then misses the byte it waits for.
        if (store_open(store, STORE_ROLE_SERVICE) != 0 || store_lock(store) != 0) _exit(1);
        // Sent only once the lock is held, so the waiter is sure to start against a taken lock.
        say(out, 'H');
        for (;;) pause();
    });
    ASSERT_EQ(read_byte(holder.from_child, 10000), 'H');

    Child waiter;
    start_child(waiter, [](int out) {
        StoreContext store;
        store.wait.notice_after_ms = 300;
        store.wait.notice_every_ms = 300;  // a notice that named no holder is not the last
        // The flag lets one N through at most: a second one could arrive before the L and be read
        // in its place.
        store.wait.notice = [out, said = false](const std::string& text) mutable {
            if (!said && text.find("Waiting for the lock tarvosched.ssi.lock") != std::string::npos &&
                text.find(" holds it") != std::string::npos) {
                said = true;
                say(out, 'N');
            }
        };
        if (store_open(store, STORE_ROLE_PANEL) != 0) _exit(1);
        // Opening must succeed while another process has the lock; only store_lock waits. The
        // expected order is thus O, N, L.
        say(out, 'O');
        if (store_lock(store) != 0) _exit(1);
        say(out, 'L');
        for (;;) pause();
    });
    ASSERT_EQ(read_byte(waiter.from_child, 10000), 'O');
    EXPECT_EQ(read_byte(waiter.from_child, 10000), 'N');  // a long wait is reported, the lock not taken
    holder.kill_now();
    EXPECT_EQ(read_byte(waiter.from_child, 10000), 'L');
}

TEST_F(StoreTest, ThePanelMarkerLastsAsLongAsThePanel) {
    StoreContext service;
    std::string error;
    ASSERT_EQ(store_open(service, STORE_ROLE_SERVICE, &error), 0) << error;
    EXPECT_EQ(store_panel_is_open(service), 0);
    {
        Child panel;
        start_child(panel, [](int out) {
            StoreContext store;
            if (store_open(store, STORE_ROLE_PANEL) == 0) say(out, 'P');
            for (;;) pause();
        });
        ASSERT_EQ(read_byte(panel.from_child, 10000), 'P');
        EXPECT_EQ(store_panel_is_open(service), 1);
        panel.kill_now();  // a crashed panel defers nothing
        EXPECT_EQ(store_panel_is_open(service), 0);
    }
    // Now both contexts live in one process, so the marker must be noticed there as well as
    // between processes, and a normal close must clear it like a crash does.
    StoreContext panel;
    ASSERT_EQ(store_open(panel, STORE_ROLE_PANEL, &error), 0) << error;
    EXPECT_EQ(store_panel_is_open(service), 1);
    store_close(panel);
    EXPECT_EQ(store_panel_is_open(service), 0);
}

TEST_F(StoreTest, PanelSavesSetTheReloadSignalOfARunningService) {
    // No service: the save neither fails nor waits.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(save_tasks({"a"}, STORE_ROLE_PANEL), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // ends, with no wait on a reader

    Child service;
    int control[2];
    ASSERT_EQ(pipe(control), 0);
    start_child(service, [&control](int out) {
        // Without this the child's own copy of the write end would keep the pipe open, and the
        // loop below would never see end of file after the parent closes its end.
        close(control[1]);
        StoreContext store;
        if (store_open(store, STORE_ROLE_SERVICE) != 0) _exit(1);
        say(out, 'S');
        // Answers each command byte with the state of the reload signal (after the command).
        for (char c; read(control[0], &c, 1) == 1;) {
            if (c == 'r') store_reload_reset(store);
            if (c == 'w') {
                // store_save needs the lock. The guard gives it back at the end of this block,
                // before the answer goes out, so the parent's next save finds it free.
                StoreLockGuard lock(store);
                TaskLists lists;
                fill_tasks(lists, {"service save"});
                if (store_save(store, lists) != 0) _exit(1);
            }
            say(out, store_reload_is_set(store) ? '1' : '0');
        }
    });
    close(control[0]);
    // One command, one answer: the two sides stay in step, and the command has taken effect when
    // the answer is read. A '?' changes nothing and only reports.
    auto ask = [&](char c) {
        say(control[1], c);
        return read_byte(service.from_child, 10000);
    };
    // Must be read before the first ask, which would otherwise take the S for its answer.
    ASSERT_EQ(read_byte(service.from_child, 10000), 'S');
    EXPECT_EQ(ask('?'), '0');
    EXPECT_EQ(save_tasks({"b"}, STORE_ROLE_PANEL), 0);
    EXPECT_EQ(ask('?'), '1');
    EXPECT_EQ(save_tasks({"c"}, STORE_ROLE_PANEL), 0);  // sets coalesce
    EXPECT_EQ(save_tasks({"d"}, STORE_ROLE_PANEL), 0);
    EXPECT_EQ(ask('r'), '0');  // one reset drains them all
    EXPECT_EQ(ask('w'), '0');  // the service's own save does not signal it
    // Proves that the 'w' save really replaced the panel's "d"; otherwise the '0' above would also
    // fit a save that did nothing.
    EXPECT_EQ(load_names(), (std::vector<std::string>{"service save"}));

    service.kill_now();  // a crashed service: the FIFO stays, but nobody listens
    close(control[1]);
    EXPECT_TRUE(file_exists(path("tarvosched.reload")));
    start = std::chrono::steady_clock::now();
    // Opening a FIFO for writing normally blocks until a reader appears, and here the only one has
    // died, so this save would hang if it waited for one.
    EXPECT_EQ(save_tasks({"e"}, STORE_ROLE_PANEL), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // ends, with no wait on a reader
}
