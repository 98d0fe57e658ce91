// The checks at Finish: what the pages let through but a script cannot do, every problem in the
// order of the pages, then the generator's own checks of the model.
#include <limits.h>

#include <cctype>
#include <utility>
#include <vector>

#include "scpsource/generator/gen_blocks.h"
#include "scpsource/generator/script_generator.h"
#include "scpsource/wizard/wizard_state.h"

namespace scriptwiz {

using namespace scriptgen;

namespace {

// Collects problems in the order of the calls and does not stop at the first, so the order of the
// checks in finish_problems is the order the user sees.
class Checks {
public:
    // A text the job needs.
    void need(const std::string& text, const std::string& what, Page page, Field field) {
        // An empty text gets this one message; the length is tested only for a text that is there.
        if (text.empty())
            add("The " + what + " is empty.", page, field);
        else
            fits(text, what, page, field);
    }
    // A text that may be empty.
    void fits(const std::string& text, const std::string& what, Page page, Field field) {
        // A text of exactly FIELD_MAX passes. size() counts bytes, so a non-ASCII letter in UTF-8
        // uses up more than one.
        if (text.size() > FIELD_MAX)
            add("The " + what + " is longer than " + std::to_string(FIELD_MAX) + " characters.", page, field);
    }
    void port(int value, const std::string& what, Page page, Field field) {
        if (value < 1 || value > 65535) add("The " + what + " must be a number from 1 to 65535.", page, field);
    }
    void rules(const RuleList& list, const std::string& what, Page page) {
        for (const RuleItem& rule : list) {
            // The size is tested here as well because fits does not report whether it added a
            // problem, and the loop has to know when to stop.
            if (rule.text.size() > FIELD_MAX) {
                fits(rule.text, what, page, Field::Rules);
                return;  // one sentence for the list
            }
        }
    }
    // Without a page and field the problem concerns the entries as a whole.
    void add(const std::string& text, Page page = Page::None, Field field = Field::None) {
        problems_.push_back({text, page, field});
    }
    std::vector<FinishProblem>& problems() { return problems_; }

private:
    std::vector<FinishProblem> problems_;
};

// Holds references into the model, so it must not outlive it. The four texts have the same type
// and are filled by position: swapping two of them in a call still compiles but reports the wrong
// field.
struct TransferFields {
    Page page;
    const char* page_name;
    int match;
    const std::string &name, &pattern, &remote, &local;
};

void check_transfer(Checks& c, const TransferFields& t) {
    const std::string on = std::string(" on the ") + t.page_name;
    // Only the text that the match mode uses is looked at: when matching by name, an empty pattern
    // is no problem.
    if (t.match == MATCH_NAME)
        c.need(t.name, "item name" + on, t.page, Field::ItemName);
    else
        c.need(t.pattern, "name pattern" + on, t.page, Field::Pattern);
    c.need(t.remote, "remote folder" + on, t.page, Field::RemoteFolder);
    c.need(t.local, "local folder" + on, t.page, Field::LocalFolder);
}

// One optional step after the transfer: its switch in the model (non-zero is on), the text it
// needs, and how to name that text in a message.
struct PostStep {
    int on;
    const std::string& field;
    const char* what;
    Field which;
};

void check_post(Checks& c, Page page, std::initializer_list<PostStep> steps) {
    for (const PostStep& s : steps) {
        const std::string what = std::string(s.what) + " on the post-processing page";
        // A step that is off may leave its text empty, but the length limit still holds. With
        // pdCopy 0 an empty pdCopyFolder adds nothing; with 1 it adds "The folder to copy to on
        // the post-processing page is empty."
        if (s.on)
            c.need(s.field, what, page, s.which);
        else
            c.fits(s.field, what, page, s.which);
    }
}

void check_folders(Checks& c, Page page, const std::string& page_name, const std::string& source,
                   const std::string& dest) {
    c.need(source, "source folder on the " + page_name, page, Field::SourceFolder);
    c.need(dest, "destination folder on the " + page_name, page, Field::DestFolder);
}

// The lists are split by the page that shows them, so a problem leads to the right one. Each list
// adds at most one problem. Pointers are passed because an initializer_list cannot hold
// references.
void check_rules(Checks& c, const std::string& what, Page source_page, Page dest_page,
                 std::initializer_list<const RuleList*> source, std::initializer_list<const RuleList*> dest) {
    for (const RuleList* l : source) c.rules(*l, what, source_page);
    for (const RuleList* l : dest) c.rules(*l, what, dest_page);
}

}  // namespace

// Runs through the chosen job's pages, then connection, e-mail and output file, and asks the
// generator last. Entries left over from another job are not looked at, since the user does not
// pass those pages in this run. An empty result means that nothing was found.
std::vector<FinishProblem> finish_problems(const ScriptModel& m) {
    Checks c;
    switch (m.task) {
        case TASK_DOWNLOAD:
            check_transfer(c, {Page::Download, "download page", m.dlMatch, m.dlItemName, m.dlPattern,
                               m.dlRemoteFolder, m.dlLocalFolder});
            check_post(c, Page::PostDownload,
                       {{m.pdCopy, m.pdCopyFolder, "folder to copy to", Field::CopyFolder},
                        {m.pdMove, m.pdMoveFolder, "folder to move to", Field::MoveFolder},
                        {m.pdRename, m.pdNewName, "new name", Field::NewName},
                        {m.pdRunProgram, m.pdProgramPath, "program to run", Field::ProgramPath}});
            c.fits(m.pdPassphrase, "passphrase on the post-processing page", Page::PostDownload, Field::Passphrase);
            c.fits(m.pdProgramParams, "program parameters on the post-processing page", Page::PostDownload,
                   Field::ProgramParams);
            break;
        case TASK_UPLOAD:
            check_transfer(c, {Page::Upload, "upload page", m.ulMatch, m.ulItemName, m.ulPattern, m.ulRemoteFolder,
                               m.ulLocalFolder});
            // The recipient is needed only when the upload is encrypted; otherwise just its length
            // counts.
            if (m.ulEncrypt)
                c.need(m.ulRecipient, "public key user name on the upload page", Page::Upload, Field::Recipient);
            else
                c.fits(m.ulRecipient, "public key user name on the upload page", Page::Upload, Field::Recipient);
            check_post(c, Page::PostUpload,
                       {{m.puCopy, m.puCopyFolder, "folder to copy to", Field::CopyFolder},
                        {m.puMove, m.puMoveFolder, "folder to move to", Field::MoveFolder},
                        {m.puRename, m.puNewName, "new name", Field::NewName},
                        {m.puRunProgram, m.puProgramPath, "program to run", Field::ProgramPath}});
            c.fits(m.puProgramParams, "program parameters on the post-processing page", Page::PostUpload,
                   Field::ProgramParams);
            break;
        case TASK_SYNC:
            check_folders(c, Page::SyncFolders, "synchronisation folders page", m.syncSource, m.syncDest);
            check_rules(c, "synchronisation rule", Page::SyncSourceRules, Page::SyncDestRules,
                        {&m.syncIncludeList, &m.syncExcludeList}, {&m.syncRemoveList, &m.syncPreserveList});
            break;
        case TASK_BACKUP:
            check_folders(c, Page::BackupFolders, "backup folders page", m.backupSource, m.backupDest);
            check_rules(c, "backup rule", Page::BackupSourceRules, Page::BackupDestRules,
                        {&m.backupIncludeList, &m.backupExcludeList}, {&m.backupRemoveList, &m.backupPreserveList});
            break;
        case TASK_COMPARE:
            check_folders(c, Page::CompareFolders, "compare folders page", m.cmpSource, m.cmpDest);
            break;
        default: break;
    }
    // The connection texts matter only when the job has a remote side: a local synchronisation
    // with an empty server address passes.
    if (m.task != TASK_EMPTY && gen_job_is_remote(m)) {
        const Page p = Page::Connect;
        c.need(m.serverAddress, "server address", p, Field::ServerAddress);
        c.port(m.serverPort, "server port", p, Field::ServerPort);
        c.need(m.loginName, "login name", p, Field::Login);
        c.fits(m.loginPassword, "password", p, Field::Password);
        // The switch alone does not make the key file necessary. If it stays on after the
        // connection type is changed from SFTP to FTPS, an empty path is accepted.
        if (m.loadPrivateKey && m.connectionType == CONN_SFTP)
            c.need(m.privateKeyPath, "private key file", p, Field::PrivateKey);
        else
            c.fits(m.privateKeyPath, "private key file", p, Field::PrivateKey);
        // Likewise, the certificate is needed only for the two FTPS types.
        if (m.loadClientCert && (m.connectionType == CONN_FTPS_EXPLICIT || m.connectionType == CONN_FTPS_IMPLICIT))
            c.need(m.clientCertPath, "client certificate file", p, Field::ClientCert);
        else
            c.fits(m.clientCertPath, "client certificate file", p, Field::ClientCert);
    }
    // With notification off, the mail texts are skipped altogether, their lengths included.
    if (m.task != TASK_EMPTY && m.mailNotify != NOTIFY_NONE) {
        const Page p = Page::Email;
        c.need(m.mailServerName, "mail server address", p, Field::MailServer);
        c.port(m.mailServerPort, "mail server port", p, Field::MailPort);
        c.need(m.mailSenderEmail, "sender e-mail address", p, Field::SenderEmail);
        c.need(m.mailRecipientEmail, "recipient e-mail address", p, Field::RecipientEmail);
        struct Optional {
            const std::string* text;
            const char* what;
            Field field;
        };
        // Mail can be set up without these texts, so they are held only to the length limit.
        for (const Optional& o : {Optional{&m.mailSenderName, "sender name", Field::SenderName},
                                  Optional{&m.mailRecipientName, "recipient name", Field::RecipientName},
                                  Optional{&m.mailServerLogin, "mail server login", Field::MailLogin},
                                  Optional{&m.mailServerPassword, "mail server password", Field::MailPassword},
                                  Optional{&m.mailSubject, "e-mail subject", Field::Subject},
                                  Optional{&m.mailMessage, "e-mail message", Field::Message}})
            c.fits(*o.text, o.what, p, o.field);
    }
    c.need(m.scriptName, "file name of the script", Page::OutputFile, Field::FileName);
    // A '/' would turn the name into a path below or outside the chosen folder. An empty name
    // holds none, so it keeps its single message from the line above.
    if (m.scriptName.find('/') != std::string::npos)
        c.add("The file name of the script must not hold a '/'.", Page::OutputFile, Field::FileName);
    if (m.scriptFolder.empty()) c.add("The folder of the script is empty.", Page::OutputFile, Field::Folder);
    // The 1 is for the '/' between folder and name, and PATH_MAX counts the closing null, hence
    // ">=". With a PATH_MAX of 4096, a folder of 4000 and a name of 94 make 4095 and pass; a name
    // of 95 makes 4096 and does not.
    if (m.scriptFolder.size() + m.scriptName.size() + 1 >= PATH_MAX)
        c.add("The path of the script is too long.", Page::OutputFile, Field::FileName);
    // The generator is asked only when the fields have no problem of their own, so its message
    // does not come on top of one already listed. An empty text from it means no problem, and
    // sentence keeps that text empty.
    if (c.problems().empty()) {
        const std::string model_problem = sentence(gen_check_model(m));
        if (!model_problem.empty()) c.add(model_problem);
    }
    // problems() gives a reference to a member, so without the move the list would be copied.
    return std::move(c.problems());
}

// This is a notice and not a problem: it is kept out of finish_problems, so a VBScript file can
// still be written. Other languages and the empty task give an empty text.
std::string finish_notice(const ScriptModel& m) {
    if (m.language != LANG_VBSCRIPT || m.task == TASK_EMPTY) return {};
    return "The VBScript file is written to " + gen_output_path(m) +
           ", but VBScript has no host on Linux: it cannot be run on this system. "
           "To run the job here, choose the script language, or C# (compiled with Mono's mcs).";
}

// Makes a bare message fit the others: "no folder" becomes "No folder.", and a full stop already
// there is not doubled. The cast is needed because toupper is undefined for negative char values.
std::string sentence(std::string text) {
    if (text.empty()) return text;
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (text.back() != '.') text += '.';
    return text;
}

}  // namespace scriptwiz
