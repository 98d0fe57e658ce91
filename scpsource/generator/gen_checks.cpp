// The checks that refuse a model before anything is written: codes outside their groups, names that
// cannot be files, and jobs whose script could not do what the user asked.
#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "scpsource/generator/gen_blocks.h"

namespace scriptgen {

namespace {

// True when the code is in the given list. The model keeps its choices as plain ints, so the
// checks name the codes they accept and refuse any other number.
bool one_of(int code, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Looks for bytes below 0x20 and for 0x7F. The cast to unsigned char matters where char is signed:
// the byte 0xC3 of an accented UTF-8 letter would be -61 there, hence below 0x20, and a good name
// would be refused.
bool has_control(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Compares both sides in upper case, so "%name%" is found as "%NAME%". The casts are needed
// because std::toupper is undefined for negative values other than EOF, which a signed char above
// 0x7F would give.
bool contains_nocase(const std::string& text, const std::string& word) {
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// Follows the convention of the checks here: an empty string means no objection, anything else is
// the message to show. Both ends are accepted, so 1 and 65535 pass while 0 and 65536 do not.
std::string check_port(int port, const char* what) {
    if (port < 1 || port > 65535) return std::string("the ") + what + " must be a number from 1 to 65535";
    return "";
}

// Must name the same codes as Side::loop in the transfer generator, which decides whether a loop
// is written at all.
bool loop_match(int match) { return match == MATCH_WILDCARD || match == MATCH_REGEX; }

// In a loop every matched item is renamed: a new name that does not hold the item's own name (or
// its base) would give all of them the same name, so each rename would replace the one before.
std::string check_loop_rename(int match, int rename, const std::string& new_name) {
    // A single named item may take a fixed new name, as there is nothing else in the run to
    // collide with it.
    if (!loop_match(match) || !rename) return "";
    // For example "done.txt" is refused for a pattern, while "old_%name%" passes because the case
    // of the placeholder does not count.
    if (contains_nocase(new_name, "%NAME%") || contains_nocase(new_name, "%BASE%")) return "";
    return "the new name \"" + new_name +
           "\" would be given to every matching item, each replacing the one before; use %NAME% or %BASE% in it";
}

// A duplicate that the rules skip is not transferred, yet its transfer reports success: a step after
// it that deletes, moves or renames would act on an item this run did not transfer.
std::string check_skipped_duplicates(const char* direction, std::initializer_list<int> actions, bool deletes,
                                     bool moves, bool renames) {
    // One skip among the three duplicate rules is enough. With overwrite for smaller and larger
    // items but skip for identical ones, a move is still refused, since an identical item would be
    // moved without being transferred.
    if (!one_of(DUPE_SKIP, actions) || !(deletes || moves || renames)) return "";
    // The message names one step even when several are set, in the order delete, move, rename.
    const char* step = deletes ? "delete" : moves ? "move" : "rename";
    return std::string("the ") + step + " after the " + direction +
           " would also act on a duplicate that the rules skip (and so do not transfer); choose overwrite, "
           "resume or rename for duplicates, or leave out the " + step;
}

// Expects a download or upload job: any task other than TASK_DOWNLOAD is read through the upload
// fields. The first objection found is returned, so a model with two problems shows the second
// after the first is corrected.
std::string check_transfer(const ScriptModel& m) {
    bool download = m.task == TASK_DOWNLOAD;
    int kind = download ? m.dlKind : m.ulKind;
    int match = download ? m.dlMatch : m.ulMatch;
    // The kind and the selection come first because the checks below, and later the generator,
    // branch on them without a case for unknown codes.
    if (!one_of(kind, {ITEM_FILES, ITEM_FOLDERS})) return "unknown item kind " + std::to_string(kind);
    if (!one_of(match, {MATCH_NAME, MATCH_WILDCARD, MATCH_REGEX})) return "unknown selection " + std::to_string(match);
    if (download) {
        if (auto e = check_skipped_duplicates("download", {m.dlIfSmallerOlder, m.dlIfSame, m.dlIfLargerNewer},
                                              m.pdDeleteRemote, m.pdMove, m.pdRename);
            !e.empty())
            return e;
        if (auto e = check_loop_rename(match, m.pdRename, m.pdNewName); !e.empty()) return e;
        // gen_post_download writes the move before the rename, and both use the same item name, so
        // the rename would look for an item that has already gone.
        if (m.pdMove && m.pdRename)
            return "the downloaded item cannot be both moved and renamed: the move takes it away before the rename";
        // Limited to files: for a folder gen_post_download writes a warning comment in place of
        // either step, so the two cannot clash.
        if (kind == ITEM_FILES && m.pdUncompress && m.pdDecrypt)
            return "the downloaded file cannot be both uncompressed and decrypted: each step acts on the downloaded "
                   "file, which is either an archive or an encrypted file";
        return "";
    }
    // The encryption takes a single file as its input, and a folder becomes one only through the
    // archive made by the compression.
    if (kind == ITEM_FOLDERS && m.ulEncrypt && !m.ulCompress)
        return "a folder cannot be encrypted without compressing it first";
    if (auto e = check_skipped_duplicates("upload", {m.ulIfSmallerOlder, m.ulIfSame, m.ulIfLargerNewer},
                                          m.puDeleteLocal, m.puMove, m.puRename);
        !e.empty())
        return e;
    if (auto e = check_loop_rename(match, m.puRename, m.puNewName); !e.empty()) return e;
    if (m.puMove && m.puRename)
        return "the uploaded item cannot be both moved and renamed: the move takes it away before the rename";
    // A download has no such check, because there the delete acts on the remote item and the move
    // on the local one.
    if (m.puMove && m.puDeleteLocal)
        return "the uploaded item cannot be both moved and deleted: the move takes it away before the delete";
    if (m.puRename && m.puDeleteLocal)
        return "the uploaded item cannot be both renamed and deleted: the rename takes its name away before the "
               "delete";
    return "";
}

// A range test, so it relies on the comparison codes being consecutive from BY_SIZE to
// BY_NEWER_DATE. A code added between them also needs a row in COMPARE_WORDS, or write_run fails
// on it.
bool compare_ok(int code) { return code >= BY_SIZE && code <= BY_NEWER_DATE; }

// A synchronisation or backup: its direction (of the three given), comparison and rules.
std::string check_copy_job(const char* job, int direction, std::initializer_list<int> directions, int compare_by,
                           int source_rule, int dest_rule) {
    if (!one_of(direction, directions))
        return std::string("unknown ") + job + " direction " + std::to_string(direction);
    if (!compare_ok(compare_by)) return "unknown comparison method " + std::to_string(compare_by);
    // The rules have to be known here: the folder job generator treats any source rule it does not
    // recognise as exclude, and any such destination rule as preserve.
    if (!one_of(source_rule, {SRC_INCLUDE_ALL, SRC_INCLUDE, SRC_EXCLUDE}))
        return "unknown source rule " + std::to_string(source_rule);
    if (!one_of(dest_rule, {DST_REMOVE_ALL, DST_REMOVE, DST_PRESERVE_ALL, DST_PRESERVE}))
        return "unknown destination rule " + std::to_string(dest_rule);
    return "";
}

std::string check_folder_job(const ScriptModel& m) {
    // Copying an initializer_list copies no elements, but the array behind this one lives as long
    // as the local, so it stays valid during the calls below.
    const std::initializer_list<int> copy_directions = {COPYDIR_LOCAL_TO_REMOTE, COPYDIR_REMOTE_TO_LOCAL,
                                                        COPYDIR_LOCAL_TO_LOCAL};
    switch (m.task) {
        case TASK_SYNC:
            return check_copy_job("synchronisation", m.syncDirection,
                                  {SYNCDIR_LOCAL_TO_REMOTE, SYNCDIR_REMOTE_TO_LOCAL, SYNCDIR_LOCAL_TO_LOCAL},
                                  m.syncCompareBy, m.syncSourceRule, m.syncDestRule);
        case TASK_BACKUP:
            return check_copy_job("backup", m.backupDirection, copy_directions, m.backupCompareBy, m.backupSourceRule,
                                  m.backupDestRule);
        default:
            // A comparison always takes every item of both folders.
            return check_copy_job("comparison", m.cmpDirection, copy_directions, m.cmpCompareBy, SRC_INCLUDE_ALL,
                                  DST_PRESERVE_ALL);
    }
}

}  // namespace

// Returns an empty string when the model may be written, otherwise the first objection. Settings
// that the chosen job does not use are left unchecked, so old values in them do not block the
// user.
std::string gen_check_model(const ScriptModel& m) {
    if (!one_of(m.language, {LANG_SCRIPT, LANG_VBSCRIPT, LANG_CSHARP, LANG_VBNET}))
        return "unknown output language " + std::to_string(m.language);
    if (!one_of(m.task, {TASK_DOWNLOAD, TASK_UPLOAD, TASK_SYNC, TASK_BACKUP, TASK_COMPARE, TASK_EMPTY}))
        return "unknown job " + std::to_string(m.task);
    // Placed before the early return below, so an empty job must have a usable file name too.
    if (has_control(m.scriptName) || m.scriptName.find('/') != std::string::npos)
        return "the script name must be a file name without '/' or control characters";
    // These models stop here with their connection, mail and job settings unchecked.
    if (m.task == TASK_EMPTY || m.language == LANG_VBNET) return "";
    if (gen_job_is_remote(m)) {
        if (!one_of(m.connectionType, {CONN_FTP, CONN_SFTP, CONN_FTPS_EXPLICIT, CONN_FTPS_IMPLICIT}))
            return "unknown connection type " + std::to_string(m.connectionType);
        if (auto e = check_port(m.serverPort, "server port"); !e.empty()) return e;
    }
    if (!one_of(m.mailNotify, {NOTIFY_NONE, NOTIFY_ALWAYS, NOTIFY_ON_ERROR, NOTIFY_ON_SUCCESS}))
        return "unknown notification mode " + std::to_string(m.mailNotify);
    // The mail port counts only when a mail is wanted: with NOTIFY_NONE a port of 0 passes.
    if (m.mailNotify != NOTIFY_NONE) {
        if (auto e = check_port(m.mailServerPort, "mail server port"); !e.empty()) return e;
        // The automation object's mail members take the password as it is.
        if (m.protectMailPassword && m.language != LANG_SCRIPT)
            return "the mail server password can be obfuscated only in a script of the system's own language";
    }
    // The empty job returned earlier, so what reaches the last line is a synchronisation, a backup
    // or a comparison.
    if (m.task == TASK_DOWNLOAD || m.task == TASK_UPLOAD) return check_transfer(m);
    return check_folder_job(m);
}

}  // namespace scriptgen
