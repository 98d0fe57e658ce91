// The checks at Finish: what the pages let through but a script cannot do. The first problem is
// named, in the order of the pages, then the generator's own checks of the model.
#include <limits.h>

#include <cctype>
#include <utility>
#include <vector>

#include "scpsource/generator/gen_blocks.h"
#include "scpsource/wizard/wizard_state.h"

namespace scriptwiz {

using namespace scriptgen;

namespace {

class Checks {
public:
    // A text the job needs.
    void need(const std::string& text, const std::string& what) {
        if (problem_.empty() && text.empty()) problem_ = "The " + what + " is empty.";
        fits(text, what);
    }
    // A text that may be empty.
    void fits(const std::string& text, const std::string& what) {
        if (problem_.empty() && text.size() > FIELD_MAX)
            problem_ = "The " + what + " is longer than " + std::to_string(FIELD_MAX) + " characters.";
    }
    void port(int value, const std::string& what) {
        if (problem_.empty() && (value < 1 || value > 65535))
            problem_ = "The " + what + " must be a number from 1 to 65535.";
    }
    void rules(const RuleList& list, const std::string& what) {
        for (const RuleItem& rule : list) fits(rule.text, what);
    }
    void fail(const std::string& text) {
        if (problem_.empty()) problem_ = text;
    }
    const std::string& problem() const { return problem_; }

private:
    std::string problem_;
};

void check_transfer(Checks& c, const std::string& page, int match, const std::string& name, const std::string& pattern,
                    const std::string& remote, const std::string& local) {
    if (match == MATCH_NAME)
        c.need(name, "item name on the " + page);
    else
        c.need(pattern, "name pattern on the " + page);
    c.need(remote, "remote folder on the " + page);
    c.need(local, "local folder on the " + page);
}

struct PostStep {
    int on;
    const std::string& field;
    const char* what;
};

void check_post(Checks& c, const std::string& page, std::initializer_list<PostStep> steps) {
    for (const PostStep& s : steps) {
        if (s.on)
            c.need(s.field, std::string(s.what) + " on the " + page);
        else
            c.fits(s.field, std::string(s.what) + " on the " + page);
    }
}

void check_folders(Checks& c, const std::string& page, const std::string& source, const std::string& dest) {
    c.need(source, "source folder on the " + page);
    c.need(dest, "destination folder on the " + page);
}

}  // namespace

std::string finish_problem(const ScriptModel& m) {
    Checks c;
    switch (m.task) {
        case TASK_DOWNLOAD:
            check_transfer(c, "download page", m.dlMatch, m.dlItemName, m.dlPattern, m.dlRemoteFolder, m.dlLocalFolder);
            check_post(c, "post-processing page",
                       {{m.pdCopy, m.pdCopyFolder, "folder to copy to"},
                        {m.pdMove, m.pdMoveFolder, "folder to move to"},
                        {m.pdRename, m.pdNewName, "new name"},
                        {m.pdRunProgram, m.pdProgramPath, "program to run"}});
            c.fits(m.pdPassphrase, "passphrase on the post-processing page");
            c.fits(m.pdProgramParams, "program parameters on the post-processing page");
            break;
        case TASK_UPLOAD:
            check_transfer(c, "upload page", m.ulMatch, m.ulItemName, m.ulPattern, m.ulRemoteFolder, m.ulLocalFolder);
            if (m.ulEncrypt)
                c.need(m.ulRecipient, "public key user name on the upload page");
            else
                c.fits(m.ulRecipient, "public key user name on the upload page");
            check_post(c, "post-processing page",
                       {{m.puCopy, m.puCopyFolder, "folder to copy to"},
                        {m.puMove, m.puMoveFolder, "folder to move to"},
                        {m.puRename, m.puNewName, "new name"},
                        {m.puRunProgram, m.puProgramPath, "program to run"}});
            c.fits(m.puProgramParams, "program parameters on the post-processing page");
            break;
        case TASK_SYNC:
            check_folders(c, "synchronisation folders page", m.syncSource, m.syncDest);
            for (const RuleList* l : {&m.syncIncludeList, &m.syncExcludeList, &m.syncRemoveList, &m.syncPreserveList})
                c.rules(*l, "synchronisation rule");
            break;
        case TASK_BACKUP:
            check_folders(c, "backup folders page", m.backupSource, m.backupDest);
            for (const RuleList* l :
                 {&m.backupIncludeList, &m.backupExcludeList, &m.backupRemoveList, &m.backupPreserveList})
                c.rules(*l, "backup rule");
            break;
        case TASK_COMPARE: check_folders(c, "compare folders page", m.cmpSource, m.cmpDest); break;
        default: break;
    }
    if (m.task != TASK_EMPTY && gen_job_is_remote(m)) {
        c.need(m.serverAddress, "server address");
        c.port(m.serverPort, "server port");
        c.need(m.loginName, "login name");
        c.fits(m.loginPassword, "password");
        if (m.loadPrivateKey && m.connectionType == CONN_SFTP)
            c.need(m.privateKeyPath, "private key file");
        else
            c.fits(m.privateKeyPath, "private key file");
        if (m.loadClientCert && (m.connectionType == CONN_FTPS_EXPLICIT || m.connectionType == CONN_FTPS_IMPLICIT))
            c.need(m.clientCertPath, "client certificate file");
        else
            c.fits(m.clientCertPath, "client certificate file");
    }
    if (m.task != TASK_EMPTY && m.mailNotify != NOTIFY_NONE) {
        c.need(m.mailServerName, "mail server address");
        c.port(m.mailServerPort, "mail server port");
        c.need(m.mailSenderEmail, "sender e-mail address");
        c.need(m.mailRecipientEmail, "recipient e-mail address");
        for (auto [text, what] :
             std::vector<std::pair<const std::string*, const char*>>{{&m.mailSenderName, "sender name"},
                                                                     {&m.mailRecipientName, "recipient name"},
                                                                     {&m.mailServerLogin, "mail server login"},
                                                                     {&m.mailServerPassword, "mail server password"},
                                                                     {&m.mailSubject, "e-mail subject"},
                                                                     {&m.mailMessage, "e-mail message"}})
            c.fits(*text, what);
    }
    c.need(m.scriptName, "file name of the script");
    if (m.scriptName.find('/') != std::string::npos) c.fail("The file name of the script must not hold a '/'.");
    if (m.scriptFolder.empty()) c.fail("The folder of the script is empty.");
    if (m.scriptFolder.size() + m.scriptName.size() + 1 >= PATH_MAX) c.fail("The path of the script is too long.");
    if (!c.problem().empty()) return c.problem();

    return sentence(gen_check_model(m));
}

std::string finish_notice(const ScriptModel& m) {
    if (m.language != LANG_VBSCRIPT || m.task == TASK_EMPTY) return {};
    return "The VBScript file is written, but VBScript has no host on Linux: it cannot be run on this system. "
           "To run the job here, choose the script language, or C# (compiled with Mono's mcs).";
}

std::string sentence(std::string text) {
    if (text.empty()) return text;
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (text.back() != '.') text += '.';
    return text;
}

}  // namespace scriptwiz
