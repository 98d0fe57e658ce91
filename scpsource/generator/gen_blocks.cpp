/*
 * Turns a script model into the text blocks of a job script in one of three languages: the tool's
 * own script language, VBScript or C#. Each block function takes a GenContext, reads the model,
 * and writes through the shared ScriptWriter, which knows the language and tracks open blocks.
 * Blocks depend on one another only through the variable names they write: gen_params declares
 * what the connect, report and mail blocks refer to later. Order matters, since gen_banner leaves
 * the C# class and Main open for gen_closing, and gen_connect leaves a success branch open for
 * gen_connect_failed. Reports feed the mail counters that gen_mail_send tests. Problems with the
 * model or the protector go to the writer's fail.
 */
#include "scpsource/generator/gen_blocks.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "scpsource/generator/script_literal.h"

namespace scriptgen {

namespace {

const std::string DASHES(65, '-');

// The word that the script language's "if" tests. RESULT_FTP has no case of its own and takes the
// default.
const char* result_word(ResultKind kind) {
    switch (kind) {
        case RESULT_PGP: return "pgpresult";
        case RESULT_SYNC: return "syncresult";
        case RESULT_BACKUP: return "backupresult";
        case RESULT_COMPARE: return "compareresult";
        default: return "ftpresult";
    }
}

// The property of the automation object that VBScript and C# test; its cases must stay in step
// with result_word, because gen_test_open picks one or the other by language.
const char* success_property(ResultKind kind) {
    switch (kind) {
        case RESULT_PGP: return "IsPGPSuccess";
        case RESULT_SYNC: return "IsSyncSuccess";
        case RESULT_BACKUP: return "IsBackupSuccess";
        case RESULT_COMPARE: return "IsCompareSuccess";
        default: return "IsFTPSuccess";
    }
}

// The one gate for all mail output. gen_params, gen_report_branch, gen_mail_create and
// gen_mail_send must agree on it, or a script would use mail variables that were not declared.
bool notifies(const ScriptModel& m) { return m.mailNotify != NOTIFY_NONE; }

struct Banner {
    const char* description;
    const char* script_label;  // after "#  "
    const char* file_label;    // after the VBScript and C# markers and two blanks
};

// Comparison shares the default with any unknown task. Each file_label is 14 characters wide, a
// width that the indentation in gen_banner relies on.
Banner banner_of(int task) {
    switch (task) {
        case TASK_DOWNLOAD: return {"Download files/folders from a remote server", "Script Name : ", "File Name   : "};
        case TASK_UPLOAD: return {"Upload files/folders to a remote server", "Script name: ", "File name   : "};
        case TASK_SYNC: return {"Sync files/folders with a local or remote folder", "Script name : ", "File name   : "};
        case TASK_BACKUP:
            return {"Backup files/folders to a local or remote folder", "Script name : ", "File name   : "};
        default: return {"Compare folder with other local or remote folders", "Script Name : ", "File Name   : "};
    }
}

// The value of a server line: the text itself, or its stored-password form.
std::string server_value(GenContext& g, const std::string& text, int protect, const char* what) {
    if (!protect) return text;
    // The protector rewrites its argument in place, so it gets a copy and the model keeps the
    // plain text.
    std::string stored = text;
    std::string why;
    if (!g.protect(stored, &why)) {
        g.w.fail(std::string("cannot protect the ") + what + (why.empty() ? "" : ": " + why));
        return "";
    }
    // An empty result for a text that was not empty counts as a failure, so that the script is not
    // written with a blank login or password. An empty input may stay empty.
    if (stored.empty() && !text.empty()) {
        g.w.fail(std::string("cannot protect the ") + what + ": the protector gave an empty text");
        return "";
    }
    return stored;
}

// Writes one group of variables: VBScript declares the group on one line and assigns each.
void write_group(GenContext& g, const std::vector<std::pair<std::string, std::string>>& vars,
                 const std::vector<bool>& protect_flags = {}) {
    ScriptWriter& w = g.w;
    if (w.vbs()) {
        std::string dim = "Dim ";
        for (size_t i = 0; i < vars.size(); ++i) dim += (i ? ", " : "") + vars[i].first;
        w.line(dim);
    }
    for (size_t i = 0; i < vars.size(); ++i) {
        const auto& [name, value] = vars[i];
        // The flags run parallel to vars and may be shorter; a variable without a flag counts as
        // unprotected. Only the script language marks protection on the variable itself, while
        // gen_connect handles it in the other two by choosing a different member.
        bool is_protected = i < protect_flags.size() && protect_flags[i];
        if (w.fscr()) {
            w.line(std::string(is_protected ? "setprotectedvar " : "setvar ") + "~" + name + ", " + value + ";");
        } else if (w.vbs()) {
            w.line(name + " = " + value);
        } else {
            // C# needs a type, and it is read off the spelling of the value: 22 gives "int
            // server_port = 22;" and a text opening with a double quote gives "string". A C# value
            // must therefore be an integer or open with that quote; an empty one is declared as a
            // string.
            bool number = !value.empty() && value[0] != '"';
            w.line(std::string(number ? "int " : "string ") + name + " = " + value + ";");
        }
    }
}

// A file name as one word of a shell command line: unchanged when it holds only characters that no
// shell reads specially, else in single quotes.
std::string shell_word(const std::string& name) {
    // The cast keeps isalnum defined for bytes above 127, which are negative where char is signed.
    // An empty name is not plain, so it becomes a pair of single quotes and still counts as one
    // word.
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._+-,:@%=", c) != nullptr;
    });
    if (plain) return name;
    std::string quoted = "'";
    // No escape works inside single quotes, so a quote in the name closes the string, adds an
    // escaped quote and opens it again: it's.cs becomes 'it'\''s.cs'.
    for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct CsharpCommands {
    std::string compile, run;
};

// The two command lines of a C# script's banner, for the script's file name.
CsharpCommands csharp_commands(const std::string& script_name) {
    // mcs names the program after its first source file, with ".exe" in place of that file's extension.
    const std::string source = script_name.empty() ? "job.cs" : script_name;
    const size_t dot = source.rfind('.');
    // Only the last extension is replaced: job.cs gives job.exe and a.b.cs gives a.b.exe. With no
    // dot, or only a leading one, the whole name is kept, so .cs gives .cs.exe.
    const std::string program = (dot == std::string::npos || dot == 0 ? source : source.substr(0, dot)) + ".exe";
    return {"mcs -r:Microsoft.CSharp -r:LIB/TarvoAutomation.dll " + shell_word(gen_comment_text(LANG_CSHARP, source)),
            "MONO_PATH=LIB mono " + shell_word(gen_comment_text(LANG_CSHARP, program))};
}

}  // namespace

// VBScript takes the arguments of a call statement without parentheses, and several arguments in
// parentheses would be a syntax error there. With no arguments the results are "app.FTPDisconnect"
// and "app.FTPDisconnect();". The script language has no such form, so callers handle it before
// coming here.
std::string gen_call(const ScriptWriter& w, const std::string& member, const std::vector<std::string>& args) {
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) joined += (i ? ", " : "") + args[i];
    if (w.vbs()) return "app." + member + (joined.empty() ? "" : " " + joined);
    return "app." + member + "(" + joined + ");";
}

// Each folder job is judged by its own direction field, and synchronisation has its own set of
// direction codes. Other directions and unknown tasks give false, and gen_params then leaves out
// the server variables that gen_connect needs.
bool gen_job_is_remote(const ScriptModel& m) {
    switch (m.task) {
        case TASK_DOWNLOAD:
        case TASK_UPLOAD: return true;
        case TASK_SYNC: return m.syncDirection == SYNCDIR_LOCAL_TO_REMOTE || m.syncDirection == SYNCDIR_REMOTE_TO_LOCAL;
        case TASK_BACKUP:
            return m.backupDirection == COPYDIR_LOCAL_TO_REMOTE || m.backupDirection == COPYDIR_REMOTE_TO_LOCAL;
        case TASK_COMPARE:
            return m.cmpDirection == COPYDIR_LOCAL_TO_REMOTE || m.cmpDirection == COPYDIR_REMOTE_TO_LOCAL;
        default: return false;
    }
}

// Opens a block that the caller must finish with gen_test_close, with gen_test_else between if
// there is a failure branch. The condition reads the result of the latest step, so this has to
// come right after the step it judges.
void gen_test_open(GenContext& g, ResultKind kind) {
    ScriptWriter& w = g.w;
    if (w.fscr())
        w.open(std::string("if ") + result_word(kind) + " eq success begin");
    else if (w.vbs())
        w.open(std::string("If app.") + success_property(kind) + " Then");
    else
        w.open(std::string("if (app.") + success_property(kind) + ") {");
}

void gen_test_else(GenContext& g) { g.w.middle(g.w.fscr() ? "end else begin" : g.w.vbs() ? "Else" : "} else {"); }

void gen_test_close(GenContext& g) { g.w.close(g.w.fscr() ? "end" : g.w.vbs() ? "End If" : "}"); }

// Writes the body of one branch and opens or closes nothing itself. Stem and suffix together name
// a variable in the generated script, so a pair should be used once per script: VBScript rejects a
// second Dim of the same name at script level.
void gen_report_branch(GenContext& g, const ReportBranch& b) {
    ScriptWriter& w = g.w;
    const ScriptModel& m = g.m;
    std::string name = b.stem + b.suffix;
    w.comment(" " + b.comment);
    if (w.vbs()) w.line("Dim " + name);
    if (w.cs()) w.line("string " + name + ";");
    std::string build;
    // Fixed texts are quoted for the language, while expressions go in as they are. "Connected to
    // " followed by server_address becomes "Connected to " & server_address in VBScript, uses + in
    // C#, and is a comma-separated list for stringjoin.
    for (const Piece& p : b.message) {
        std::string part = p.literal ? w.lit(p.text) : p.text;
        if (w.fscr())
            build += (build.empty() ? "" : ", ") + part;
        else
            build += (build.empty() ? "" : (w.vbs() ? " & " : " + ")) + part;
    }
    if (w.fscr()) {
        w.line("stringjoin ~" + name + ",  " + build + ";");
        w.line("print ~" + name + ";");
    } else if (w.vbs()) {
        w.line(name + " = " + build);
        w.line("WScript.Echo " + name);
    } else {
        w.line(name + " = " + build + ";");
        w.line("Console.WriteLine(" + name + ");");
    }
    if (notifies(m)) w.line(w.fscr() ? "mailaddline ~" + name + ";" : gen_call(w, "MailAddLine", {name}));
    // Success mode counts both outcomes, because gen_mail_send then needs no errors and at least
    // one success. Error mode counts failures only, and other modes count nothing. gen_params
    // declares the counters under the same conditions, so the two must change together.
    bool count = b.success ? m.mailNotify == NOTIFY_ON_SUCCESS
                           : (m.mailNotify == NOTIFY_ON_ERROR || m.mailNotify == NOTIFY_ON_SUCCESS);
    if (count) {
        std::string counter = b.success ? "success_count" : "error_count";
        if (w.fscr())
            w.line("increment ~" + counter + ";");
        else
            w.line(counter + " = " + counter + " + 1" + (w.cs() ? ";" : ""));
    }
    // A failed step fails the run: the script language counts the failed command itself.
    if (!b.success && w.vbs()) w.line("exit_code = 1");
    // The generated Main returns void, so this property is what sets the exit code of the process.
    // The run goes on after the failure, and the mail can still be sent.
    if (!b.success && w.cs()) w.line("Environment.ExitCode = 1;");
}

// The success message comes before the steps of `inside`, so the output reports a step before
// anything that builds on it. Reports may be nested by writing another one from `inside`, which
// may also be empty.
void gen_report(GenContext& g, ResultKind kind, const ReportBranch& ok, const ReportBranch& failed,
                const std::function<void()>& inside) {
    gen_test_open(g, kind);
    gen_report_branch(g, ok);
    if (inside) inside();
    gen_test_else(g);
    gen_report_branch(g, failed);
    gen_test_close(g);
}

// Unlike gen_report, this calls `inside` without a check, so it must hold a function; calling an
// empty std::function throws.
void gen_guard(GenContext& g, ResultKind kind, const ReportBranch& failed, const std::function<void()>& inside) {
    gen_test_open(g, kind);
    inside();
    gen_test_else(g);
    gen_report_branch(g, failed);
    gen_test_close(g);
}

// Has to be the first block. For VBScript it also creates app and exit_code, and for C# it opens
// the class and Main, which gen_closing closes. The script language needs only the comment header
// and returns early.
void gen_banner(GenContext& g) {
    ScriptWriter& w = g.w;
    const ScriptModel& m = g.m;
    Banner b = banner_of(m.task);
    // This form of the name is for comment lines. The log file name below is code, so it starts
    // from the raw name and is quoted by lit instead.
    std::string name = gen_comment_text(w.language(), m.scriptName);
    std::string dashes = std::string(w.marker()) + DASHES;
    if (w.fscr()) {
        w.line(dashes);
        w.line(std::string("#  ") + b.script_label + name);
        w.line(std::string("#  Description : ") + b.description);
        w.line(dashes);
        w.blank();
        return;
    }
    std::string rem = w.marker();
    // Sixteen blanks line the hints up with the text after the labels: two blanks plus the 14
    // characters of "File name   : ".
    std::string pad = rem + std::string(16, ' ');
    w.line(dashes);
    w.line(rem + "  " + b.file_label + name);
    w.line(rem + "  Description : " + b.description);
    w.line(rem + std::string(59, ' '));
    // The suffix is added to the full name, extension included, so job.vbs logs to job.vbs.log.
    std::string log_name = w.lit(m.scriptName + ".log", "the log file name");
    if (w.vbs()) {
        w.line(pad + "To run on 32 bit Windows:");
        // The Windows command lines take a name with blanks or other characters that cmd reads in quotes.
        const std::string word = name.find_first_of(" &^()%!,;=") == std::string::npos ? name : "\"" + name + "\"";
        w.line(pad + "cscript.exe " + word);
        w.line(pad + "To run on 64 bit Windows in a 64 bit cmd shell:");
        w.line(pad + "C:\\windows\\syswow64\\cscript.exe " + word);
        w.line(dashes);
        w.blank();
        // With this option, using an undeclared variable is an error, which is why write_group,
        // gen_report_branch and gen_params write a Dim for what they assign.
        w.line("Option Explicit");
        w.blank();
        w.line("'invoke the tarvoautomation component");
        w.line("Dim app");
        w.line("Set app = CreateObject(\"TarvoAutomation.Application\")");
        w.blank();
        w.line("'uncomment next line to enable writing to log file");
        w.line("'app.SetLogFile " + log_name + ", false, 0");
        w.blank();
        w.line("'enable output to console");
        w.line("app.ConsoleLog = true");
        w.blank();
        w.line("'the exit code of the script: 1 once a step has failed");
        w.line("Dim exit_code");
        // gen_report_branch sets this to 1 on a failed step and nothing sets it back, so one
        // failure decides the value that gen_closing hands to WScript.Quit.
        w.line("exit_code = 0");
        w.blank();
        w.blank();
        return;
    }
    // Mono has no COM activation: the script creates the object through the C# binding installed
    // beside the automation library, which loads the library and binds the members by name. The two
    // command lines work as typed in the script's folder, with LIB the folder of the library.
    const CsharpCommands commands = csharp_commands(m.scriptName);
    w.line(pad + "Mono's C# compiler (mcs) is required; the binding");
    w.line(pad + "TarvoAutomation.dll is installed in the folder of");
    w.line(pad + "libtarvoautomation.so.7 (LIB below).");
    w.line(pad + "To compile:");
    w.line(pad + commands.compile);
    w.line(pad + "To run:");
    w.line(pad + commands.run);
    w.line(dashes);
    w.blank();
    w.line("using System;");
    w.open("public class tarvoautomationScript {");
    w.open("public static void Main() {");
    w.line("// invoke the tarvo automation object");
    // The members of a dynamic object are looked up at run time, and that is why the compile
    // command in the banner references Microsoft.CSharp.
    w.line("dynamic app = Tarvo.Automation.CreateObject(\"TarvoAutomation.Application\");");
    w.line("// set log file");
    w.line("app.SetLogFile(" + log_name + ");");
    w.line("app.ConsoleLog = true;");
    w.blank();
}

// Writes the variables that later blocks use by name, so it comes after the prologue and before
// gen_mail_create and gen_connect. Renaming a variable here means renaming it in those blocks, in
// gen_report_branch and in gen_mail_send.
void gen_params(GenContext& g, const std::vector<VarGroup>& job_groups) {
    ScriptWriter& w = g.w;
    const ScriptModel& m = g.m;
    w.comment(std::string(w.vbs() ? "//" : "") + "-- Set script parameters here to make it easier to modify --");
    // Groups are separated by empty lines in the script language and VBScript; C# writes none.
    auto gap = [&w] {
        if (!w.cs()) w.blank();
    };
    if (gen_job_is_remote(m)) {
        std::string address = server_value(g, m.serverAddress, m.protectAddress, "server address");
        std::string login = server_value(g, m.loginName, m.protectLogin, "account name");
        std::string password = server_value(g, m.loginPassword, m.protectPassword, "password");
        // The flags follow the order of the variables: address, port, login, password. The port is
        // a number and is never protected.
        write_group(g,
                    {{"server_address", w.lit(address, "the server address")},
                     {"server_port", std::to_string(m.serverPort)},
                     {"login_name", w.lit(login, "the account name")},
                     {"login_password", w.lit(password, "the password")}},
                    {m.protectAddress != 0, false, m.protectLogin != 0, m.protectPassword != 0});
        w.blank();
    }
    for (const VarGroup& group : job_groups) {
        write_group(g, group);
        gap();
    }
    if (notifies(m)) {
        // gap writes nothing for C#, so the empty line before the mail variables is written here.
        if (w.cs()) w.blank();
        write_group(g, {{"email_sender_name", w.lit(m.mailSenderName, "the sender name")},
                        {"email_sender_address", w.lit(m.mailSenderEmail, "the sender address")},
                        {"email_subject", w.lit(m.mailSubject, "the mail subject")},
                        {"email_message", w.lit(m.mailMessage, "the mail message")}});
        gap();
        write_group(g, {{"email_server_name", w.lit(m.mailServerName, "the mail server")},
                        {"email_server_port", std::to_string(m.mailServerPort)},
                        {"email_recipient_name", w.lit(m.mailRecipientName, "the recipient name")},
                        {"email_recipient_email_address", w.lit(m.mailRecipientEmail, "the recipient address")}});
        // VBScript declares both names even when there is no mail login. The assignments below
        // therefore bypass write_group, which would write a second Dim for them.
        if (w.vbs()) w.line("Dim email_server_login, email_server_password");
        // gen_mail_send decides on the login arguments by this same test, so the variables exist
        // whenever they are passed.
        if (!m.mailServerLogin.empty()) {
            std::vector<std::pair<std::string, std::string>> login = {
                {"email_server_login", w.lit(m.mailServerLogin, "the mail server login")},
                {"email_server_password",
                 w.lit(server_value(g, m.mailServerPassword, m.protectMailPassword, "mail server password"),
                       "the mail server password")}};
            if (w.vbs()) {
                for (const auto& [name, value] : login) w.line(name + " = " + value);
            } else {
                write_group(g, login, {false, m.protectMailPassword != 0});
            }
        }
        // Must match the counting condition in gen_report_branch. In C# this gives "int
        // error_count = 0;", and in VBScript a Dim line and an assignment.
        if (m.mailNotify == NOTIFY_ON_ERROR || m.mailNotify == NOTIFY_ON_SUCCESS)
            write_group(g, {{"error_count", "0"}});
        if (m.mailNotify == NOTIFY_ON_SUCCESS) write_group(g, {{"success_count", "0"}});
    }
    w.comment(std::string(60, '-'));
    w.blank();
}

// Belongs before gen_connect, whose report already adds a line to the message. Without
// notification it writes nothing.
void gen_mail_create(GenContext& g) {
    ScriptWriter& w = g.w;
    if (!notifies(g.m)) return;
    w.comment(" Create email message");
    if (w.fscr())
        w.line("mailcreate ~email_sender_name, ~email_sender_address, ~email_subject, ~email_message;");
    else
        w.line(
            gen_call(w, "MailCreate", {"email_sender_name", "email_sender_address", "email_subject", "email_message"}));
    w.blank();
}

// Any compare_by other than BY_SIZE means by date, and an unknown action code falls back to skip,
// which leaves the existing file alone. The three actions keep the order smaller or older, same,
// larger or newer.
void gen_duperules(GenContext& g, int compare_by, int smaller_older, int same, int larger_newer) {
    ScriptWriter& w = g.w;
    auto action = [](int code) {
        switch (code) {
            case DUPE_OVERWRITE: return "overwrite";
            case DUPE_RESUME: return "resume";
            case DUPE_RENAME: return "rename";
            default: return "skip";
        }
    };
    std::string words[4] = {compare_by == BY_SIZE ? "bysize" : "bydate", action(smaller_older), action(same),
                            action(larger_newer)};
    w.comment(
        " Set the action to take if a duplicate file with the same name already exists in the destination folder");
    if (w.fscr()) {
        w.line(
            "# Syntax: setduperules <keywords: bysize, bydate>, <action if smaller/older>, <action if same "
            "size/date>, <action if larger/newer> [, optional: <rename ext string>];");
        // Keywords stand bare here and are quoted as texts in the other languages. Size with
        // overwrite, skip and resume gives "setduperules  bysize, overwrite, skip, resume;".
        w.line("setduperules  " + words[0] + ", " + words[1] + ", " + words[2] + ", " + words[3] + ";");
    } else {
        // No rename extension: every language uses the engine's default, as the script language does.
        w.line(gen_call(w, "SetDupeRules", {w.lit(words[0]), w.lit(words[1]), w.lit(words[2]), w.lit(words[3])}));
    }
    w.blank();
}

// Loads a key or certificate if the model asks for one, connects, and opens the success branch
// with its report. What the caller writes next runs only when connected, until gen_connect_failed
// ends the branch. An unknown connection type is reported through fail before anything is written.
void gen_connect(GenContext& g) {
    ScriptWriter& w = g.w;
    const ScriptModel& m = g.m;
    struct Kind {
        int code;
        const char* command;
        const char* member;
        const char* comment;
        const char* vbs_note;
    };
    static const Kind KINDS[] = {
        {CONN_FTP, "ftpconnect", "FTPConnect", "Establish a regular FTP connection with the remote server",
         "'connect to the site"},
        {CONN_SFTP, "ftpconnectssh", "FTPConnectSSH", "Establish a secure SFTP connection with the remote server",
         "'connect to the site using SFTP"},
        {CONN_FTPS_EXPLICIT, "ftpconnectssl", "FTPConnectSSL",
         "Establish a secure FTPS (Explicit) connection with the remote server",
         "'connect to the site using FTPS (explicit)"},
        {CONN_FTPS_IMPLICIT, "ftpconnectssli", "FTPConnectSSLI",
         "Establish a secure FTPS (Implicit) connection with the remote server",
         "'connect to the site using FTPS (implicit)"},
    };
    const Kind* kind = nullptr;
    for (const Kind& k : KINDS)
        if (k.code == m.connectionType) kind = &k;
    if (!kind) {
        w.fail("unknown connection type " + std::to_string(m.connectionType));
        return;
    }
    // Loading comes before the connect command because the key is used while logging in. The
    // option is ignored for other connection types, even if the model still has it set, and the
    // same goes for the certificate with FTPS below.
    if (m.connectionType == CONN_SFTP && m.loadPrivateKey) {
        w.comment(" Load a private key file for SSH based public key authentication");
        std::string key = w.lit(m.privateKeyPath, "the private key file");
        if (w.fscr()) {
            w.line("# Syntax: pkeyload <private key file> [, optional: <passphrase>];");
            w.line("pkeyload " + key + ", \"\";");
        } else {
            w.line(gen_call(w, "PkeyLoad", {key, "\"\""}));
        }
        w.blank();
    }
    bool ftps = m.connectionType == CONN_FTPS_EXPLICIT || m.connectionType == CONN_FTPS_IMPLICIT;
    if (ftps && m.loadClientCert) {
        w.comment(" Load a client side ssl certificate for authentication");
        std::string cert = w.lit(m.clientCertPath, "the client certificate file");
        if (w.fscr()) {
            w.line("# Syntax: certload <certificate file>, <private key file> [, optional: <passphrase>];;");
            // The same path is given as certificate file and as private key file, so the one file
            // has to contain both.
            w.line("certload " + cert + ", " + cert + ", \"\";");
        } else {
            w.line(gen_call(w, "CertLoad", {cert, cert, "\"\""}));
        }
        w.blank();
    }
    // Stored-password texts go to the members that take them.
    const char* host = m.protectAddress ? "HostEnc" : "Host";
    const char* user = m.protectLogin ? "UserEnc" : "User";
    const char* pass = m.protectPassword ? "PassEnc" : "Pass";
    // The script language passes all four values to one command and needs no special members,
    // since setprotectedvar has marked the stored ones. VBScript and C# set properties first, and
    // their connect call takes only the port.
    if (w.fscr()) {
        w.comment(std::string(" ") + kind->comment);
        w.line(std::string("# Syntax: ") + kind->command +
               " <address string>, <port number>, <username>, <password> [, optional: <account>];");
        w.line(std::string(kind->command) + " ~server_address, ~server_port, ~login_name, ~login_password;");
    } else if (w.vbs()) {
        w.comment(std::string(" ") + kind->comment);
        w.line(std::string("app.") + host + " = server_address  'hostname or IP address of remote site");
        w.line(std::string("app.") + user + " = login_name      'account username");
        w.line(std::string("app.") + pass + " = login_password  'password for account");
        w.blank();
        w.line(std::string("app.") + kind->member + " server_port " + kind->vbs_note);
    } else {
        if (ftps) w.comment(std::string(" ") + kind->comment);
        w.line("// set these properties for the connect command");
        w.line(std::string("app.") + host + " = server_address;");
        w.line(std::string("app.") + user + " = login_name;");
        w.line(std::string("app.") + pass + " = login_password;");
        w.line(std::string("app.") + kind->member + "(server_port);");
    }
    w.blank();
    if (!w.fscr()) w.comment("check if the connection was successful - continue only if successful");
    // This block is left open on purpose; gen_connect_failed writes its else branch and its end.
    gen_test_open(g, RESULT_FTP);
    gen_report_branch(g, {"connect",
                          "_success_message",
                          "Successfully connected to remote server",
                          {text_piece("Successfully connected to remote server at "),
                           expr_piece(w.var("server_address")), text_piece(" on port "),
                           expr_piece(w.var("server_port")), text_piece(" for user "), expr_piece(w.var("login_name"))},
                          true});
    w.blank();
}

// Belongs inside the success branch, before gen_connect_failed, because there is nothing to
// disconnect when the connection was not made.
void gen_disconnect(GenContext& g) {
    ScriptWriter& w = g.w;
    if (!w.fscr()) w.blank();
    w.comment(" disconnect from the remote site");
    w.line(w.fscr() ? "ftpdisconnect;" : gen_call(w, "FTPDisconnect", {}));
    w.blank();
}

// Completes the branch that gen_connect opened, so the two must be called as a pair with the
// blocks between them balanced. Its report marks the run as failed and counts the error for the
// mail.
void gen_connect_failed(GenContext& g) {
    ScriptWriter& w = g.w;
    gen_test_else(g);
    gen_report_branch(
        g, {"connect",
            "_error_message",
            "Could not connect to remote server",
            {text_piece("Could not connect to "), expr_piece(w.var("server_address")), text_piece(" on port "),
             expr_piece(w.var("server_port")), text_piece(" for user "), expr_piece(w.var("login_name"))},
            false});
    gen_test_close(g);
    if (!w.cs()) w.blank();
}

// Comes after gen_connect_failed, outside the connect branch, so that a failed connection is
// mailed too.
void gen_mail_send(GenContext& g) {
    ScriptWriter& w = g.w;
    const ScriptModel& m = g.m;
    if (!notifies(m)) return;
    auto test = [&w](const std::string& cond) {
        if (w.fscr())
            w.open("if ~" + cond + " begin");
        else if (w.vbs())
            w.open("If (" + cond + ") Then");
        else
            w.open("if(" + cond + ") {");
    };
    // Counts the tests opened around the send command, so the loop at the end closes exactly that
    // many.
    int opened = 0;
    if (m.mailNotify == NOTIFY_ON_SUCCESS) {
        w.comment(" Send email message if execution was successful with no errors");
        // Two nested tests stand for "and". Three successes with one error send nothing, and
        // neither does a run with no counted step; two successes without errors send the mail.
        test("error_count < 1");
        test("success_count > 0");
        opened = 2;
    } else if (m.mailNotify == NOTIFY_ON_ERROR) {
        w.comment(" Send email message if errors were detected");
        test("error_count > 0");
        opened = 1;
    } else {
        w.comment(" Send email message");
    }
    bool login = !m.mailServerLogin.empty();
    if (w.fscr()) {
        // The script language can leave the login arguments out altogether.
        w.line(std::string("mailsend ~email_server_name, ~email_server_port, ~email_recipient_name, "
                           "~email_recipient_email_address") +
               (login ? ", ~email_server_login, ~email_server_password" : "") + "; ");
    } else {
        std::vector<std::string> args = {"email_server_name", "email_server_port", "email_recipient_name",
                                         "email_recipient_email_address"};
        // Here the arguments are positional, so the places stay filled. A literal is used without
        // a login because C# has not declared the login variables in that case.
        args.push_back(login ? "email_server_login" : "\"\"");
        args.push_back(login ? "email_server_password" : "\"\"");
        w.line(gen_call(w, "MailSend", args) + (w.vbs() ? " " : ""));
    }
    for (int i = 0; i < opened; ++i) w.close(w.fscr() ? "end" : w.vbs() ? "End If" : "}");
    w.blank();
}

// Must be the last block, with the job's own blocks all closed by then. The helper is asked for
// when the script calls FormatFilename to build file names.
void gen_closing(GenContext& g, bool with_name_format_helper) {
    ScriptWriter& w = g.w;
    if (w.fscr()) {
        w.line("endscript;");
        return;
    }
    if (w.vbs()) {
        // Quit ends the run here, yet the function written below it can be called from the lines
        // above, since VBScript reads procedure definitions before it starts executing.
        w.line("WScript.Quit exit_code");
        if (!with_name_format_helper) return;
        w.blank();
        w.line("' Builds a file name from a name format: %NAME%, %BASE% and %EXT% stand for the file name,");
        w.line("' its part before the last dot and its part after it (in letters of either case); the");
        w.line("' automation object then fills in the time-stamp placeholders");
        w.open("Function FormatFilename(format, name)");
        w.line("Dim dot, base, ext, text");
        // InStrRev counts from 1 and gives 0 for no dot. For report.tar.gz it gives 11, so base is
        // the first 10 characters, report.tar, and ext starts at 12, gz.
        w.line("dot = InStrRev(name, \".\")");
        w.open("If dot > 0 Then");
        w.line("base = Left(name, dot - 1)");
        w.line("ext = Mid(name, dot + 1)");
        w.middle("Else");
        w.line("base = name");
        w.line("ext = \"\"");
        w.close("End If");
        w.line("text = Replace(format, \"%NAME%\", name, 1, -1, vbTextCompare)");
        w.line("text = Replace(text, \"%BASE%\", base, 1, -1, vbTextCompare)");
        w.line("text = Replace(text, \"%EXT%\", ext, 1, -1, vbTextCompare)");
        w.line("FormatFilename = app.FormatTimestamp(text, \"\")");
        w.close("End Function");
        return;
    }
    // Closes Main but not the class, because the helper has to be a member of the class. It takes
    // app as a parameter since app is a local variable of Main.
    w.close("}");
    if (with_name_format_helper) {
        w.blank();
        w.line("// Builds a file name from a name format: %NAME%, %BASE% and %EXT% stand for the file name,");
        w.line("// its part before the last dot and its part after it (in letters of either case); the");
        w.line("// automation object then fills in the time-stamp placeholders");
        w.open("static string FormatFilename(dynamic app, string format, string name) {");
        w.line("int dot = name.LastIndexOf('.');");
        // LastIndexOf counts from 0 and gives -1 for no dot, hence the test for >= 0 where
        // VBScript tests > 0. For report.tar.gz it gives 10, with the same base and ext as in
        // VBScript.
        w.line("string nameBase = dot >= 0 ? name.Substring(0, dot) : name;");
        w.line("string ext = dot >= 0 ? name.Substring(dot + 1) : \"\";");
        w.line("var ignoreCase = System.Text.RegularExpressions.RegexOptions.IgnoreCase;");
        // Regex is used for matching in either case. In its replacement text a dollar sign can
        // start a group reference, so each one in the name is doubled: a$1.txt is passed as
        // a$$1.txt and comes out as a$1.txt.
        w.line(
            "string text = System.Text.RegularExpressions.Regex.Replace(format, \"%NAME%\", "
            "name.Replace(\"$\", \"$$\"), ignoreCase);");
        w.line(
            "text = System.Text.RegularExpressions.Regex.Replace(text, \"%BASE%\", nameBase.Replace(\"$\", \"$$\"), "
            "ignoreCase);");
        w.line(
            "text = System.Text.RegularExpressions.Regex.Replace(text, \"%EXT%\", ext.Replace(\"$\", \"$$\"), "
            "ignoreCase);");
        w.line("return app.FormatTimestamp(text, \"\");");
        w.close("}");
    }
    // Closes the class that gen_banner opened.
    w.close("}");
    w.blank();
}

// Stands alone: a header of three comment lines that needs no banner, parameters or closing.
void gen_empty_script(GenContext& g) {
    ScriptWriter& w = g.w;
    w.line("#-------------------------------------------");
    w.line("#  Script Name: " + g.m.scriptName);
    w.line("#-------------------------------------------");
}

}  // namespace scriptgen
