// The generator's own rules: what a model writes, what it refuses, how passwords are protected and
// how the script file is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "base/password_protect.h"
#include "kit/csharp_fake.h"
#include "kit/fscr_check.h"
#include "kit/tool_process.h"
#include "kit/vbs_check.h"
#include "platform/error_text.h"
#include "scpsource/generator/model_file.h"
#include "scpsource/generator/script_generator.h"
#include "support/temp_dir.h"

using namespace scriptgen;
using scriptgen_test::fake_protector;
using testsupport::TempDir;

namespace {

bool has_part(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Matches may overlap, since each search restarts one character after the last hit: "aa" is found
// twice in "aaa". The callers search for whole statements, where that makes no difference.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// Swaps in a fixed protector, so that a script with stored passwords has the same text on each run
// and can be compared. Tests that need the engine's own protector call gen_render without options
// instead.
GenOptions reproducible() {
    GenOptions o;
    o.protect = fake_protector;
    return o;
}

// For models that must be accepted. A refusal is recorded as a test failure but does not stop the
// caller, which then goes on with the text of the failed result; tests that expect a refusal call
// gen_render themselves.
std::string render(const ScriptModel& m) {
    GenResult r = gen_render(m, reproducible());
    EXPECT_TRUE(r.ok) << r.error;
    return r.text;
}

// The smallest job the tests start from: one named file, one server, one folder on each side. It
// must be accepted as it stands, because the refusal tests change one thing in it and blame the
// refusal on that change.
ScriptModel download_model(int language = LANG_SCRIPT) {
    ScriptModel m;
    m.task = TASK_DOWNLOAD;
    m.language = language;
    m.scriptName = "job";
    m.serverAddress = "ftp.example.com";
    m.loginName = "user";
    m.loginPassword = "secret";
    m.dlItemName = "file.txt";
    m.dlLocalFolder = "/data";
    m.dlRemoteFolder = "/pub";
    return m;
}

// VB.NET is left out because it renders as an empty text, so comparing two of its scripts would
// prove nothing.
const int LANGUAGES[] = {LANG_SCRIPT, LANG_VBSCRIPT, LANG_CSHARP};

}  // namespace

TEST(Generator, ADefaultModelWritesTheThreeLineHeaderOfAnEmptyScript) {
    ScriptModel m;
    // Starts from the generator's own defaults, not from download_model, so the test pins what a
    // model holds before anything but the name has been filled in.
    gen_model_init(m);
    m.scriptName = "nothing.fscr";
    EXPECT_EQ(render(m),
              "#-------------------------------------------\r\n"
              "#  Script Name: nothing.fscr\r\n"
              "#-------------------------------------------\r\n");
    for (int lang : {LANG_VBSCRIPT, LANG_CSHARP, LANG_VBNET}) {
        m.language = lang;
        GenResult r = gen_render(m);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, "") << "the empty job has no VBScript or C# form";
    }
    ScriptModel vbnet = download_model(LANG_VBNET);
    EXPECT_EQ(gen_render(vbnet).text, "") << "VB.NET has no writer";
}

// Renders each job twice, once clean and once with values scattered over the other jobs' fields,
// and wants identical text. A writer that reads a field without first checking that the job or
// match mode uses it shows up as a difference.
TEST(Generator, FieldsOfOtherJobsChangeNothing) {
    // Sets fields of all five jobs at once, the tested job's included. The item names carry a
    // quote and a backslash, so that a leaked value would also disturb the quoting.
    auto noise = [](ScriptModel& m) {
        m.dlItemName = m.ulItemName = "noise\"\\";
        m.dlPattern = m.ulPattern = "*";
        m.dlMatch = m.ulMatch = MATCH_REGEX;
        m.pdMove = m.pdRename = m.puMove = m.puDeleteLocal = 1;
        m.ulEncrypt = 1;
        m.ulKind = m.dlKind = ITEM_FOLDERS;
        m.syncSource = m.backupSource = m.cmpSource = "noise";
        m.syncSourceRule = m.backupSourceRule = SRC_INCLUDE;
        m.syncIncludeList = m.backupIncludeList = {{"noise", 1}};
        m.cmpCompareBy = m.syncCompareBy = m.backupCompareBy = BY_SHA1;
    };
    struct Job {
        int task;
        std::function<void(ScriptModel&)> restore;
    };
    // Each restore puts back just the fields its own job reads. What it leaves noisy is part of
    // the test: the download gets its name and MATCH_NAME back but keeps the noisy dlPattern,
    // which must not matter when matching by name. A field that a job starts to read has to be
    // added to its restore.
    const Job jobs[] = {
        {TASK_DOWNLOAD,
         [](ScriptModel& m) {
             m.dlItemName = "file.txt";
             m.dlMatch = MATCH_NAME;
             m.dlKind = ITEM_FILES;
             m.pdMove = m.pdRename = 0;
         }},
        {TASK_UPLOAD,
         [](ScriptModel& m) {
             m.ulItemName = "file.txt";
             m.ulMatch = MATCH_NAME;
             m.ulKind = ITEM_FILES;
             m.ulEncrypt = 0;
             m.puMove = m.puDeleteLocal = 0;
         }},
        {TASK_SYNC,
         [](ScriptModel& m) {
             m.syncSource = "/a";
             m.syncSourceRule = SRC_INCLUDE_ALL;
             m.syncIncludeList.clear();
             m.syncCompareBy = BY_SIZE;
         }},
        {TASK_BACKUP,
         [](ScriptModel& m) {
             m.backupSource = "/a";
             m.backupSourceRule = SRC_INCLUDE_ALL;
             m.backupIncludeList.clear();
             m.backupCompareBy = BY_SIZE;
         }},
        {TASK_COMPARE,
         [](ScriptModel& m) {
             m.cmpSource = "/a";
             m.cmpCompareBy = BY_SIZE;
         }},
    };
    for (int lang : LANGUAGES) {
        for (const Job& job : jobs) {
            ScriptModel clean = download_model(lang);
            clean.task = job.task;
            // The clean model goes through restore as well, because sync, backup and compare have
            // no source folder in download_model. It also makes sure both models hold the same
            // values in the restored fields.
            job.restore(clean);
            ScriptModel noisy = clean;
            noise(noisy);
            // Must come after the noise; the other way round, the noise would overwrite the fields
            // the job really uses and the scripts would rightly differ.
            job.restore(noisy);
            EXPECT_EQ(render(noisy), render(clean)) << "job " << job.task << " language " << lang;
        }
    }
}

TEST(Generator, ModelsWhoseScriptCouldNotWorkAreRefusedWithAReason) {
    struct Case {
        const char* what;
        std::function<void(ScriptModel&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"folder encrypted without compression",
         [](ScriptModel& m) {
             // ulKind and ulEncrypt are set while compression stays off; it is the combination
             // that is refused.
             m.task = TASK_UPLOAD;
             m.ulKind = ITEM_FOLDERS;
             m.ulEncrypt = 1;
         },
         "cannot be encrypted without compressing"},
        {"literal new name in a download loop",
         [](ScriptModel& m) {
             // The wildcard turns the download into a loop. With a literal new name, a.txt and
             // b.txt would both become fixed.txt and only the last one would remain.
             m.dlMatch = MATCH_WILDCARD;
             m.pdRename = 1;
             m.pdNewName = "fixed.txt";
         },
         "each replacing the one before"},
        {"time stamp without the item's name in an upload loop",
         [](ScriptModel& m) {
             m.task = TASK_UPLOAD;
             m.ulMatch = MATCH_REGEX;
             m.puRename = 1;
             // The name is built from the date and the extension alone, so two .txt files uploaded
             // on the same day would get the same name. A format in a loop needs something taken
             // from the item itself.
             m.puNewName = "%YYYY%%MM%%DD%.%EXT%";
         },
         "use %NAME% or %BASE%"},
        {"download moved and renamed", [](ScriptModel& m) { m.pdMove = m.pdRename = 1; }, "moved and renamed"},
        {"download uncompressed and decrypted", [](ScriptModel& m) { m.pdUncompress = m.pdDecrypt = 1; },
         "uncompressed and decrypted"},
        {"upload moved and deleted",
         [](ScriptModel& m) {
             m.task = TASK_UPLOAD;
             m.puMove = m.puDeleteLocal = 1;
         },
         "moved and deleted"},
        {"upload renamed and deleted",
         [](ScriptModel& m) {
             m.task = TASK_UPLOAD;
             m.puRename = m.puDeleteLocal = 1;
             m.puNewName = "x";
         },
         "renamed and deleted"},
        {"skipped duplicates deleted on the server after the download",
         [](ScriptModel& m) {
             // One skip among the duplicate rules is enough for the refusal. The step after the
             // transfer does not know that the item was skipped, so it would delete a server file
             // that was never downloaded.
             m.dlIfSame = DUPE_SKIP;
             m.pdDeleteRemote = 1;
         },
         "the delete after the download would also act on a duplicate that the rules skip"},
        {"skipped duplicates moved after the upload",
         [](ScriptModel& m) {
             m.task = TASK_UPLOAD;
             // The upload side of the same rule, reached through another duplicate setting and
             // another step: a local file that was skipped would be moved away as if it had been
             // sent.
             m.ulIfLargerNewer = DUPE_SKIP;
             m.puMove = 1;
         },
         "the move after the upload would also act on a duplicate"},
        {"port out of range", [](ScriptModel& m) { m.serverPort = 70000; }, "from 1 to 65535"},
        {"mail port out of range",
         [](ScriptModel& m) {
             // Notification is switched on with the port, so that the mail settings are part of
             // the job being checked.
             m.mailNotify = NOTIFY_ALWAYS;
             m.mailServerPort = 0;
         },
         "mail server port"},
        {"unknown connection", [](ScriptModel& m) { m.connectionType = 144; }, "unknown connection type"},
        {"script name with a line end", [](ScriptModel& m) { m.scriptName = "a\nendscript;"; }, "script name"},
        {"line end in a script-language value", [](ScriptModel& m) { m.dlItemName = "a\"\nftpdelete"; },
         "cannot write the item name"},
        {"line too long for the script reader", [](ScriptModel& m) { m.dlItemName = std::string(9000, 'x'); },
         "longer than 8191"},
        {"sync rule the automation object would split",
         [](ScriptModel& m) {
             m.language = LANG_VBSCRIPT;
             m.task = TASK_SYNC;
             m.syncSourceRule = SRC_EXCLUDE;
             // A single rule whose own text contains " file=". The case picks VBScript because the
             // trouble lies in how the automation object reads rules, not in the script language.
             m.syncExcludeList = {{"a file=b", RULE_FILES}};
         },
         "would be read differently"},
    };
    for (const Case& c : cases) {
        // A fresh model for each case, so that no change carries over and the reason found belongs
        // to this case alone.
        ScriptModel m = download_model();
        c.change(m);
        GenResult r = gen_render(m, reproducible());
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(has_part(r.error, c.reason)) << c.what << ": " << r.error;
        // The text must be empty too, so that a caller who overlooks ok cannot end up with part of
        // a script.
        EXPECT_EQ(r.text, "") << c.what;
    }
    // The same post steps one at a time are fine, and so is a name format in a loop.
    ScriptModel loop = download_model();
    // The counterpart to the refusals above: a loop with a rename and a copy passes, since the new
    // name contains %base%, which changes with the item. The lower case spelling counts as well.
    loop.dlMatch = MATCH_WILDCARD;
    loop.pdRename = loop.pdCopy = 1;
    loop.pdNewName = "%base%.old";
    EXPECT_TRUE(gen_render(loop, reproducible()).ok);
    // Skipped duplicates with steps that leave the item where it is are fine too.
    loop.pdRename = 0;
    loop.dlIfSame = DUPE_SKIP;
    EXPECT_TRUE(gen_render(loop, reproducible()).ok);
}

TEST(Generator, AFailedProtectionStopsGenerationInsteadOfWritingAnEmptyCredential) {
    ScriptModel m = download_model();
    m.protectPassword = 1;
    GenOptions failing;
    // Clears the text before failing, which is the worst case: a generator that ignored the return
    // value would write an empty password into the script. The error text has to reach the caller
    // behind the generator's own words.
    failing.protect = [](std::string& text, std::string* error) {
        text.clear();
        set_error(error, "the random generator failed");
        return false;
    };
    GenResult r = gen_render(m, failing);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has_part(r.error, "cannot protect the password: the random generator failed")) << r.error;
    // A protector that claims success but gives nothing is not trusted either.
    GenOptions empty;
    empty.protect = [](std::string& text, std::string*) {
        text.clear();
        return true;
    };
    EXPECT_FALSE(gen_render(m, empty).ok);
    // A plaintext too long for the stored form: the engine's protector refuses it.
    m.loginPassword = std::string(engine::PW_MAX_PLAINTEXT + 1, 'p');
    r = gen_render(m);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has_part(r.error, "password")) << r.error;
}

TEST(Generator, AnObfuscatedMailPasswordIsWrittenInItsStoredFormInTheScriptLanguageOnly) {
    ScriptModel m = download_model();
    m.mailNotify = NOTIFY_ALWAYS;
    m.mailServerName = "smtp.example.com";
    m.mailServerLogin = "mailer";
    m.mailServerPassword = "mail secret";
    // Asks for protection of the mail password only. The login beside it must stay readable in the
    // script, which the last check on this text confirms.
    m.protectMailPassword = 1;
    GenResult r = gen_render(m);  // the engine's own protector
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(has_part(r.text, "mail secret")) << r.text;
    const std::string prefix = "setprotectedvar ~email_server_password, \"";
    const size_t at = r.text.find(prefix);
    ASSERT_NE(at, std::string::npos) << r.text;
    // Cuts out the value between the quotes: it starts right after the prefix and its length is
    // the position of the next quote minus that start. This works because the stored form itself
    // contains no quote.
    std::string stored = r.text.substr(at + prefix.size(), r.text.find('"', at + prefix.size()) - at - prefix.size());
    // Works in place: the stored text in the variable is replaced by the plain one, which is then
    // compared.
    ASSERT_TRUE(engine::pw_unprotect_string(stored));
    EXPECT_EQ(stored, "mail secret");
    EXPECT_TRUE(has_part(r.text, "setvar ~email_server_login, \"mailer\";")) << r.text;
    // The automation object's mail members take no stored form.
    for (int lang : {LANG_VBSCRIPT, LANG_CSHARP}) {
        // Reuses the model with its protect flag still set. The fake protector would succeed here,
        // so the refusal can only come from the language.
        m.language = lang;
        r = gen_render(m, reproducible());
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(has_part(r.error, "mail server password can be obfuscated only")) << r.error;
    }
}

TEST(Generator, TheRealProtectorsTextReadsBackAndGoesToTheMembersThatTakeIt) {
    ScriptModel m = download_model();
    m.protectPassword = 1;
    // A quote, a blank and a backslash, characters that a script string has to treat with care.
    // They must survive the way into the stored form and back unchanged.
    m.loginPassword = "pa\"ss w\\rd";
    GenResult r = gen_render(m);  // the engine's own protector
    ASSERT_TRUE(r.ok) << r.error;
    const std::string prefix = "setprotectedvar ~login_password, \"";
    size_t at = r.text.find(prefix);
    ASSERT_NE(at, std::string::npos) << r.text;
    size_t end = r.text.find('"', at + prefix.size());
    std::string stored = r.text.substr(at + prefix.size(), end - at - prefix.size());
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // stored text begins with the mark.
    EXPECT_EQ(stored.rfind(":#!FEC01", 0), 0u) << stored;
    EXPECT_FALSE(has_part(r.text, "secret")) << "the plain text is not in the script";
    // Works on a copy, because unprotecting overwrites its argument.
    std::string back = stored;
    ASSERT_TRUE(engine::pw_unprotect_string(back));
    EXPECT_EQ(back, "pa\"ss w\\rd");
    EXPECT_TRUE(has_part(r.text, "setvar ~server_address, \"ftp.example.com\";")) << "only the password is protected";

    // VBScript and C#: the stored form goes to the members that take stored-password texts.
    m.protectAddress = m.protectLogin = 1;
    for (int lang : {LANG_VBSCRIPT, LANG_CSHARP}) {
        m.language = lang;
        // From here on render brings in the fake protector, whose recognisable output shows that
        // the values written to the script went through protection.
        std::string text = render(m);
        for (const char* member :
             {"app.HostEnc = server_address", "app.UserEnc = login_name", "app.PassEnc = login_password"})
            EXPECT_TRUE(has_part(text, member)) << lang << "\n" << text;
        // The blank and equals sign matter: "app.HostEnc =" does not contain "app.Host =", so only
        // the member for plain text would be caught.
        EXPECT_FALSE(has_part(text, "app.Host =")) << text;
        EXPECT_TRUE(has_part(text, "FAKE-PROTECTED(7061")) << text;
    }
}

TEST(Generator, NotificationLinesFollowTheMode) {
    struct Case {
        int mode;
        size_t mail_lines;  // one per report branch: connect 2, download 2, the two folder failures 2
        size_t success_counts, error_counts;
        // A null pointer means that no mailsend line may appear at all. The mode that always mails
        // has no condition in front of the sending, so there is no text to look for.
        const char* send_test;
    };
    const Case cases[] = {
        {NOTIFY_NONE, 0, 0, 0, nullptr},
        {NOTIFY_ALWAYS, 6, 0, 0, ""},
        {NOTIFY_ON_ERROR, 6, 0, 4, "if ~error_count > 0 begin"},
        {NOTIFY_ON_SUCCESS, 6, 2, 4, "if ~success_count > 0 begin"},
    };
    for (const Case& c : cases) {
        ScriptModel m = download_model();
        m.mailNotify = c.mode;
        std::string text = render(m);
        EXPECT_EQ(count(text, "mailaddline "), c.mail_lines) << c.mode;
        // The counters appear only in modes that need them: mailing on errors counts errors alone,
        // while mailing on success keeps both counts, with 2 places for successes and 4 for
        // errors. Always mailing needs neither.
        EXPECT_EQ(count(text, "increment ~success_count;"), c.success_counts) << c.mode;
        EXPECT_EQ(count(text, "increment ~error_count;"), c.error_counts) << c.mode;
        // A counter has to be set to 0 exactly once when it is used, however many places increment
        // it, and must not appear when it is not.
        EXPECT_EQ(count(text, "setvar ~success_count, 0;"), c.success_counts ? 1u : 0u) << c.mode;
        EXPECT_EQ(count(text, "mailsend "), c.send_test ? 1u : 0u) << c.mode;
        if (c.send_test) {
            EXPECT_TRUE(has_part(text, c.send_test)) << text;
        }
        // Counting lines says nothing about whether they fit together, so each variant is also
        // given to the script parser.
        EXPECT_TRUE(scriptgen_test::fscr_parse_errors(text).empty()) << text;
    }
    // Without a login the mail goes out unauthenticated, also when a password was typed.
    ScriptModel m = download_model(LANG_VBSCRIPT);
    m.mailNotify = NOTIFY_ALWAYS;
    // A password without a login. Both credential arguments of MailSend must then be empty texts,
    // and the typed password must not show up anywhere else in the script either.
    m.mailServerPassword = "typed";
    std::string vbs = render(m);
    EXPECT_TRUE(has_part(vbs,
                         "app.MailSend email_server_name, email_server_port, email_recipient_name, "
                         "email_recipient_email_address, \"\", \"\" \r\n"))
        << vbs;
    EXPECT_FALSE(has_part(vbs, "typed"));
}

TEST(Generator, TheThreeLanguagesAgreeOnRenameExtensionAndProgramExitCode) {
    ScriptModel m = download_model();
    m.pdRunProgram = 1;
    m.pdProgramPath = "/bin/false";
    std::string fscr = render(m);
    // The two blanks after setduperules are part of the expected text. The same four arguments
    // must appear in all three languages in the same order, with only the call syntax differing.
    EXPECT_TRUE(has_part(fscr, "setduperules  bysize, overwrite, overwrite, overwrite;")) << fscr;
    EXPECT_TRUE(has_part(fscr, "ftprunprogram \"/bin/false\", \"\", \"\", \"\", 0, 0;")) << fscr;
    m.language = LANG_VBSCRIPT;
    std::string vbs = render(m);
    EXPECT_TRUE(has_part(vbs, "app.SetDupeRules \"bysize\", \"overwrite\", \"overwrite\", \"overwrite\"\r\n")) << vbs;
    EXPECT_TRUE(has_part(vbs, "app.FTPRunProgram \"/bin/false\", \"\", \"\", \"\", 0, 0\r\n")) << vbs;
    m.language = LANG_CSHARP;
    std::string cs = render(m);
    EXPECT_TRUE(has_part(cs, "app.SetDupeRules(\"bysize\", \"overwrite\", \"overwrite\", \"overwrite\");")) << cs;
    EXPECT_TRUE(has_part(cs, "app.FTPRunProgram(\"/bin/false\", \"\", \"\", \"\", 0, 0);")) << cs;
}

TEST(Generator, PathsAreNormalisedAndEveryValueIsQuotedForItsLanguage) {
    ScriptModel m = download_model();
    m.dlLocalFolder = "/data//in/";
    m.dlRemoteFolder = "\\pub\\in\\";
    // One name with both a quote and a backslash. The script language and C# put a backslash
    // before each, while VBScript doubles the quote and leaves the backslash alone.
    m.dlItemName = "a\"b\\c";
    std::string fscr = render(m);
    EXPECT_TRUE(has_part(fscr, "setvar ~local_path, \"/data/in\";")) << fscr;
    EXPECT_TRUE(has_part(fscr, "setvar ~remote_path, \"/pub/in\";")) << fscr;
    EXPECT_TRUE(has_part(fscr, "setvar ~remote_itemname, \"a\\\"b\\\\c\";")) << fscr;
    m.language = LANG_VBSCRIPT;
    EXPECT_TRUE(has_part(render(m), "remote_itemname = \"a\"\"b\\c\"\r\n"));
    m.language = LANG_CSHARP;
    EXPECT_TRUE(has_part(render(m), "string remote_itemname = \"a\\\"b\\\\c\";"));
}

TEST(Generator, TheScriptFileIsWrittenWholeAndForItsOwnerOnly) {
    TempDir dir;
    ScriptModel m = download_model();
    m.scriptFolder = dir.path();
    m.scriptName = "job.fscr";
    // An existing file of the same name, so that the write has to replace old contents and still
    // end with permissions for the owner only.
    testsupport::write_file(dir / "job.fscr", "old contents");
    GenResult r = gen_write_script(m, reproducible());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(testsupport::read_file(dir / "job.fscr"), r.text);
    struct stat st {};
    ASSERT_EQ(stat((dir / "job.fscr").c_str(), &st), 0);
    // The mask keeps just the permission bits, leaving out the file type that st_mode also holds.
    // 0600 is read and write for the owner and nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a script may hold passwords";
    EXPECT_EQ(gen_output_path(m), dir / "job.fscr");

    // A refused model leaves the old file as it was; a missing folder is reported.
    testsupport::write_file(dir / "keep.fscr", "keep");
    ScriptModel bad = m;
    bad.scriptName = "keep.fscr";
    // The model is wrong but its target exists, so this shows that the checks come before the file
    // is touched. Opening the file first would already have emptied it.
    bad.serverPort = -1;
    EXPECT_FALSE(gen_write_script(bad, reproducible()).ok);
    EXPECT_EQ(testsupport::read_file(dir / "keep.fscr"), "keep");
    ScriptModel missing = m;
    missing.scriptFolder = dir / "no/such/folder";
    r = gen_write_script(missing, reproducible());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has_part(r.error, "cannot create " + (dir / "no/such/folder/job.fscr"))) << r.error;
    ScriptModel unnamed = m;
    // Without a name there is no file to write, so this must fail instead of trying to write to
    // the folder itself.
    unnamed.scriptName.clear();
    EXPECT_FALSE(gen_write_script(unnamed).ok);

    // VB.NET: the file is created empty.
    ScriptModel vbnet = m;
    vbnet.language = LANG_VBNET;
    vbnet.scriptName = "job.vb";
    ASSERT_TRUE(gen_write_script(vbnet).ok);
    EXPECT_EQ(testsupport::read_file(dir / "job.vb"), "");
}

// The banner of a C# script gives the two command lines that build and run it in its folder: the file
// as it is named, the program mcs makes of it, and a name with blanks or quotes as one shell word.
TEST(Generator, TheCSharpBannerNamesTheScriptAndTheProgramMcsMakesOfIt) {
    struct Case {
        // The expected commands include the line end, so nothing may follow the name, and the
        // compile text starts with the blank before it. Only the last extension is replaced:
        // nightly.vbs.cs gives nightly.vbs.exe. A quote inside a name closes the quoted word, adds
        // an escaped quote and opens it again.
        const char* name;
        const char* compile;
        const char* run;
    } cases[] = {
        {"job.cs", " job.cs\r\n", "mono job.exe\r\n"},
        {"nightly.vbs.cs", " nightly.vbs.cs\r\n", "mono nightly.vbs.exe\r\n"},
        {"my job.cs", " 'my job.cs'\r\n", "mono 'my job.exe'\r\n"},
        {"it's.cs", " 'it'\\''s.cs'\r\n", "mono 'it'\\''s.exe'\r\n"},
    };
    for (const Case& c : cases) {
        ScriptModel m = download_model(LANG_CSHARP);
        m.scriptName = c.name;
        const std::string script = render(m);
        EXPECT_TRUE(has_part(script, "mcs -r:Microsoft.CSharp -r:LIB/TarvoAutomation.dll" + std::string(c.compile)))
            << c.name << "\n"
            << script.substr(0, 800);
        EXPECT_TRUE(has_part(script, "MONO_PATH=LIB " + std::string(c.run))) << c.name << "\n" << script.substr(0, 800);
    }
    // VBScript's banner gives the Windows command lines, with a name cmd reads whole.
    ScriptModel vbs = download_model(LANG_VBSCRIPT);
    vbs.scriptName = "my job.vbs";
    // Double quotes appear only when the name needs them; the plain name below is written bare.
    EXPECT_TRUE(has_part(render(vbs), "'                cscript.exe \"my job.vbs\"\r\n"));
    vbs.scriptName = "job.vbs";
    EXPECT_TRUE(has_part(render(vbs), "'                cscript.exe job.vbs\r\n"));
}

TEST(Generator, TheCommandLineProgramRendersAModelFile) {
    TempDir dir;
    // The model asks for no stored password, whose text could differ between the program's run and
    // the rendering done here for comparison.
    testsupport::write_file(dir / "model.json", R"({"task": "TASK_COMPARE", "scriptName": "cmp",
        "cmpDirection": "COPYDIR_LOCAL_TO_LOCAL", "cmpSource": "/a", "cmpDest": "/b"})");
    ScriptModel m;
    std::string error;
    ASSERT_TRUE(model_load_file(dir / "model.json", m, &error)) << error;
    for (const char* lang : {"fscr", "vbs", "cs"}) {
        // Runs the built program as a separate process and compares its whole output with the
        // library's text for the same model, so any extra line it printed would fail the test.
        auto run = scriptgen_test::run_tool({TARVOSCRIPTGEN_PROGRAM, dir / "model.json", lang});
        EXPECT_EQ(run.status, 0) << run.out;
        m.language = model_language_code(lang);
        EXPECT_EQ(run.out, gen_render(m).text) << lang;
    }
    // The language comes after the -o option here, so the order of the arguments must not matter.
    // The banner checked below takes its file name from -o and not from the model's scriptName.
    auto written = scriptgen_test::run_tool({TARVOSCRIPTGEN_PROGRAM, dir / "model.json", "-o", dir / "out.cs", "cs"});
    EXPECT_EQ(written.status, 0) << written.out;
    EXPECT_TRUE(has_part(testsupport::read_file(dir / "out.cs"), "//  File Name   : out.cs\r\n"));

    testsupport::write_file(dir / "bad.json",
                            R"({"task": "TASK_UPLOAD", "ulKind": "ITEM_FOLDERS", "ulEncrypt": true})");
    // Status 1 is for a model that cannot be read or is refused, status 2, further down, for a
    // command line that is wrong in itself.
    auto refused = scriptgen_test::run_tool({TARVOSCRIPTGEN_PROGRAM, dir / "bad.json"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(has_part(refused.out, "the script was not generated: a folder cannot be encrypted")) << refused.out;
    // A misspelt field must be an error. If it were skipped, the job would silently run with the
    // default in its place.
    testsupport::write_file(dir / "typo.json", R"({"tsak": "TASK_UPLOAD"})");
    auto typo = scriptgen_test::run_tool({TARVOSCRIPTGEN_PROGRAM, dir / "typo.json"});
    EXPECT_EQ(typo.status, 1);
    EXPECT_TRUE(has_part(typo.out, "unknown model field \"tsak\"")) << typo.out;
    // A model file that cannot be read: the message says why.
    const struct {
        std::string path;
        std::string says;
    } unreadable[] = {{dir / "nosuch.json", "cannot read " + (dir / "nosuch.json") + ": No such file or directory"},
                      {dir.path(), "cannot read " + dir.path() + ": Is a directory"}};
    for (const auto& u : unreadable) {
        auto run = scriptgen_test::run_tool({TARVOSCRIPTGEN_PROGRAM, u.path});
        EXPECT_EQ(run.status, 1) << u.path;
        EXPECT_TRUE(has_part(run.out, u.says)) << run.out;
    }
    // No model at all, an unknown language and an unknown option. The last two name a good model
    // file, so the status can only come from the argument after it.
    EXPECT_EQ(scriptgen_test::run_tool({TARVOSCRIPTGEN_PROGRAM}).status, 2);
    EXPECT_EQ(scriptgen_test::run_tool({TARVOSCRIPTGEN_PROGRAM, dir / "model.json", "cobol"}).status, 2);
    EXPECT_EQ(scriptgen_test::run_tool({TARVOSCRIPTGEN_PROGRAM, dir / "model.json", "-x"}).status, 2);
}

TEST(Generator, TheCommandLineProgramPrintsItsUsageForEachHelpOption) {
    // Each option stands alone, without a model file, and ends with 0, unlike the wrong command
    // lines that end with 2.
    for (const char* option : {"-h", "-help", "--help", "-?"}) {
        auto run = scriptgen_test::run_tool({TARVOSCRIPTGEN_PROGRAM, option});
        EXPECT_EQ(run.status, 0) << option << "\n" << run.out;
        EXPECT_TRUE(has_part(run.out, "Usage: tarvoscriptgen MODEL.json [fscr | vbs | cs | vbnet] [-o FILE]\n"))
            << option << "\n"
            << run.out;
    }
}

TEST(ModelFile, CodesFlagsTextsAndRulesAreReadAndMistakesNamed) {
    ScriptModel m;
    std::string error;
    ASSERT_TRUE(model_from_json(R"({"task": 103, "syncCompareBy": "BY_MD5", "pdCopy": true, "puCopy": 1,
        "syncSource": "caf\u00e9 \"q\" \\", "syncIncludeList": ["both", {"text": "f", "tag": 1}],
        "mailServerPort": 2525})",
                                m, &error))
        << error;
    EXPECT_EQ(m.task, TASK_SYNC);
    EXPECT_EQ(m.syncCompareBy, BY_MD5);
    EXPECT_EQ(m.pdCopy, 1);
    EXPECT_EQ(m.puCopy, 1);
    EXPECT_EQ(m.syncSource, "caf\xc3\xa9 \"q\" \\");
    ASSERT_EQ(m.syncIncludeList.size(), 2u);
    // A rule given as a bare text has no tag of its own and gets RULE_BOTH; the tag 1 of the
    // second rule is RULE_FILES.
    EXPECT_EQ(m.syncIncludeList[0].tag, RULE_BOTH);
    EXPECT_EQ(m.syncIncludeList[1].tag, RULE_FILES);
    EXPECT_EQ(m.mailServerPort, 2525);
    struct Bad {
        const char* json;
        const char* says;
    };
    // The first two are real-looking codes in the wrong field: a name from another group, and a
    // number that no ITEM_* code has. The port shows that a number written as text is not
    // converted, and the last entry breaks off in the middle of the object.
    const Bad bad[] = {
        {R"({"task": "ITEM_FILES"})", "not one of the TASK_* codes"},
        {R"({"dlKind": 101})", "not one of the ITEM_* codes"},
        {R"({"pdCopy": 2})", "a flag must be"},
        {R"({"serverPort": "21"})", "a whole number"},
        {R"({"scriptName": 5})", "a text is expected"},
        {R"([1])", "one JSON object"},
        {R"({"task": )", "not a valid model file"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(model_from_json(b.json, m, &error)) << b.json;
        EXPECT_TRUE(has_part(error, b.says)) << b.json << ": " << error;
    }
}
