// Everything the script wizard's pages hold, as plain values (list choices by their position,
// -1 for none), and the script model they make. The pages keep their values whatever job is
// chosen; the model is made from all of them once the user presses Finish.
#pragma once

#include <string>
#include <vector>

#include "scpsource/generator/script_model.h"
#include "scpsource/wizard/page_order.h"
#include "scpsource/wizard/page_rules.h"
#include "scpsource/wizard/rule_list.h"

namespace scriptwiz {

enum class Output { Script, VBScript, VBNet, CSharp };

// The download page or the upload page (the last three values are the upload page's).
struct TransferValues {
    int item_kind = 0;   // "File(s)", "Folder(s)"
    int match_kind = 0;  // "name", "wildcard name", "regex name"
    std::string item_name;
    std::string remote_folder = "/";
    std::string local_folder;
    int compare_by = 0;  // "Size", "Date"
    // "Overwrite", "Skip", "Rename", "Resume"
    int if_smaller_older = 0, if_same = 0, if_larger_newer = 0;
    bool compress = false, encrypt = false;
    std::string recipient;

    bool operator==(const TransferValues&) const = default;
};

// A post-processing page (delete_remote, uncompress, decrypt and passphrase are the download
// page's, delete_local the upload page's).
struct PostValues {
    bool delete_remote = false, uncompress = false, decrypt = false;
    std::string passphrase;
    bool copy = false;
    std::string copy_folder;
    bool move = false;
    std::string move_folder;
    bool rename = false;
    std::string new_name;
    bool delete_local = false;
    bool run_program = false;
    std::string program_path, program_params;

    bool operator==(const PostValues&) const = default;
};

// The direction, folder and rule pages of a synchronisation, backup or comparison (a comparison
// has no rules).
struct FolderJobValues {
    Direction direction = Direction::LocalToRemote;
    std::string source;
    std::string dest = "/";
    int compare_by = 0;   // synchronisation and backup: seven methods; comparison: "Size", "Date"
    int source_rule = 0;  // include all, include only, exclude only
    int dest_rule = 0;    // remove all, remove only, preserve all, preserve only
    RuleListModel include, exclude, remove, preserve;

    bool operator==(const FolderJobValues&) const = default;
};

struct ConnectValues {
    std::string address;
    bool protect_address = false;
    int port = 21;
    std::string login;
    bool protect_login = false;
    std::string password;
    bool protect_password = false;
    int encryption = CHOICE_FTP;
    bool use_key = false;
    std::string key_file;
    bool use_cert = false;
    std::string cert_file;

    bool operator==(const ConnectValues&) const = default;
};

struct MailValues {
    int notify = 0;  // "Do not notify", "Notify on error", "Notify on success", "Notify on error or success"
    std::string sender_name, sender_email, recipient_name, recipient_email, server;
    int port = 25;
    std::string login, password;
    bool protect_password = false;
    std::string subject, message;

    bool operator==(const MailValues&) const = default;
};

struct WizardState {
    Task task = Task::Empty;
    TransferValues download, upload;
    PostValues post_download, post_upload;
    FolderJobValues sync, backup, compare;
    ConnectValues connect;
    MailValues mail;
    Output output = Output::Script;
    std::string file_name;
    std::string folder;

    bool operator==(const WizardState&) const = default;
};

// The model of the pages' values: every page is read whatever the job; a list choice of -1
// leaves the model's default. The empty script is always written in the script language. The
// file name is taken as typed (complete_name adds the extension).
scriptgen::ScriptModel read_pages(const WizardState& state);

// The field of a page that a problem at Finish is about.
enum class Field {
    None,
    ItemName, Pattern, RemoteFolder, LocalFolder, Recipient,                           // transfer pages
    CopyFolder, MoveFolder, NewName, ProgramPath, ProgramParams, Passphrase,           // post-processing
    SourceFolder, DestFolder, Rules,                                                   // folder jobs
    ServerAddress, ServerPort, Login, Password, PrivateKey, ClientCert,                // connect page
    MailServer, MailPort, SenderEmail, RecipientEmail, SenderName, RecipientName,      // e-mail page
    MailLogin, MailPassword, Subject, Message,
    FileName, Folder,                                                                  // output file page
};

struct FinishProblem {
    std::string text;  // a sentence for the user
    Page page = Page::None;  // the page that holds the field (None: the entries as a whole)
    Field field = Field::None;
};

// Every problem that keeps the model from becoming the script the user means, in the order of the
// pages (empty when there is none): empty names, folders and fields that a ticked step needs,
// ports outside 1..65535, texts longer than a script value can be; when the fields are all right,
// the generator's own check of the model (post steps that cannot all succeed, a fixed new name
// for every item of a pattern, ...).
std::vector<FinishProblem> finish_problems(const scriptgen::ScriptModel& model);

// What the user is told once the script is written, though it is no problem of the entries (empty
// when there is nothing): where the VBScript file is, and that it has no host on Linux.
std::string finish_notice(const scriptgen::ScriptModel& model);

// A message of the generator as a sentence: its first letter in upper case, a full stop at the end
// (empty stays empty).
std::string sentence(std::string text);

// The longest text of a model field, in bytes.
constexpr std::size_t FIELD_MAX = 255;

}  // namespace scriptwiz
