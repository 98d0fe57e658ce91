// The task launcher: the argument vector of a run and its launch line, the run itself with its
// output kept (appended, replaced, rolled over), its exit, the service's stop, and runs as another
// user logged on through PAM.
#include "schedsource/task_launcher.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "sched_fixture.h"
#include "peers/test_user.h"
#include "platform/tree_files.h"
#include "platform/unique_fd.h"
#include "support/local_neighbour.h"
#include "support/throwaway_user.h"

using namespace sched;
using testsupport::read_file;

namespace {

using Argv = std::vector<std::string>;

// Each test builds a record in ctx.runs with record(), may ask for its output with keep_output(),
// and runs the launcher's thread function with run(). The results are then read from the record,
// the output file and the log of SchedTest.
class Launcher : public SchedTest {
protected:
    // A run of a task with the program and arguments, as the service's user.
    RunRecord& record(const std::string& program, const std::string& arguments) {
        // The record is appended to ctx.runs and handed out by reference. Tests hold several of
        // them at once, so an append must not move the earlier ones.
        RunRecord* r = run_record_append(ctx.runs);
        r->ctx = &ctx;
        taskstore::TaskDefinition& def = def_of(*r);
        def.name = "job";
        def.program = program;
        def.arguments = arguments;
        def.run_as_user = 0;
        return *r;
    }
    // A roll of 0 turns the rollover off; a positive one is the size in bytes. Calling it again on
    // the same record changes the settings for its next run.
    void keep_output(RunRecord& r, const std::string& file, int append, int roll = 0) {
        def_of(r).save_output = 1;
        def_of(r).output_file = file;
        def_of(r).append_output = append;
        def_of(r).roll_output = roll > 0 ? 1 : 0;
        def_of(r).roll_size = roll;
    }
    // Calls the thread function in this thread, so everything it leaves can be read as soon as
    // this returns. Clearing ended lets one record run repeatedly, and resetting wake makes each
    // run prove that it sets it again.
    void run(RunRecord& r) {
        r.ended = false;
        run_task_thread(&r);
        EXPECT_TRUE(r.ended);
        EXPECT_TRUE(ctx.wake.is_set());
        ctx.wake.reset();
    }
};

TEST_F(Launcher, TheArgumentVectorAndTheLaunchLine) {
    RunRecord& r = record("\"/opt/tarvo/tarvoftp\"",
                          "-script \"/srv/job one.fscr\" -set HOST=\"ftp.example\" -set PASSWORD=\"s3cret word\" "
                          "-passphrase \"pgp pass\" -log /var/log/job.log");
    // Quotes group and are then dropped, also inside a word: HOST="ftp.example" becomes the one
    // argument HOST=ftp.example, and the password keeps its space without being split.
    const Argv task = {"/opt/tarvo/tarvoftp",  "-script",     "/srv/job one.fscr", "-set", "HOST=ftp.example", "-set",
                       "PASSWORD=s3cret word", "-passphrase", "pgp pass",          "-log", "/var/log/job.log"};
    Argv argv;
    ASSERT_EQ(task_run_argv(r, argv), 0);
    EXPECT_EQ(argv, task);  // a scheduled run gets no folder-event options
    // The launch line goes to the log, so values are hidden by option and not by name: even HOST
    // loses its value after -set, and -passphrase loses its whole argument. An argument with a
    // space gets its quotes back, so the line still shows where it ends.
    const std::string shown =
        "/opt/tarvo/tarvoftp -script \"/srv/job one.fscr\" -set HOST=(not displayed) -set PASSWORD=(not displayed) "
        "-passphrase (not displayed) -log /var/log/job.log";
    EXPECT_EQ(task_run_display(r), shown);

    // The same record becomes the run of a folder event. The file name has a subfolder, a leading
    // dash, a space and quotes, so it would break apart if it were parsed again as part of a
    // command line.
    r.triggered = 1;
    r.event_type = "add";
    r.file = std::make_shared<WatchedFile>("/srv/in", "sub/-a \"b\"=c.txt");
    ASSERT_EQ(task_run_argv(r, argv), 0);
    Argv with_event = task;
    // The outer quotes are part of each argument, and the quotes within the file name are not
    // escaped. FMEVENT_ABSFILE is the watched folder, a slash and the name: /srv/in and sub/-a...
    // give /srv/in/sub/-a...
    for (const char* extra : {"-set", "\"FMEVENT_TYPE=\"add\"\"", "-set", "\"FMEVENT_FILE=\"sub/-a \"b\"=c.txt\"\"",
                              "-set", "\"FMEVENT_ABSFILE=\"/srv/in/sub/-a \"b\"=c.txt\"\""})
        with_event.push_back(extra);
    EXPECT_EQ(argv, with_event);
    // The event's own values are shown in clear, unlike those of the task's -set options, and
    // without the outer quotes that the arguments carry.
    EXPECT_EQ(task_run_display(r), shown +
                                       " -set FMEVENT_TYPE=\"add\" -set FMEVENT_FILE=\"sub/-a \"b\"=c.txt\" "
                                       "-set FMEVENT_ABSFILE=\"/srv/in/sub/-a \"b\"=c.txt\"");

    def_of(r).runner = 0;  // another program: no folder-event options
    ASSERT_EQ(task_run_argv(r, argv), 0);
    EXPECT_EQ(argv, task);
    def_of(r).runner = 1;
    def_of(r).arguments = "";  // no arguments: none either
    ASSERT_EQ(task_run_argv(r, argv), 0);
    EXPECT_EQ(argv, Argv{"/opt/tarvo/tarvoftp"});
    def_of(r).program = "";
    std::string error;
    // An empty program leaves nothing to run, so it is an error and not an empty vector.
    EXPECT_EQ(task_run_argv(r, argv, &error), 1);
}

TEST_F(Launcher, LogonNames) {
    EXPECT_EQ(task_logon_name("CORP\\alice"), "alice");
    EXPECT_EQ(task_logon_name("CORP/alice"), "alice");
    EXPECT_EQ(task_logon_name("alice"), "alice");
    // Only the part up to the first separator is cut off. Cutting at the last one would turn this
    // name into root, another account than the one stored.
    EXPECT_EQ(task_logon_name("A\\B\\root"), "B\\root");
    EXPECT_EQ(task_logon_name("root"), "root");
}

TEST_F(Launcher, OutputIsKeptAndTheExitIsRecorded) {
    const std::string out = data / "out.txt";
    // The script also checks its standard input: readlink shows what it is, and cat ends at once
    // only because it reads end of file there. An input left open would hang the run.
    RunRecord& r = record("sh", "-c \"echo out; echo err >&2; readlink /proc/self/fd/0; cat; exit 3\"");
    keep_output(r, out, 1);
    run(r);
    // The status tells whether the task was launched, not whether it succeeded: the program's own
    // 3 goes to exit_code, and the run is still RUN_OK.
    EXPECT_EQ(r.status, RUN_OK);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.terminated, 0);
    EXPECT_EQ(read_file(out), "out\nerr\n/dev/null\n");
    run(r);
    EXPECT_EQ(read_file(out), "out\nerr\n/dev/null\nout\nerr\n/dev/null\n");  // appended
    def_of(r).append_output = 0;
    run(r);
    EXPECT_EQ(read_file(out), "out\nerr\n/dev/null\n");  // replaced
    EXPECT_TRUE(has_line("NOTE Running task job as system user"));
    EXPECT_TRUE(
        has_line("NOTE Successfully launched task job [sh -c \"echo out; echo err >&2; readlink "
                 "/proc/self/fd/0; cat; exit 3\"]"));
    // One line for each of the three runs above, whatever the exit code was.
    EXPECT_EQ(count_lines("NOTE Task process job has completed"), 3);
}

TEST_F(Launcher, MegabytesOfOutputAreReadWhileTheTaskRunsAndRollOver) {
    const std::string out = data / "big.txt";
    // Five million bytes are far more than a pipe holds (64 KiB by default on Linux), so a
    // launcher that read only after the exit would wait forever for a task blocked in its write.
    RunRecord& r = record("sh", "-c \"head -c 5000000 /dev/zero | tr '\\0' x\"");
    keep_output(r, out, 0);
    run(r);
    EXPECT_EQ(r.exit_code, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print both five-megabyte strings.
    EXPECT_TRUE(read_file(out) == std::string(5000000, 'x'));

    def_of(r).save_output = 0;  // not kept: read and dropped, never a stall
    run(r);
    EXPECT_EQ(r.exit_code, 0);

    // The file still holds the 5000000 bytes of the first run, since the second kept nothing. This
    // run appends to it, so it is over the limit of 100000 from the start.
    keep_output(r, out, 1, 100000);
    run(r);
    const std::string rolled = read_file(out);
    const std::string header = "Rolled file (rollover size was set to 100000 bytes)\r\n";
    ASSERT_EQ(rolled.compare(0, header.size(), header), 0) << rolled.substr(0, 80);
    // The limit counts the content without the header line. The lower bound shows that a rollover
    // keeps a good part of the latest output instead of starting again from nothing.
    EXPECT_LE(rolled.size(), header.size() + 100000);
    EXPECT_GE(rolled.size(), header.size() + 50000);
    // Only x may follow the header: a second header left in the middle by a later rollover, or a
    // gap of zero bytes, would show here.
    EXPECT_EQ(rolled.find_first_not_of('x', header.size()), std::string::npos);
}

// Runs of one task at once that append to one output file each keep every line, whole.
TEST_F(Launcher, RunsAtOnceAppendingKeepEveryLineWhole) {
    // The three records share one output file but have a thread each. run() is not used, because
    // it checks and resets ctx.wake, which all three runs share.
    const std::string out = data / "shared.txt";
    std::vector<RunRecord*> runs;
    for (const char* name : {"one", "two", "three"}) {
        RunRecord& r =
            record("sh", std::string("-c \"for i in $(seq 1 3000); do echo ") + name + " line $i of the run; done\"");
        keep_output(r, out, 1);
        runs.push_back(&r);
    }
    std::vector<std::thread> threads;
    for (RunRecord* r : runs) threads.emplace_back(run_task_thread, r);
    for (std::thread& t : threads) t.join();
    // Reset once, after every thread has ended, since each of the runs sets it.
    ctx.wake.reset();
    std::map<std::string, int> lines_of;
    const std::string text = read_file(out);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const std::string run = line.substr(0, line.find(' '));
        EXPECT_EQ(line, run + " line " + std::to_string(lines_of[run] + 1) + " of the run");
        ++lines_of[run];
    }
    // Equal only when the text ends with a newline, so no cut line is left at the end.
    EXPECT_EQ(start, text.size());
    // Comparing the whole map also rules out a line that begins with anything but the three names.
    EXPECT_EQ(lines_of, (std::map<std::string, int>{{"one", 3000}, {"three", 3000}, {"two", 3000}}));
}

TEST_F(Launcher, TheServicesStopEndsTheTaskAndKeepsItsOutput) {
    const std::string out = data / "stopped.txt";
    const std::string pids = data / "pids";
    // The background sleep is a child of the shell and not of the launcher. Its pid is written
    // before "started" is printed, so the pid file is complete once that word is in the output.
    RunRecord& r = record("sh", "-c \"sleep 100 & echo $! > " + pids + "; echo started; sleep 100\"");
    keep_output(r, out, 0);
    std::thread thread(run_task_thread, &r);
    // The result is only stored here and asserted after the join: an ASSERT that returned now
    // would destroy a joinable thread, which ends the whole test program.
    const bool started = wait_for([&] { return testsupport::file_exists(out) && read_file(out) == "started\n"; });
    ctx.stop.set();
    thread.join();
    ASSERT_TRUE(started) << log_text();
    ctx.stop.reset();
    // A stopped run still counts as launched; terminated and signal tell how it ended.
    EXPECT_EQ(r.status, RUN_OK);
    EXPECT_EQ(r.terminated, 1);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(read_file(out), "started\n");
    EXPECT_TRUE(has_line("NOTE Task process job has been terminated"));
    const pid_t background = std::stoi(read_file(pids));
    // Signal 0 sends nothing and only asks whether the process exists. It is polled because a
    // killed process still answers until it has been reaped, which can come after the run's end.
    EXPECT_TRUE(wait_for([&] { return kill(background, 0) != 0; })) << "the task's own child survived the stop";
}

TEST_F(Launcher, FailuresToStartOrToKeepTheOutput) {
    RunRecord& missing = record("/nonexistent/program", "-x");
    run(missing);
    // The program cannot be executed at all, so this is a failed launch and not a run with a bad
    // exit code. The system's reason has to reach the log.
    EXPECT_EQ(missing.status, RUN_FAILED);
    EXPECT_TRUE(has_line("FAIL Failed to launch task job"));
    EXPECT_TRUE(has_line("WARN Task job could not be started: No such file or directory"));

    // Output that cannot be kept leaves the run as it is.
    RunRecord& r = record("echo", "hi");
    keep_output(r, data / "no/such/folder/out.txt", 1);
    run(r);
    EXPECT_EQ(r.status, RUN_OK);
    EXPECT_EQ(count_lines("WARN The output of task job is not kept: Cannot open " + data / "no/such/folder/out.txt"),
              1);
    // A link at the output file's name is not written through.
    testsupport::write_file(data / "target", "untouched");
    ASSERT_EQ(symlink((data / "target").c_str(), (data / "link").c_str()), 0);
    keep_output(r, data / "link", 0);
    run(r);
    EXPECT_EQ(read_file(data / "target"), "untouched");
    // One from the missing folder above and one from the link: the count covers the whole log of
    // the test.
    EXPECT_EQ(count_lines("WARN The output of task job is not kept"), 2);
}

// A task of the service's own user (root) writes its output below a folder that another user owns. That user
// swaps the folder the file lies in for a link to a folder of root's: the output is not written through it.
// A link in root's own folders is followed as before.
TEST_F(Launcher, TheOutputIsNotWrittenThroughAFolderAnotherUserSwappedForALink) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    const peers::TestUser& user = peers::test_user();
    testsupport::TempDir dir;
    // Opened to others so that the second user can reach home below it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir / "home", victim = dir / "victim";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    // The owner of home may rename and replace its entries, which is what makes the swap possible
    // without any right to the victim folder.
    ASSERT_EQ(chown(home.c_str(), user.uid, user.gid), 0);
    // Made by a child process acting as that user, so the folder belongs to the user like any
    // other they would make.
    ASSERT_EQ(testsupport::wait_child(testsupport::as_other_user([&] { return mkdir((home + "/out").c_str(), 0755); })),
              0);
    // Only root can enter this folder, so a write into it could come only from the service's own
    // rights.
    ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    testsupport::write_file(victim + "/task.log", "precious");
    ASSERT_EQ(testsupport::swap_folder_for_link(home + "/out", victim), 0);

    RunRecord& r = record("echo", "hi");
    keep_output(r, home + "/out/task.log", 0);
    run(r);
    EXPECT_EQ(read_file(victim + "/task.log"), "precious");
    // The message names the component that was refused (home/out), not just the output file, and
    // says that the owner of the link is the reason.
    EXPECT_EQ(count_lines("WARN The output of task job is not kept: Cannot open " + home + "/out/task.log: " + home +
                          "/out is a symbolic link that another account owns, which is not followed"),
              1);

    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    // The counterpart: this link is made by root, so it is followed. The rule depends on who owns
    // a link on the way, not on there being one.
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "linked").c_str()), 0);
    RunRecord& through_root = record("echo", "hi");
    keep_output(through_root, dir / "linked/task.log", 0);
    run(through_root);
    EXPECT_EQ(read_file(dir / "real/task.log"), "hi\n");
}

// It holds a space and a dollar sign, so a password that was split or expanded on its way to the
// logon would be refused.
constexpr const char* PASSWORD = "Launch 4$pass";

TEST_F(Launcher, RunsAsTheStoredUserWithThatUsersEnvironmentAndFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    // The logon goes through PAM, so its service entry has to be in place before the first run. An
    // empty string means that it was installed.
    ASSERT_EQ(testsupport::install_runas_pam_service(), "");
    testsupport::ThrowawayUser user(PASSWORD);
    ASSERT_TRUE(user.ok()) << user.error();
    // A marker in the service's own environment: the task prints its environment, and this name
    // must not be in it.
    setenv("TARVO_SERVICE_ONLY", "secret of the service", 1);

    const std::string out = user.home() + "/task.log";
    RunRecord& r = record("sh", "-c \"id -un; pwd; env\"");
    def_of(r).run_as_user = 1;
    // Stored with a domain prefix: the logon uses the name after it, while the log shows the name
    // as stored.
    def_of(r).user = "CORP\\" + user.name();
    // As the service's read of its store leaves it: the stored form.
    const std::string sealed = engine::pw_encrypt_text(taskstore::StoreKey().text, PASSWORD);
    def_of(r).password_sealed = sealed;
    keep_output(r, out, 0);
    run(r);
    EXPECT_EQ(r.status, RUN_OK);
    const std::string text = read_file(out);
    // The first two lines come from id -un and pwd, so they show the account the task runs as and
    // that it starts in that user's home.
    EXPECT_EQ(text.rfind(user.name() + "\n" + user.home() + "\n", 0), 0u) << text;
    EXPECT_NE(text.find("HOME=" + user.home() + "\n"), std::string::npos);
    EXPECT_NE(text.find("USER=" + user.name() + "\n"), std::string::npos);
    EXPECT_EQ(text.find("TARVO_SERVICE_ONLY"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    const passwd* pw = getpwnam(user.name().c_str());
    ASSERT_NE(pw, nullptr);
    // The file belongs to the user because it was opened under that account; opened by the
    // service, it would belong to root.
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    EXPECT_TRUE(has_line("NOTE Successfully logged in as user CORP\\" + user.name()));
    // The password was opened into the logon alone: the definition, which the task's runs share, stays sealed.
    EXPECT_TRUE(def_of(r).password.empty());
    EXPECT_EQ(def_of(r).password_sealed, sealed);

    // The output file is opened as the user: a file only root may write is not written.
    RunRecord& denied = record("echo", "hi");
    def_of(denied).run_as_user = 1;
    def_of(denied).user = user.name();
    // This record carries the password in clear and a name without a domain, so the other form of
    // both is covered too.
    def_of(denied).password = PASSWORD;
    keep_output(denied, data / "root-only.txt", 0);
    run(denied);
    EXPECT_EQ(denied.status, RUN_OK);
    EXPECT_FALSE(testsupport::file_exists(data / "root-only.txt"));
    // Only this run lost its output; the first one kept its own.
    EXPECT_EQ(count_lines("WARN The output of task job is not kept"), 1);

    RunRecord& wrong = record("echo", "hi");
    def_of(wrong).run_as_user = 1;
    def_of(wrong).user = user.name();
    // Sealed with the right key, so it opens as usual and it is the logon that refuses it. That
    // gives RUN_LOGON_FAILED, told apart from the RUN_FAILED of a program that cannot be started.
    def_of(wrong).password_sealed = engine::pw_encrypt_text(taskstore::StoreKey().text, "not the password");
    run(wrong);
    EXPECT_EQ(wrong.status, RUN_LOGON_FAILED);
    EXPECT_TRUE(has_line("FAIL Could not login as user " + user.name()));
    EXPECT_TRUE(has_line("FAIL Failed to launch task job"));
    unsetenv("TARVO_SERVICE_ONLY");
}

TEST_F(Launcher, RunAsTheServicesUserKeepsTheServicesEnvironment) {
    // The same marker as in the run as another user, with the opposite result: without a logon the
    // task inherits the service's environment and its uid.
    setenv("TARVO_SERVICE_ONLY", "seen", 1);
    const std::string out = data / "env.txt";
    RunRecord& r = record("sh", "-c \"id -u; printenv TARVO_SERVICE_ONLY\"");
    keep_output(r, out, 0);
    run(r);
    EXPECT_EQ(read_file(out), std::to_string(geteuid()) + "\nseen\n");
    unsetenv("TARVO_SERVICE_ONLY");
}

}  // namespace

// A run of a folder event's task as the service's account gets the file that was checked open for reading, under the
// number FMEVENT_FD gives: a file renamed over its name afterwards is not what it reads through it. Another run gets
// no such number, not even one the service's own environment holds.
TEST_F(Launcher, ARootRunOfAFolderEventIsHandedTheFileItsStartChecked) {
    const std::string watched = data / "w", out = data / "out.txt";
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0);
    testsupport::write_file(watched + "/a.txt", "checked\n");
    testsupport::write_file(watched + "/other.txt", "other\n");
    // The script first renames other.txt over a.txt and only then reads through the number it was
    // given. The fdinfo line shows how that descriptor was opened.
    RunRecord& r =
        record("sh", "-c \"mv -f '" + watched + "/other.txt' '" + watched +
                         "/a.txt' && cat /dev/fd/$FMEVENT_FD && grep ^flags: /proc/self/fdinfo/$FMEVENT_FD\"");
    keep_output(r, out, 0);
    def_of(r).folder = watched;
    r.triggered = 1;
    r.event_type = "add";
    FileIdentity id;
    {
        // The identity is taken from an open descriptor, so it belongs to the file itself and not
        // to whatever has its name later. O_CLOEXEC keeps this descriptor out of the task, so what
        // the task reads through is one that the launcher hands over.
        const UniqueFd fd(open((watched + "/a.txt").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(tree_open_kind(fd.get(), &id), NameKind::File);
    }
    r.file = std::make_shared<WatchedFile>(watched, "a.txt", &id);
    run(r);
    EXPECT_EQ(r.status, RUN_OK) << r.reason;
    const std::string text = read_file(out);
    ASSERT_EQ(text.rfind("checked\nflags:\t", 0), 0u) << text;
    // The number starts at offset 15, after "checked" with its newline (8) and "flags:" with its
    // tab (7). The kernel writes it in octal; masked with O_ACCMODE, it must leave read-only, so
    // the task cannot change the file through it.
    EXPECT_EQ(std::stoi(text.substr(15), nullptr, 8) & O_ACCMODE, O_RDONLY) << text;
    // Shows that the rename did take place: the name now leads to the other file, so "checked" can
    // only have come through the descriptor.
    EXPECT_EQ(read_file(watched + "/a.txt"), "other\n");

    // Stands for a value the service itself was started with: a scheduled run inherits the
    // service's environment, so this name has to be taken out of it.
    setenv("FMEVENT_FD", "0", 1);
    // ${FMEVENT_FD-none} gives "none" only when the name is unset; an empty value would print an
    // empty line.
    RunRecord& scheduled = record("sh", "-c \"echo ${FMEVENT_FD-none}\"");
    keep_output(scheduled, out, 0);
    run(scheduled);
    EXPECT_EQ(read_file(out), "none\n");
    unsetenv("FMEVENT_FD");
}

// A folder event whose file left the watched folder before its run ends unrun, with a note: nothing failed.
TEST_F(Launcher, AnEventWhoseFileLeftBeforeItsRunEndsUnrunWithANote) {
    const std::string watched = data / "w";
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0);
    testsupport::write_file(watched + "/a.txt", "a\n");
    FileIdentity id;
    {
        const UniqueFd fd(open((watched + "/a.txt").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(tree_open_kind(fd.get(), &id), NameKind::File);
    }
    // Removed after its identity was noted, as when a file goes away between the event and the
    // start of its run.
    ASSERT_EQ(unlink((watched + "/a.txt").c_str()), 0);
    RunRecord& r = record("sh", "-c true");
    def_of(r).folder = watched;
    r.triggered = 1;
    r.event_type = "add";
    r.file = std::make_shared<WatchedFile>(watched, "a.txt", &id);
    run(r);
    EXPECT_TRUE(r.unrun);
    // unrun sets this end apart from a failed launch, but the status must not claim that the task
    // ran.
    EXPECT_NE(r.status, RUN_OK);
    // The whole log is compared, so a WARN or FAIL line, or a line about a launch, would fail the
    // test too.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "NOTE Running task job as system user",
                               "NOTE Monitored event add of a.txt for task job ends unrun: the file " + watched +
                                   "/a.txt left the watched folder before its run"}));
}
