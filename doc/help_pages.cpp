// help_pages OUTPUT_FOLDER: writes the generated help pages, run by the build.
//   ftpscript/commands.html  every command of the interpreter's command table: its arguments (the
//                            editor's call tip, else the counts the parser accepts), its result
//                            variable, notes where the arguments need a word more, and an example
//   mervask/automation.html  every member of the automation library's member tables
// The pages are made from the tables the programs run on, so they cannot drift from them. The
// hand-written pages beside them (the language, tarvoftp, the service, the control panel, the
// script generator) are copied by the build. The editor offers no call tip for older second names
// of commands and for commands that are accepted without being carried out; the table below says
// what they are. A command with neither fails the run, so that none goes unexplained. The test of
// the pages runs every example through the script parser.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "comsource/member_table.h"
#include "scpsource/editor/call_tips.h"
#include "script/command_table.h"
#include "script/keywords.h"

namespace {

// Escapes text for use in elements and in quoted attributes. Each character of the input is looked
// at once and the result goes to a new string, so the ampersands that are added are not escaped
// again: "<a> & b" becomes "&lt;a&gt; &amp; b". Text that is already HTML must not be passed
// through here, or its tags would show up as text.
std::string html(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Opens the page up to its heading; PAGE_END has to close it. The title is plain text and is
// escaped here. The style sheet is one folder up because both pages are written into subfolders of
// the output folder.
std::string page_head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html(title) +
           "</title><link rel=\"stylesheet\" href=\"../help.css\"></head>\n<body>\n<h1>" + html(title) + "</h1>\n";
}

const char* const PAGE_END = "</body></html>\n";

// A sample value for one argument of a call tip ("<file name string>", "<keywords: file, folder>").
std::string sample_value(std::string arg) {
    // The tests below look for words anywhere in the argument and the first match wins, so their
    // order matters: "<user variable>" must give ~result and not a user name, "<port number>" must
    // give 21 and not 10, and "<username>" must be caught by "user" before "name" turns it into a
    // file name.
    auto has = [&](const char* word) { return arg.find(word) != std::string::npos; };
    const std::size_t keywords = arg.find("keywords:");
    // Keywords come before all other tests, because the listed words themselves may contain
    // "file", "list" or "folder". The first keyword is the sample: for "<keywords: file, folder>"
    // the 9 characters of "keywords:" are skipped, the rest is cut at the comma to " file", and
    // the leading space is dropped.
    if (keywords != std::string::npos) {
        std::string first = arg.substr(keywords + 9);
        const std::size_t end = first.find_first_of(",>");
        first = first.substr(0, end);
        const std::size_t start = first.find_first_not_of(' ');
        return start == std::string::npos ? first : first.substr(start);
    }
    if (has("list")) return "@files";
    if (has("item")) return "$f";
    if (has("variable")) return "~result";
    if (has("port")) return "21";
    if (has("number") || has("seconds") || has("count") || has("limit") || has("size")) return "10";
    if (has("password") || has("passphrase")) return "~password";
    if (has("user")) return "\"ann\"";
    if (has("address") || has("host")) return "\"ftp.example.org\"";
    if (has("pattern")) return "\"*.csv\"";
    if (has("regular")) return "\"^report.*[.]csv$\"";
    if (has("option letters")) return "\"i\"";
    if (has("subject")) return "\"report.csv\"";
    if (has("folder") || has("path")) return "\"reports\"";
    if (has("file") || has("name")) return "\"report.csv\"";
    return "\"text\"";
}

// "word <a>, <b> [, optional: <c>];" to "word SAMPLE_A, SAMPLE_B;" (the optional ones left out).
std::string example_of(const std::string& usage) {
    std::string line = usage.substr(0, usage.find(';'));
    const std::size_t optional = line.find('[');
    if (optional != std::string::npos) line = line.substr(0, optional);
    // Without a space the whole line is the word, so a command without arguments gives just its
    // name and a semicolon.
    std::string out = line.substr(0, line.find(' '));
    bool first = true;
    for (std::size_t at = line.find('<'); at != std::string::npos; at = line.find('<', at + 1)) {
        const std::size_t end = line.find('>', at);
        if (end == std::string::npos) break;
        out += (first ? " " : ", ") + sample_value(line.substr(at, end - at + 1));
        first = false;
        at = end;
    }
    return out + ";";
}

// Examples that say more than sample values can: real names, values that belong together, optional
// arguments worth showing.
struct Example {
    // A command word with a text for it; three tables share this type. The text of EXAMPLES and
    // NOTES is plain and is escaped when the page is written, while that of OWN_RESULTS is HTML
    // and goes into the page as it stands.
    std::string_view word;
    std::string_view text;
};

// Found by a search from the front for the exact word, so the order is free, but a second entry
// for the same word would not be reached. An entry here takes precedence over the example built
// from the call tip, so it has to be kept in step when a command's arguments change.
constexpr Example EXAMPLES[] = {
    {"certload", "certload \"/home/ann/ftps/client.crt\", \"/home/ann/ftps/client.key\", ~passphrase;"},
    {"comparerun", "comparerun bysize, @source_only, @destination_only, @different, @identical;"},
    {"filewriteline", "filewriteline \"Upload finished\";"},
    {"formatfilename", "formatfilename ~name, \"%BASE%_%YYYY%MM%DD.%EXT%\", \"report.csv\";"},
    {"formattimestamp", "formattimestamp ~day, \"%YYYY-%MM-%DD\";"},
    {"ftpcompress", "ftpcompress \"reports\", ~archive;"},
    {"ftpconnect", "ftpconnect \"ftp.example.org\", 21, \"ann\", ~password;"},
    {"ftpconnectssh", "ftpconnectssh \"sftp.example.org\", 22, \"ann\", ~password;"},
    {"ftpconnectssli", "ftpconnectssli \"ftp.example.org\", 990, \"ann\", ~password;"},
    {"ftpcopylocal", "ftpcopylocal \"report.csv\", \"/data/archive\";"},
    {"ftpcustomcmd", "ftpcustomcmd \"SITE CHMOD 640 report.csv\";"},
    {"ftpdownload", "ftpdownload file, \"report.csv\", \"report-today.csv\";"},
    {"ftpgetlist", "ftpgetlist remote, @files, 2;"},
    {"ftploadlist", "ftploadlist @files, \"files.lst\";"},
    {"ftpmovelocal", "ftpmovelocal \"report.csv\", \"/data/sent\";"},
    {"ftprename", "ftprename remote, \"report.csv\", \"report-old.csv\";"},
    {"ftprunprogram", "ftprunprogram \"/usr/bin/gzip\", \"--keep report.csv\";"},
    {"ftpsavelist", "ftpsavelist @files, \"files.lst\";"},
    {"ftpsetpath", "ftpsetpath remote, \"/incoming\";"},
    {"ftpuncompress", "ftpuncompress \"reports.zip\";"},
    {"getenvvar", "getenvvar ~password, \"FTP_PASSWORD\";"},
    {"gettimestamp", "gettimestamp ~yesterday, decr, day, 1;"},
    {"listappend", "listappend @csv, @files, \"*.csv\";"},
    {"listcompare", "listcompare bysize, @local, @remote, @local_only, @remote_only, @different, @identical;"},
    {"listsort", "listsort bydate, descending, @files;"},
    {"mailaddline", "mailaddline \"3 files were uploaded\";"},
    {"mailcreate", "mailcreate \"Tarvo jobs\", \"jobs@example.org\", \"Nightly upload\", \"The upload has run.\";"},
    {"mailget", "mailget \"pop.example.org\", 110, \"ann\", ~password, ~sender, ~subject, ~body;"},
    {"mailsend", "mailsend \"mail.example.org\", 25, \"Ann\", \"ann@example.org\";"},
    {"mailsendssl", "mailsendssl \"mail.example.org\", 465, \"Ann\", \"ann@example.org\", \"jobs\", ~mail_password;"},
    {"mailsendtls", "mailsendtls \"mail.example.org\", 587, \"Ann\", \"ann@example.org\", \"jobs\", ~mail_password;"},
    {"messagebox", "messagebox \"The upload has finished\";"},
    {"messageboxwarn", "messageboxwarn \"No files to upload\";"},
    {"pgpdecrypt", "pgpdecrypt \"report.csv.pgp\", ~passphrase, \"report.csv\";"},
    {"pgpencrypt", "pgpencrypt \"report.csv\", \"bob@example.org\", \"report.csv.pgp\";"},
    {"pgpexportprivkey", "pgpexportprivkey \"ann@example.org\", \"ann-secret.pgp\";"},
    {"pgpexportpubkey", "pgpexportpubkey \"ann@example.org\", \"ann.asc\";"},
    {"pgpimportprivkey", "pgpimportprivkey \"ann-secret.pgp\";"},
    {"pgpimportpubkey", "pgpimportpubkey \"bob.asc\";"},
    {"pgpsign", "pgpsign \"ann@example.org\", ~passphrase;"},
    {"pgpsignsrc", "pgpsignsrc \"ann@example.org\", ~passphrase;"},
    {"pkeyload", "pkeyload \"/home/ann/.ssh/tarvo_key\", ~passphrase;"},
    {"print", "print \"Uploaded \", @files.count, \" files\";"},
    {"proxyhttp", "proxyhttp \"proxy.example.org\", 3128;"},
    {"readwinregistry",
     "readwinregistry \"HKEY_LOCAL_MACHINE\", \"SOFTWARE\\\\Example\\\\Jobs\", \"Outbox\", ~outbox;"},
    {"regexreplace", "regexreplace ~name, \"[.]csv$\", \".txt\", \"\";"},
    {"rungpg",
     "rungpg \"--batch --pinentry-mode loopback --passphrase-fd 0 --output report.csv --decrypt "
     "report.csv.gpg\", ~passphrase;"},
    {"setdestination", "setdestination remote, \"/www\", preserve, \"file=.htaccess\", \"folder=stats\";"},
    {"setduperules", "setduperules bydate, overwrite, skip, rename, \".old\";"},
    {"setexitcode", "setexitcode 2;"},
    {"setprotectedvar", "setprotectedvar ~password, \"(the text tarvoftp -protectstring printed)\";"},
    {"setsource", "setsource local, \"/home/ann/site\", exclude, \"file=*.tmp\", \"folder=cache\";"},
    {"settimeskew", "settimeskew 3600;"},
    {"setvar", "setvar ~folder, \"/data/outbox\";"},
    {"stringjoin", "stringjoin ~message, \"Uploaded \", @files.count, \" files\";"},
    {"stringslice", "stringslice ~stamp, right, 6, 0;"},
    {"strprint", "strprint ~message, \"Uploaded \", @files.count, \" files\";"},
    {"strslice", "strslice ~stamp, right, 6, 0;"},
};

// What the values of a command mean, where its call tip cannot say it.
constexpr Example NOTES[] = {
    {"setduperules",
     "The rules apply when the file to be written is already at the destination. They compare that file with the "
     "one being transferred by size (bysize) or by modification time (bydate); the three actions that follow are "
     "for a file there that is smaller or older, that is the same size or time, and that is larger or newer. "
     "skip keeps it and transfers nothing, overwrite replaces it, resume transfers only what it lacks (a file there "
     "that is larger is replaced instead), rename keeps it under its name with the rename extension added (by "
     "default .fbak) and then transfers the file. The same rules as the automation member SetDupeRules."},
    {"ftprunprogram",
     "The parameters are split as a command line is (quotes group words); no shell runs. The optional user name and "
     "password run the program as another user (which needs root); the time limit is in seconds (0: none); the "
     "result is success when the program ends with the expected exit code (by default any)."},
    {"pkeyload",
     "The key file is a private key in PEM form (RSA, DSA or ECDSA), such as ssh-keygen -t ecdsa -m PEM -f "
     "tarvo_key makes. The OpenSSH form that ssh-keygen writes by default (as in ~/.ssh/id_rsa) is refused: convert "
     "a copy of such a key with ssh-keygen -p -m PEM -f COPY. Ed25519 keys are refused in any form."},
    {"gettimestamp",
     "With the three optional values, the time is moved by the interval from now: all three or none are given."},
    {"formatfilename",
     "In the pattern %NAME% is the file name, %BASE% the name without its extension and %EXT% the extension; "
     "%YYYY, %MM, %DD, %hh, %mm, %ss and %MMM% (the month's short name) are the time stamp's parts (the current "
     "time without one); %% is one %."},
    {"formattimestamp",
     "%YYYY, %YY%, %MM, %MMM% (the month's short name), %DD, %hh, %mm and %ss are the time stamp's parts (the "
     "current time without one); %% is one %."},
    {"readwinregistry",
     "The values come from the file registry.reg in the data folder, written in the registry export format: a "
     "line [HKEY_LOCAL_MACHINE\\SOFTWARE\\Example\\Jobs] opens a key, lines \"Outbox\"=\"/data/outbox\" give "
     "its values. A value that is not there makes the command fail."},
    {"setsource",
     "Rules: include or exclude, then names or patterns; \"file=...\" applies to files only, \"folder=...\" to "
     "folders only, a text without either to both."},
    {"setdestination",
     "Rules for the items at the destination that the source does not have, which a synchronisation removes: "
     "preserveall keeps them all (the default), removeall removes them all, remove removes those that the names or "
     "patterns match, preserve removes all but those."},
};

// The result points into the static table, so it stays valid; null means the command has no note
// and the page leaves the entry out.
const Example* note_of(const std::string& word) {
    for (const Example& n : NOTES)
        if (n.word == word) return &n;
    return nullptr;
}

// Commands that set result variables themselves (the table's result variable takes a command's status).
constexpr Example OWN_RESULTS[] = {
    {"fileopen", "<code>fileresult</code>"},
    {"fileclose", "<code>fileresult</code>"},
    {"filereadline", "<code>fileresult</code> (1 at the end of the file)"},
    {"filewriteline", "<code>fileresult</code>"},
    {"pgparmoron", "<code>pgpresult</code>"},
    {"pgparmoroff", "<code>pgpresult</code>"},
    {"pgpsign", "<code>pgpresult</code>"},
    {"pgpsignsrc", "<code>pgpresult</code>"},
    {"setsource",
     "<code>syncresult</code>, <code>backupresult</code> and <code>compareresult</code>: -1 (no run yet), or 1 "
     "when an argument was refused"},
    {"setdestination",
     "<code>syncresult</code>, <code>backupresult</code> and <code>compareresult</code>: -1 (no run yet), or 1 "
     "when an argument was refused"},
};

// The values a call tip shows: required ones, optional ones (after "["), and whether more may follow
// ("..."). A quoted value ("<file, folder>=<pattern>") is one value.
struct UsageShape {
    // Values before the first "[" of the usage line.
    int required = 0;
    // Values after the first "[", whether or not the bracket has been closed.
    int optional = 0;
    // Set by "..." outside a value; counts_text then looks beyond the values that are shown.
    bool more = false;
};

UsageShape usage_shape(const std::string& usage) {
    const std::string line = usage.substr(0, usage.find(';'));
    UsageShape shape;
    bool in_optional = false;
    for (std::size_t at = line.find(' '); at != std::string::npos && at < line.size(); ++at) {
        const char c = line[at];
        std::size_t end = std::string::npos;
        // The flag is not cleared at "]", so everything after the first bracket counts as
        // optional, nested brackets included.
        if (c == '[') in_optional = true;
        if (c == '<') end = line.find('>', at);
        if (c == '"') end = line.find('"', at + 1);
        // Dots inside a value are not seen here, because the scan jumps over the whole value once
        // its end is known. Near the end of the line the comparison covers fewer than three
        // characters and simply fails.
        if (line.compare(at, 3, "...") == 0) shape.more = true;
        // Either an ordinary character or an opening sign without its partner; neither counts as a
        // value.
        if (end == std::string::npos) continue;
        ++(in_optional ? shape.optional : shape.required);
        // Continues behind the closing sign. For a quoted value this also skips the angle brackets
        // inside it, which is why it counts once.
        at = end;
    }
    return shape;
}

// Tells whether the parser takes n arguments. Bit n of exact stands for the count n, so a mask
// with bits 1 and 3 set accepts one or three arguments. at_least adds an open range, and a
// negative value means there is none. The test n < 32 comes before the shift because shifting a
// 32-bit value by 32 or more is undefined; n must not be negative.
bool accepts(const script::ArgCountRule& rule, int n) {
    return (n < 32 && (rule.exact & (1u << n))) || (rule.at_least >= 0 && n >= rule.at_least);
}

// How many values the command takes: those of its call tip that the parser accepts, each value counted
// once (an item member such as $f.name is one value).
std::string counts_text(const UsageShape& shape, const script::ArgCountRule& rule) {
    // The highest count the bit mask can hold, and the point where the search stops for commands
    // that take any number of values.
    constexpr int MOST = 31;
    // Without "..." the tip limits the search: counts the parser accepts beyond the values shown
    // are not listed, so an item member that the parser counts as several arguments does not raise
    // the number.
    const int last = shape.more ? MOST : std::min(MOST, shape.required + shape.optional);
    std::vector<int> counts;
    for (int n = shape.required; n <= last; ++n)
        if (accepts(rule, n)) counts.push_back(n);
    // No count fits both the tip and the parser. A command that takes no arguments does not come
    // here: its count 0 is in the list and is shown as "0".
    if (counts.empty()) return "none";
    // An open end: every count from some point on.
    int open_from = -1;
    // Reaching 31 under an open tip is taken as "no upper limit". The start of that last unbroken
    // run is then searched backwards and its counts are removed from the list. With one required
    // value and a parser that takes 1 or at least 3, the list 1, 3 to 31 becomes the single count
    // 1 with an open end from 3.
    if (shape.more && counts.back() == MOST) {
        open_from = MOST;
        while (open_from > shape.required && accepts(rule, open_from - 1)) --open_from;
        while (!counts.empty() && counts.back() >= open_from) counts.pop_back();
    }
    // Joins the counts as a sentence would. A closed list puts "or" before its last count, as in
    // "1, 2 or 3"; with an open end the "or" is saved for that part, as in "1, 2 or 4 or more".
    // When the open run covers everything, the result is just "2 or more".
    std::string text;
    for (std::size_t i = 0; i < counts.size(); ++i)
        text += (i ? (i + 1 == counts.size() && open_from < 0 ? " or " : ", ") : "") + std::to_string(counts[i]);
    if (open_from >= 0) text += (text.empty() ? "" : " or ") + std::to_string(open_from) + " or more";
    return text;
}

// Fills in for a command the editor has no call tip for. An entry gives either the newer name
// whose tip is borrowed or a complete tip; tip_of prefers the tip when it is not empty, so an
// alias has to leave it empty.
struct Supplement {
    std::string_view word;
    std::string_view same_as;  // an older name of this command
    std::string_view tip;      // else a tip of its own ("usage;\nSummary: ...")
};

// Consulted only after the editor's own tips, so an entry loses its effect as soon as the editor
// offers a tip for that word.
constexpr Supplement SUPPLEMENTS[] = {
    {"strprint", "stringjoin", ""},
    {"strlower", "stringlower", ""},
    {"strupper", "stringupper", ""},
    {"strslice", "stringslice", ""},
    {"ftpglobmatch", "ftpwildcardmatch", ""},
    {"messagebox", "",
     "messagebox <text string>;\nSummary: Show a message (in the debugger a message box; elsewhere a line of the log)"},
    {"messageboxwarn", "",
     "messageboxwarn <text string>;\nSummary: Show a warning (in the debugger a message box; elsewhere a line of the "
     "log)"},
    {"rungpg", "",
     "rungpg <arguments string>, <input text>;\nSummary: Run gpg (found on the PATH) with the arguments, the text "
     "as its input"},
    {"mailget", "",
     "mailget <server string>, <port number>, <username>, <password>, <user variable>, <user variable>, "
     "<user variable>;\nSummary: Accepted for older scripts: mail is not fetched, and the status is 1"},
};

// The tip of a command: the editor's, or the supplement's; empty when there is none.
std::string tip_of(const std::string& word) {
    if (const auto tip = editor::call_tip(word)) return std::string(*tip);
    for (const Supplement& s : SUPPLEMENTS) {
        if (s.word != word) continue;
        if (!s.tip.empty()) return std::string(s.tip);
        // An alias whose newer command has no tip either gives an empty text, which command_page
        // reports as a missing tip.
        const auto tip = editor::call_tip(s.same_as);
        if (!tip) return std::string();
        std::string text(*tip);
        // Relies on the borrowed tip starting with the newer name: the tip "stringjoin <...>"
        // becomes "strprint <...>" by overwriting as many characters as that name has. The remark
        // on the next line is added at the very end and so becomes part of the summary.
        text.replace(0, s.same_as.size(), word);
        return text + " (an older name of " + std::string(s.same_as) + ")";
    }
    return std::string();
}

// What the page shows of one command, collected before anything is written so that the list can be
// sorted and a missing tip can stop the run.
struct Command {
    std::string word;
    std::string usage;    // the call tip's first line
    std::string summary;  // its second line without "Summary: "
    // Points to the command's row in the interpreter's table, or is null when the word has none;
    // the code that uses it has to test for that.
    const script::CommandRow* row;
};

// Chooses the example in three steps: a written one from EXAMPLES, else one built from the values
// in the call tip, else one built from the parser's counts.
std::string example_for(const Command& c) {
    for (const Example& e : EXAMPLES)
        if (e.word == c.word) return std::string(e.text);
    const UsageShape shape = usage_shape(c.usage);
    // Without a row there are no counts to go by, so a bare word with a semicolon is the best that
    // example_of can give.
    if (shape.required + shape.optional > 0 || !c.row) return example_of(c.usage);
    // A command without a call tip of its arguments: as many texts as the parser takes at least.
    std::string out = c.word;
    // Takes the smallest count the parser accepts: a rule of at least 2 gives the word followed by
    // "text", "text", and a rule that accepts 0 gives the word alone. This also covers the tips
    // made up as "word ...", which show no values.
    for (int n = 0; n < 32; ++n) {
        if (!accepts(c.row->counts, n)) continue;
        for (int i = 0; i < n; ++i) out += (i ? ", " : " ") + std::string("\"text\"");
        break;
    }
    return out + ";";
}

// Returns HTML, so the caller must not escape it. OWN_RESULTS is asked first because those
// commands set their variables themselves and the table's entry would not tell the whole story.
std::string result_text(const Command& c) {
    for (const Example& own : OWN_RESULTS)
        if (own.word == c.word) return std::string(own.text);
    // A missing row is treated like the value 0, which means that no result variable is set.
    const int result = c.row ? c.row->result : 0;
    if (!result) return "none";
    return "<code>" + std::string(script::script_keyword_word(result)) + "</code>" +
           (c.row->match ? " (1: no match, which is not an error)" : "");
}

// Writes the whole text, replacing an existing file. Binary mode keeps the line ends as they are
// in the text.
bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test because the last part of the text may still be buffered; a full disk
    // can show up only when it is flushed. A failed open also leaves the stream in a failed state,
    // so the single test covers opening, writing and closing.
    out.close();
    if (!out) std::cerr << "help_pages: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

// Works in two passes: first every command gets its usage and summary, then the page is written
// from the sorted list. False means that a tip was missing or the file could not be written.
bool command_page(const std::string& folder) {
    std::vector<Command> commands;
    bool complete = true;
    // Walks the keyword ids as one unbroken range, so a new command gets onto the page by its id
    // alone, as long as it lies between these two. The range begins with words that come before
    // CMD_FIRST.
    for (int id = script::KW_EXITLOOP; id <= script::CMD_LAST; ++id) {
        const std::string word(script::script_keyword_word(id));
        const script::CommandRow* row = script::script_command_row(id);
        std::string text = tip_of(word);
        // A row without a function to run marks a command that is accepted but does nothing, and
        // it gets a made-up tip. Ids below CMD_FIRST are left out of this, so for them a missing
        // tip is still an error.
        if (text.empty() && row && !row->run && id >= script::CMD_FIRST)
            text = word + " ...;\nSummary: Accepted for older scripts and not carried out: the status is 1";
        if (text.empty()) {
            // The loop goes on after a missing tip, so that one run names every command that lacks
            // one.
            std::cerr << "help_pages: the command " << word << " has no call tip\n";
            complete = false;
            continue;
        }
        // The first line is the usage and the rest is the summary. Without a line break the whole
        // text is the usage and the summary stays empty.
        const std::size_t newline = text.find('\n');
        Command c{word, text.substr(0, newline), "", row};
        if (newline != std::string::npos) {
            c.summary = text.substr(newline + 1);
            // Drops the 9 characters of "Summary: " only when the text begins with them; any other
            // second line is kept whole.
            if (c.summary.rfind("Summary: ", 0) == 0) c.summary = c.summary.substr(9);
        }
        commands.push_back(std::move(c));
    }
    // Returns before the page is opened, so an incomplete set of tips leaves an earlier
    // commands.html untouched.
    if (!complete) return false;
    // The ids do not follow the alphabet, and the introduction below promises alphabetical order.
    std::sort(commands.begin(), commands.end(), [](const Command& a, const Command& b) { return a.word < b.word; });

    std::ostringstream page;
    page << page_head("Script commands");
    page << "<p>Every command of the script language, in alphabetical order. Arguments in <code>&lt;...&gt;</code>"
            " are required, those after <code>optional:</code> may be left out; a keyword argument takes one of the"
            " words listed. The number of arguments counts each value once: an item's member such as"
            " <code>$f.name</code> is one value. A command that sets a result variable leaves <code>success</code>"
            " (0) there when it worked; see <a href=\"language.html#errors\">error handling</a>.</p>\n"
            "<p class=\"index\">";
    // The links need the same words as the id attributes of the headings below. The words are
    // written without escaping, so they must not contain characters that are special in HTML.
    for (const Command& c : commands) page << "<a href=\"#" << c.word << "\">" << c.word << "</a> ";
    page << "</p>\n";
    for (const Command& c : commands) {
        // The full stop is added here; a tip's summary should therefore not end with one.
        page << "<h2 id=\"" << c.word << "\">" << c.word << "</h2>\n<p>" << html(c.summary) << ".</p>\n";
        page << "<p class=\"usage\"><code>" << html(c.usage) << "</code></p>\n<dl>\n";
        // Words without a row have no argument rule to show, so the entry is left out for them.
        if (c.row) page << "<dt>Arguments</dt><dd>" << counts_text(usage_shape(c.usage), c.row->counts) << "</dd>\n";
        page << "<dt>Result variable</dt><dd>" << result_text(c) << "</dd>\n";
        // A negative value means that the command has no secret argument.
        if (c.row && c.row->secret >= 0) page << "<dt>Secret</dt><dd>shown as \"(not displayed)\" in the log</dd>\n";
        // Notes are plain text and are escaped here, unlike the result text two lines up. That is
        // why patterns and quotes can stand in the table as a user would type them.
        if (const Example* note = note_of(c.word)) page << "<dt>Notes</dt><dd>" << html(note->text) << "</dd>\n";
        page << "<dt>Example</dt><dd><pre>" << html(example_for(c)) << "</pre></dd>\n</dl>\n";
    }
    page << PAGE_END;
    return write_file(folder + "/commands.html", page.str());
}

const char* kind_text(com::MemberKind kind) {
    switch (kind) {
    case com::MemberKind::Get: return "property (read)";
    case com::MemberKind::Put: return "property (write)";
    default: return "method";
    }
}

// Names a type in words for the page. Types without a case are shown as "number", so a new kind
// that is not a number needs a case of its own.
const char* type_text(com::VARTYPE vt) {
    switch (vt) {
    case com::VT_BSTR: return "string";
    case com::VT_UINT: return "unsigned number";
    case com::VT_BOOL: return "boolean";
    case com::VT_VARIANT: return "variant";
    case com::VT_DISPATCH: return "object";
    case com::VT_UNKNOWN: return "object";
    // Leaves the cell empty, as for a member that returns nothing.
    case com::VT_EMPTY: return "";
    default: return "number";
    }
}

// Appends one interface to the page as a heading and a table with a row per member, in the order
// of the member table. Names are written without escaping; only default values go through html.
void interface_section(std::ostringstream& page, const com::InterfaceInfo& info) {
    page << "<h2 id=\"" << info.name << "\">" << info.name << "</h2>\n<table>\n"
         << "<tr><th>member</th><th>kind</th><th>parameters</th><th>result</th></tr>\n";
    for (std::size_t i = 0; i < info.count; ++i) {
        const com::MemberInfo& m = info.members[i];
        page << "<tr><td><code>" << m.name << "</code></td><td>" << kind_text(m.kind) << "</td><td>";
        // Runs over the names, of which there may be more than types.
        for (int p = 0; p < m.name_count; ++p) {
            page << (p ? ", " : "") << "<code>" << m.params[p].name << "</code>";
            // The types array is read only up to param_count; a parameter beyond that is shown by
            // its name alone.
            if (p < m.param_count) page << " (" << type_text(m.param_types[p]) << ")";
            // Three cases: a null pointer means the parameter is required and nothing is added, an
            // empty text is an optional parameter whose default is the empty string and is shown
            // as two quotes, and any other text is shown escaped. Testing only for an empty text
            // would make the first two look alike.
            if (m.params[p].default_text)
                page << " = <code>" << (*m.params[p].default_text ? html(m.params[p].default_text) : "\"\"")
                     << "</code>";
        }
        page << "</td><td>" << type_text(m.retval_type) << "</td></tr>\n";
    }
    page << "</table>\n";
}

bool automation_page(const std::string& folder) {
    std::ostringstream page;
    page << page_head("Automation library members");
    page << "<p>The members of <code>TarvoAutomation.Application</code> and of the list objects it returns, as the"
            " library's member tables declare them. Late-bound clients call them by name; early-bound clients"
            " through <code>comsource/tarvo_automation.h</code>. A parameter with <code>=</code> is optional and"
            " has the value shown when left out. See <a href=\"automation_intro.html\">the automation library</a>"
            " for how to load the library and read results.</p>\n";
    // The sections appear in this order: the application object first, then the list and its items
    // that it hands out.
    interface_section(page, tarvo::AUTOMATION_INTERFACE);
    interface_section(page, tarvo::LIST_ITEMS_INTERFACE);
    interface_section(page, tarvo::LIST_ITEM_INTERFACE);
    page << PAGE_END;
    return write_file(folder + "/automation.html", page.str());
}

}  // namespace

// Exits with 0 when both pages were written, 1 when a folder or a page failed, and 2 when the
// argument is missing or there are too many, so that the build stops on any failure.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: help_pages OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string out = argv[1];
    // The parent comes first because mkdir creates only the last part of a path; folders above the
    // output folder must exist already. An existing folder is accepted, which lets the build run
    // again into the same place.
    for (const std::string& folder : {out, out + "/ftpscript", out + "/mervask"})
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            std::perror(folder.c_str());
            return 1;
        }
    // When the command page fails, the automation page is not attempted, so an older
    // automation.html may remain from an earlier run.
    return command_page(out + "/ftpscript") && automation_page(out + "/mervask") ? 0 : 1;
}
