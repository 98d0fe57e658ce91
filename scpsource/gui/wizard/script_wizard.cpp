// The wizard itself: its pages, the state they hold, and its handlers (browse buttons, the
// connection kind, the rule lists' Add Item and Delete Item).
#include "scpsource/gui/wizard/script_wizard.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <vector>

#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/screen_fit.h"
#include "scpsource/gui/tab_order.h"
#include "scpsource/gui/wizard/page_layout.h"

using namespace wizardui;
using panelgui::std_text;
using panelgui::wx_text;
using scriptwiz::FolderJob;

// Builds the pages once, up front, and keeps them for the wizard's whole life, so entries survive
// going back and forth and GetState can read pages the user never visited. The pages are children
// of the wizard, which deletes them. The order of the steps matters: pages first, then the layout
// that measures them, then the handlers, and last the snapshot that Changed compares with.
ScriptWizard::ScriptWizard(wxWindow* parent, wxWindowID id, const wxString& title, const wxBitmapBundle& bitmap,
                           const std::string& scripts_folder)
    : wxWizard(parent, id, title, bitmap, wxDefaultPosition, panelgui::CAPTION_ONLY), scriptsFolder(scripts_folder) {
    selectTaskPage = new SelectTaskPage(this);
    selectOutputPage = new SelectOutputPage(this);
    outputFilePage = new OutputFilePage(this, scripts_folder);
    downloadPage = new TransferPage(this, false);
    uploadPage = new TransferPage(this, true);
    postDownloadPage = new PostProcessPage(this, false);
    postUploadPage = new PostProcessPage(this, true);
    emailPage = new EmailPage(this);
    connectPage = new ConnectPage(this);
    // The direction page comes before its folder page, whose constructor takes a pointer to it.
    // The backup and compare pages below follow the same order.
    syncTypePage = new DirectionPage(this, FolderJob::Sync);
    syncFoldersPage = new FolderPage(this, syncTypePage);
    syncSourceRulesPage = new SourceRulesPage(this, FolderJob::Sync);
    syncDestRulesPage = new DestRulesPage(this, FolderJob::Sync);
    backupTypePage = new DirectionPage(this, FolderJob::Backup);
    backupFoldersPage = new FolderPage(this, backupTypePage);
    backupSourceRulesPage = new SourceRulesPage(this, FolderJob::Backup);
    backupDestRulesPage = new DestRulesPage(this, FolderJob::Backup);
    compareTypePage = new DirectionPage(this, FolderJob::Compare);
    compareFoldersPage = new FolderPage(this, compareTypePage);
    // Pages in the page area sizer count towards the wizard's size, so it is large enough for the
    // largest of them and not just for the first. A new page belongs in this list too, or it may
    // be cut off and misses the tab order set here.
    for (wxWizardPage* page : std::vector<wxWizardPage*>{
             selectTaskPage, selectOutputPage, outputFilePage, downloadPage, uploadPage, postDownloadPage,
             postUploadPage, emailPage, connectPage, syncTypePage, syncFoldersPage, syncSourceRulesPage,
             syncDestRulesPage, backupTypePage, backupFoldersPage, backupSourceRulesPage, backupDestRulesPage,
             compareTypePage, compareFoldersPage}) {
        GetPageAreaSizer()->Add(page);
        panelgui::gui_tab_in_drawn_order(page);
    }

    // Runs after the loop, because the size to fit is known only once the pages are in the sizer.
    panelgui::gui_fit_screen(this);
    Bind(wxEVT_BUTTON, &ScriptWizard::OnBrowseScriptFolder, this, ID_BROWSE_SCRIPT_FOLDER);
    // Button clicks travel up from the page to the wizard, so one handler can serve the whole id
    // range 10049 to 10064. A new browse button needs an id inside this range and a row in the
    // table of OnBrowse.
    Bind(wxEVT_BUTTON, &ScriptWizard::OnBrowse, this, ID_BROWSE_FIRST, ID_BROWSE_LAST);
    Bind(wxEVT_CHOICE, &ScriptWizard::OnEncryptionChosen, this, ID_ENCRYPTION_TYPE);
    // These are the ids of the eight Add Item buttons; the Delete Item button of the same list has
    // the next id. The first pair is 10025 and 10026, the last 10046 and 10047, which stays below
    // the browse range starting at 10049. RuleTargetOf relies on the same numbering.
    for (int add : {10025, 10028, 10031, 10034, 10037, 10040, 10043, 10046}) {
        Bind(wxEVT_BUTTON, &ScriptWizard::OnAddRule, this, add);
        Bind(wxEVT_BUTTON, &ScriptWizard::OnDeleteRule, this, add + 1);
    }
    Bind(wxEVT_WIZARD_CANCEL, &ScriptWizard::OnCancel, this);
    // The toolkit puts the keyboard on a page's first control, which on a page of choices need not
    // be the chosen one; once the page is up, it goes there.
    Bind(wxEVT_WIZARD_PAGE_SHOWN, [this](wxWizardEvent& event) {
        // Skipping lets other handlers of the page change run as well.
        event.Skip();
        // CallAfter puts the call off until the present event is done, so that the toolkit's own
        // choice of focus does not override it. The current page is looked up at that later time.
        CallAfter([this] { panelgui::gui_focus_chosen_radio(GetCurrentPage()); });
    });
    // Has to stay the last step: defaults set after this snapshot would look like user entries,
    // and Cancel would ask about an untouched wizard.
    shown_ = GetState();
}

// Compares values, not events: an entry that is typed and then put back to its first value does
// not count as a change.
bool ScriptWizard::Changed() const { return !(GetState() == shown_); }

// Cancel, Escape or a close by the window manager: entries are not thrown away unasked.
void ScriptWizard::OnCancel(wxWizardEvent& event) {
    // Returning without a veto lets the wizard close, so an untouched wizard goes without a
    // question.
    if (!Changed()) return;
    wxMessageDialog ask(this, "No script has been written from these entries yet. Leave the wizard and discard them?",
                        "Discard script entries", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    // Anything but a clear Yes keeps the wizard open, including closing the question with Escape.
    // No is the default button, so a hasty Enter loses nothing.
    if (ask.ShowModal() != wxID_YES) event.Veto();
}

// Maps the toolkit-free page names of scriptwiz to the page windows. A value added to
// scriptwiz::Page needs a case here, or it falls to the default and is treated like no page.
ScriptWizardPage* ScriptWizard::Page(scriptwiz::Page which) const {
    using P = scriptwiz::Page;
    switch (which) {
        case P::SelectTask: return selectTaskPage;
        case P::SelectOutput: return selectOutputPage;
        case P::OutputFile: return outputFilePage;
        case P::Download: return downloadPage;
        case P::Upload: return uploadPage;
        case P::PostDownload: return postDownloadPage;
        case P::PostUpload: return postUploadPage;
        case P::Email: return emailPage;
        case P::Connect: return connectPage;
        case P::SyncType: return syncTypePage;
        case P::SyncFolders: return syncFoldersPage;
        case P::SyncSourceRules: return syncSourceRulesPage;
        case P::SyncDestRules: return syncDestRulesPage;
        case P::BackupType: return backupTypePage;
        case P::BackupFolders: return backupFoldersPage;
        case P::BackupSourceRules: return backupSourceRulesPage;
        case P::BackupDestRules: return backupDestRulesPage;
        case P::CompareType: return compareTypePage;
        case P::CompareFolders: return compareFoldersPage;
        default: return nullptr;
    }
}

scriptwiz::PageFlow ScriptWizard::Flow() const {
    using scriptwiz::Direction;
    // The values go in by position: the task, then whether the sync, backup and compare jobs run
    // between two local folders. They are read from the radio buttons on each call, so the flow
    // follows a changed choice at once. Swapping two of the flags would still compile.
    return {selectTaskPage->Task(), syncTypePage->Direction() == Direction::LocalToLocal,
            backupTypePage->Direction() == Direction::LocalToLocal,
            compareTypePage->Direction() == Direction::LocalToLocal};
}

namespace {

// Fills the part of a folder job that its direction page and folder page hold. The rules are left
// as they are in `v`; read_rules adds them for the jobs that have rule pages.
void read_folder_job(const DirectionPage* type, const FolderPage* folders, scriptwiz::FolderJobValues& v) {
    v.direction = type->Direction();
    v.source = std_text(folders->sourceFolder->GetValue());
    v.dest = std_text(folders->destFolder->GetValue());
    // This is the position in the list, not its text, so reordering the list's entries changes the
    // meaning of the value.
    v.compare_by = folders->compareBy->GetSelection();
}

// Takes over both lists of each rule page together with the chosen rule, whether or not that rule
// uses them. Entries in a list therefore count for Changed even while another rule is chosen.
void read_rules(const SourceRulesPage* source, const DestRulesPage* dest, scriptwiz::FolderJobValues& v) {
    v.source_rule = source->Rule();
    v.include = source->includeList;
    v.exclude = source->excludeList;
    v.dest_rule = dest->Rule();
    v.remove = dest->removeList;
    v.preserve = dest->preserveList;
}

}  // namespace

// Reads the pages of every job, not just those of the chosen task; `task` tells which part counts.
// Nothing is checked or changed here, so it can be called at any time once the constructor has
// made the pages.
scriptwiz::WizardState ScriptWizard::GetState() const {
    scriptwiz::WizardState s;
    s.task = selectTaskPage->Task();
    s.download = downloadPage->Values();
    s.upload = uploadPage->Values();
    s.post_download = postDownloadPage->Values();
    s.post_upload = postUploadPage->Values();
    read_folder_job(syncTypePage, syncFoldersPage, s.sync);
    read_rules(syncSourceRulesPage, syncDestRulesPage, s.sync);
    read_folder_job(backupTypePage, backupFoldersPage, s.backup);
    read_rules(backupSourceRulesPage, backupDestRulesPage, s.backup);
    // A comparison has no rule pages, so the rule members of s.compare keep their initial values.
    read_folder_job(compareTypePage, compareFoldersPage, s.compare);
    s.connect = connectPage->Values();
    s.mail = emailPage->Values();
    const SelectOutputPage* out = selectOutputPage;
    // Plain script is the fallback when none of the other three buttons is set, so the
    // scriptOutput button itself need not be asked.
    s.output = out->vbscriptOutput->GetValue() ? scriptwiz::Output::VBScript
               : out->vbnetOutput->GetValue()  ? scriptwiz::Output::VBNet
               : out->csharpOutput->GetValue() ? scriptwiz::Output::CSharp
                                               : scriptwiz::Output::Script;
    s.file_name = std_text(outputFilePage->fileName->GetValue());
    s.folder = std_text(outputFilePage->filePath->GetValue());
    return s;
}

// Finds the control that belongs to a field name, for instance to put the focus on it. The page
// decides first, because the same field means different controls on different pages: SourceFolder
// is a separate text field for sync, backup and compare. Callers must be ready for null, which
// comes back for an unknown page and for most fields that do not belong to the page.
wxWindow* ScriptWizard::FieldWindow(scriptwiz::Page page, scriptwiz::Field field) const {
    using F = scriptwiz::Field;
    using P = scriptwiz::Page;
    ScriptWizardPage* shown = Page(page);
    // Testing the class covers the download and the upload page in one branch, since they share
    // their member names. When Page returned null, each of these casts gives null too, and the
    // method runs on to the final return.
    if (auto* t = dynamic_cast<TransferPage*>(shown)) {
        switch (field) {
            case F::ItemName:
            // A name and a wildcard pattern are typed into the same control.
            case F::Pattern: return t->itemName;
            case F::RemoteFolder: return t->remoteFolder;
            case F::LocalFolder: return t->localFolder;
            // Null on the download page, which has no such control; the caller then gets null as
            // for an unknown field.
            case F::Recipient: return t->publicKeyUser;
            default: return nullptr;
        }
    }
    if (auto* p = dynamic_cast<PostProcessPage*>(shown)) {
        switch (field) {
            case F::CopyFolder: return p->copyFolder;
            case F::MoveFolder: return p->moveFolder;
            case F::NewName: return p->newName;
            case F::ProgramPath: return p->programPath;
            case F::ProgramParams: return p->programParams;
            // Null on the upload page's steps, which include no decryption.
            case F::Passphrase: return p->pgpPassphrase;
            default: return nullptr;
        }
    }
    if (auto* f = dynamic_cast<FolderPage*>(shown))
        return field == F::SourceFolder ? f->sourceFolder : field == F::DestFolder ? f->destFolder : nullptr;
    // On the two rule pages the field is not looked at: the answer is the include list here and
    // the preserve list below.
    if (auto* r = dynamic_cast<SourceRulesPage*>(shown)) return r->includeListCtrl;
    if (auto* r = dynamic_cast<DestRulesPage*>(shown)) return r->preserveListCtrl;
    if (page == P::Connect) {
        const ConnectPage* c = connectPage;
        switch (field) {
            case F::ServerAddress: return c->address;
            case F::ServerPort: return c->port;
            case F::Login: return c->login;
            case F::Password: return c->password;
            case F::PrivateKey: return c->privateKeyFile;
            case F::ClientCert: return c->clientCertFile;
            default: return nullptr;
        }
    }
    if (page == P::Email) {
        const EmailPage* e = emailPage;
        switch (field) {
            case F::MailServer: return e->mailServer;
            case F::MailPort: return e->mailPort;
            case F::SenderEmail: return e->senderEmail;
            case F::RecipientEmail: return e->recipientEmail;
            case F::SenderName: return e->senderName;
            case F::RecipientName: return e->recipientName;
            case F::MailLogin: return e->serverLogin;
            case F::MailPassword: return e->serverPassword;
            case F::Subject: return e->subject;
            case F::Message: return e->message;
            default: return nullptr;
        }
    }
    if (page == P::OutputFile) {
        if (field == F::Folder) return outputFilePage->folderBrowse;  // the folder is chosen, not typed
        // Any field other than the folder leads to the file name.
        return outputFilePage->fileName;
    }
    return nullptr;
}

// ---- browse buttons ---------------------------------------------------------------------------

void ScriptWizard::OnBrowseScriptFolder(wxCommandEvent&) {
    // Opens at the scripts folder given to the constructor each time, not at the folder now in the
    // field.
    wxDirDialog chooser(this, "Select folder to store scripts", wx_text(scriptsFolder));
    // ChangeValue sets the text without sending a text event, unlike SetValue. On cancel the field
    // keeps what it had.
    if (chooser.ShowModal() == wxID_OK) outputFilePage->filePath->ChangeValue(chooser.GetPath());
}

void ScriptWizard::OnBrowse(wxCommandEvent& event) {
    struct Target {
        int id;
        wxTextCtrl* field;
        const char* message;
        bool file;
    };
    // One row for each id in the bound range: the field to fill, the prompt, and whether a file or
    // a folder is asked for. The table is built on each click because it takes its fields from
    // this wizard's pages; a static one would keep pointing at the first wizard's controls after
    // that wizard is gone.
    const Target targets[] = {
        {ID_BROWSE_DOWNLOAD_LOCAL, downloadPage->localFolder, "Select local folder to store downloaded item", false},
        {ID_BROWSE_UPLOAD_LOCAL, uploadPage->localFolder, "Select local folder that contains item to upload", false},
        {ID_BROWSE_SYNC_SOURCE, syncFoldersPage->sourceFolder, "Select local source folder for sync operation", false},
        {ID_BROWSE_SYNC_DEST, syncFoldersPage->destFolder, "Select local dest folder for sync operation", false},
        {ID_BROWSE_BACKUP_SOURCE, backupFoldersPage->sourceFolder, "Select local source folder for backup operation",
         false},
        {ID_BROWSE_BACKUP_DEST, backupFoldersPage->destFolder, "Select local dest folder for backup operation", false},
        {ID_BROWSE_PD_COPY, postDownloadPage->copyFolder, "Select local dest folder to copy to", false},
        {ID_BROWSE_PD_MOVE, postDownloadPage->moveFolder, "Select local dest folder to move to", false},
        {ID_BROWSE_PD_PROGRAM, postDownloadPage->programPath, "Select local program to run", true},
        {ID_BROWSE_PU_COPY, postUploadPage->copyFolder, "Select local dest folder to copy to", false},
        {ID_BROWSE_PU_MOVE, postUploadPage->moveFolder, "Select local dest folder to move to", false},
        {ID_BROWSE_PU_PROGRAM, postUploadPage->programPath, "Select local program to run", true},
        {ID_BROWSE_PRIVATE_KEY, connectPage->privateKeyFile,
         "Select private key file to load (for SFTP public key auth)", true},
        {ID_BROWSE_CLIENT_CERT, connectPage->clientCertFile, "Select client side SSL certificate to load", true},
        {ID_BROWSE_COMPARE_SOURCE, compareFoldersPage->sourceFolder, "Select local source folder for compare operation",
         false},
        {ID_BROWSE_COMPARE_DEST, compareFoldersPage->destFolder, "Select local dest folder for compare operation",
         false},
    };
    for (const Target& t : targets) {
        // An id without a row matches nothing, and the click then has no effect.
        if (t.id != event.GetId()) continue;
        if (t.file) {
            // "*": programs and keys on this system often have no extension.
            wxFileDialog chooser(this, t.message, wxString(), wxString(), "*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
            // The chooser accepts existing files only, but the field can also be typed into, so
            // its text may still name a missing file.
            if (chooser.ShowModal() == wxID_OK) t.field->ChangeValue(chooser.GetPath());
        } else {
            wxDirDialog chooser(this, t.message, wxString());
            if (chooser.ShowModal() == wxID_OK) t.field->ChangeValue(chooser.GetPath());
        }
        return;
    }
}

// ---- connection kind --------------------------------------------------------------------------

void ScriptWizard::OnEncryptionChosen(wxCommandEvent&) {
    // Applies a newly chosen connection kind to the rest of the page. The rules sit in
    // scriptwiz::on_encryption_chosen; this handler passes the present state in and carries the
    // answer out.
    ConnectPage* p = connectPage;
    // Taken before any control is touched, so the decision rests on the state the user saw.
    const scriptwiz::ConnectionControls now{p->usePrivateKey->IsEnabled(), p->useClientCert->IsEnabled(),
                                            p->port->GetValue()};
    const scriptwiz::ConnectionControls c =
        scriptwiz::on_encryption_chosen(p->encryptionType->GetSelection(), p->port->GetValue(), now);
    // The check box, the file field and the browse button of a row are switched together. The
    // casts give the braced list one element type, without which the loop would not compile.
    for (wxWindow* w : {static_cast<wxWindow*>(p->usePrivateKey), static_cast<wxWindow*>(p->privateKeyFile),
                        static_cast<wxWindow*>(p->privateKeyBrowse)})
        w->Enable(c.key_row);
    for (wxWindow* w : {static_cast<wxWindow*>(p->useClientCert), static_cast<wxWindow*>(p->clientCertFile),
                        static_cast<wxWindow*>(p->clientCertBrowse)})
        w->Enable(c.cert_row);
    // The port is set from the answer every time, so whether a port typed by the user survives is
    // decided by on_encryption_chosen.
    p->port->SetValue(c.port);
}

// ---- rule lists -------------------------------------------------------------------------------

ScriptWizard::RuleTarget ScriptWizard::RuleTargetOf(int button_id) const {
    // The sync and backup lists share these four sets of texts. The window name is null here
    // because it differs for each of the eight lists; it is filled in below.
    static const RuleDialogTexts include = {nullptr, "Add Source file or folder name to Include",
                                            "Include source file or folder",
                                            "Include source file or folder. A wildcard pattern such as *.txt can be "
                                            "used."};
    static const RuleDialogTexts exclude = {nullptr, "Add Source file or folder name to Exclude",
                                            "Exclude source file or folder",
                                            "Exclude source file or folder. A wildcard pattern such as *.txt can be "
                                            "used."};
    static const RuleDialogTexts remove = {nullptr, "Add Dest file or folder name to Remove",
                                           "Remove dest file or folder",
                                           "Remove dest file or folder. A wildcard pattern such as *.txt can be used."};
    static const RuleDialogTexts preserve = {nullptr, "Add Dest file or folder name to Preserve",
                                             "Preserve dest file or folder",
                                             "Preserve dest file or folder. A wildcard pattern such as *.txt can be "
                                             "used."};
    struct Entry {
        int add_id;
        scriptwiz::RuleListModel* rules;
        RuleListCtrl* control;
        const RuleDialogTexts* texts;
        const char* window_name;
    };
    // Pairs each model with the control that shows it; the two must come from the same page, or a
    // rule would be added to one list and another be redrawn. The pointers lead into the pages and
    // stay valid as long as the wizard does.
    const Entry entries[] = {
        {10025, &syncSourceRulesPage->includeList, syncSourceRulesPage->includeListCtrl, &include,
         "Add_Sync_Source_Include"},
        {10028, &syncSourceRulesPage->excludeList, syncSourceRulesPage->excludeListCtrl, &exclude,
         "Add_Sync_Source_Exclude"},
        {10031, &syncDestRulesPage->preserveList, syncDestRulesPage->preserveListCtrl, &preserve,
         "Add_Sync_Dest_Preserve"},
        {10034, &syncDestRulesPage->removeList, syncDestRulesPage->removeListCtrl, &remove, "Add_Sync_Dest_Remove"},
        {10037, &backupSourceRulesPage->includeList, backupSourceRulesPage->includeListCtrl, &include,
         "Add_Backup_Source_Include"},
        {10040, &backupSourceRulesPage->excludeList, backupSourceRulesPage->excludeListCtrl, &exclude,
         "Add_Backup_Source_Exclude"},
        {10043, &backupDestRulesPage->preserveList, backupDestRulesPage->preserveListCtrl, &preserve,
         "Add_Backup_Dest_Preserve"},
        {10046, &backupDestRulesPage->removeList, backupDestRulesPage->removeListCtrl, &remove,
         "Add_Backup_Dest_Remove"},
    };
    for (const Entry& e : entries) {
        // Both buttons of a list lead to the same entry: 10031 and 10032 both give the preserve
        // list of the sync job.
        if (button_id != e.add_id && button_id != e.add_id + 1) continue;
        // Works on a copy, since the shared texts are constant and serve two lists each. The
        // copied pointers refer to string literals, which outlive the dialog.
        RuleDialogTexts texts = *e.texts;
        texts.window_name = e.window_name;
        return {e.rules, e.control, texts};
    }
    // The members' defaults make `rules` null, which is how the two handlers below recognise an
    // unknown button.
    return {};
}

// Asks for one rule and appends it through the model; the control is redrawn from the model and
// holds no rule of its own.
void ScriptWizard::OnAddRule(wxCommandEvent& event) {
    const RuleTarget t = RuleTargetOf(event.GetId());
    if (t.rules == nullptr) return;
    RuleItemDialog dialog(this, t.texts);
    if (dialog.ShowModal() != wxID_OK) return;
    // The dialog accepts an empty name, so it is refused here. The dialog has already closed by
    // then, and the user has to press Add Item again.
    if (dialog.ruleName.empty()) {
        panelgui::gui_error_box(this, "Name field empty error", "The name field must not be empty");
        return;
    }
    // The model changes first, because Update takes the row count and the selection from it.
    t.rules->add(dialog.ruleName, dialog.ruleTag);
    t.control->Update();
}

void ScriptWizard::OnDeleteRule(wxCommandEvent& event) {
    const RuleTarget t = RuleTargetOf(event.GetId());
    if (t.rules == nullptr) return;
    // The row marked on the screen is fetched now and handed to the model, whose own selection may
    // be older than the last click.
    const long clicked = t.control->SelectedRow();
    // With no row marked, the model keeps its own selection, and remove_selected works from that.
    if (clicked >= 0) t.rules->select(static_cast<int>(clicked));
    t.rules->remove_selected();
    // Brings the row count down to the model's size and shows the selection the model has after
    // the removal.
    t.control->Update();
}
