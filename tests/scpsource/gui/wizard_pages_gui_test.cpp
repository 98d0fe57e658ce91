// The script wizard's pages driven in-process: the page order of every job as the wizard shows
// it (a screenshot of each page), the handlers of the job, connection, rule and browse controls.
#include <gtest/gtest.h>

#include <wx/button.h>

#include "gui_main.h"
#include "scpsource/generator/script_model.h"
#include "support/temp_dir.h"
#include "wizard_kit.h"

using namespace wizardtest;
using P = scriptwiz::Page;

namespace {

// Fixture for tests that hold one wizard in their own hands. Each test gets a fresh temporary data
// folder, named to the program through TARVO_DATA_DIR before a wizard is built, because the output
// file page takes its starting folder from there.
class ScriptWizardTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TARVO_DATA_DIR", data.path().c_str(), 1); }
    void TearDown() override {
        // Tests that only use run_cancelled() leave the pointer null. Destroy() on a top-level
        // window puts the deletion off to the event loop, so settle() comes after it and the
        // variable is unset last.
        if (wizard != nullptr) wizard->Destroy();
        guitest::settle();
        unsetenv("TARVO_DATA_DIR");
    }
    // Keeps the pointer for TearDown(), so call it once in a test: a second call would overwrite
    // the pointer and the first wizard would not be destroyed.
    ScriptWizard* Make() {
        wizard = gui_new_script_wizard(nullptr);
        return wizard;
    }
    testsupport::TempDir data;
    ScriptWizard* wizard = nullptr;
};

// Runs a wizard: `fill` is called on it while it is shown, then it is cancelled.
void run_cancelled(const std::function<void(ScriptWizard*)>& fill) {
    RecordingOpener opened;
    ScriptWizardResult r;
    // The hook calls WizardAnswer in place of the modal loop. It runs `fill`, then returns
    // wxID_CANCEL without pressing Finish. The result is assigned inside the macro, so `r` and the
    // opener are declared before it.
    wxTEST_DIALOG(r = script_wizard_finish(gui_new_script_wizard(nullptr), opened.openers()),
                  WizardAnswer(fill, wxID_CANCEL));
    // A cancelled wizard must leave no trace: no script path, and nothing handed to the editor or
    // the desktop opener.
    EXPECT_TRUE(r.outputPath.empty());
    EXPECT_TRUE(opened.editor.empty() && opened.desktop.empty());
}

}  // namespace

// The wizard opens with the keyboard (and its focus ring) on the job that is chosen, the last one.
TEST_F(ScriptWizardTest, TheFirstPageOpensWithTheKeyboardOnTheChosenJob) {
    ScriptWizard* w = Make();
    wxWindow* focused = nullptr;
    // No dialog hook is used here, since only a really shown wizard gets the keyboard focus. The
    // call is queued now and runs once RunWizard() below turns its loop; `focused` can be captured
    // by reference because RunWizard() returns only after that loop.
    w->CallAfter([&focused, w] {  // in the wizard's own modal loop
        ASSERT_TRUE(guitest::wait_for([w] { return w->IsShownOnScreen(); }));
        // The result of this wait is dropped on purpose: it only gives the focus time to arrive.
        // If it lands elsewhere, the comparison after the loop fails and prints the label of the
        // control that had it.
        guitest::wait_for([w] { return wxWindow::FindFocus() == w->selectTaskPage->emptyScript; });
        // Read before the screenshot and the click on Cancel, which ends the loop and with it the
        // focus in the wizard.
        focused = wxWindow::FindFocus();
        guitest::screenshot("script_wizard_first_page");
        click(w->FindWindow(wxID_CANCEL));
    });
    EXPECT_FALSE(w->RunWizard(w->selectTaskPage));
    // Must stop the test on null, as the message of the next check calls GetLabel() on the
    // pointer.
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused, w->selectTaskPage->emptyScript) << focused->GetLabel();
}

// Compares the whole page list of each job, so a missing, extra or misplaced page fails. The case
// name also goes into the screenshot names: "upload" gives script_wizard_upload_1 to
// script_wizard_upload_7.
TEST_F(ScriptWizardTest, EveryJobShowsItsPagesBetweenTheTaskPageAndTheOutputFilePage) {
    struct Case {
        const char* name;
        std::function<void(ScriptWizard*)> choose_job;
        std::vector<P> pages;
    };
    // The empty script picks nothing because it is already chosen when the wizard opens. Sync
    // keeps its default direction, which has a remote side, so its list holds the Connect page.
    const std::vector<Case> cases = {
        {"empty", [](ScriptWizard*) {}, {P::SelectTask, P::SelectOutput, P::OutputFile}},
        {"download",
         [](ScriptWizard* w) { choose(w->selectTaskPage->downloadTask); },
         {P::SelectTask, P::Download, P::PostDownload, P::Connect, P::Email, P::SelectOutput, P::OutputFile}},
        {"upload",
         [](ScriptWizard* w) { choose(w->selectTaskPage->uploadTask); },
         {P::SelectTask, P::Upload, P::PostUpload, P::Connect, P::Email, P::SelectOutput, P::OutputFile}},
        {"sync",
         [](ScriptWizard* w) { choose(w->selectTaskPage->syncTask); },
         {P::SelectTask, P::SyncType, P::SyncFolders, P::SyncSourceRules, P::SyncDestRules, P::Connect, P::Email,
          P::SelectOutput, P::OutputFile}},
        {"backup_local",
         [](ScriptWizard* w) {
             // The job is chosen first, then the direction on its own page, both before walk()
             // asks for the first next page. With both sides local there is no server, so Connect
             // drops out of the list while Email stays.
             choose(w->selectTaskPage->backupTask);
             choose(w->backupTypePage->localToLocal);
         },
         {P::SelectTask, P::BackupType, P::BackupFolders, P::BackupSourceRules, P::BackupDestRules, P::Email,
          P::SelectOutput, P::OutputFile}},
        {"compare_local",
         [](ScriptWizard* w) {
             choose(w->selectTaskPage->compareTask);
             choose(w->compareTypePage->localToLocal);
         },
         {P::SelectTask, P::CompareType, P::CompareFolders, P::Email, P::SelectOutput, P::OutputFile}},
    };
    for (const Case& c : cases) {
        run_cancelled([&](ScriptWizard* w) {
            c.choose_job(w);
            // walk() follows GetNext() from the task page and gives up after 21 pages, so a loop
            // in the page order shows up as a wrong list and not as a hang.
            EXPECT_EQ(walk(w, std::string("script_wizard_") + c.name), c.pages) << c.name;
            guitest::settle();
            // Finish on the last page; Back leads back page by page and is disabled on the first.
            EXPECT_TRUE(w->FindWindow(wxID_FORWARD)->GetLabel().Contains("Finish")) << c.name;
            // Starts from the last page, where walk() ended. For the empty script it shows
            // SelectOutput, then SelectTask, whose GetPrev() is null, which ends the loop. The
            // false argument tells ShowPage() that the move is backward.
            for (wxWizardPage* p = w->GetCurrentPage(); p->GetPrev() != nullptr; p = p->GetPrev())
                w->ShowPage(p->GetPrev(), false);
            guitest::settle();
            EXPECT_EQ(w->GetCurrentPage(), w->selectTaskPage) << c.name;
            EXPECT_FALSE(w->FindWindow(wxID_BACKWARD)->IsEnabled()) << c.name;
        });
    }
}

TEST_F(ScriptWizardTest, AJobEnablesVbscriptAndCsharpAndTheEmptyScriptGoesBackToTheScriptLanguage) {
    ScriptWizard* w = Make();
    SelectOutputPage* out = w->selectOutputPage;
    // The starting state that the rest of the test departs from: empty script, script language
    // output, and the other languages disabled.
    EXPECT_TRUE(w->selectTaskPage->emptyScript->GetValue());
    EXPECT_TRUE(out->scriptOutput->GetValue());
    EXPECT_FALSE(out->vbscriptOutput->IsEnabled() || out->csharpOutput->IsEnabled() || out->vbnetOutput->IsEnabled());
    // choose() also sends the radio button's event. SetValue() alone sends none in wxWidgets, so
    // the page's handler would not run.
    choose(w->selectTaskPage->downloadTask);
    EXPECT_TRUE(out->vbscriptOutput->IsEnabled());
    EXPECT_TRUE(out->csharpOutput->IsEnabled());
    EXPECT_FALSE(out->vbnetOutput->IsEnabled());  // there is no VB.NET writer
    // Gives the return to the empty script something to undo: the chosen language is now one that
    // the empty script does not allow.
    out->vbscriptOutput->SetValue(true);
    choose(w->selectTaskPage->emptyScript);
    EXPECT_FALSE(out->vbscriptOutput->IsEnabled() || out->csharpOutput->IsEnabled());
    EXPECT_TRUE(out->scriptOutput->GetValue());
    EXPECT_FALSE(out->vbscriptOutput->GetValue());
}

TEST_F(ScriptWizardTest, TheConnectionKindSwitchesTheKeyAndCertificateRowsAndDefaultPorts) {
    ScriptWizard* w = Make();
    ConnectPage* c = w->connectPage;
    EXPECT_FALSE(c->privateKeyBrowse->IsEnabled());
    EXPECT_FALSE(c->clientCertFile->IsEnabled());
    // select() sends the choice event that the handler needs; setting the selection alone would
    // change neither the port nor the enabled rows.
    select(c->encryptionType, scriptwiz::CHOICE_SFTP);
    EXPECT_EQ(c->port->GetValue(), 22);
    EXPECT_TRUE(c->usePrivateKey->IsEnabled() && c->privateKeyFile->IsEnabled() && c->privateKeyBrowse->IsEnabled());
    EXPECT_FALSE(c->useClientCert->IsEnabled());
    // Filled while SFTP is chosen, so that the later switches to FTPS and FTP can show that
    // disabling the row loses nothing.
    c->usePrivateKey->SetValue(true);
    c->privateKeyFile->ChangeValue("/home/me/.ssh/id_ed25519");
    select(c->encryptionType, scriptwiz::CHOICE_FTPS_IMPLICIT);
    EXPECT_EQ(c->port->GetValue(), 990);
    EXPECT_TRUE(c->clientCertBrowse->IsEnabled());
    select(c->encryptionType, scriptwiz::CHOICE_FTP);
    EXPECT_EQ(c->port->GetValue(), 21);
    // Disabled, but neither unticked nor cleared.
    EXPECT_FALSE(c->privateKeyFile->IsEnabled());
    EXPECT_TRUE(c->usePrivateKey->GetValue());
    EXPECT_EQ(c->privateKeyFile->GetValue(), "/home/me/.ssh/id_ed25519");
    // A port that is no kind's default belongs to the user. The defaults followed the kind above
    // (22, 990, 21), but 2121 stays at 2121 when SFTP is chosen and does not become 22.
    c->port->SetValue(2121);
    select(c->encryptionType, scriptwiz::CHOICE_SFTP);
    EXPECT_EQ(c->port->GetValue(), 2121);
    // The labels say what the protected forms are.
    EXPECT_TRUE(c->encryptPassword->GetLabel().StartsWith("Obfuscate"));
    // Both passwords are masked.
    EXPECT_TRUE(c->password->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(w->emailPage->serverPassword->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(w->emailPage->encryptServerPassword->GetLabel().StartsWith("Obfuscate"));
}

TEST_F(ScriptWizardTest, LeavingADirectionPageRelabelsTheFolderPageAndKeepsLocalFolders) {
    ScriptWizard* w = Make();
    FolderPage* f = w->syncFoldersPage;
    // The page starts with a remote destination, hence the root "/" in the field and no local
    // browse button for it.
    EXPECT_EQ(f->destFolder->GetValue(), "/");
    EXPECT_FALSE(f->destBrowse->IsEnabled());
    f->sourceFolder->ChangeValue("/home/me/data");
    choose(w->syncTypePage->remoteToLocal);
    // GetNext() is called as the wizard calls it on leaving the direction page; the labels, fields
    // and buttons are looked at only after that.
    EXPECT_EQ(w->syncTypePage->GetNext(), f);
    EXPECT_EQ(f->sourceLabel->GetLabel(), "Remote folder (source): ");
    EXPECT_EQ(f->destLabel->GetLabel(), "Local folder (destination): ");
    EXPECT_EQ(f->sourceFolder->GetValue(), "/home/me/data");  // a remote folder may look like this
    EXPECT_EQ(f->destFolder->GetValue(), "");                 // the remote root is no local folder
    EXPECT_FALSE(f->sourceBrowse->IsEnabled());
    EXPECT_TRUE(f->destBrowse->IsEnabled());
    f->destFolder->ChangeValue("/home/me/copy");
    f->sourceFolder->ChangeValue("pub/in");
    choose(w->syncTypePage->localToLocal);
    // Only the call matters here, its result is known. The source "pub/in" was typed as a remote
    // folder and is still kept; of the texts tried in this test only "/" is cleared when its side
    // becomes local.
    w->syncTypePage->GetNext();
    EXPECT_EQ(f->sourceFolder->GetValue(), "pub/in");
    EXPECT_EQ(f->destFolder->GetValue(), "/home/me/copy");
    EXPECT_TRUE(f->sourceBrowse->IsEnabled() && f->destBrowse->IsEnabled());
}

namespace {

// The rule dialog: name and type entered, then OK (or Cancel).
class RuleAnswer : public wxExpectModalBase<RuleItemDialog, RuleAnswer> {
public:
    // `window_name` tells the four-way rule dialogs apart by their window names, so a button that
    // opens the wrong one fails. `type` is the position in the type list: 0 shows as File, 1 as
    // Folder.
    RuleAnswer(const char* window_name, const char* name, int type, int answer = wxID_OK)
        : window_name_(window_name), name_(name), type_(type), answer_(answer) {}

protected:
    int OnInvoked(RuleItemDialog* dialog) const override {
        EXPECT_EQ(dialog->GetName(), window_name_);
        dialog->nameField->ChangeValue(name_);
        dialog->typeChoice->SetSelection(type_);
        // For Cancel the fields are filled but no OK event is sent, so the typed name must not
        // reach the list.
        if (answer_ == wxID_OK) {
            wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
            dialog->GetEventHandler()->ProcessEvent(ok);  // copies the fields (not modal here: no end)
        }
        return answer_;
    }

private:
    std::string window_name_, name_;
    int type_, answer_;
};

// Finds the button among all descendants of the wizard, so its page need not be the one shown. The
// cast is unchecked: the id must be that of a button.
wxButton* button(ScriptWizard* w, int id) { return static_cast<wxButton*>(w->FindWindow(id)); }

}  // namespace

TEST_F(ScriptWizardTest, RulesAreAddedThroughTheirDialogAndTheSelectedRuleIsDeleted) {
    ScriptWizard* w = Make();
    SourceRulesPage* src = w->syncSourceRulesPage;
    // The first rule added is also selected, which the selection check below expects as index 0.
    wxTEST_DIALOG(click(button(w, 10028)), RuleAnswer("Add_Sync_Source_Exclude", "*.tmp", 1));
    ASSERT_EQ(src->excludeListCtrl->GetItemCount(), 1);
    EXPECT_EQ(src->excludeListCtrl->GetItemText(0, 0), "*.tmp");
    EXPECT_EQ(src->excludeListCtrl->GetItemText(0, 1), "Folder");
    EXPECT_EQ(src->excludeList.selection, 0);
    // An empty name is refused with a box; Cancel adds nothing and says nothing.
    wxTEST_DIALOG(click(button(w, 10028)), RuleAnswer("Add_Sync_Source_Exclude", "", 0),
                  BoxAnswer("Name field empty error"));
    // "x" would be a valid name, so only the Cancel can keep it out. No BoxAnswer is listed, so a
    // message box here would fail the test as an unexpected dialog.
    wxTEST_DIALOG(click(button(w, 10028)), RuleAnswer("Add_Sync_Source_Exclude", "x", 0, wxID_CANCEL));
    EXPECT_EQ(src->excludeList.items.size(), 1u);
    // The include list of the same page is another list.
    wxTEST_DIALOG(click(button(w, 10025)), RuleAnswer("Add_Sync_Source_Include", "*.doc", 0));
    EXPECT_EQ(src->includeListCtrl->GetItemText(0, 1), "File");
    EXPECT_EQ(src->excludeList.items.size(), 1u);

    // The backup destination page's preserve list: three rules, the second selected by a click.
    DestRulesPage* dst = w->backupDestRulesPage;
    // Each click opens one dialog and needs its own answer, so the macro stands inside the loop.
    for (const char* name : {"a", "b", "c"})
        wxTEST_DIALOG(click(button(w, 10043)), RuleAnswer("Add_Backup_Dest_Preserve", name, 0));
    // Selecting the row raises the control's event, which carries the row to the list behind it;
    // settle() lets that finish before Delete uses the selection.
    dst->preserveListCtrl->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    guitest::settle();
    // Deletes index 1 of a, b, c. What is left is a, c, so index 1 now holds "c" and the selection
    // has moved to 0.
    click(button(w, 10044));
    ASSERT_EQ(dst->preserveList.items.size(), 2u);
    EXPECT_EQ(dst->preserveList.items[1].text, "c");
    EXPECT_EQ(dst->preserveList.selection, 0);
    EXPECT_EQ(dst->preserveListCtrl->GetItemCount(), 2);
    // The first two clicks empty the list and bring the selection to -1; the third must then do
    // nothing.
    click(button(w, 10044));
    click(button(w, 10044));
    click(button(w, 10044));  // nothing is left to delete
    EXPECT_EQ(dst->preserveListCtrl->GetItemCount(), 0);
    EXPECT_EQ(dst->preserveList.selection, -1);
    EXPECT_EQ(src->excludeList.selection, 0);  // other lists keep their selection

    // This wizard was never run, so it is shown just for the screenshot and hidden again.
    w->ShowPage(dst);
    w->Show();
    guitest::screenshot("script_wizard_rules");
    w->Hide();
}

TEST_F(ScriptWizardTest, BrowseButtonsFillTheFieldOfTheirOwnPage) {
    ScriptWizard* w = Make();
    // Typed text comes first, to show that a chosen folder replaces it.
    w->downloadPage->localFolder->ChangeValue("/typed");
    wxTEST_DIALOG(click(button(w, 10049)), DirAnswer("Select local folder to store downloaded item", "/chosen/in"));
    EXPECT_EQ(w->downloadPage->localFolder->GetValue(), "/chosen/in");
    // The page after a download has a copy folder field too; it must stay empty when the upload
    // page's button is used.
    wxTEST_DIALOG(click(button(w, 10058)), DirAnswer("Select local dest folder to copy to", "/up/copy"));
    EXPECT_EQ(w->postUploadPage->copyFolder->GetValue(), "/up/copy");
    EXPECT_EQ(w->postDownloadPage->copyFolder->GetValue(), "");
    // Cancel keeps the field.
    wxTEST_DIALOG(click(button(w, 10052)), DirAnswer("Select local dest folder for sync operation", "/x", wxID_CANCEL));
    EXPECT_EQ(w->syncFoldersPage->destFolder->GetValue(), "/");
    // A file without an extension can be chosen.
    const std::string key = data / "id_ed25519";
    testsupport::write_file(key, "key");
    select(w->connectPage->encryptionType, scriptwiz::CHOICE_SFTP);
    wxTEST_DIALOG(click(button(w, 10061)),
                  FileAnswer("Select private key file to load (for SFTP public key auth)", key));
    EXPECT_EQ(w->connectPage->privateKeyFile->GetValue(), key);
    // The output file page starts at the data folder's scripts folder, where its dialog opens.
    const std::string scripts = data / "scripts";
    // `data` was set as the data folder in SetUp(), before Make() built the page.
    EXPECT_EQ(w->outputFilePage->filePath->GetValue(), scripts);
    EXPECT_EQ(w->scriptsFolder, scripts);
    wxTEST_DIALOG(click(button(w, 10022)), DirAnswer("Select folder to store scripts", "/elsewhere"));
    EXPECT_EQ(w->outputFilePage->filePath->GetValue(), "/elsewhere");
}
