// The script wizard driven on a virtual display from its first page to Finish, as a user fills it,
// and the script it writes run by tarvoftp against a server on loopback (vsftpd) or on local
// trees. Screenshots of the filled pages go to the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "gui_main.h"
#include "kit/fscr_check.h"
#include "peers/ftp_servers.h"
#include "support/program_data_folder.h"
#include "support/temp_dir.h"
#include "wizard_kit.h"

using namespace wizardtest;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// Fixture for whole runs: the wizard writes a script, then the script is run. One temporary folder
// holds it all, with the program's data in "data" below it, apart from the scripts and the trees
// they work on.
class WizardRunTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TARVO_DATA_DIR", (dir / "data").c_str(), 1); }
    void TearDown() override {
        guitest::settle();
        testsupport::restore_program_data_folder();
    }
    // The wizard filled by `fill`, walked to its last page (screenshots named `shot`) and
    // finished; the path of the script it wrote.
    std::string Finish(const std::function<void(ScriptWizard*)>& fill, const std::string& shot,
                       const std::string& name) {
        RecordingOpener opened;
        ScriptWizardResult r;
        // Control passes to the lambda while the wizard is up; when it returns, WizardAnswer
        // presses Finish and script_wizard_finish() fills `r`.
        wxTEST_DIALOG(r = script_wizard_finish(gui_new_script_wizard(nullptr), opened.openers()),
                      WizardAnswer([&](ScriptWizard* w) {
                          // The job has to be set first, because walk() follows the page order
                          // that it decides. walk() comes last and leaves the wizard on its final
                          // page, where Finish is pressed.
                          fill(w);
                          w->outputFilePage->fileName->ChangeValue(wxString::FromUTF8(name));
                          w->outputFilePage->filePath->ChangeValue(wxString::FromUTF8(dir.path()));
                          walk(w, shot);
                      }));
        // The editor must be asked once, for the file just written. This also catches a wizard
        // that ended with Cancel: the empty path makes a list of one empty string, which differs
        // from an empty record.
        EXPECT_EQ(opened.editor, std::vector<std::string>{r.outputPath});
        return r.outputPath;
    }
    testsupport::TempDir dir;
};

}  // namespace

TEST_F(WizardRunTest, ADownloadOverFtpWithAMoveAfterwardsRuns) {
    peers::FtpOptions options;
    // Held until the end of the test, because the server has to answer when the script runs, well
    // after the wizard has closed.
    auto server = peers::start_vsftpd(options);
    ASSERT_TRUE(server->ok()) << server->error();
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "done");
    const std::string path = Finish(
        [&](ScriptWizard* w) {
            choose(w->selectTaskPage->downloadTask);
            TransferPage* d = w->downloadPage;
            d->itemName->ChangeValue("file.txt");
            d->localFolder->ChangeValue(wxString::FromUTF8(dir / "in"));
            w->postDownloadPage->moveTo->SetValue(true);
            w->postDownloadPage->moveFolder->ChangeValue(wxString::FromUTF8(dir / "done"));
            ConnectPage* c = w->connectPage;
            c->address->ChangeValue(wxString::FromUTF8(server->host()));
            // The connection kind is left alone, so no handler puts a default port over the
            // server's own.
            c->port->SetValue(server->port());
            c->login->ChangeValue(wxString::FromUTF8(server->user()));
            c->password->ChangeValue(wxString::FromUTF8(server->password()));
            c->encryptPassword->SetValue(true);
        },
        "script_wizard_run_download", "fetch");
    // The name was typed without an extension; "fetch" becomes fetch.fscr.
    ASSERT_EQ(path, dir / "fetch.fscr");
    const std::string script = read_file(path);
    // The password was ticked for its protected form, so its plain text must not be found in the
    // script.
    EXPECT_EQ(script.find(server->password()), std::string::npos);
    // The run gets the same data folder that the wizard had when it wrote the password. The /
    // binds tighter than the +, so the folder path is joined first.
    scriptgen_test::FscrRun r = scriptgen_test::fscr_run(script, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The move shows in two places: the content is in "done" and the name is gone from "in".
    EXPECT_EQ(read_file(dir / "done/file.txt"), "hello world\n");
    EXPECT_FALSE(file_exists(dir / "in/file.txt")) << "moved";
}

TEST_F(WizardRunTest, ALocalBackupWithAnExcludeRuleRuns) {
    std::filesystem::create_directories(dir / "src/sub");
    // The kept file lies in a subfolder and the excluded one at the top, so the run must go down
    // the tree as well as filter it.
    write_file(dir / "src/sub/keep.txt", "keep\n");
    write_file(dir / "src/skip.tmp", "tmp\n");
    std::filesystem::create_directories(dir / "dst");
    const std::string path = Finish(
        [&](ScriptWizard* w) {
            choose(w->selectTaskPage->backupTask);
            choose(w->backupTypePage->localToLocal);
            w->backupTypePage->GetNext();  // leaving the page: both folders are local
            w->backupFoldersPage->sourceFolder->ChangeValue(wxString::FromUTF8(dir / "src"));
            w->backupFoldersPage->destFolder->ChangeValue(wxString::FromUTF8(dir / "dst"));
            choose(w->backupSourceRulesPage->excludeOnly);
            // The rule goes straight into the list behind the control, without the Add dialog, so
            // the control is updated by hand.
            w->backupSourceRulesPage->excludeList.add("*.tmp", scriptgen::RULE_FILES);
            w->backupSourceRulesPage->excludeListCtrl->Update();
        },
        "script_wizard_run_backup", "backup");
    ASSERT_EQ(path, dir / "backup.fscr");
    scriptgen_test::FscrRun r = scriptgen_test::fscr_run(read_file(path), dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // Both checks are needed: a missing skip.tmp alone would also fit a backup that copied
    // nothing.
    EXPECT_EQ(read_file(dir / "dst/sub/keep.txt"), "keep\n");
    EXPECT_FALSE(file_exists(dir / "dst/skip.tmp"));
}
