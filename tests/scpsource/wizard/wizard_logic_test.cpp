// The script wizard's rules without its windows: the page order, the rules of the connect and
// folder pages, the rule lists, the model made from the pages and the checks at Finish.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scpsource/wizard/page_order.h"
#include "scpsource/wizard/page_rules.h"
#include "scpsource/wizard/rule_list.h"
#include "scpsource/wizard/wizard_state.h"
#include "support/program_data_folder.h"
#include "support/temp_dir.h"

using namespace scriptwiz;
using namespace scriptgen;

namespace {

// The pages from the first to the last by Next, checking on the way that Back retraces them.
std::vector<Page> walk(const PageFlow& flow) {
    // The page recorded last is what Back must return from the current one; for the first page,
    // with nothing recorded yet, that is None.
    std::vector<Page> pages;
    for (Page p = Page::SelectTask; p != Page::None; p = next_page(flow, p)) {
        EXPECT_EQ(prev_page(flow, p), pages.empty() ? Page::None : pages.back()) << static_cast<int>(p);
        pages.push_back(p);
        // Ends the walk after 21 pages, so a next_page that runs in a circle gives a failed
        // comparison instead of a test that never returns.
        if (pages.size() > 20) break;
    }
    return pages;
}

// The starting state for the tests of the model and of the finish checks. It passes those checks
// as it stands, which the "sound" row proves, so a test that changes one field sees the effect of
// that field alone. The port and the encryption keep their defaults.
WizardState remote_download() {
    WizardState s;
    s.task = Task::Download;
    s.download.item_name = "file.txt";
    s.download.local_folder = "/home/me/in";
    s.connect.address = "ftp.example.org";
    s.connect.login = "me";
    s.file_name = "job";
    s.folder = "/home/me/scripts";
    return s;
}

}  // namespace

TEST(PageOrder, EachJobRunsThroughItsPagesAndBackAgain) {
    using P = Page;
    // The end that the jobs share. The empty script does not use it, because its walk skips the
    // Email page.
    const std::vector<P> tail = {P::Email, P::SelectOutput, P::OutputFile};
    // Takes the head by value, so that the insertion extends a copy of its own and leaves tail
    // unchanged for the next row.
    auto with_tail = [&](std::vector<P> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        // After the task come three flags for a local-to-local job, in the order sync, backup,
        // compare. A set flag drops the Connect page, but just for its own task: {Task::Sync,
        // true} has no Connect page, while {Task::Sync, false, true, true} keeps it.
        PageFlow flow;
        std::vector<P> pages;
    };
    const std::vector<Case> cases = {
        {{Task::Empty}, {P::SelectTask, P::SelectOutput, P::OutputFile}},
        {{Task::Download}, with_tail({P::SelectTask, P::Download, P::PostDownload, P::Connect})},
        {{Task::Upload}, with_tail({P::SelectTask, P::Upload, P::PostUpload, P::Connect})},
        {{Task::Sync},
         with_tail({P::SelectTask, P::SyncType, P::SyncFolders, P::SyncSourceRules, P::SyncDestRules, P::Connect})},
        {{Task::Sync, true},
         with_tail({P::SelectTask, P::SyncType, P::SyncFolders, P::SyncSourceRules, P::SyncDestRules})},
        // Another job's local-to-local choice does not matter.
        {{Task::Sync, false, true, true},
         with_tail({P::SelectTask, P::SyncType, P::SyncFolders, P::SyncSourceRules, P::SyncDestRules, P::Connect})},
        {{Task::Backup},
         with_tail(
             {P::SelectTask, P::BackupType, P::BackupFolders, P::BackupSourceRules, P::BackupDestRules, P::Connect})},
        {{Task::Backup, false, true},
         with_tail({P::SelectTask, P::BackupType, P::BackupFolders, P::BackupSourceRules, P::BackupDestRules})},
        {{Task::Compare}, with_tail({P::SelectTask, P::CompareType, P::CompareFolders, P::Connect})},
        {{Task::Compare, false, false, true}, with_tail({P::SelectTask, P::CompareType, P::CompareFolders})},
    };
    // Compares the forward order; the way back has already been checked inside walk, page by page.
    for (const Case& c : cases) EXPECT_EQ(walk(c.flow), c.pages) << static_cast<int>(c.flow.task);
}

TEST(PageOrder, PagesOfAnotherJobLeadBackToTheTaskPage) {
    // A page the chosen job never shows still answers: its way back is the task page.
    EXPECT_EQ(prev_page({Task::Sync}, Page::PostDownload), Page::SelectTask);
    // The empty script goes from SelectTask straight to SelectOutput, so neither Connect nor Email
    // belongs to its walk.
    EXPECT_EQ(prev_page({Task::Empty}, Page::Connect), Page::SelectTask);
    EXPECT_EQ(prev_page({Task::Empty}, Page::Email), Page::SelectTask);
    EXPECT_EQ(prev_page({Task::Upload}, Page::Download), Page::SelectTask);
}

// A port counts as untouched while it is 21, 22 or 990, the default of one of the kinds, and then
// follows the choice: 22 becomes 990 for implicit FTPS. Another number, such as 2121, was typed by
// the user and has to survive each change of kind.
TEST(ConnectPage, TheConnectionKindMovesOnlyDefaultPorts) {
    struct Step {
        int choice;
        int port_before;
        bool key, cert;
        int port_after;
    };
    const Step steps[] = {
        {CHOICE_SFTP, 21, true, false, 22},
        {CHOICE_FTPS_IMPLICIT, 22, false, true, 990},
        {CHOICE_FTP, 990, false, false, 21},
        {CHOICE_FTPS_EXPLICIT, 21, false, true, 21},
        {CHOICE_FTPS_EXPLICIT, 990, false, true, 21},
        {CHOICE_SFTP, 2121, true, false, 2121},
        {CHOICE_FTPS_IMPLICIT, 2121, false, true, 2121},
    };
    for (const Step& s : steps) {
        // The earlier controls are passed empty, so the rows of the key and the certificate must
        // come from the choice itself.
        ConnectionControls c = on_encryption_chosen(s.choice, s.port_before, {});
        EXPECT_EQ(c.key_row, s.key) << s.choice;
        EXPECT_EQ(c.cert_row, s.cert) << s.choice;
        EXPECT_EQ(c.port, s.port_before == 2121 ? 2121 : s.port_after) << s.choice;
    }
    // Without a choice (-1) the earlier controls come back as they were. The port shows it: 21 is
    // passed as the current port, yet the result holds the 22 of before.
    const ConnectionControls before{true, false, 22};
    ConnectionControls none = on_encryption_chosen(-1, 21, before);
    EXPECT_TRUE(none.key_row);
    EXPECT_EQ(none.port, 22);
}

TEST(FolderPage, ADirectionRelabelsThePageAndRepairsOnlyRemoteFolders) {
    struct Case {
        FolderJob job;
        Direction dir;
        std::string src, dst;
        std::string src_label, dst_label;
        bool src_browse, dst_browse;
        // The folders expected after the direction is applied. The repairs depend on which side is
        // remote: a remote folder gets a leading '/', so "pub/in" becomes "/pub/in" and an empty
        // one becomes "/". On a local side a lone "/" is emptied, while other text stays, even a
        // relative "a".
        std::string src_after, dst_after;
    };
    const Case cases[] = {
        // A local folder is never cleared; the remote root placeholder is.
        {FolderJob::Sync, Direction::RemoteToLocal, "/home/me/data", "/",
         "Remote folder (source): ", "Local folder (destination): ", false, true, "/home/me/data", ""},
        // A relative remote folder gets its '/' instead of being replaced.
        {FolderJob::Sync, Direction::RemoteToLocal, "pub/in", "/srv/out",
         "Remote folder (source): ", "Local folder (destination): ", false, true, "/pub/in", "/srv/out"},
        {FolderJob::Backup, Direction::LocalToLocal, "/", "/", "Local folder (source): ", "Local backup folder: ", true,
         true, "", ""},
        {FolderJob::Backup, Direction::LocalToRemote, "/home/me/src", "/backup",
         "Local folder (source): ", "Remote backup folder: ", true, false, "/home/me/src", "/backup"},
        {FolderJob::Compare, Direction::LocalToRemote, "", "",
         "Local folder (source): ", "Remote compare folder: ", true, false, "", "/"},
        {FolderJob::Compare, Direction::LocalToLocal, "a", "b",
         "Local folder (source): ", "Local compare folder: ", true, true, "a", "b"},
    };
    for (const Case& c : cases) {
        FolderPageView v = apply_direction(c.job, c.dir, c.src, c.dst);
        EXPECT_EQ(v.source_label, c.src_label);
        EXPECT_EQ(v.dest_label, c.dst_label);
        EXPECT_EQ(v.source_browse, c.src_browse);
        EXPECT_EQ(v.dest_browse, c.dst_browse);
        EXPECT_EQ(v.source, c.src_after) << c.src;
        EXPECT_EQ(v.dest, c.dst_after) << c.dst;
        // Applying the direction again changes nothing more.
        FolderPageView again = apply_direction(c.job, c.dir, v.source, v.dest);
        // The repaired folders are fed back in, so a repair must accept its own result: "/pub/in"
        // must not gain a second '/', and an emptied local folder must stay empty.
        EXPECT_EQ(again.source, v.source);
        EXPECT_EQ(again.dest, v.dest);
    }
}

// The comparison ignores case, so "Job.FSCR" stays as typed, and it looks for the extension of the
// chosen language alone: "nightly.vbs" becomes "nightly.vbs.cs" for C#. An empty name stays empty;
// with an extension added, the check for a missing file name could no longer notice it.
TEST(OutputName, TheLanguagesExtensionIsAddedUnlessTheNameHasIt) {
    const struct {
        const char* name;
        int lang;
        const char* want;
    } cases[] = {
        {"backup", LANG_SCRIPT, "backup.fscr"},
        {"job.txt", LANG_SCRIPT, "job.txt.fscr"},
        {"job.", LANG_SCRIPT, "job..fscr"},
        {"Job.FSCR", LANG_SCRIPT, "Job.FSCR"},
        {"nightly.VBS", LANG_VBSCRIPT, "nightly.VBS"},
        {"nightly.vbs", LANG_CSHARP, "nightly.vbs.cs"},
        {"x", LANG_VBNET, "x.vb"},
        {"", LANG_SCRIPT, ""},
        {".fscr", LANG_SCRIPT, ".fscr"},
    };
    for (const auto& c : cases) EXPECT_EQ(complete_name(c.name, c.lang), c.want) << c.name;
}

TEST(OutputName, TheScriptsFolderFollowsTheDataFoldersRedirect) {
    testsupport::TempDir data;
    // Has to come before the first call below, which takes its folder from this variable. The
    // second call gives another answer in the same process, so the folder must be worked out anew
    // at each call and not be remembered.
    setenv("TARVO_DATA_DIR", data.path().c_str(), 1);
    EXPECT_EQ(wizard_scripts_folder(), data.path() + "/scripts");
    // A redirect owned by this user, into a folder of this user, is honoured.
    testsupport::TempDir target;
    // The result lies below this subfolder of the target and not directly in the target. Mode 0700
    // keeps it to its owner.
    mkdir((target.path() + "/TarvoAutomation").c_str(), 0700);
    // The second line of the redirect file is the folder it leads to.
    testsupport::write_file(data.path() + "/tarvosched.redir", "REDIRPATH+!~*#$\n" + target.path() + "\n");
    // Sets the mode outright, because the mode of a newly written file depends on the umask of
    // whoever runs the tests.
    chmod((data.path() + "/tarvosched.redir").c_str(), 0600);
    EXPECT_EQ(wizard_scripts_folder(), target.path() + "/TarvoAutomation/scripts");
    // setenv acts on the whole process, so without this step tests that run later would still see
    // the folder of this one.
    testsupport::restore_program_data_folder();
}

TEST(RuleList, AddingSelectsTheNewRuleAndDeletingMovesTheSelectionUp) {
    // selection is an index into items, and -1 stands for no rule selected. remove_selected
    // returns false in that state and changes nothing.
    RuleListModel l;
    EXPECT_FALSE(l.remove_selected());  // nothing selected
    l.add("*.tmp", RULE_FOLDERS);
    EXPECT_EQ(l.selection, 0);
    EXPECT_TRUE(l.remove_selected());  // the rule just added
    EXPECT_TRUE(l.items.empty());
    EXPECT_EQ(l.selection, -1);
    EXPECT_FALSE(l.remove_selected());  // a second delete does nothing

    for (const char* name : {"a", "b", "c", "c"}) l.add(name, RULE_FILES);
    EXPECT_EQ(l.items.size(), 4u);  // duplicates are kept
    // From a, b, c, c with b selected, the delete leaves a, c, c and selects a, the rule above.
    // Deleting a then leaves c, c, and since nothing is above it the selection stays at 0.
    l.select(1);
    ASSERT_TRUE(l.remove_selected());
    EXPECT_EQ(l.selection, 0);
    EXPECT_EQ(l.items[1].text, "c");
    ASSERT_TRUE(l.remove_selected());  // the first: the new first is selected
    EXPECT_EQ(l.selection, 0);
    EXPECT_EQ(l.items[0].text, "c");
    // The list holds two rules here, so index 7 is out of range and the selection is kept instead
    // of being cleared.
    l.select(7);  // no such rule
    EXPECT_EQ(l.selection, 0);
}

TEST(ReadPages, ListPositionsBecomeTheModelsCodes) {
    WizardState s = remote_download();
    // The list fields hold positions counted from 0, and read_pages turns them into the
    // generator's codes: kind 1 is folders, match 2 is a regular expression, and for duplicates 1,
    // 2 and 3 are skip, rename and resume.
    s.download.item_kind = 1;
    s.download.match_kind = 2;
    s.download.item_name = "^a.*";
    s.download.compare_by = 1;
    s.download.if_smaller_older = 1;
    s.download.if_same = 2;
    s.download.if_larger_newer = 3;
    s.connect.encryption = CHOICE_FTPS_IMPLICIT;
    s.connect.port = 990;
    s.connect.protect_password = true;
    s.mail.notify = 1;
    s.mail.protect_password = true;
    // The output choice decides the language of the model; it is still CSharp at the second
    // read_pages below, where the empty task overrides it.
    s.output = Output::CSharp;
    // The task is a download, yet the pages of the other jobs are filled in as well: read_pages
    // carries them all into the model, whichever job is chosen.
    s.sync.direction = Direction::RemoteToLocal;
    s.sync.compare_by = 6;
    s.sync.dest_rule = 3;
    s.sync.exclude.add("*.tmp", RULE_FOLDERS);
    s.sync.exclude.add("*.bak", RULE_FILES);
    s.backup.direction = Direction::LocalToLocal;
    s.compare.compare_by = 1;
    ScriptModel m = read_pages(s);
    EXPECT_EQ(m.task, TASK_DOWNLOAD);
    EXPECT_EQ(m.dlKind, ITEM_FOLDERS);
    EXPECT_EQ(m.dlMatch, MATCH_REGEX);
    EXPECT_EQ(m.dlPattern, "^a.*");
    EXPECT_EQ(m.dlItemName, "");  // the name keeps its default with a pattern
    EXPECT_EQ(m.dlCompareBy, BY_DATE);
    EXPECT_EQ(m.dlIfSmallerOlder, DUPE_SKIP);
    EXPECT_EQ(m.dlIfSame, DUPE_RENAME);
    EXPECT_EQ(m.dlIfLargerNewer, DUPE_RESUME);
    EXPECT_EQ(m.connectionType, CONN_FTPS_IMPLICIT);
    EXPECT_EQ(m.serverPort, 990);
    EXPECT_EQ(m.protectPassword, 1);
    EXPECT_EQ(m.mailNotify, NOTIFY_ON_ERROR);
    EXPECT_EQ(m.protectMailPassword, 1);
    EXPECT_EQ(m.language, LANG_CSHARP);
    EXPECT_EQ(m.syncDirection, SYNCDIR_REMOTE_TO_LOCAL);
    EXPECT_EQ(m.syncCompareBy, BY_SHA1);
    EXPECT_EQ(m.syncDestRule, DST_PRESERVE);
    ASSERT_EQ(m.syncExcludeList.size(), 2u);  // in the order added, whatever the rule chosen
    EXPECT_EQ(m.syncExcludeList[0].text, "*.tmp");
    EXPECT_EQ(m.syncExcludeList[0].tag, RULE_FOLDERS);
    EXPECT_EQ(m.backupDirection, COPYDIR_LOCAL_TO_LOCAL);
    EXPECT_EQ(m.cmpCompareBy, BY_DATE);
    EXPECT_EQ(m.scriptName, "job");

    // No choice (-1) leaves the default; the empty script is always in the script language.
    s.task = Task::Empty;
    s.download.if_same = -1;
    s.mail.notify = -1;
    // Reads the same state again into a new model, so the values of the first reading cannot hide
    // a default that was not applied.
    m = read_pages(s);
    EXPECT_EQ(m.dlIfSame, DUPE_OVERWRITE);
    EXPECT_EQ(m.mailNotify, NOTIFY_NONE);
    EXPECT_EQ(m.language, LANG_SCRIPT);
}

TEST(FinishChecks, TheFirstProblemIsNamed) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas capture nothing and work only on
        // the state handed to them.
        void (*change)(WizardState&);
        const char* problem;  // a part of the message; empty: no problem
    };
    const Case cases[] = {
        {"sound", [](WizardState&) {}, ""},
        {"no item", [](WizardState& s) { s.download.item_name.clear(); }, "item name on the download page is empty"},
        {"no pattern", [](WizardState& s) { s.download.match_kind = 1, s.download.item_name.clear(); }, "name pattern"},
        {"no local folder", [](WizardState& s) { s.download.local_folder.clear(); }, "local folder"},
        {"no address", [](WizardState& s) { s.connect.address.clear(); }, "server address is empty"},
        {"port 0", [](WizardState& s) { s.connect.port = 0; }, "server port must be a number from 1 to 65535"},
        {"port 65536", [](WizardState& s) { s.connect.port = 65536; }, "from 1 to 65535"},
        {"port 65535", [](WizardState& s) { s.connect.port = 65535; }, ""},
        {"key ticked, no file", [](WizardState& s) { s.connect.encryption = CHOICE_SFTP, s.connect.use_key = true; },
         "private key file is empty"},
        {"key ticked on plain FTP", [](WizardState& s) { s.connect.use_key = true; }, ""},
        {"copy without folder", [](WizardState& s) { s.post_download.copy = true; }, "folder to copy to"},
        {"move and rename",
         [](WizardState& s) {
             // The target folder and the new name are both filled in, so that neither is reported
             // as missing before the conflict between the two choices.
             s.post_download.move = s.post_download.rename = true;
             s.post_download.move_folder = "/tmp/x";
             s.post_download.new_name = "%NAME%.old";
         },
         "cannot be both moved and renamed"},
        {"fixed name in a loop",
         [](WizardState& s) {
             // match_kind 1 makes the item name a pattern, which can match several files. The new
             // name has no placeholder, so each of them would end up as "same.txt".
             s.download.match_kind = 1;
             s.download.item_name = "*.txt";
             s.post_download.rename = true;
             s.post_download.new_name = "same.txt";
         },
         "would be given to every matching item"},
        {"mail without server", [](WizardState& s) { s.mail.notify = 3; }, "mail server address is empty"},
        {"mail port",
         [](WizardState& s) {
             // The server and both addresses are filled in, since an empty one could be reported
             // first. That leaves 70000, above the limit of 65535, as the problem found.
             s.mail.notify = 1, s.mail.server = "m", s.mail.sender_email = "a@b", s.mail.recipient_email = "c@d";
             s.mail.port = 70000;
         },
         "mail server port"},
        {"obfuscated mail password in VBScript",
         [](WizardState& s) {
             // The mail fields are complete, which leaves the protected password together with
             // VBScript output as the one thing to report.
             s.mail.notify = 1, s.mail.server = "m", s.mail.sender_email = "a@b", s.mail.recipient_email = "c@d";
             s.mail.protect_password = true, s.output = Output::VBScript;
         },
         "mail server password can be obfuscated only"},
        {"mail fields unused", [](WizardState& s) { s.mail.port = 0; }, ""},
        {"long text", [](WizardState& s) { s.download.item_name = std::string(256, 'x'); }, "longer than 255"},
        {"text at the limit", [](WizardState& s) { s.download.item_name = std::string(255, 'x'); }, ""},
        {"no file name", [](WizardState& s) { s.file_name.clear(); }, "file name of the script is empty"},
        {"slash in the name", [](WizardState& s) { s.file_name = "a/b"; }, "must not hold a '/'"},
        {"empty script needs only a name",
         [](WizardState& s) { s.task = Task::Empty, s.connect.address.clear(), s.download.item_name.clear(); }, ""},
        {"local sync needs no server",
         [](WizardState& s) {
             // With both ends local the cleared address is no problem, but the two folders are
             // still required, so they are set here.
             s.task = Task::Sync, s.connect.address.clear();
             s.sync.direction = Direction::LocalToLocal, s.sync.source = "/a", s.sync.dest = "/b";
         },
         ""},
        {"sync without destination",
         [](WizardState& s) { s.task = Task::Sync, s.sync.source = "/a", s.sync.dest.clear(); },
         "destination folder on the synchronisation folders page"},
        {"upload encrypts for nobody",
         [](WizardState& s) {
             // The item and the local folder are given, so that the first thing missing is the
             // user whose public key would encrypt the file.
             s.task = Task::Upload, s.upload.item_name = "f", s.upload.local_folder = "/l";
             s.upload.encrypt = true;
         },
         "public key user name"},
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh copy of the sound state; a change made by one row must not
        // reach the next.
        WizardState s = remote_download();
        c.change(s);
        // The checks work on the model and not on the pages, so a row also relies on read_pages to
        // carry its change across.
        const std::vector<FinishProblem> problems = finish_problems(read_pages(s));
        // Only the front of the list is compared, so the order of the checks matters: a row fails
        // if another problem is reported ahead of its own.
        const std::string problem = problems.empty() ? "" : problems.front().text;
        // The empty text needs a case of its own, because find("") succeeds in every string and
        // would let an unexpected problem pass.
        if (std::string(c.problem).empty())
            EXPECT_EQ(problem, "") << c.what;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
}
