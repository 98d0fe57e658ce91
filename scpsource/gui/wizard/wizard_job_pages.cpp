// The pages every run passes (job, output, output file) and the pages of download and upload jobs
// with the connection and notification pages they share with the folder jobs.
#include <wx/statbox.h>

#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/wizard/page_layout.h"
#include "scpsource/gui/wizard/script_wizard.h"

using namespace wizardui;
using panelgui::std_text;
using panelgui::wx_text;
using scriptwiz::Task;

// ---- every page -------------------------------------------------------------------------------

ScriptWizardPage::ScriptWizardPage(ScriptWizard* owner, scriptwiz::Page page)
    : wxWizardPage(owner), wizard(owner), which(page) {}

// The neighbour is worked out at each call from the wizard's current flow and this page's own
// identity, with no stored links. A different task chosen on the first page therefore changes the
// path at once, in both directions.
wxWizardPage* ScriptWizardPage::GetPrev() const { return wizard->Page(scriptwiz::prev_page(wizard->Flow(), which)); }

// Counterpart of GetPrev, and also the call with which wxWizard finds out whether this is the last
// page. DirectionPage overrides it to prepare its folder page first.
wxWizardPage* ScriptWizardPage::GetNext() const { return wizard->Page(scriptwiz::next_page(wizard->Flow(), which)); }

// Creates the titled frame of a page and returns its sizer. The frame's window is stored in `box`
// through the last argument. Page constructors use `box` as the parent of their controls, so they
// must call this before creating any.
wxStaticBoxSizer* ScriptWizardPage::Group(const char* title, const char* text) {
    return panelgui::gui_wizard_page_group(this, title, text, 450, &box);
}

// ---- job, output and output file --------------------------------------------------------------

SelectTaskPage::SelectTaskPage(ScriptWizard* owner) : ScriptWizardPage(owner, scriptwiz::Page::SelectTask) {
    wxStaticBoxSizer* g = Group(
        "Select wizard task",
        "Tasks include downloading or uploading files and folders, synchronizing between local and remote folders, "
        "backing up files and folders to remote or local computers, and comparing local and remote folders.\n\n"
        "In addition to an Mervask script, the output can also be generated in VBScript, Visual Basic/VB.net, or C# "
        "to invoke the TarvoAutomation component object. An empty Mervask script can also be created for directly "
        "adding script commands.");
    // The ids matter here, unlike on the output page: the two Bind calls at the end of the
    // constructor tell the buttons apart by them.
    auto radio = [&](int id, const char* label, long style = 0) {
        auto* r = new wxRadioButton(box, id, label, wxDefaultPosition, wxDefaultSize, style);
        g->Add(r, 0, wxALL, 4);
        return r;
    };
    // Opens the radio group; the five buttons after it join because they are made without
    // wxRB_GROUP.
    downloadTask = radio(ID_DOWNLOAD_TASK, "Download files or folders to my computer", wxRB_GROUP);
    uploadTask = radio(ID_UPLOAD_TASK, "Upload files or folders to a remote computer");
    syncTask = radio(ID_SYNC_TASK, "Synchronize files and folders (two way transfer)");
    backupTask = radio(ID_BACKUP_TASK, "Backup or mirror files and folders (one way transfer)");
    compareTask = radio(ID_COMPARE_TASK, "Compare files and folders");
    emptyScript = radio(ID_EMPTY_SCRIPT, "Create empty Mervask script and open in editor/debugger");
    // SetValue sends no radio event, so OnEmptyScriptChosen does not run now and the output page
    // need not exist yet. That page's constructor sets up the same state itself: script output
    // selected, the other formats disabled. If this default changes, change the other one too.
    emptyScript->SetValue(true);
    Bind(wxEVT_RADIOBUTTON, &SelectTaskPage::OnTaskChosen, this, ID_UPLOAD_TASK, ID_COMPARE_TASK);
    Bind(wxEVT_RADIOBUTTON, &SelectTaskPage::OnEmptyScriptChosen, this, ID_EMPTY_SCRIPT);
}

// Derives the task from the radio buttons at each call. Empty is the fallback when none of the
// five tested buttons is on, so emptyScript itself is never asked.
Task SelectTaskPage::Task() const {
    if (downloadTask->GetValue()) return Task::Download;
    if (uploadTask->GetValue()) return Task::Upload;
    if (syncTask->GetValue()) return Task::Sync;
    if (backupTask->GetValue()) return Task::Backup;
    if (compareTask->GetValue()) return Task::Compare;
    return Task::Empty;
}

// Reacts to a click on this page by changing the output page, which the wizard must have created
// by then. It only enables choices and leaves the selected output as it is.
void SelectTaskPage::OnTaskChosen(wxCommandEvent&) {
    // VB.NET has no writer: its button stays disabled.
    wizard->selectOutputPage->vbscriptOutput->Enable();
    wizard->selectOutputPage->csharpOutput->Enable();
}

// Undoes OnTaskChosen. Disabling a radio button does not clear it, so a format picked earlier
// would stay selected without the last step, which moves the selection back to the script.
void SelectTaskPage::OnEmptyScriptChosen(wxCommandEvent&) {
    SelectOutputPage* out = wizard->selectOutputPage;
    out->vbscriptOutput->Disable();
    out->vbnetOutput->Disable();
    out->csharpOutput->Disable();
    // The empty script exists only in the script language.
    out->scriptOutput->SetValue(true);
}

// Starts in the state that belongs to the empty script, the default task. From then on the
// handlers of SelectTaskPage decide which formats can be chosen.
SelectOutputPage::SelectOutputPage(ScriptWizard* owner) : ScriptWizardPage(owner, scriptwiz::Page::SelectOutput) {
    wxStaticBoxSizer* g = Group(
        "Select wizard output",
        "The default output is a Mervask script that contains commands to perform tasks. Once generated, the script "
        "can be manually edited.\n\nThe output can also be generated in VBScript, Visual Basic/VB.net, or C# by "
        "making use of the TarvoAutomation component object to perform tasks.");
    // No ids are needed, because nothing on this page reacts to a click. Other code reaches the
    // buttons through the members.
    auto radio = [&](const char* label, long style = 0) {
        auto* r = new wxRadioButton(box, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, style);
        g->Add(r, 0, wxALL, 4);
        return r;
    };
    scriptOutput =
        radio("Generate Mervask script output (script will be opened in built-in editor/debugger)", wxRB_GROUP);
    vbscriptOutput = radio("Generate VBScript output");
    vbnetOutput = radio("Generate Visual Basic .net output");
    csharpOutput = radio("Generate C# output");
    // Selected although it is the first of its group, so that the default does not depend on how a
    // platform treats a fresh group.
    scriptOutput->SetValue(true);
    vbscriptOutput->Disable();
    vbnetOutput->Disable();
    csharpOutput->Disable();
}

OutputFilePage::OutputFilePage(ScriptWizard* owner, const std::string& scripts_folder)
    : ScriptWizardPage(owner, scriptwiz::Page::OutputFile) {
    // The file name and its folder are kept in two separate fields. Only the name is typed; the
    // folder starts as scripts_folder.
    wxStaticBoxSizer* g = Group(
        "Create new output file",
        "Type in a name for the output file and select the folder where the file should be saved. A \".fscr\" "
        "extension will be appended to the end of the file name if an Mervask script is generated. A \".vbs\", "
        "\".vb\", or \".cs\" extension will be appended if VBScript, Visual Basic/VB.net, or C# code is generated.");
    fileName = field(box, 360);
    g->Add(row(box, "File name: ", fileName), 0, wxALL, 5);
    // Read only, so the folder cannot be typed here and the browse button is the way to change it.
    // Code can still set the text, since wxTE_READONLY stops only the user.
    filePath =
        new wxTextCtrl(box, wxID_ANY, wx_text(scripts_folder), wxDefaultPosition, panelgui::gui_field_size(box, 295),
                       wxTE_READONLY);
    // The grey background shows that the field does not accept typing.
    filePath->SetBackgroundColour(wxColour(192, 192, 192));
    folderBrowse = browse(box, ID_BROWSE_SCRIPT_FOLDER);
    g->Add(row(box, "File path: ", filePath, {folderBrowse}), 0, wxALL, 5);
}

// ---- download and upload ----------------------------------------------------------------------

TransferPage::TransferPage(ScriptWizard* owner, bool upload)
    : ScriptWizardPage(owner, upload ? scriptwiz::Page::Upload : scriptwiz::Page::Download) {
    // One class serves both directions. `upload` selects the texts, the order of the folder rows,
    // the browse id and the extra controls, while the shared controls keep the same members.
    wxStaticBoxSizer* g =
        upload ? Group("Upload file or folder",
                       "Select the file(s) or folder(s) to upload and specify how duplicate files will be handled.")
               : Group("Download file or folder",
                       "Select the file(s) or folder(s) to download and specify how duplicate files will be handled.");
    // Values() returns the bare positions of the entries in these lists, not their texts.
    // Reordering or inserting an entry changes the meaning of the numbers: "Folder(s)" is 1 here,
    // and "regex name" is 2 in the next list.
    itemKind = choice(box, {"File(s)", "Folder(s)"});
    matchKind = choice(box, {"name", "wildcard name", "regex name"});
    // row() returns a horizontal sizer that can still be extended, which is how the second text
    // and list come to stand on the same line.
    auto* first = row(box, upload ? "Upload " : "Download ", itemKind);
    first->Add(new wxStaticText(box, wxID_STATIC, " that match the following "), 0, wxALIGN_CENTER_VERTICAL);
    first->Add(matchKind, 0, wxALIGN_CENTER_VERTICAL);
    g->Add(first, 0, wxALL, 5);
    itemName = field(box, 300);
    g->Add(row(box, "Name: ", itemName), 0, wxALL, 5);
    remoteFolder = field(box, 300);
    // The remote side starts at the root folder. The local field is left for the user to fill.
    remoteFolder->ChangeValue("/");
    localFolder = field(box, 300);
    localBrowse = browse(box, upload ? ID_BROWSE_UPLOAD_LOCAL : ID_BROWSE_DOWNLOAD_LOCAL);
    wxBoxSizer* remote_row = row(box, "Remote folder: ", remoteFolder);
    wxBoxSizer* local_row = row(box, "Local folder: ", localFolder, {localBrowse});
    // Both rows exist in either case, and only their order differs: the source comes first, which
    // is the local folder for an upload and the remote one for a download.
    g->Add(upload ? local_row : remote_row, 0, wxALL, 5);
    g->Add(upload ? remote_row : local_row, 0, wxALL, 5);
    compareBy = choice(box, {"Size", "Date"});
    g->Add(row(box,
               upload ? "If a duplicate remote file with the same name is found, compare by "
                      : "If a duplicate local file with the same name is found, compare by ",
               compareBy),
           0, wxALL, 5);
    // Makes a new control at each call. A window can have just one place in the layout, so the
    // three cases need three lists. They share the positions 0 overwrite, 1 skip, 2 rename and 3
    // resume.
    auto actions = [&] { return choice(box, {"Overwrite", "Skip", "Rename", "Resume"}); };
    ifSmallerOlder = actions();
    ifSame = actions();
    ifLargerNewer = actions();
    auto* action_row = row(box, "If smaller/older ", ifSmallerOlder);
    action_row->Add(new wxStaticText(box, wxID_STATIC, "  If same "), 0, wxALIGN_CENTER_VERTICAL);
    action_row->Add(ifSame, 0, wxALIGN_CENTER_VERTICAL);
    action_row->Add(new wxStaticText(box, wxID_STATIC, "  If larger/newer "), 0, wxALIGN_CENTER_VERTICAL);
    action_row->Add(ifLargerNewer, 0, wxALIGN_CENTER_VERTICAL);
    g->Add(action_row, 0, wxALL, 5);
    // These three controls are made for uploads only. Values() tells the two kinds of page apart
    // by compressBefore being null, so all three have to be created together.
    if (upload) {
        compressBefore = new wxCheckBox(box, wxID_ANY, "Compress item before upload");
        g->Add(compressBefore, 0, wxALL, 4);
        encryptBefore = new wxCheckBox(
            box, wxID_ANY,
            "Encrypt item before upload (PGP encryption - public key of user must already be in keyring)");
        g->Add(encryptBefore, 0, wxALL, 4);
        publicKeyUser = field(box, 200, true);
        g->Add(row(box, "Select public key username: ", publicKeyUser), 0, wxALL, 5);
    }
}

// Takes a snapshot of the controls as plain values, with list choices as positions. Uploading
// folders by regex name, for example, gives item_kind 1 and match_kind 2. Nothing is checked here,
// and an empty name or folder is passed on as it stands.
scriptwiz::TransferValues TransferPage::Values() const {
    scriptwiz::TransferValues v;
    v.item_kind = itemKind->GetSelection();
    v.match_kind = matchKind->GetSelection();
    v.item_name = std_text(itemName->GetValue());
    v.remote_folder = std_text(remoteFolder->GetValue());
    v.local_folder = std_text(localFolder->GetValue());
    v.compare_by = compareBy->GetSelection();
    v.if_smaller_older = ifSmallerOlder->GetSelection();
    v.if_same = ifSame->GetSelection();
    v.if_larger_newer = ifLargerNewer->GetSelection();
    // A null pointer means a download page. The upload fields of `v` then keep their initial
    // values. The one test covers encryptBefore and publicKeyUser as well.
    if (compressBefore != nullptr) {
        v.compress = compressBefore->GetValue();
        v.encrypt = encryptBefore->GetValue();
        v.recipient = std_text(publicKeyUser->GetValue());
    }
    return v;
}

// ---- after the transfer -----------------------------------------------------------------------

PostProcessPage::PostProcessPage(ScriptWizard* owner, bool upload)
    : ScriptWizardPage(owner, upload ? scriptwiz::Page::PostUpload : scriptwiz::Page::PostDownload) {
    // Shared by both directions like TransferPage, but here each direction has controls the other
    // lacks: remote deletion, uncompressing and decryption for a download, local deletion for an
    // upload.
    wxStaticBoxSizer* g = upload ? Group("Post processing after file upload",
                                         "If a file was uploaded, select post processing action(s) to perform")
                                 : Group("Post processing after file download",
                                         "If a file was downloaded, select post processing action(s) to perform");
    // For check boxes that stand alone on a line. Those that share a line with a field are made
    // directly and placed by row().
    auto check = [&](const char* label) {
        auto* c = new wxCheckBox(box, wxID_ANY, label);
        g->Add(c, 0, wxALL, 3);
        return c;
    };
    // Sets the two members through references. The browse button is not kept in a member, so its
    // id is the only link between a click and the folder field it belongs to. That is why each row
    // needs an id of its own.
    auto folder_row = [&](wxCheckBox*& box_out, wxTextCtrl*& folder, const char* label, int id) {
        box_out = new wxCheckBox(box, wxID_ANY, label);
        folder = field(box, 250);
        g->Add(row(box, nullptr, box_out, {folder, browse(box, id)}), 0, wxALL, 3);
    };
    // Download only. Values() recognises this block by deleteRemote, so a control moved out of it,
    // or a new one added, must be matched there.
    if (!upload) {
        deleteRemote = check("Delete downloaded item from remote computer");
        uncompress = check("Uncompress downloaded item");
        pgpDecrypt = check("Decrypt downloaded item (PGP decryption - private key should already be in keyring)");
        pgpPassphrase = field(box, 200, true);
        g->Add(row(box, "Private Key Passphrase: ", pgpPassphrase), 0, wxLEFT, 25);
    }
    folder_row(copyTo, copyFolder, "Copy to local folder ", upload ? ID_BROWSE_PU_COPY : ID_BROWSE_PD_COPY);
    folder_row(moveTo, moveFolder, "Move to local folder ", upload ? ID_BROWSE_PU_MOVE : ID_BROWSE_PD_MOVE);
    // The label ends inside an open bracket on purpose: the static text added next continues the
    // sentence on a second line. Edit the two together.
    rename = new wxCheckBox(box, wxID_ANY, "Rename (for timestamp, use %YYYY%,%YY%,%MM%,%DD%,%hh%,%mm%,%ss%");
    g->Add(rename, 0, wxLEFT | wxRIGHT | wxTOP, 3);
    g->Add(new wxStaticText(box, wxID_STATIC, "for original filename, use %NAME%, %BASE%, or %EXT%)"), 0, wxLEFT, 25);
    newName = field(box, 250);
    g->Add(row(box, "New Formatted name: ", newName), 0, wxLEFT | wxBOTTOM, 25);
    // Made for uploads only, and tested for null in Values().
    if (upload) deleteLocal = check("Delete uploaded item from local computer");
    // The box stands on its own line, with the path and parameters indented beneath it. The
    // parameters are a separate field and are handed on separately from the path.
    runProgram = check("Run a program on the local computer");
    programPath = field(box, 160);
    programParams = field(box, 120);
    auto* program_row =
        row(box, "Path: ", programPath, {browse(box, upload ? ID_BROWSE_PU_PROGRAM : ID_BROWSE_PD_PROGRAM)});
    program_row->Add(new wxStaticText(box, wxID_STATIC, "  Parameters: "), 0, wxALIGN_CENTER_VERTICAL);
    program_row->Add(programParams, 0, wxALIGN_CENTER_VERTICAL);
    g->Add(program_row, 0, wxLEFT, 25);
}

// Copies every field whether or not its check box is on, so a folder typed and then unticked is
// still in the result. Readers have to look at the flag first: copy before copy_folder, move
// before move_folder, rename before new_name.
scriptwiz::PostValues PostProcessPage::Values() const {
    scriptwiz::PostValues v;
    // Stands for the whole download block: the four controls are created together, so testing the
    // first is enough. On an upload page these values stay as PostValues initialises them.
    if (deleteRemote != nullptr) {
        v.delete_remote = deleteRemote->GetValue();
        v.uncompress = uncompress->GetValue();
        v.decrypt = pgpDecrypt->GetValue();
        v.passphrase = std_text(pgpPassphrase->GetValue());
    }
    v.copy = copyTo->GetValue();
    v.copy_folder = std_text(copyFolder->GetValue());
    v.move = moveTo->GetValue();
    v.move_folder = std_text(moveFolder->GetValue());
    v.rename = rename->GetValue();
    v.new_name = std_text(newName->GetValue());
    // The opposite case: null on a download page, where delete_local keeps its initial value.
    if (deleteLocal != nullptr) v.delete_local = deleteLocal->GetValue();
    v.run_program = runProgram->GetValue();
    v.program_path = std_text(programPath->GetValue());
    v.program_params = std_text(programParams->GetValue());
    return v;
}

// ---- connection -------------------------------------------------------------------------------

ConnectPage::ConnectPage(ScriptWizard* owner) : ScriptWizardPage(owner, scriptwiz::Page::Connect) {
    wxStaticBoxSizer* g = Group("Connect to remote server",
                                "Specify information about the remote server to connect to and the type of encryption "
                                "that should be used");
    // The protected forms are made with a key built into the system: they hide a value from a
    // casual look, they do not encrypt it.
    auto value_row = [&](wxTextCtrl*& text, wxCheckBox*& protect, const char* label, const char* protect_label,
                         bool masked) {
        // The field is created before its check box, so the keyboard moves from a value to its
        // option and then to the next value. `masked` hides the typing and is set for the password
        // alone.
        text = field(box, 250, masked);
        g->Add(row(box, label, text), 0, wxLEFT | wxRIGHT | wxTOP, 5);
        protect = new wxCheckBox(box, wxID_ANY, protect_label);
        g->Add(protect, 0, wxLEFT, 80);
    };
    value_row(address, encryptAddress, "Address: ", "Obfuscate address when generating script", false);
    // 21 is the standard FTP port and fits the first entry of the encryption list below.
    port = port_spin(box, 21);
    g->Add(row(box, "Port: ", port), 0, wxALL, 5);
    value_row(login, encryptLogin, "Login: ", "Obfuscate username when generating script", false);
    value_row(password, encryptPassword, "Password: ", "Obfuscate password when generating script", true);
    // Values() passes the position on: 0 plain FTP, 1 SFTP, 2 explicit FTPS, 3 implicit FTPS. The
    // list has an id of its own so that a change of the selection can be handled by id.
    encryptionType = choice(box,
                            {"None (regular FTP)", "SFTP (SSH2 based encryption)",
                             "FTPS Explicit (SSL/TLS based encryption)", "FTPS Implicit (SSL/TLS based encryption)"},
                            ID_ENCRYPTION_TYPE);
    g->Add(row(box, "Encryption type: ", encryptionType), 0, wxALL, 5);
    usePrivateKey = new wxCheckBox(box, wxID_ANY, "Load private key (SFTP pub key auth) ");
    privateKeyFile = field(box, 200);
    privateKeyBrowse = browse(box, ID_BROWSE_PRIVATE_KEY);
    g->Add(row(box, nullptr, usePrivateKey, {privateKeyFile, privateKeyBrowse}), 0, wxALL, 3);
    useClientCert = new wxCheckBox(box, wxID_ANY, "Load client side SSL certificate ");
    clientCertFile = field(box, 200);
    clientCertBrowse = browse(box, ID_BROWSE_CLIENT_CERT);
    g->Add(row(box, nullptr, useClientCert, {clientCertFile, clientCertBrowse}), 0, wxALL, 3);
    // The key and certificate controls start disabled, because the page starts with plain FTP,
    // which uses neither. The casts are needed since a braced list in a range-based for must have
    // elements of one type, and these are check boxes, fields and buttons.
    for (wxWindow* w : {static_cast<wxWindow*>(usePrivateKey), static_cast<wxWindow*>(privateKeyFile),
                        static_cast<wxWindow*>(privateKeyBrowse), static_cast<wxWindow*>(useClientCert),
                        static_cast<wxWindow*>(clientCertFile), static_cast<wxWindow*>(clientCertBrowse)})
        w->Disable();
}

// Reads every control, including disabled ones: disabling does not clear a control. A key file
// entered earlier can thus still appear in key_file and use_key, and has to be weighed against
// `encryption`.
scriptwiz::ConnectValues ConnectPage::Values() const {
    scriptwiz::ConnectValues v;
    v.address = std_text(address->GetValue());
    v.protect_address = encryptAddress->GetValue();
    v.port = port->GetValue();
    v.login = std_text(login->GetValue());
    v.protect_login = encryptLogin->GetValue();
    v.password = std_text(password->GetValue());
    v.protect_password = encryptPassword->GetValue();
    v.encryption = encryptionType->GetSelection();
    v.use_key = usePrivateKey->GetValue();
    v.key_file = std_text(privateKeyFile->GetValue());
    v.use_cert = useClientCert->GetValue();
    v.cert_file = std_text(clientCertFile->GetValue());
    return v;
}

// ---- notification -----------------------------------------------------------------------------

EmailPage::EmailPage(ScriptWizard* owner) : ScriptWizardPage(owner, scriptwiz::Page::Email) {
    wxStaticBoxSizer* g = Group("Email notification", "Specify information necessary to send out email notification");
    // Position 0 means no notification, 1 on error, 2 on success and 3 on both. Values() returns
    // this number unchanged.
    notifyMode = choice(box, {"Do not notify", "Notify on error", "Notify on success", "Notify on error or success"});
    g->Add(row(box, "Send email notification: ", notifyMode), 0, wxALL, 5);
    // Puts two labelled controls on one line. It receives finished windows, so both must be
    // created before the call, which is why each pair of fields is made just above it.
    auto pair = [&](const char* first_label, wxWindow* first, const char* second_label, wxWindow* second) {
        auto* r = row(box, first_label, first);
        r->Add(new wxStaticText(box, wxID_STATIC, second_label), 0, wxALIGN_CENTER_VERTICAL);
        r->Add(second, 0, wxALIGN_CENTER_VERTICAL);
        g->Add(r, 0, wxALL, 5);
    };
    senderName = field(box, 130);
    senderEmail = field(box, 150);
    pair("Sender name: ", senderName, "  Sender email: ", senderEmail);
    recipientName = field(box, 130);
    recipientEmail = field(box, 150);
    pair("Recepient name: ", recipientName, "  Recepient email: ", recipientEmail);
    mailServer = field(box, 130);
    // 25 is the standard SMTP port.
    mailPort = port_spin(box, 25);
    pair("Mail server address: ", mailServer, "  Mail server port: ", mailPort);
    serverLogin = field(box, 130);
    serverPassword = field(box, 130, true);  // a password is never shown as typed
    pair("Server login: ", serverLogin, "  Server password: ", serverPassword);
    encryptServerPassword = new wxCheckBox(box, wxID_ANY, "Obfuscate server password when generating script");
    // Aligned to the right so that it sits under the server password, the right-hand field of the
    // row above.
    g->Add(encryptServerPassword, 0, wxALIGN_RIGHT | wxRIGHT, 5);
    subject = field(box, 330);
    g->Add(row(box, "Email subject: ", subject), 0, wxALL, 5);
    message = field(box, 330);
    g->Add(row(box, "Email message: ", message), 0, wxALL, 5);
}

// Returns all fields even when notify is 0, so details left over from an earlier choice are
// included. The reader should look at notify before using or checking the rest.
scriptwiz::MailValues EmailPage::Values() const {
    scriptwiz::MailValues v;
    v.notify = notifyMode->GetSelection();
    v.sender_name = std_text(senderName->GetValue());
    v.sender_email = std_text(senderEmail->GetValue());
    v.recipient_name = std_text(recipientName->GetValue());
    v.recipient_email = std_text(recipientEmail->GetValue());
    v.server = std_text(mailServer->GetValue());
    v.port = mailPort->GetValue();
    v.login = std_text(serverLogin->GetValue());
    v.password = std_text(serverPassword->GetValue());
    v.protect_password = encryptServerPassword->GetValue();
    v.subject = std_text(subject->GetValue());
    v.message = std_text(message->GetValue());
    return v;
}
