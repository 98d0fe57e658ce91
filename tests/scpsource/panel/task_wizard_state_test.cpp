/*
 * Tests the task wizard without its windows, through the state that its pages fill in. A state
 * starts from defaults or from a stored task, is checked for problems in page order, is built into
 * a task definition, and is then applied to the lists as a new entry or in place of an old one.
 * Most tests go round this path and compare what comes out with what went in: the runner's command
 * line, the log and password fields, the last-run record. Applying refuses a state that still has
 * a problem and leaves the lists as they were.
 */
#include "scpsource/panel/task_wizard_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "scpsource/panel/wizard_pages.h"
#include "taskstore/command_line.h"
#include "taskstore/run_status.h"

using namespace panel;
using taskstore::TaskLists;

namespace {

// Quoted already, in the form gui_runner_path returns.
const std::string RUNNER = "\"/opt/tarvo/bin/tarvoftp\"";
// Ends in a slash, because the default log folder is made by adding "tasklogs/" to it.
const std::string DATA = "/var/lib/tarvo/";

// Fills in what the defaults leave open, so that a scheduled task passes the checks as it is. A
// triggered one still needs a folder and at least one event from the caller.
TaskWizardState new_script_task(int kind = TASK_KIND_SCHEDULED) {
    TaskWizardState s = task_wizard_new(kind, DATA, "alice", 0);
    s.script_file = "/home/alice/s.fscr";
    s.password = "secret";
    s.year = 2030;
    s.month = 12;
    s.day = 31;
    s.time_text = "11:59:59 PM";
    return s;
}

std::string built_arguments(const TaskWizardState& s) {
    taskstore::TaskDefinition def;
    TaskWizardError error;
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // a string does not allow.
    EXPECT_EQ(task_wizard_build(s, RUNNER, def, error), 0) << error.caption;
    return def.arguments;
}

}  // namespace

TEST(TaskWizardState, CommandLinesOfEachTaskType) {
    const struct {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing.
        void (*change)(TaskWizardState&);
        const char* arguments;
    } cases[] = {
        {"defaults", [](TaskWizardState&) {},
         "-script \"/home/alice/s.fscr\" -log \"/var/lib/tarvo/tasklogs/MyScriptLog.txt\""},
        {"roll-over", [](TaskWizardState& s) { s.rollover = true; },
         "-script \"/home/alice/s.fscr\" -log \"/var/lib/tarvo/tasklogs/MyScriptLog.txt\" -rollover 2097152"},
        {"append and roll-over",
         [](TaskWizardState& s) {
             // With both set, the size moves to -append and no -rollover is written.
             s.rollover = true;
             s.append = true;
         },
         "-script \"/home/alice/s.fscr\" -log \"/var/lib/tarvo/tasklogs/MyScriptLog.txt\" -append 2097152"},
        {"append only", [](TaskWizardState& s) { s.append = true; },
         "-script \"/home/alice/s.fscr\" -log \"/var/lib/tarvo/tasklogs/MyScriptLog.txt\" -append"},
        {"no log",
         [](TaskWizardState& s) {
             // Append has no effect once the output is not saved; neither -log nor -append is
             // written.
             s.save_output = false;
             s.append = true;
         },
         "-script \"/home/alice/s.fscr\""},
        {"variables",
         [](TaskWizardState& s) {
             s.save_output = false;
             // One pair of quotes around a name or value is taken off before the value is quoted
             // again, so "x" is not quoted twice. An empty value still gets its quotes and stays a
             // variable.
             s.variables = {{"MYVAR", "a b"}, {"\"QUOTED\"", "\"x\""}, {"EMPTY", ""}};
         },
         "-script \"/home/alice/s.fscr\" -set MYVAR=\"a b\" -set QUOTED=\"x\" -set EMPTY=\"\""},
        {"command list",
         [](TaskWizardState& s) {
             s.type = TaskType::CommandList;
             s.command_file = "/c.txt";
             // Variables are written for scripts alone; a command list drops them without an
             // error.
             s.variables = {{"IGNORED", "1"}};
             s.save_output = false;
         },
         "-s:\"/c.txt\""},
        {"program",
         [](TaskWizardState& s) {
             s.type = TaskType::Program;
             s.program = "/bin/echo";
             // The parameters are passed on exactly as entered. Saving the output is still on
             // here, yet no -log is added, because that option is meant for the runner and would
             // reach the user's own program.
             s.parameters = "a \"b c\"";
             s.variables = {{"IGNORED", "1"}};
         },
         "a \"b c\""},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh state, so one change cannot carry over into the next case.
        TaskWizardState s = new_script_task();
        c.change(s);
        EXPECT_EQ(built_arguments(s), c.arguments) << c.what;
    }
}

// Whatever the values hold, the runner reads back exactly the script, the variables and the log
// that were entered, and nothing else becomes an option.
TEST(TaskWizardState, ValuesWithQuotesAndBackslashesCannotBecomeOptions) {
    TaskWizardState s = new_script_task();
    // The quotes, the backslash and the -log inside the name would split it into several words if
    // they were not escaped.
    s.script_file = "/tmp/a \"b\\\" -log \"x";
    s.log_name = "l\\\".txt";
    // V1 is entered with two quotes at its end and comes back with one. V2 tries to close its
    // quotes and add a second -log, and V3 ends in a backslash that could swallow the closing
    // quote.
    s.variables = {{"V1", "ends in quote\"\""}, {"V2", "x\" -log \"/etc/evil"}, {"V3", "back\\"}};
    taskstore::TaskDefinition def;
    TaskWizardError error;
    ASSERT_EQ(task_wizard_build(s, RUNNER, def, error), 0);
    std::vector<std::string> argv;
    // The words expected are the program, -script with its file, three times -set with its
    // variable, and -log with its file: 1 + 2 + 6 + 2 = 11. A value that broke out of its quotes
    // would change that number.
    ASSERT_EQ(taskstore::task_command_argv(def, argv), 0);
    // What the runner does with each value: one quote pair off the argument, and for -set one
    // more off the variable's value.
    ASSERT_EQ(argv.size(), 11u) << def.arguments;
    EXPECT_EQ(argv[0], "/opt/tarvo/bin/tarvoftp");
    EXPECT_EQ(argv[1], "-script");
    EXPECT_EQ(strip_one_quote_pair(argv[2]), "/tmp/a \"b\\\" -log \"x");
    const char* values[] = {"ends in quote\"", "x\" -log \"/etc/evil", "back\\"};
    for (int i = 0; i < 3; ++i) {
        // The pairs start at word 3, so for i = 2 the option is word 7 and the variable word 8.
        EXPECT_EQ(argv[3 + 2 * i], "-set");
        const std::string word = strip_one_quote_pair(argv[4 + 2 * i]);
        // The first equals sign ends the name, since a name holding one is refused; later ones
        // belong to the value.
        const std::size_t eq = word.find('=');
        EXPECT_EQ(word.substr(0, eq), "V" + std::to_string(i + 1));
        EXPECT_EQ(strip_one_quote_pair(word.substr(eq + 1)), values[i]);
    }
    EXPECT_EQ(argv[9], "-log");
    EXPECT_EQ(strip_one_quote_pair(argv[10]), "/var/lib/tarvo/tasklogs/l\\\".txt");
}

// Every problem is named, in the order of the pages, with the page and field it is about; the
// task is then not added.
TEST(TaskWizardState, EveryProblemInTheOrderOfThePages) {
    using Captions = std::vector<std::string>;
    // The captions are compared as a whole list, so a missing problem, an extra one or a wrong
    // order fails the case.
    const struct {
        void (*change)(TaskWizardState&);
        Captions captions;
    } cases[] = {
        {[](TaskWizardState& s) { s.script_file.clear(); }, {"Script file name missing"}},
        {[](TaskWizardState& s) {
             // The script file is still filled in but no longer counts: the checks follow the
             // chosen task type.
             s.type = TaskType::CommandList;
             s.log_name.clear();
         },
         {"Command file name missing", "Log file name missing"}},
        {[](TaskWizardState& s) {
             s.type = TaskType::Program;
             s.kind = TASK_KIND_TRIGGERED;
         },
         {"Monitored folder path missing", "No event chosen", "Program name missing"}},
        {[](TaskWizardState& s) {
             s.kind = TASK_KIND_TRIGGERED;
             s.folder = "/srv/in";
         },
         {"No event chosen"}},
        {[](TaskWizardState& s) {
             // The password is named first although it is cleared last, since its page comes
             // before the log page.
             s.log_name.clear();
             s.log_path.clear();
             s.password.clear();
         },
         {"Password missing", "Log file name missing", "Log file path missing"}},
        {[](TaskWizardState& s) {
             // Each bad name gives an error of its own, so the same caption comes twice, while
             // "OK" gives none.
             s.variables = {{"A=B", "1"}, {"OK", "2"}, {"", "3"}};
         },
         {"Env Variable name error", "Env Variable name error"}},
        {[](TaskWizardState& s) { s.script_file = std::string(400, 'x'); }, {"Task cannot be stored"}},
        {[](TaskWizardState& s) {
             // The order is that of the pages and not of the changes: the schedule page comes
             // before the page with the script.
             s.year = 2100;
             s.script_file.clear();
         },
         {"Start date not accepted", "Script file name missing"}},
        {[](TaskWizardState& s) { s.day = 32; }, {"Start date not accepted"}},
        {[](TaskWizardState& s) { s.time_text = "25:00:00 PM"; }, {"Start time not valid"}},
    };
    for (const auto& c : cases) {
        TaskWizardState s = new_script_task();
        c.change(s);
        Captions captions;
        for (const TaskWizardError& e : task_wizard_problems(s, RUNNER)) {
            captions.push_back(e.caption);
            EXPECT_FALSE(e.text.empty()) << e.caption;
        }
        EXPECT_EQ(captions, c.captions) << c.captions.front();
        TaskLists lists;
        TaskWizardError error;
        // Applying reports the first problem alone. The empty braces are a pair of null pointers,
        // meaning that no entry is being replaced.
        EXPECT_EQ(task_wizard_apply(s, RUNNER, lists, {}, error), 1) << c.captions.front();
        EXPECT_EQ(error.caption, c.captions.front());
        // Both lists are summed, so a task added to the wrong one would show as well.
        EXPECT_EQ(lists.scheduled.count + lists.triggered.count, 0);
    }
    // Where each is: its page and field, for the wizard to open on.
    TaskWizardState s = new_script_task();
    // Switched to triggered with no folder and no event, the state has two problems on the trigger
    // page, then the script, then the password: four in all.
    s.kind = TASK_KIND_TRIGGERED;
    s.script_file.clear();
    s.password.clear();
    const std::vector<TaskWizardError> problems = task_wizard_problems(s, RUNNER);
    // ASSERT, because the lines below index the list up to 3.
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_EQ(problems[0].page, WizardPage::Trigger);
    EXPECT_EQ(problems[0].field, TaskField::Folder);
    EXPECT_EQ(problems[1].page, WizardPage::Trigger);
    EXPECT_EQ(problems[1].field, TaskField::Events);
    EXPECT_EQ(problems[2].page, WizardPage::TaskType);
    EXPECT_EQ(problems[2].field, TaskField::ScriptFile);
    EXPECT_EQ(problems[3].page, WizardPage::Execution);
    EXPECT_EQ(problems[3].field, TaskField::Password);
    EXPECT_TRUE(task_wizard_problems(new_script_task(), RUNNER).empty());
    // Goes through the three event flags by pointer to member, to show that one of them alone is
    // enough.
    for (bool TaskWizardState::*event : {&TaskWizardState::on_add, &TaskWizardState::on_modify,
                                         &TaskWizardState::on_delete}) {
        TaskWizardState watched = new_script_task(TASK_KIND_TRIGGERED);
        watched.folder = "/srv/in";
        watched.*event = true;
        EXPECT_TRUE(task_wizard_problems(watched, RUNNER).empty());
    }
}

// A stored password the panel could not read stays with the task through an edit that enters none (Finish does
// not ask for one), until a password is entered.
TEST(TaskWizardState, APasswordThatCouldNotBeReadIsKeptUntilAnotherIsEntered) {
    TaskLists lists;
    taskstore::ScheduledTask* task = taskstore::task_sched_new(lists);
    task->def.arguments = "-script \"/s.fscr\"";
    task->def.user = "bob";
    // A sealed form with an empty password stands for a password that could not be opened.
    task->def.password_sealed = "the stored form as read";
    TaskWizardState s = task_wizard_from(*task, DATA, "alice");
    EXPECT_EQ(s.password, "");
    // The sealed form travels in a field of its own, so the empty password can be told from one
    // that was never set.
    EXPECT_EQ(s.password_kept, "the stored form as read");
    TaskWizardError error;
    ASSERT_EQ(task_wizard_apply(s, RUNNER, lists, {task, nullptr}, error), 0) << error.caption;
    ASSERT_EQ(lists.scheduled.count, 1);
    // The edit puts a new entry in place of the old one, so the pointer has to be fetched again
    // before it is used.
    task = taskstore::task_sched_at(lists, 0);
    EXPECT_EQ(task->def.password_sealed, "the stored form as read");
    // The kept form counts as a password: the task still logs on as its user, and there was no
    // "Password missing".
    EXPECT_EQ(task->def.run_as_user, 1);

    s = task_wizard_from(*task, DATA, "alice");
    s.password = "entered";
    ASSERT_EQ(task_wizard_apply(s, RUNNER, lists, {task, nullptr}, error), 0) << error.caption;
    task = taskstore::task_sched_at(lists, 0);
    EXPECT_EQ(task->def.password, "entered");
    // An entered password replaces the kept form, which must go, or the task would carry two
    // different passwords.
    EXPECT_EQ(task->def.password_sealed, "");
}

TEST(TaskWizardState, EditingKeepsEverythingAndReplacesTheEntry) {
    TaskLists lists;
    TaskWizardState s = new_script_task();
    s.name = "nightly";
    s.repeat = true;
    s.repeat_count = 2;
    // A position in the wizard's list of units, not a stored unit; position 5 is stored as
    // SCHED_UNIT_MONTH, as checked below.
    s.repeat_position = 5;
    // The quote in the value makes the round trip harder: it has to be escaped, read back and
    // escaped again to the same text.
    s.variables = {{"V", "x\"y"}};
    TaskWizardError error;
    ASSERT_EQ(task_wizard_apply(s, RUNNER, lists, {}, error), 0);
    taskstore::ScheduledTask* old = taskstore::task_sched_at(lists, 0);
    ASSERT_NE(old, nullptr);
    // 11:59:59 PM on 31 December 2030, written with a 24-hour clock.
    EXPECT_EQ(old->next_run, "20301231235959");
    EXPECT_EQ(old->repeat_unit, taskstore::SCHED_UNIT_MONTH);

    // The current user given here is bob, but the user stored with the task wins, so alice stays.
    const TaskWizardState again = task_wizard_from(*old, DATA, "bob");
    EXPECT_EQ(again.time_text, "11:59:59 PM");
    EXPECT_EQ(again.script_file, "/home/alice/s.fscr");
    EXPECT_EQ(again.user, "alice");
    EXPECT_EQ(again.log_path, "/var/lib/tarvo/tasklogs/");
    // Arguments and id are copied first, because the old entry is gone after the edit and must not
    // be read then.
    const std::string arguments = old->def.arguments;
    const int old_id = old->id;
    ASSERT_EQ(task_wizard_apply(again, RUNNER, lists, {old, nullptr}, error), 0);
    ASSERT_EQ(lists.scheduled.count, 1);
    taskstore::ScheduledTask* now = taskstore::task_sched_at(lists, 0);
    // A new id shows that the entry was replaced and not changed in place, while the count stays
    // 1.
    EXPECT_NE(now->id, old_id);
    EXPECT_EQ(now->next_run, "20301231235959");
    EXPECT_EQ(now->def.arguments, arguments);
    EXPECT_EQ(now->def.name, "nightly");
    EXPECT_EQ(now->repeat_count, 2);

    // A date the store refuses leaves the edited entry in place.
    TaskWizardState bad = task_wizard_from(*now, DATA, "bob");
    bad.year = 2100;
    // The check comes before the old entry is removed; the other way round, a refused edit would
    // lose the task.
    EXPECT_EQ(task_wizard_apply(bad, RUNNER, lists, {now, nullptr}, error), 1);
    EXPECT_EQ(lists.scheduled.count, 1);
}

// The Task Manager's edit keeps what the service recorded of the task's last run, whatever it changes (the name,
// the script, a triggered task's folder), at once and after the service looked at the tasks again; a task made
// in the same second (the same stamp) with another name does not take it.
TEST(TaskWizardState, ARenamedTaskKeepsItsLastRun) {
    for (int kind : {TASK_KIND_SCHEDULED, TASK_KIND_TRIGGERED}) {
        // Adds the kind to each failure message, since both kinds run through the same lines.
        SCOPED_TRACE(kind);
        const int run_kind =
            kind == TASK_KIND_TRIGGERED ? taskstore::RUN_STATUS_TRIGGERED : taskstore::RUN_STATUS_SCHEDULED;
        TaskLists lists;
        TaskWizardError error;
        for (const char* name : {"nightly", "other"}) {
            TaskWizardState s = new_script_task(kind);
            s.name = name;
            // Folder and event are there for the triggered kind, which is refused without them.
            s.folder = "/in";
            s.on_add = true;
            ASSERT_EQ(task_wizard_apply(s, RUNNER, lists, {}, error), 0);
        }
        // Looks the task up by name each time, because an edit replaces the entry. The pair has
        // one pointer set, or none if the name is not there, and is the form task_wizard_apply
        // takes for the entry to replace.
        auto task_named =
            [&](const std::string& name) -> std::pair<taskstore::ScheduledTask*, taskstore::TriggeredTask*> {
            for (taskstore::ScheduledTask* t = lists.scheduled.first; t; t = t->next)
                if (t->def.name == name) return {t, nullptr};
            for (taskstore::TriggeredTask* t = lists.triggered.first; t; t = t->next)
                if (t->def.name == name) return {nullptr, t};
            return {nullptr, nullptr};
        };
        auto def_of = [&](const std::string& name) -> const taskstore::TaskDefinition& {
            auto [sched, trig] = task_named(name);
            // The name must exist: with neither pointer set, this would go through a null pointer.
            return sched ? sched->def : trig->def;
        };
        auto result_of = [&](const taskstore::RunStatusList& runs, const std::string& name) {
            const taskstore::TaskRunStatus* found = taskstore::run_status_find(runs, lists, run_kind, def_of(name));
            // A text in place of a null result lets a missing record be compared like any other.
            return found ? found->result : std::string("(none)");
        };
        taskstore::RunStatusList runs;
        taskstore::run_status_record(runs, run_kind, def_of("nightly"), "20261214100000", "Failed with exit code 2");
        taskstore::run_status_prune(runs, lists);  // as the service does after every run

        // One of the two is set, depending on the kind, and the edit and the removal below choose
        // by it.
        auto [sched, trig] = task_named("nightly");
        TaskWizardState edit = sched ? task_wizard_from(*sched, DATA, "bob") : task_wizard_from(*trig, DATA, "bob");
        edit.name = "renamed";
        edit.script_file = "/home/alice/t.fscr";
        edit.folder = "/elsewhere";
        edit.password = "secret";
        ASSERT_EQ(task_wizard_apply(edit, RUNNER, lists, {sched, trig}, error), 0) << error.text;
        ASSERT_EQ(task_named("nightly").first == nullptr && task_named("nightly").second == nullptr, true);
        // The record was made under "nightly" and has not been touched since, so it is found
        // through something other than the name.
        EXPECT_EQ(result_of(runs, "renamed"), "Failed with exit code 2");
        // The second task shares the stamp, so the stamp alone must not be enough to claim the
        // record.
        EXPECT_EQ(result_of(runs, "other"), "(none)");
        // True means the list changed: the record takes over the new name here, as the check of
        // runs[0] shows.
        EXPECT_TRUE(taskstore::run_status_prune(runs, lists));  // the service's look after the store changed
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].name, "renamed");
        EXPECT_EQ(result_of(runs, "renamed"), "Failed with exit code 2");
        // The task that goes takes its last run along, though another task has its stamp.
        if (sched) taskstore::task_sched_remove(lists, task_named("renamed").first);
        else taskstore::task_trig_remove(lists, task_named("renamed").second);
        // With its task gone the record must go too. If it stayed, "other" could pick it up
        // through the shared stamp.
        taskstore::run_status_prune(runs, lists);
        EXPECT_EQ(result_of(runs, "other"), "(none)");
    }
}

TEST(TaskWizardState, EditingOtherTaskTypes) {
    TaskLists lists;
    taskstore::ScheduledTask* program = taskstore::task_sched_new(lists);
    // Runner 0 marks a program of the user's own, which the wizard reads back as
    // TaskType::Program.
    program->def.runner = 0;
    program->def.program = "\"/usr/bin/my tool\"";
    program->def.arguments = "-v";
    // Without a password the build below would be refused, as the task logs on as bob.
    program->def.password = "pw";
    TaskWizardState s = task_wizard_from(*program, DATA, "bob");
    EXPECT_EQ(s.type, TaskType::Program);
    EXPECT_EQ(s.user, "bob");  // no stored user: the current one
    taskstore::TaskDefinition def;
    TaskWizardError error;
    ASSERT_EQ(task_wizard_build(s, RUNNER, def, error), 0);
    EXPECT_EQ(def.program, "\"/usr/bin/my tool\"");  // no quote added twice

    taskstore::ScheduledTask* noscript = taskstore::task_sched_new(lists);
    // Neither -script nor -s: is found, so the task is taken for a script whose file is empty, and
    // it cannot be saved until one is entered.
    noscript->def.arguments = "-verbose";
    s = task_wizard_from(*noscript, DATA, "bob");
    EXPECT_EQ(s.type, TaskType::Script);
    EXPECT_EQ(s.script_file, "");
    EXPECT_EQ(task_wizard_build(s, RUNNER, def, error), 1);
    // There is no password either, but the script is named first because its page comes earlier.
    EXPECT_EQ(error.caption, "Script file name missing");

    taskstore::TriggeredTask* trig = taskstore::task_trig_new(lists);
    trig->def.arguments = "-s:\"/c.txt\"";
    trig->def.folder = "/in";
    // 5 is 1 for Add plus 4 for Delete, so the Modify box stays empty.
    trig->def.event_mask = 5;
    trig->def.output_file = "/logs/x.txt";
    trig->def.password = "pw";
    s = task_wizard_from(*trig, DATA, "bob");
    EXPECT_EQ(s.type, TaskType::CommandList);
    EXPECT_EQ(s.command_file, "/c.txt");
    EXPECT_TRUE(s.on_add && !s.on_modify && s.on_delete);
    // The stored log path is split at its last slash, which stays with the folder so that the two
    // can simply be joined again.
    EXPECT_EQ(s.log_name, "x.txt");
    EXPECT_EQ(s.log_path, "/logs/");
    // Taking Add away leaves 5 - 1 = 4, which is TRIG_DELETE alone.
    s.on_add = false;
    ASSERT_EQ(task_wizard_apply(s, RUNNER, lists, {nullptr, trig}, error), 0);
    ASSERT_EQ(lists.triggered.count, 1);
    EXPECT_EQ(taskstore::task_trig_at(lists, 0)->def.event_mask, taskstore::TRIG_DELETE);
}

// The wizard's defaults (log on as the panel's user, no password) make a task that runs, or Finish
// says why it would not: root's own task needs no logon and runs under the service's account (root);
// any other user's needs the password the service logs on with.
TEST(TaskWizardState, DefaultAccountRunsOrIsRefusedWithTheReason) {
    TaskWizardState s = new_script_task();
    s.password.clear();
    taskstore::TaskDefinition def;
    TaskWizardError error;
    EXPECT_EQ(task_wizard_build(s, RUNNER, def, error), 1);
    EXPECT_EQ(error.caption, "Password missing");
    // The text has to name the account whose password is missing.
    EXPECT_NE(error.text.find("alice"), std::string::npos) << error.text;

    s.user = "root";
    // The outcome depends on the account the test itself runs under, so both are covered. As root,
    // the task needs no password and is stored without a logon.
    if (geteuid() == 0) {
        ASSERT_EQ(task_wizard_build(s, RUNNER, def, error), 0) << error.text;
        EXPECT_EQ(def.run_as_user, 0);
    } else {
        EXPECT_EQ(task_wizard_build(s, RUNNER, def, error), 1);  // root's rights need root's password
        EXPECT_EQ(error.caption, "Password missing");
    }
    s.password = "secret";  // with a password the service logs root on like any user
    ASSERT_EQ(task_wizard_build(s, RUNNER, def, error), 0);
    EXPECT_EQ(def.run_as_user, 1);
    // With no logon asked for, an empty password is accepted whichever account runs the test.
    s.run_as_user = false;
    s.password.clear();
    ASSERT_EQ(task_wizard_build(s, RUNNER, def, error), 0);
    EXPECT_EQ(def.run_as_user, 0);
}

// A name is written without quotes in front of the equals sign, as in -set MYVAR="a b", so a
// space, a quote or an equals sign in it would change how the line is read.
TEST(TaskWizardState, NamesOfVariables) {
    for (const char* good : {"A", "_x", "MY_VAR2"}) EXPECT_TRUE(env_var_name_valid(good)) << good;
    for (const char* bad : {"", "2A", "A=B", "A B", "A\"", "-set"}) EXPECT_FALSE(env_var_name_valid(bad)) << bad;
}

TEST(TaskWizardState, PageOrder) {
    using P = WizardPage;
    EXPECT_EQ(wizard_first_page(TASK_KIND_SCHEDULED), P::Schedule);
    EXPECT_EQ(wizard_first_page(TASK_KIND_TRIGGERED), P::Trigger);
    for (int kind : {TASK_KIND_SCHEDULED, TASK_KIND_TRIGGERED}) {
        std::vector<P> forward;
        // Follows the Next button until there is no page left. The two kinds differ in their first
        // page alone.
        for (P p = wizard_first_page(kind); p != P::None; p = wizard_next_page(kind, p)) forward.push_back(p);
        EXPECT_EQ(forward, (std::vector<P>{wizard_first_page(kind), P::TaskType, P::Execution, P::Logging}));
        std::vector<P> back;
        // The way back has to visit the same pages in reverse and end at the first page of that
        // kind.
        for (P p = P::Logging; p != P::None; p = wizard_prev_page(kind, p)) back.push_back(p);
        EXPECT_EQ(back, (std::vector<P>{P::Logging, P::Execution, P::TaskType, wizard_first_page(kind)}));
    }
    // The trigger page is not part of a scheduled task's wizard, so nothing follows it there.
    EXPECT_EQ(wizard_next_page(TASK_KIND_SCHEDULED, P::Trigger), P::None);
}

TEST(TaskWizardState, TasksMadeWithTheDefaultsEachHaveALogOfTheirOwn) {
    TaskLists lists;
    TaskWizardError error;
    std::vector<std::string> logs;
    // Scheduled and triggered tasks share the names and logs they may not take; a log the user chose
    // for another task is not taken either.
    for (int kind : {TASK_KIND_SCHEDULED, TASK_KIND_TRIGGERED, TASK_KIND_SCHEDULED}) {
        // The lists are passed in so that the default name and log can avoid those already in use.
        TaskWizardState s = task_wizard_new(kind, DATA, "alice", 0, &lists);
        s.script_file = "/home/alice/s.fscr";
        s.password = "secret";
        s.folder = "/srv/in";
        s.on_modify = true;
        s.year = 2030;
        // One log recorded so far means this is the second task, the triggered one.
        if (logs.size() == 1) {
            // The second task is renamed, but keeps its default log; the third may not have either.
            EXPECT_EQ(s.name, "MyScript2");
            s.name = "renamed";
        }
        ASSERT_EQ(task_wizard_apply(s, RUNNER, lists, {}, error), 0) << error.caption;
        // After the second pass the name MyScript2 is free again, but its log is still in use. The
        // third task must therefore skip to MyScript3, or two tasks would write to one file.
        logs.push_back(s.log_path + s.log_name);
    }
    EXPECT_EQ(logs, (std::vector<std::string>{"/var/lib/tarvo/tasklogs/MyScriptLog.txt",
                                              "/var/lib/tarvo/tasklogs/MyScript2Log.txt",
                                              "/var/lib/tarvo/tasklogs/MyScript3Log.txt"}));
    // Without the lists there is nothing to compare with, and the first default comes back.
    EXPECT_EQ(task_wizard_new(TASK_KIND_SCHEDULED, DATA, "alice", 0).log_name, "MyScriptLog.txt");
}
