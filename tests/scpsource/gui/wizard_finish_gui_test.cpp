// The end of a script wizard run driven in-process: the script written where the output file page
// says, the question before an existing file is replaced, the problems that keep the wizard open,
// and the opener of each kind of output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <wx/uiaction.h>

#include "gui_main.h"
#include "kit/fscr_check.h"
#include "kit/vbs_check.h"
#include "platform/error_text.h"
#include "support/program_data_folder.h"
#include "support/temp_dir.h"
#include "wizard_kit.h"

using namespace wizardtest;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

void on_last_page(ScriptWizard* w) {
    if (w->GetCurrentPage() != w->outputFilePage) w->ShowPage(w->outputFilePage);
}

class WizardFinishTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TARVO_DATA_DIR", (dir / "data").c_str(), 1); }
    void TearDown() override {
        guitest::settle();
        testsupport::restore_program_data_folder();
    }
    // A run of a new wizard (its dialogs answered by the caller); what it opened is in `opened`.
    ScriptWizardResult Finish() {
        return script_wizard_finish(gui_new_script_wizard(nullptr), opened.openers(), {scriptgen_test::fake_protector});
    }
    // Names the output file "name" in the test's folder, on the last page, where Finish is.
    std::function<void(ScriptWizard*)> Output(const std::string& name, const std::string& folder = "") {
        return [this, name, folder](ScriptWizard* w) {
            on_last_page(w);
            w->outputFilePage->fileName->ChangeValue(wxString::FromUTF8(name));
            w->outputFilePage->filePath->ChangeValue(wxString::FromUTF8(folder.empty() ? dir.path() : folder));
        };
    }
    testsupport::TempDir dir;
    RecordingOpener opened;
};

// A download over FTP in VBScript.
void vbscript_download(ScriptWizard* w) {
    choose(w->selectTaskPage->downloadTask);
    w->downloadPage->itemName->ChangeValue("report.csv");
    w->downloadPage->localFolder->ChangeValue("/home/me/in");
    w->connectPage->address->ChangeValue("ftp.example.org");
    w->connectPage->login->ChangeValue("me");
    w->connectPage->password->ChangeValue("secret");
    w->connectPage->encryptPassword->SetValue(true);
    choose(w->selectOutputPage->vbscriptOutput);
}

}  // namespace

TEST_F(WizardFinishTest, TheEmptyScriptIsWrittenAndOpensInTheEditor) {
    ScriptWizardResult r;
    wxTEST_DIALOG(r = Finish(), WizardAnswer(Output("backup")));
    EXPECT_TRUE(r.openInEditor);
    EXPECT_EQ(r.outputPath, dir / "backup.fscr");
    ASSERT_TRUE(file_exists(dir / "backup.fscr"));
    EXPECT_TRUE(scriptgen_test::fscr_parse_errors(read_file(dir / "backup.fscr")).empty());
    EXPECT_EQ(opened.editor, std::vector<std::string>{dir / "backup.fscr"});
    EXPECT_TRUE(opened.desktop.empty());
}

// A VBScript file, which cannot be run here, is named in one box, and that is the only box: it is
// not handed to the desktop's opener (whose failure, here with none installed, would be a second
// box, shown at once).
TEST_F(WizardFinishTest, AVBScriptFileIsNamedInOneBoxAndNotOpened) {
    const char* path = std::getenv("PATH");
    const std::string saved = path != nullptr ? path : "";
    setenv("PATH", dir.path().c_str(), 1);  // a folder without xdg-open
    ScriptWizardResult r;
    std::string notice;
    wxTEST_DIALOG(r = script_wizard_finish(gui_new_script_wizard(nullptr),
                                           {nullptr, [](const std::string& file) { gui_desktop_open(nullptr, file); }},
                                           {scriptgen_test::fake_protector}),
                  WizardAnswer([&](ScriptWizard* w) {
                      vbscript_download(w);
                      Output("nightly.VBS")(w);
                  }),
                  BoxAnswer("No VBScript host", wxID_OK, &notice));
    setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(notice.find("VBScript has no host on Linux"), std::string::npos) << notice;
    EXPECT_NE(notice.find("written to " + dir / "nightly.VBS" + ","), std::string::npos) << notice;
    EXPECT_FALSE(r.openInEditor);
    EXPECT_EQ(r.outputPath, dir / "nightly.VBS");
    const std::string script = read_file(dir / "nightly.VBS");
    EXPECT_TRUE(scriptgen_test::vbs_lint(script).empty()) << script;
    EXPECT_EQ(script.find("secret"), std::string::npos);  // the password was asked to be protected
    struct stat st {};
    ASSERT_EQ(stat((dir / "nightly.VBS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);  // a script may hold passwords: its owner's alone
}

TEST_F(WizardFinishTest, AnExistingFileIsReplacedOnlyAfterYes) {
    write_file(dir / "job.fscr", "kept\n");
    chmod((dir / "job.fscr").c_str(), 0);  // even a file that cannot be read is noticed
    ScriptWizardResult r;
    wxTEST_DIALOG(r = Finish(), WizardAnswer(Output("job")), BoxAnswer("File already exists", wxID_NO));
    chmod((dir / "job.fscr").c_str(), 0600);
    EXPECT_EQ(read_file(dir / "job.fscr"), "kept\n");
    EXPECT_EQ(r.outputPath, dir / "job.fscr");  // the kept file is handed over
    EXPECT_TRUE(r.openInEditor);

    wxTEST_DIALOG(r = Finish(), WizardAnswer(Output("job")), BoxAnswer("File already exists", wxID_YES));
    EXPECT_NE(read_file(dir / "job.fscr"), "kept\n");
    EXPECT_EQ(r.outputPath, dir / "job.fscr");
}

// Finish with problems: all are named in one box, and the wizard stays open on the page of the
// first with its field focused, everything entered, and Back usable to change the job.
TEST_F(WizardFinishTest, EveryProblemIsNamedAndTheWizardStaysOpenAtTheFirst) {
    std::string problem;
    ScriptWizardResult r;
    wxTEST_DIALOG(r = Finish(), WizardAnswer([&](ScriptWizard* w) {
                      vbscript_download(w);
                      w->downloadPage->localFolder->ChangeValue("");
                      w->connectPage->address->ChangeValue("");
                      Output("job")(w);
                      EXPECT_FALSE(guitest::press_finish(w));
                      EXPECT_EQ(w->GetCurrentPage(), w->downloadPage);
                      EXPECT_EQ(wxWindow::FindFocus(), w->downloadPage->localFolder);
                      EXPECT_TRUE(guitest::back_enabled(w));
                      EXPECT_EQ(w->downloadPage->itemName->GetValue(), "report.csv");
                      EXPECT_TRUE(w->selectOutputPage->vbscriptOutput->GetValue());
                      w->downloadPage->localFolder->ChangeValue("/home/me/in");
                      w->connectPage->address->ChangeValue("ftp.example.org");
                      on_last_page(w);
                  }),
                  BoxAnswer("Script wizard entry error", wxID_OK, &problem), BoxAnswer("No VBScript host", wxID_OK));
    EXPECT_NE(problem.find("local folder on the download page is empty"), std::string::npos) << problem;
    EXPECT_NE(problem.find("server address is empty"), std::string::npos) << problem;
    EXPECT_EQ(r.outputPath, dir / "job.vbs");
    EXPECT_TRUE(file_exists(dir / "job.vbs"));
}

TEST_F(WizardFinishTest, WhatOnlyTheGeneratorFindsIsShownAsAProblemOfTheEntries) {
    scriptgen::GenOptions failing;
    failing.protect = [](std::string&, std::string* error) {
        set_error(error, "no random bytes");
        return false;
    };
    std::string problem;
    ScriptWizardResult r;
    wxTEST_DIALOG(r = script_wizard_finish(gui_new_script_wizard(nullptr), opened.openers(), failing),
                  WizardAnswer([&](ScriptWizard* w) {
                      vbscript_download(w);  // the password is to be protected
                      Output("job")(w);
                  }),
                  BoxAnswer("Script wizard entry error", wxID_OK, &problem));
    EXPECT_EQ(problem, "Cannot protect the password: no random bytes.");
    EXPECT_TRUE(r.outputPath.empty());
    EXPECT_FALSE(file_exists(dir / "job.vbs"));
}

TEST_F(WizardFinishTest, AFolderThatCannotTakeTheFileIsAnErrorAndNothingIsOpened) {
    std::string problem;
    ScriptWizardResult r;
    wxTEST_DIALOG(r = Finish(),
                  WizardAnswer(
                      [&](ScriptWizard* w) {
                          Output("job", dir / "missing")(w);
                          EXPECT_FALSE(guitest::press_finish(w));
                          EXPECT_EQ(w->GetCurrentPage(), w->outputFilePage);  // open where the name is put right
                          EXPECT_EQ(wxWindow::FindFocus(), w->outputFilePage->fileName);
                      },
                      wxID_CANCEL),  // the user gives up
                  BoxAnswer("File path error", wxID_OK, &problem));
    EXPECT_NE(problem.find("Error creating file"), std::string::npos) << problem;
    EXPECT_TRUE(r.outputPath.empty());
    EXPECT_FALSE(r.openInEditor);
    EXPECT_TRUE(opened.editor.empty() && opened.desktop.empty());
}

TEST_F(WizardFinishTest, CancelWritesAndOpensNothing) {
    ScriptWizardResult r;
    wxTEST_DIALOG(r = Finish(), WizardAnswer(Output("never"), wxID_CANCEL));
    EXPECT_TRUE(r.outputPath.empty());
    EXPECT_FALSE(file_exists(dir / "never.fscr"));
    EXPECT_TRUE(opened.editor.empty() && opened.desktop.empty());
}

// The wizard as the user has it, shown and modal: a problem found at Finish is shown over the
// wizard, which stays on the screen; Escape and Cancel with entries ask before they throw them away.
TEST_F(WizardFinishTest, TheShownWizardStaysUnderItsBoxesAndAsksBeforeEntriesAreDropped) {
    for (const bool finish : {true, false}) {
        ScriptWizard* w = gui_new_script_wizard(nullptr);
        w->CallAfter([&, w] {  // in the wizard's own modal loop
            ASSERT_TRUE(guitest::wait_for([w] { return w->IsShownOnScreen(); }));
            auto on_screen = [w] {
                EXPECT_TRUE(w->IsShownOnScreen());
                EXPECT_TRUE(w->IsModal());
            };
            choose(w->selectTaskPage->downloadTask);
            w->downloadPage->itemName->ChangeValue("report.csv");
            w->connectPage->address->ChangeValue("ftp.example.org");
            w->connectPage->login->ChangeValue("me");
            choose(w->selectOutputPage->csharpOutput);
            Output("job")(w);
            if (finish) {
                wxTEST_DIALOG(EXPECT_FALSE(guitest::press_finish(w)),
                              BoxAnswer("Script wizard entry error", wxID_OK, nullptr, on_screen));
                EXPECT_EQ(w->GetCurrentPage(), w->downloadPage);
                w->downloadPage->localFolder->ChangeValue(dir.path());
                on_last_page(w);
                EXPECT_TRUE(guitest::press_finish(w));
                return;
            }
            // Escape from the keyboard asks; No keeps the wizard with its entries.
            wxUIActionSimulator sim;
            sim.MouseMove(w->GetScreenPosition() + wxPoint(20, 20));  // X gives the keys to the window under it
            w->outputFilePage->fileName->SetFocus();
            ASSERT_TRUE(guitest::wait_for([w] { return wxWindow::FindFocus() == w->outputFilePage->fileName; }));
            bool asked = false;
            wxTEST_DIALOG(
                {
                    sim.Char(WXK_ESCAPE);
                    ASSERT_TRUE(guitest::wait_for([&asked] { return asked; }));
                },
                BoxAnswer("Discard script entries", wxID_NO, nullptr, [&] {
                    asked = true;
                    on_screen();
                }));
            EXPECT_TRUE(w->IsModal());
            EXPECT_EQ(w->downloadPage->itemName->GetValue(), "report.csv");
            wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
            cancel.SetEventObject(w->FindWindow(wxID_CANCEL));
            wxTEST_DIALOG(w->FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(cancel),
                          BoxAnswer("Discard script entries", wxID_YES));
        });
        const ScriptWizardResult r = script_wizard_finish(w, opened.openers(), {scriptgen_test::fake_protector});
        if (finish) {
            EXPECT_EQ(r.outputPath, dir / "job.cs");
            EXPECT_TRUE(file_exists(dir / "job.cs"));
        } else {
            EXPECT_TRUE(r.outputPath.empty());
        }
    }
}

// The main window's opener for a C# script: xdg-open gets the file as its one argument.
TEST_F(WizardFinishTest, ACSharpScriptIsHandedToTheDesktopOpener) {
    guitest::StubOpener opener;
    ScriptWizardResult r;
    wxTEST_DIALOG(r = script_wizard_finish(gui_new_script_wizard(nullptr),
                                           {nullptr, [](const std::string& path) { gui_desktop_open(nullptr, path); }},
                                           {scriptgen_test::fake_protector}),
                  WizardAnswer([&](ScriptWizard* w) {
                      vbscript_download(w);
                      choose(w->selectOutputPage->csharpOutput);
                      Output("nightly job")(w);
                  }));
    EXPECT_EQ(r.outputPath, dir / "nightly job.cs");
    EXPECT_EQ(opener.wait_for_arguments(), dir / "nightly job.cs\n");
}

// Without a desktop opener the user learns where the script is and why it did not open.
TEST_F(WizardFinishTest, NoDesktopOpenerIsReportedWithThePath) {
    const char* path = std::getenv("PATH");
    const std::string saved = path != nullptr ? path : "";
    setenv("PATH", dir.path().c_str(), 1);  // a folder without xdg-open
    std::string text;
    wxTEST_DIALOG(gui_desktop_open(nullptr, dir / "job.vbs"), BoxAnswer("Script not opened", wxID_OK, &text));
    setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(text.find(dir / "job.vbs"), std::string::npos) << text;
    EXPECT_NE(text.find("xdg-open"), std::string::npos) << text;
}
