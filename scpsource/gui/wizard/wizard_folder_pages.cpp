// The pages of synchronisation, backup and comparison jobs: direction, folders, and the source
// and destination rules (synchronisation and backup only).
#include <wx/button.h>
#include <wx/statbox.h>

#include <climits>

#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/wizard/page_layout.h"
#include "scpsource/gui/wizard/script_wizard.h"

using namespace wizardui;
using panelgui::std_text;
using panelgui::wx_text;
using scriptwiz::Direction;
using scriptwiz::FolderJob;
using scriptwiz::Page;

namespace {

// Picks the page identity that the DirectionPage constructor hands to its base class. Anything
// other than Sync or Backup is taken as a comparison, so a new FolderJob value would silently get
// the compare page until it is added here, in folders_page and in direction_texts.
Page type_page(FolderJob job) {
    return job == FolderJob::Sync ? Page::SyncType : job == FolderJob::Backup ? Page::BackupType : Page::CompareType;
}
// Same choice for the FolderPage that follows. It must stay in step with type_page, because the
// inherited navigation looks up neighbours by this identity.
Page folders_page(FolderJob job) {
    return job == FolderJob::Sync     ? Page::SyncFolders
           : job == FolderJob::Backup ? Page::BackupFolders
                                      : Page::CompareFolders;
}

// The wording of one direction page. The constructor below lays out the same three radio buttons
// for every job and takes only the texts from here.
struct DirectionTexts {
    const char* title;
    const char* text;
    // Order is fixed: local to remote, remote to local, local to local. The constructor pairs
    // label i with radio i, so swapping two labels would make a button say one direction and
    // select another.
    const char* labels[3];
};

// Returns a reference to one of three function-local statics, so the caller may keep it without
// copying and it stays valid until the program ends.
const DirectionTexts& direction_texts(FolderJob job) {
    static const DirectionTexts sync = {
        "Select synchronization type",
        "A remote folder can be synchronized with the contents of a local folder. Similarly, a local folder can also "
        "be synchronized with the contents of a remote folder. It is also possible to synchronize the contents of two "
        "folders on the local computer.",
        {"Synchronize a remote folder with the contents of a local folder",
         "Synchronize a local folder with the contents of a remote folder",
         "Synchronize a local folder with the contents of another local folder"}};
    static const DirectionTexts backup = {
        "Select Backup type",
        "The contents of a local folder can be backed up to a remote location. Similarly, a remote folder can also be "
        "backed up to a local computer. It is also possible to back up local files and folders to another local "
        "backup location.",
        {"Backup files or folders on the local computer to a remote computer",
         "Backup files or folders on a remote computer to the local computer",
         "Backup files or folders on the local computer to another local drive or folder"}};
    static const DirectionTexts compare = {
        "Select Compare type",
        "The contents of a local folder can be compared with a remote folder. Similarly, a remote folder can also be "
        "compared with a local folder. It is also possible to compare a local folder to another local folder.",
        {"Compare folders on the local computer to folders on a remote computer",
         "Compare folders on a remote computer to folders on the local computer",
         "Compare folders on the local computer with other local folders"}};
    // The last branch catches everything that is not Sync or Backup, in line with type_page.
    return job == FolderJob::Sync ? sync : job == FolderJob::Backup ? backup : compare;
}

}  // namespace

// ---- direction --------------------------------------------------------------------------------

DirectionPage::DirectionPage(ScriptWizard* owner, FolderJob folder_job)
    : ScriptWizardPage(owner, type_page(folder_job)), job(folder_job) {
    // Group() also creates the static box and stores it in `box`, which is the parent of every
    // control below, so it has to run before the first control is made.
    const DirectionTexts& t = direction_texts(job);
    wxStaticBoxSizer* g = Group(t.title, t.text);
    // Addresses of the member pointers, so that the loop can fill the members themselves. Their
    // order has to match DirectionTexts::labels.
    wxRadioButton** radios[] = {&localToRemote, &remoteToLocal, &localToLocal};
    // Only the first button carries wxRB_GROUP. It opens a new group that the next two join, which
    // is what makes the three exclude each other.
    for (int i = 0; i < 3; ++i) {
        *radios[i] =
            new wxRadioButton(box, wxID_ANY, t.labels[i], wxDefaultPosition, wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        g->Add(*radios[i], 0, wxALL, 4);
    }
    // A default is set explicitly because Direction() reports LocalToLocal whenever neither of the
    // first two buttons is on. The FolderPage constructor already reads this choice.
    localToRemote->SetValue(true);
    if (job == FolderJob::Sync) {
        auto* note = new wxStaticText(
            box, wxID_STATIC,
            "NOTE: Files and folders in the destination may be copied to the source, based on sync rules selected. "
            "To perform one way sync, use the \"Backup or Mirror files and folders\" wizard option");
        // A static text does not break lines by itself. Without Wrap the note would stretch the
        // whole page to the length of its text.
        note->Wrap(425);
        g->Add(note, 0, wxALL, 5);
    }
}

// Reads the radios on each call and keeps no copy, so the answer follows the latest click. The
// third button is not tested: it is what remains when the other two are off.
Direction DirectionPage::Direction() const {
    if (localToRemote->GetValue()) return Direction::LocalToRemote;
    if (remoteToLocal->GetValue()) return Direction::RemoteToLocal;
    return Direction::LocalToLocal;
}

// Replaces the flow lookup of the base class, because the folder page has to be adapted to the
// chosen direction before it is seen. wxWizard also calls GetNext just to learn whether a next
// page exists, so this can run several times without the user leaving the page. `folders` is set
// by the FolderPage constructor, which therefore has to run first.
wxWizardPage* DirectionPage::GetNext() const {
    folders->ApplyDirection(Direction());
    return folders;
}

// ---- folders ----------------------------------------------------------------------------------

FolderPage::FolderPage(ScriptWizard* owner, DirectionPage* direction_page)
    : ScriptWizardPage(owner, folders_page(direction_page->job)), directionPage(direction_page) {
    // The job comes from the direction page rather than from a parameter, so the two pages of a
    // pair cannot disagree about it.
    const FolderJob job = direction_page->job;
    // Closes the link in the other direction: DirectionPage::GetNext goes through this pointer.
    direction_page->folders = this;
    wxStaticBoxSizer* g =
        job == FolderJob::Sync
            ? Group("Select folders to synchronize",
                    "The contents of the folders can be synchronized based on size, date, CRC value, MD5 hash, or "
                    "SHA1 hash. If the CRC, MD5, or SHA1 comparison type is selected, the source will overwrite the "
                    "destination if the hash values are different.")
        : job == FolderJob::Backup
            ? Group("Select folder to backup and the destination storage folder",
                    "The source folder can be backed up based on changes in size, date, CRC value, MD5 hash, or SHA1 "
                    "hash of files. The files will be backed up if a change is detected.")
            : Group("Select source and destination folders to compare",
                    "The source and destination folders can be compared based on changes in size or date. The "
                    "comparison operation is considered to be successful if both folders were compared successfully "
                    "and all files were found to be identical.");
    // Only the source button's id is chosen by job. The destination button uses the next number,
    // so in the id list each destination id must directly follow its source id.
    const int source_id = job == FolderJob::Sync     ? ID_BROWSE_SYNC_SOURCE
                          : job == FolderJob::Backup ? ID_BROWSE_BACKUP_SOURCE
                                                     : ID_BROWSE_COMPARE_SOURCE;
    // Builds one label, field and browse button. The pointers are taken by reference so that the
    // page's members are set. The label starts empty because its text depends on the direction,
    // and ApplyDirection fills it in at the end of the constructor.
    auto folder_rows = [&](wxStaticText*& label, wxTextCtrl*& folder, wxButton*& button, int id) {
        label = new wxStaticText(box, wxID_STATIC, wxString());
        g->Add(label, 0, wxLEFT | wxTOP, 5);
        folder = field(box, 330);
        button = browse(box, id);
        g->Add(row(box, nullptr, folder, {button}), 0, wxALL, 5);
    };
    folder_rows(sourceLabel, sourceFolder, sourceBrowse, source_id);
    folder_rows(destLabel, destFolder, destBrowse, source_id + 1);
    // The position in the list has a different meaning by job: index 1 is "Date" for a comparison
    // but "Larger Size" for the other two, where "Date" is index 2. Code that reads the selection
    // has to know the job as well.
    compareBy = job == FolderJob::Compare
                    ? choice(box, {"Size", "Date"})
                    : choice(box, {"Size", "Larger Size", "Date", "Newer Date", "CRC Value", "MD5 Hash", "SHA1 Hash"});
    g->Add(row(box, "Perform comparison based on ", compareBy), 0, wxALL, 5);
    // Created for comparisons only. For the other jobs this constructor leaves compareDepth
    // untouched, so check the job or the pointer before using it.
    if (job == FolderJob::Compare) {
        // The range is 0 to INT_MAX, so a negative depth cannot be entered, and 0 keeps the
        // meaning given in the label.
        compareDepth = new wxSpinCtrl(box, wxID_ANY, "0", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                                      INT_MAX, 0);
        g->Add(row(box, "Compare Depth (0 = all levels) ", compareDepth), 0, wxALL, 5);
    }
    const char* note =
        job == FolderJob::Sync
            ? "NOTE: If the \"Larger Size\" or \"Newer Date\" compare options are selected, files in the source will "
              "overwrite the destination only if they are larger or newer. If the destination files are larger or "
              "newer, they will overwrite the source. On the other hand, if \"Size\" or \"Date\" compare options are "
              "selected, the source will overwrite the destination whenever the size or date is different and the "
              "destination files will never overwrite the source"
        : job == FolderJob::Backup
            ? "NOTE: If the \"Larger Size\" or \"Newer Date\" compare options are selected, files will be backed up to "
              "the destination only if they are larger or newer. Otherwise the files will simply be skipped. On the "
              "other hand, if \"Size\" or \"Date\" compare options are selected, files will be backed up the whenever "
              "the size or date is different from the destination storage files"
            : nullptr;
    // A comparison has no note, since its list offers neither "Larger Size" nor "Newer Date".
    if (note != nullptr) {
        auto* text = new wxStaticText(box, wxID_STATIC, note);
        text->Wrap(450);
        g->Add(text, 0, wxALL, 5);
    }
    // Has to come before ApplyDirection, which reads both fields and passes their texts on. The
    // first call thus starts with an empty source and "/" as destination.
    destFolder->ChangeValue("/");
    // Gives the labels their first text and the browse buttons their first state. With the default
    // of the direction page this is LocalToRemote.
    ApplyDirection(direction_page->Direction());
}

// Passes the job, the direction and both current texts to scriptwiz::apply_direction and copies
// its answer into the controls. The decisions are made there without any window; this method only
// moves values. It may run repeatedly, each time starting from what the previous call or the user
// left in the fields.
void FolderPage::ApplyDirection(Direction direction) {
    const scriptwiz::FolderPageView v = scriptwiz::apply_direction(
        directionPage->job, direction, std_text(sourceFolder->GetValue()), std_text(destFolder->GetValue()));
    sourceLabel->SetLabel(v.source_label);
    destLabel->SetLabel(v.dest_label);
    sourceBrowse->Enable(v.source_browse);
    destBrowse->Enable(v.dest_browse);
    // Both texts are overwritten with the returned ones, including anything the user typed.
    // ChangeValue, unlike SetValue, sends no text event, so handlers do not mistake this for
    // typing.
    sourceFolder->ChangeValue(wx_text(v.source));
    destFolder->ChangeValue(wx_text(v.dest));
}

// ---- rules ------------------------------------------------------------------------------------

namespace {

// Add Item and Delete Item, then the list under them.
RuleListCtrl* rule_list(wxWindow* box, wxStaticBoxSizer* g, scriptwiz::RuleListModel* rules, int add_id) {
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // One call uses three consecutive ids: add_id for Add Item, add_id + 1 for Delete Item and
    // add_id + 2 for the list. With 10025 these are 10025, 10026 and 10027, so the next list may
    // start at 10028 at the earliest.
    buttons->Add(new wxButton(box, add_id, "Add Item"), 0, wxRIGHT, 5);
    buttons->Add(new wxButton(box, add_id + 1, "Delete Item"));
    g->Add(buttons, 0, wxLEFT | wxTOP, 25);
    // The control works on the caller's model through a pointer, and the lambda below keeps the
    // same pointer. The model must therefore live as long as the list; the callers pass members of
    // the page that holds it.
    auto* list = new RuleListCtrl(box, rules, add_id + 2);
    g->Add(list, 0, wxLEFT | wxBOTTOM, 25);
    // A click selects the rule that Delete Item removes.
    list->Bind(wxEVT_LIST_ITEM_SELECTED, [rules](wxListEvent& e) { rules->select(static_cast<int>(e.GetIndex())); });
    return list;
}

// Pass wxRB_GROUP for the first radio of a page only. The later ones join its group through the
// default style of 0, even though rule lists are placed between them.
wxRadioButton* rule_radio(wxWindow* box, wxStaticBoxSizer* g, const char* label, long style = 0) {
    auto* r = new wxRadioButton(box, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, style);
    g->Add(r, 0, wxALL, 3);
    return r;
}

}  // namespace

SourceRulesPage::SourceRulesPage(ScriptWizard* owner, FolderJob job)
    : ScriptWizardPage(owner, job == FolderJob::Sync ? Page::SyncSourceRules : Page::BackupSourceRules) {
    // There are only two variants here: a job that is not Sync gets the backup texts, page
    // identity and ids. A comparison has no rules and should not reach this constructor.
    const bool sync = job == FolderJob::Sync;
    wxStaticBoxSizer* g =
        sync ? Group("Synchronization rules for source folder",
                     "Specific files and folders in the source can be excluded or included. If a file or folder is "
                     "excluded, it will be skipped during synchronization.")
             : Group("Backup Rules for source folder",
                     "Specific files and folders can be excluded or included. If a file or folder is excluded, it will "
                     "not be backed up.");
    includeAll = rule_radio(box, g, "Include all files and sub folders in the source folder", wxRB_GROUP);
    includeOnly =
        rule_radio(box, g, "Include only the following files and sub folders (wildcards such as *.doc are allowed)");
    // The ids of the two lists are three apart, the number rule_list uses: 10025 to 10027 here and
    // 10028 to 10030 for the exclude list, or 10037 to 10039 and 10040 to 10042 for backup.
    includeListCtrl = rule_list(box, g, &includeList, sync ? 10025 : 10037);
    excludeOnly =
        rule_radio(box, g,
                   sync ? "Exclude only the following files and sub folders (wildcards such as *.doc are "
                          "allowed)"
                        : "Exclude the following files and sub folders (wildcards such as *.doc are allowed)");
    excludeListCtrl = rule_list(box, g, &excludeList, sync ? 10028 : 10040);
    includeAll->SetValue(true);
}

// Numbers the choice in the order shown on the page: 0 include all, 1 include only, 2 exclude
// only. A state with no button on would also count as 0. The lists are not consulted, so 1 or 2
// can be returned while the matching list is empty.
int SourceRulesPage::Rule() const { return includeOnly->GetValue() ? 1 : excludeOnly->GetValue() ? 2 : 0; }

DestRulesPage::DestRulesPage(ScriptWizard* owner, FolderJob job)
    : ScriptWizardPage(owner, job == FolderJob::Sync ? Page::SyncDestRules : Page::BackupDestRules) {
    // As on the source rules page, whatever is not Sync is treated as backup.
    const bool sync = job == FolderJob::Sync;
    wxStaticBoxSizer* g =
        sync ? Group("Synchronization rules for destination folder",
                     "Files and folders that exist only in the destination can be preserved or removed. If preserved, "
                     "they will also be copied over to the source")
             : Group("Rules for backup destination folder",
                     "Files and folders that no longer exist in the source folder can also be removed from the "
                     "destination storage location. It is also possible to continue to preserve these files for "
                     "archival purposes.");
    removeAll = rule_radio(box, g,
                           sync ? "Remove all files or sub folders that exist only in the destination folder"
                                : "Remove all files or sub folders that exist only in the backup folder",
                           wxRB_GROUP);
    removeOnly = rule_radio(box, g,
                            sync ? "Remove only the following items (wildcards allowed) and copy preserved items to "
                                   "the source"
                                 : "Remove only the following files or folders (wildcards such as *.doc are allowed)");
    // The remove list stands first on the page but has the higher ids: 10034 to 10036 against
    // 10031 to 10033 for the preserve list, and for backup 10046 to 10048 against 10043 to 10045.
    // Do not derive one from the other by position.
    removeListCtrl = rule_list(box, g, &removeList, sync ? 10034 : 10046);
    preserveAll = rule_radio(box, g,
                             sync ? "Preserve all files and folders that exist only in the destination, and copy them "
                                    "to the source"
                                  : "Preserve all files and sub folders that exist only in the backup folder");
    preserveOnly = rule_radio(box, g,
                              sync ? "Preserve only the following items (wildcards like *.doc allowed), and copy them "
                                     "to the source"
                                   : "Preserve only the following files and sub folders (wildcards such as *.doc are "
                                     "allowed)");
    preserveListCtrl = rule_list(box, g, &preserveList, sync ? 10031 : 10043);
    // The default is the removing choice, which Rule() reports as 0.
    removeAll->SetValue(true);
}

// Numbers the four choices from top to bottom: 0 remove all, 1 remove only, 2 preserve all, 3
// preserve only. Just 1 and 3 have a list of their own on the page. Inserting a radio button in
// between would shift these numbers for every reader of the value.
int DestRulesPage::Rule() const {
    return removeOnly->GetValue() ? 1 : preserveAll->GetValue() ? 2 : preserveOnly->GetValue() ? 3 : 0;
}
