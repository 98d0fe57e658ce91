// The script wizard: one job (a download, an upload, a synchronisation, a backup or a comparison
// of folders, or an empty script) collected page by page, with the output language and file. The
// pages only hold values; scriptwiz (scpsource/wizard) knows their order, the model they make and
// the checks at Finish, and wizard_finish.h writes and opens the script.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

#include <string>

#include "scpsource/gui/wizard/rule_dialog.h"
#include "scpsource/wizard/wizard_state.h"

class ScriptWizard;

class ScriptWizardPage : public wxWizardPage {
public:
    ScriptWizardPage(ScriptWizard* owner, scriptwiz::Page which);
    wxWizardPage* GetPrev() const override;
    wxWizardPage* GetNext() const override;
    ScriptWizard* wizard;
    const scriptwiz::Page which;

protected:
    // The page's bold-titled box with its description; controls go into `box`.
    wxStaticBoxSizer* Group(const char* title, const char* text);
    wxWindow* box = nullptr;
};

class SelectTaskPage : public ScriptWizardPage {
public:
    explicit SelectTaskPage(ScriptWizard* owner);
    scriptwiz::Task Task() const;
    void OnTaskChosen(wxCommandEvent& event);
    void OnEmptyScriptChosen(wxCommandEvent& event);
    wxRadioButton* downloadTask;
    wxRadioButton* uploadTask;
    wxRadioButton* emptyScript;
    wxRadioButton* syncTask;
    wxRadioButton* backupTask;
    wxRadioButton* compareTask;
};

class SelectOutputPage : public ScriptWizardPage {
public:
    explicit SelectOutputPage(ScriptWizard* owner);
    wxRadioButton* scriptOutput;
    wxRadioButton* vbscriptOutput;
    wxRadioButton* vbnetOutput;
    wxRadioButton* csharpOutput;
};

class OutputFilePage : public ScriptWizardPage {
public:
    OutputFilePage(ScriptWizard* owner, const std::string& scripts_folder);
    wxTextCtrl* fileName;
    wxTextCtrl* filePath;
    wxButton* folderBrowse;
};

// The download page and the upload page (the last three members are the upload page's).
class TransferPage : public ScriptWizardPage {
public:
    TransferPage(ScriptWizard* owner, bool upload);
    scriptwiz::TransferValues Values() const;
    wxChoice* itemKind;
    wxChoice* matchKind;
    wxTextCtrl* itemName;
    wxTextCtrl* remoteFolder;
    wxTextCtrl* localFolder;
    wxButton* localBrowse;
    wxChoice* compareBy;
    wxChoice* ifSmallerOlder;
    wxChoice* ifSame;
    wxChoice* ifLargerNewer;
    wxCheckBox* compressBefore = nullptr;
    wxCheckBox* encryptBefore = nullptr;
    wxTextCtrl* publicKeyUser = nullptr;
};

// The steps after a download or an upload (members of the other page's steps are null).
class PostProcessPage : public ScriptWizardPage {
public:
    PostProcessPage(ScriptWizard* owner, bool upload);
    scriptwiz::PostValues Values() const;
    wxCheckBox* deleteRemote = nullptr;
    wxCheckBox* uncompress = nullptr;
    wxCheckBox* pgpDecrypt = nullptr;
    wxTextCtrl* pgpPassphrase = nullptr;
    wxCheckBox* copyTo;
    wxTextCtrl* copyFolder;
    wxCheckBox* moveTo;
    wxTextCtrl* moveFolder;
    wxCheckBox* rename;
    wxTextCtrl* newName;
    wxCheckBox* deleteLocal = nullptr;
    wxCheckBox* runProgram;
    wxTextCtrl* programPath;
    wxTextCtrl* programParams;
};

class ConnectPage : public ScriptWizardPage {
public:
    explicit ConnectPage(ScriptWizard* owner);
    scriptwiz::ConnectValues Values() const;
    wxTextCtrl* address;
    wxCheckBox* encryptAddress;
    wxSpinCtrl* port;
    wxTextCtrl* login;
    wxCheckBox* encryptLogin;
    wxTextCtrl* password;
    wxCheckBox* encryptPassword;
    wxChoice* encryptionType;
    wxCheckBox* usePrivateKey;
    wxTextCtrl* privateKeyFile;
    wxButton* privateKeyBrowse;
    wxCheckBox* useClientCert;
    wxTextCtrl* clientCertFile;
    wxButton* clientCertBrowse;
};

class EmailPage : public ScriptWizardPage {
public:
    explicit EmailPage(ScriptWizard* owner);
    scriptwiz::MailValues Values() const;
    wxChoice* notifyMode;
    wxTextCtrl* senderName;
    wxTextCtrl* senderEmail;
    wxTextCtrl* recipientName;
    wxTextCtrl* recipientEmail;
    wxTextCtrl* mailServer;
    wxSpinCtrl* mailPort;
    wxTextCtrl* serverLogin;
    wxTextCtrl* serverPassword;
    wxCheckBox* encryptServerPassword;
    wxTextCtrl* subject;
    wxTextCtrl* message;
};

class FolderPage;

// The direction page of a synchronisation, backup or comparison; leaving it applies the direction
// to its folder page.
class DirectionPage : public ScriptWizardPage {
public:
    DirectionPage(ScriptWizard* owner, scriptwiz::FolderJob job);
    scriptwiz::Direction Direction() const;
    wxWizardPage* GetNext() const override;
    const scriptwiz::FolderJob job;
    FolderPage* folders = nullptr;
    wxRadioButton* localToRemote;
    wxRadioButton* remoteToLocal;
    wxRadioButton* localToLocal;
};

class FolderPage : public ScriptWizardPage {
public:
    FolderPage(ScriptWizard* owner, DirectionPage* direction_page);
    // Relabels the page, enables the browse buttons of local folders and repairs the folders.
    void ApplyDirection(scriptwiz::Direction direction);
    DirectionPage* directionPage;
    wxStaticText* sourceLabel;
    wxTextCtrl* sourceFolder;
    wxButton* sourceBrowse;
    wxStaticText* destLabel;
    wxTextCtrl* destFolder;
    wxButton* destBrowse;
    wxChoice* compareBy;
    // The comparison page only (null on the others): how many folder levels to compare, 0 for
    // all. It is shown and kept; the script compares all levels whatever it says.
    wxSpinCtrl* compareDepth = nullptr;
};

class SourceRulesPage : public ScriptWizardPage {
public:
    SourceRulesPage(ScriptWizard* owner, scriptwiz::FolderJob job);
    int Rule() const;  // 0 include all, 1 include only, 2 exclude only
    wxRadioButton* includeAll;
    wxRadioButton* includeOnly;
    wxRadioButton* excludeOnly;
    scriptwiz::RuleListModel includeList, excludeList;
    RuleListCtrl* includeListCtrl;
    RuleListCtrl* excludeListCtrl;
};

class DestRulesPage : public ScriptWizardPage {
public:
    DestRulesPage(ScriptWizard* owner, scriptwiz::FolderJob job);
    int Rule() const;  // 0 remove all, 1 remove only, 2 preserve all, 3 preserve only
    wxRadioButton* removeAll;
    wxRadioButton* removeOnly;
    wxRadioButton* preserveAll;
    wxRadioButton* preserveOnly;
    scriptwiz::RuleListModel preserveList, removeList;
    RuleListCtrl* preserveListCtrl;
    RuleListCtrl* removeListCtrl;
};

class ScriptWizard : public wxWizard {
public:
    // The scripts folder is where the output file page starts (and its browse button opens).
    ScriptWizard(wxWindow* parent, wxWindowID id, const wxString& title, const wxBitmapBundle& bitmap,
                 const std::string& scripts_folder);

    // The page of a place in the page order (null for None).
    ScriptWizardPage* Page(scriptwiz::Page which) const;
    scriptwiz::PageFlow Flow() const;
    // Everything the pages hold.
    scriptwiz::WizardState GetState() const;
    // The control of a field on a page (null when the page has no such field).
    wxWindow* FieldWindow(scriptwiz::Page page, scriptwiz::Field field) const;
    // True when the pages hold other values than at the start (the user entered something).
    bool Changed() const;

    void OnBrowseScriptFolder(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnEncryptionChosen(wxCommandEvent& event);
    void OnAddRule(wxCommandEvent& event);
    void OnDeleteRule(wxCommandEvent& event);

    std::string scriptsFolder;
    SelectTaskPage* selectTaskPage;
    SelectOutputPage* selectOutputPage;
    OutputFilePage* outputFilePage;
    TransferPage* downloadPage;
    TransferPage* uploadPage;
    PostProcessPage* postDownloadPage;
    PostProcessPage* postUploadPage;
    EmailPage* emailPage;
    ConnectPage* connectPage;
    DirectionPage* syncTypePage;
    FolderPage* syncFoldersPage;
    SourceRulesPage* syncSourceRulesPage;
    DestRulesPage* syncDestRulesPage;
    DirectionPage* backupTypePage;
    FolderPage* backupFoldersPage;
    SourceRulesPage* backupSourceRulesPage;
    DestRulesPage* backupDestRulesPage;
    DirectionPage* compareTypePage;
    FolderPage* compareFoldersPage;

private:
    // The rule list of an Add Item or Delete Item button, with its control and dialog texts.
    struct RuleTarget {
        scriptwiz::RuleListModel* rules = nullptr;
        RuleListCtrl* control = nullptr;
        RuleDialogTexts texts{};
    };
    RuleTarget RuleTargetOf(int button_id) const;
    void OnCancel(wxWizardEvent& event);
    scriptwiz::WizardState shown_;
};
