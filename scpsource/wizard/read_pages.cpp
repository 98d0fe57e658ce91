// The pages' values into the script model.
#include <initializer_list>

#include "scpsource/wizard/wizard_state.h"

namespace scriptwiz {

using namespace scriptgen;

namespace {

// The code at a list position; a position outside the list leaves the field as it is.
void pick(int position, std::initializer_list<int> codes, int& field) {
    // A position of -1 fails the first test, so the field keeps what gen_model_init put there.
    // Position 2 of DUPE_ACTIONS stores DUPE_RENAME.
    if (position >= 0 && static_cast<std::size_t>(position) < codes.size()) field = codes.begin()[position];
}

// These lists are indexed by the position chosen on a page, so their order must be that of the
// page's choices, whatever values the constants have. The arrays behind them last as long as the
// program, so pick can read them at any time.
const std::initializer_list<int> DUPE_ACTIONS = {DUPE_OVERWRITE, DUPE_SKIP, DUPE_RENAME, DUPE_RESUME};
const std::initializer_list<int> SEVEN_METHODS = {BY_SIZE, BY_LARGER_SIZE, BY_DATE, BY_NEWER_DATE,
                                                  BY_CRC,  BY_MD5,         BY_SHA1};
const std::initializer_list<int> SOURCE_RULES = {SRC_INCLUDE_ALL, SRC_INCLUDE, SRC_EXCLUDE};
const std::initializer_list<int> DEST_RULES = {DST_REMOVE_ALL, DST_REMOVE, DST_PRESERVE_ALL, DST_PRESERVE};

// References into one ScriptModel, so that the download and upload pages can share read_transfer
// although the model names their fields apart. The callers fill it by position, and two neighbours
// of the same type would swap without a compile error, so keep the member order and both calls in
// step.
struct TransferFields {
    int &kind, &match;
    std::string &item_name, &pattern, &remote, &local;
    int &compare_by, &smaller_older, &same, &larger_newer;
};

// Writes one transfer page straight into the model through the references in `f`; passing that
// struct by value copies the references, not the fields.
void read_transfer(const TransferValues& v, TransferFields f) {
    pick(v.item_kind, {ITEM_FILES, ITEM_FOLDERS}, f.kind);
    pick(v.match_kind, {MATCH_NAME, MATCH_WILDCARD, MATCH_REGEX}, f.match);
    // The one typed name goes to one of two model fields: the exact name for position 0, the
    // pattern for a wildcard (1) or a regex (2). The field not chosen, and both of them at -1,
    // keep the model's default.
    if (v.match_kind == 0)
        f.item_name = v.item_name;
    else if (v.match_kind == 1 || v.match_kind == 2)
        f.pattern = v.item_name;
    f.remote = v.remote_folder;
    f.local = v.local_folder;
    pick(v.compare_by, {BY_SIZE, BY_DATE}, f.compare_by);
    pick(v.if_smaller_older, DUPE_ACTIONS, f.smaller_older);
    pick(v.if_same, DUPE_ACTIONS, f.same);
    pick(v.if_larger_newer, DUPE_ACTIONS, f.larger_newer);
}

int flag(bool on) { return on ? 1 : 0; }

// The caller passes the first code of its group, so RemoteToLocal yields that code plus 1. The
// synchronisation has its own group; backup and comparison share the one that starts at
// COPYDIR_LOCAL_TO_REMOTE.
int direction_code(Direction d, int local_to_remote) {
    // The three codes of a group follow one another: local to remote, remote to local, local to local.
    return local_to_remote + (d == Direction::LocalToRemote ? 0 : d == Direction::RemoteToLocal ? 1 : 2);
}

// The fields of a synchronisation or a backup.
struct CopyJobFields {
    // Filled by position like TransferFields. The four rule lists have the same type, so a wrong
    // order at a call would compile and put rules into the wrong list.
    int& direction;
    std::string &source, &dest;
    int &compare_by, &source_rule, &dest_rule;
    RuleList &include, &exclude, &remove, &preserve;
};

void read_copy_job(const FolderJobValues& v, int local_to_remote, CopyJobFields f) {
    f.direction = direction_code(v.direction, local_to_remote);
    f.source = v.source;
    f.dest = v.dest;
    pick(v.compare_by, SEVEN_METHODS, f.compare_by);
    pick(v.source_rule, SOURCE_RULES, f.source_rule);
    pick(v.dest_rule, DEST_RULES, f.dest_rule);
    // All four lists are copied whichever source and destination rules are chosen. Only the rules
    // go over; the selected index is page state and stays behind.
    f.include = v.include.items;
    f.exclude = v.exclude.items;
    f.remove = v.remove.items;
    f.preserve = v.preserve.items;
}

}  // namespace

// Starts from the model's defaults and lays the values of every page over them, without checking
// them; finish_problems works on the resulting model. Two steps depend on order: the defaults come
// before the first pick, and the language is set before the empty script overrides it.
ScriptModel read_pages(const WizardState& s) {
    ScriptModel m;
    // Must run before any pick, which leaves a field untouched when no choice was made.
    gen_model_init(m);
    // There is no default branch, so a compiler can warn when Task gains a value that is not
    // mapped here.
    switch (s.task) {
        case Task::Download: m.task = TASK_DOWNLOAD; break;
        case Task::Upload: m.task = TASK_UPLOAD; break;
        case Task::Sync: m.task = TASK_SYNC; break;
        case Task::Backup: m.task = TASK_BACKUP; break;
        case Task::Compare: m.task = TASK_COMPARE; break;
        case Task::Empty: m.task = TASK_EMPTY; break;
    }

    // The braces bind references to fields of `m`, in the member order of TransferFields.
    read_transfer(s.download, {m.dlKind, m.dlMatch, m.dlItemName, m.dlPattern, m.dlRemoteFolder, m.dlLocalFolder,
                               m.dlCompareBy, m.dlIfSmallerOlder, m.dlIfSame, m.dlIfLargerNewer});
    read_transfer(s.upload, {m.ulKind, m.ulMatch, m.ulItemName, m.ulPattern, m.ulRemoteFolder, m.ulLocalFolder,
                             m.ulCompareBy, m.ulIfSmallerOlder, m.ulIfSame, m.ulIfLargerNewer});
    // Read for the upload only; the same three values of s.download are not used.
    m.ulCompress = flag(s.upload.compress);
    m.ulEncrypt = flag(s.upload.encrypt);
    m.ulRecipient = s.upload.recipient;

    const PostValues& pd = s.post_download;
    m.pdDeleteRemote = flag(pd.delete_remote);
    m.pdUncompress = flag(pd.uncompress);
    m.pdDecrypt = flag(pd.decrypt);
    m.pdCopy = flag(pd.copy);
    m.pdMove = flag(pd.move);
    m.pdRename = flag(pd.rename);
    m.pdRunProgram = flag(pd.run_program);
    // The texts are copied even when their step is not ticked; the flags above say which steps are
    // wanted.
    m.pdPassphrase = pd.passphrase;
    m.pdCopyFolder = pd.copy_folder;
    m.pdMoveFolder = pd.move_folder;
    m.pdNewName = pd.new_name;
    m.pdProgramPath = pd.program_path;
    m.pdProgramParams = pd.program_params;

    // PostValues serves both pages, so delete_remote, uncompress, decrypt and passphrase are
    // passed over here, as delete_local is for the download.
    const PostValues& pu = s.post_upload;
    m.puCopy = flag(pu.copy);
    m.puMove = flag(pu.move);
    m.puRename = flag(pu.rename);
    m.puDeleteLocal = flag(pu.delete_local);
    m.puRunProgram = flag(pu.run_program);
    m.puCopyFolder = pu.copy_folder;
    m.puMoveFolder = pu.move_folder;
    m.puNewName = pu.new_name;
    m.puProgramPath = pu.program_path;
    m.puProgramParams = pu.program_params;

    read_copy_job(s.sync, SYNCDIR_LOCAL_TO_REMOTE,
                  {m.syncDirection, m.syncSource, m.syncDest, m.syncCompareBy, m.syncSourceRule, m.syncDestRule,
                   m.syncIncludeList, m.syncExcludeList, m.syncRemoveList, m.syncPreserveList});
    read_copy_job(
        s.backup, COPYDIR_LOCAL_TO_REMOTE,
        {m.backupDirection, m.backupSource, m.backupDest, m.backupCompareBy, m.backupSourceRule, m.backupDestRule,
         m.backupIncludeList, m.backupExcludeList, m.backupRemoveList, m.backupPreserveList});

    // Of the comparison's FolderJobValues only the direction, the two folders and the method are
    // read; its rule choices and lists are ignored.
    m.cmpDirection = direction_code(s.compare.direction, COPYDIR_LOCAL_TO_REMOTE);
    m.cmpSource = s.compare.source;
    m.cmpDest = s.compare.dest;
    // Only two methods are offered here, so position 1 means BY_DATE, while in SEVEN_METHODS
    // position 1 is BY_LARGER_SIZE.
    pick(s.compare.compare_by, {BY_SIZE, BY_DATE}, m.cmpCompareBy);

    const MailValues& mail = s.mail;
    pick(mail.notify, {NOTIFY_NONE, NOTIFY_ON_ERROR, NOTIFY_ON_SUCCESS, NOTIFY_ALWAYS}, m.mailNotify);
    m.mailSenderName = mail.sender_name;
    m.mailSenderEmail = mail.sender_email;
    m.mailRecipientName = mail.recipient_name;
    m.mailRecipientEmail = mail.recipient_email;
    m.mailServerName = mail.server;
    m.mailServerPort = mail.port;
    m.mailServerLogin = mail.login;
    m.mailServerPassword = mail.password;
    // The password is stored as typed; the wish to protect it is passed on as a flag.
    m.protectMailPassword = flag(mail.protect_password);
    m.mailSubject = mail.subject;
    m.mailMessage = mail.message;

    const ConnectValues& c = s.connect;
    m.serverAddress = c.address;
    m.protectAddress = flag(c.protect_address);
    m.serverPort = c.port;
    m.loginName = c.login;
    m.protectLogin = flag(c.protect_login);
    m.loginPassword = c.password;
    m.protectPassword = flag(c.protect_password);
    // The order must match ConnectionChoice: CHOICE_SFTP (1) becomes CONN_SFTP.
    pick(c.encryption, {CONN_FTP, CONN_SFTP, CONN_FTPS_EXPLICIT, CONN_FTPS_IMPLICIT}, m.connectionType);
    // Key and certificate settings are taken over whatever the connection type, so a key ticked
    // earlier is still in the model after a change to FTP.
    m.loadPrivateKey = flag(c.use_key);
    m.privateKeyPath = c.key_file;
    m.loadClientCert = flag(c.use_cert);
    m.clientCertPath = c.cert_file;

    switch (s.output) {
        case Output::Script: m.language = LANG_SCRIPT; break;
        case Output::VBScript: m.language = LANG_VBSCRIPT; break;
        case Output::VBNet: m.language = LANG_VBNET; break;
        case Output::CSharp: m.language = LANG_CSHARP; break;
    }
    // The empty script exists only in the script language (in another it would be an empty file).
    if (m.task == TASK_EMPTY) m.language = LANG_SCRIPT;
    m.scriptName = s.file_name;
    m.scriptFolder = s.folder;
    return m;
}

}  // namespace scriptwiz
