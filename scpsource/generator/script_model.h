// The script model: one job of the script wizard (download, upload, synchronisation, backup,
// comparison or an empty script) with its paths, options, connection, e-mail notification and
// output language. It is the generator's only input; generating never changes it.
#pragma once
#include <string>
#include <vector>

namespace scriptgen {

// Jobs.
constexpr int TASK_DOWNLOAD = 101;
constexpr int TASK_UPLOAD = 102;
constexpr int TASK_SYNC = 103;
constexpr int TASK_BACKUP = 104;
constexpr int TASK_COMPARE = 105;
constexpr int TASK_EMPTY = 106;

// Item kinds (they share values with two job codes but live in other fields).
constexpr int ITEM_FILES = 105;
constexpr int ITEM_FOLDERS = 106;

// Selection: one item by name, or every item of the folder whose name matches a pattern.
constexpr int MATCH_NAME = 111;
constexpr int MATCH_WILDCARD = 112;
constexpr int MATCH_REGEX = 113;

// Duplicate actions.
constexpr int DUPE_OVERWRITE = 115;
constexpr int DUPE_RESUME = 116;
constexpr int DUPE_RENAME = 117;
constexpr int DUPE_SKIP = 118;

// Connections (there is no 144).
constexpr int CONN_FTP = 141;
constexpr int CONN_SFTP = 142;
constexpr int CONN_FTPS_EXPLICIT = 143;
constexpr int CONN_FTPS_IMPLICIT = 145;

// E-mail notification.
constexpr int NOTIFY_NONE = 131;
constexpr int NOTIFY_ALWAYS = 132;
constexpr int NOTIFY_ON_ERROR = 133;
constexpr int NOTIFY_ON_SUCCESS = 134;

// Output languages.
constexpr int LANG_VBSCRIPT = 201;
constexpr int LANG_VBNET = 202;
constexpr int LANG_CSHARP = 203;
constexpr int LANG_SCRIPT = 204;

// Synchronisation directions; the first folder named is the source.
constexpr int SYNCDIR_LOCAL_TO_REMOTE = 211;
constexpr int SYNCDIR_REMOTE_TO_LOCAL = 212;
constexpr int SYNCDIR_LOCAL_TO_LOCAL = 213;

// Backup and comparison directions.
constexpr int COPYDIR_LOCAL_TO_REMOTE = 221;
constexpr int COPYDIR_REMOTE_TO_LOCAL = 222;
constexpr int COPYDIR_LOCAL_TO_LOCAL = 223;

// Comparison methods.
constexpr int BY_SIZE = 231;
constexpr int BY_DATE = 232;
constexpr int BY_CRC = 233;
constexpr int BY_MD5 = 234;
constexpr int BY_SHA1 = 235;
constexpr int BY_LARGER_SIZE = 236;
constexpr int BY_NEWER_DATE = 237;

// Source rules.
constexpr int SRC_INCLUDE_ALL = 241;
constexpr int SRC_INCLUDE = 242;
constexpr int SRC_EXCLUDE = 243;

// Destination rules.
constexpr int DST_REMOVE_ALL = 245;
constexpr int DST_REMOVE = 246;
constexpr int DST_PRESERVE_ALL = 247;
constexpr int DST_PRESERVE = 248;

// Tags of a rule item.
constexpr int RULE_FILES = 1;
constexpr int RULE_FOLDERS = 2;
constexpr int RULE_BOTH = 3;

// One name or pattern of a rule list; an item with a tag other than 1, 2 or 3 is left out.
struct RuleItem {
    std::string text;
    int tag = RULE_BOTH;
};
using RuleList = std::vector<RuleItem>;

struct ScriptModel {
    int task = TASK_EMPTY;

    // download
    int dlKind = ITEM_FILES;
    int dlMatch = MATCH_NAME;
    std::string dlPattern, dlRemoteFolder, dlItemName, dlLocalFolder;
    int dlCompareBy = BY_SIZE;
    int dlIfSmallerOlder = DUPE_OVERWRITE, dlIfSame = DUPE_OVERWRITE, dlIfLargerNewer = DUPE_OVERWRITE;

    // after a download
    int pdDeleteRemote = 0, pdUncompress = 0, pdDecrypt = 0, pdCopy = 0, pdMove = 0, pdRename = 0, pdRunProgram = 0;
    std::string pdPassphrase, pdCopyFolder, pdMoveFolder, pdNewName, pdProgramPath, pdProgramParams;

    // upload
    int ulKind = ITEM_FILES;
    int ulMatch = MATCH_NAME;
    std::string ulPattern, ulRemoteFolder, ulLocalFolder, ulItemName;
    int ulCompareBy = BY_SIZE;
    int ulIfSmallerOlder = DUPE_OVERWRITE, ulIfSame = DUPE_OVERWRITE, ulIfLargerNewer = DUPE_OVERWRITE;
    int ulCompress = 0, ulEncrypt = 0;
    std::string ulRecipient;

    // after an upload
    int puCopy = 0, puMove = 0, puRename = 0, puDeleteLocal = 0, puRunProgram = 0;
    std::string puCopyFolder, puMoveFolder, puNewName, puProgramPath, puProgramParams;

    // synchronisation, backup, comparison
    int syncDirection = SYNCDIR_LOCAL_TO_REMOTE;
    std::string syncSource, syncDest;
    int syncCompareBy = BY_SIZE;
    int backupDirection = COPYDIR_LOCAL_TO_REMOTE;
    std::string backupSource, backupDest;
    int backupCompareBy = BY_SIZE;
    int cmpDirection = COPYDIR_LOCAL_TO_REMOTE;
    std::string cmpSource, cmpDest;
    int cmpCompareBy = BY_SIZE;

    int syncSourceRule = SRC_INCLUDE_ALL;
    RuleList syncIncludeList, syncExcludeList;
    int syncDestRule = DST_REMOVE_ALL;
    RuleList syncPreserveList, syncRemoveList;
    int backupSourceRule = SRC_INCLUDE_ALL;
    RuleList backupIncludeList, backupExcludeList;
    int backupDestRule = DST_REMOVE_ALL;
    RuleList backupPreserveList, backupRemoveList;

    // e-mail notification
    int mailNotify = NOTIFY_NONE;
    std::string mailSenderName, mailSenderEmail, mailServerName;
    int mailServerPort = 25;
    std::string mailServerLogin, mailServerPassword;  // an empty login sends without authentication
    int protectMailPassword = 0;  // the password in its stored form (scripts of the system's own language only)
    std::string mailRecipientName, mailRecipientEmail, mailSubject, mailMessage;

    // connection
    int connectionType = CONN_FTP;
    std::string serverAddress;
    int protectAddress = 0;
    int serverPort = 21;
    std::string loginName;
    int protectLogin = 0;
    std::string loginPassword;
    int protectPassword = 0;
    int loadPrivateKey = 0, loadClientCert = 0;
    std::string privateKeyPath, clientCertPath;  // the certificate file also holds its private key

    // output
    int language = LANG_SCRIPT;
    std::string scriptName;    // the file name with its extension
    std::string scriptFolder;  // empty: the name alone is the path
};

// Sets every field to its default: an empty script in the script language.
ScriptModel& gen_model_init(ScriptModel& model);

}  // namespace scriptgen
