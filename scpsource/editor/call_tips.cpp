/*
 * Finds the help text for a script command, either by its name or from the text to the left of the
 * caret. The caret lookup steps back over the word before a just typed blank, drops words that
 * cannot be a command, and hands the rest to the lookup by name, which does a binary search in a
 * constant table. The table's order is therefore part of the code's correctness. Nothing here
 * keeps state between calls, so the two functions can be called in any order, and the help text
 * they find lives in string literals that last as long as the program.
 */
#include "scpsource/editor/call_tips.h"

#include <algorithm>
#include <array>
#include <utility>

#include "scpsource/editor/word_chars.h"

namespace editor {

namespace {

// One row of the table below. Both members are views of string literals, so a row owns no memory
// and the whole table can be constexpr, with nothing to build at start-up. A new command needs
// only a new row in the right place; neither lookup function has to change.
struct Tip {
    // The search key, in lower case and unique in the table. Rows must ascend by plain character
    // comparison, in which a shorter word comes before a longer one that begins with it:
    // ftpconnect, then ftpconnectssh, ftpconnectssl, ftpconnectsslc. A row put in the wrong place
    // still compiles, but the binary search may then miss it or its neighbours, and the tip just
    // does not appear.
    std::string_view word;
    // Two lines split by a newline: the syntax, starting with the command itself and ending in a
    // semicolon, then a line that starts with "Summary: ". Long texts are written as adjacent
    // literals, which the compiler joins with nothing between them, so a blank at the break has to
    // stand inside one of the quotes, as in "<timeout " followed by "value>".
    std::string_view text;
};

// Sorted by word.
constexpr Tip TIPS[] = {
    {"backuprun",
     "backuprun <keywords: bysize, bydate, bylargersize, bynewerdate, bycrc, bymd5, bysha1>;\n"
     "Summary: Start the backup operation"},
    {"backuprunv",
     "backuprunv <keywords: bycrc, bymd5, bysha1>, <keywords: bysize, bydate, bylargersize, bynewerdate>;\n"
     "Summary: Start the backup operation and verify each copied file with a hash"},
    {"certload",
     "certload <certificate file>, <key file> [, optional: <passphrase>];\n"
     "Summary: Load the client certificate and key for FTPS connections"},
    {"comparerun",
     "comparerun <keywords: bysize, bydate, bycrc, bymd5, bysha1>, <source-only list>, <destination-only list>, "
     "<non-identical list>, <identical-list>;\nSummary: Start the compare operation"},
    {"decrement", "decrement <user variable>;\nSummary: Subtract one from the number held in a variable"},
    {"disablepasv", "disablepasv;\nSummary: Use active mode (PORT) for FTP data connections"},
    {"disablesizecheck", "disablesizecheck;\nSummary: Do not compare file sizes after a transfer"},
    {"enablepasv", "enablepasv;\nSummary: Use passive mode (PASV) for FTP data connections"},
    {"endscript", "endscript;\nSummary: Stop execution of script"},
    {"exitloop", "exitloop;\nSummary: Leave the innermost loop or foreach block"},
    {"fileclose", "fileclose;\nSummary: Close the script's text file"},
    {"fileopen",
     "fileopen <keywords: read, write, append>, <file name string>;\n"
     "Summary: Open a text file for reading, writing or appending"},
    {"filereadline", "filereadline <user variable>;\nSummary: Read the next line of the open text file"},
    {"filewriteline", "filewriteline <text string>;\nSummary: Write a line to the open text file"},
    {"formatfilename",
     "formatfilename <user variable>, <pattern string>, <file name string> [, optional: <timestamp>];\n"
     "Summary: Build a file name from a pattern, a name and a timestamp"},
    {"formattimestamp",
     "formattimestamp <user variable>, <pattern string> [, optional: <timestamp>];\n"
     "Summary: Format a timestamp (or the current time) with a pattern"},
    {"ftpcompress",
     "ftpcompress <file or folder name string>, <user variable>;\n"
     "Summary: Compress a local file or folder into a zip archive"},
    {"ftpconnect",
     "ftpconnect <address string>, <port number>, <username>, <password> [, optional: <account>];\n"
     "Summary: Connect to a remote computer using the FTP protocol"},
    {"ftpconnectssh",
     "ftpconnectssh <address string>, <port number>, <username>, <password> [, optional: <account>];\n"
     "Summary: Connect to a remote computer using the SFTP protocol"},
    {"ftpconnectssl",
     "ftpconnectssl <address string>, <port number>, <username>, <password> [, optional: <account>];\n"
     "Summary: Connect using FTP with explicit TLS and a protected data channel"},
    {"ftpconnectsslc",
     "ftpconnectsslc <address string>, <port number>, <username>, <password> [, optional: <account>];\n"
     "Summary: Connect using FTP with explicit TLS and a clear data channel"},
    {"ftpconnectssli",
     "ftpconnectssli <address string>, <port number>, <username>, <password> [, optional: <account>];\n"
     "Summary: Connect using FTP with implicit TLS"},
    {"ftpcopylocal",
     "ftpcopylocal <source name string>, <destination string>;\n"
     "Summary: Copy local files or folders"},
    {"ftpcustomcmd", "ftpcustomcmd <command string>;\nSummary: Send a command to the FTP server"},
    {"ftpdelete",
     "ftpdelete <keywords: remote, local>, <keywords: file, folder>, <name or pattern string>;\n"
     "Summary: Delete remote or local files and folders"},
    {"ftpdisconnect", "ftpdisconnect;\nSummary: Disconnect from the remote computer"},
    {"ftpdownload",
     "ftpdownload <keywords: file, folder>, <remote name string> [, optional: <local name string>];\n"
     "Summary: Transfer remote files and folders to the local computer"},
    {"ftpdownloadv",
     "ftpdownloadv <keywords: bycrc, bymd5, bysha1>, <keywords: file, folder>, <remote name string> "
     "[, optional: <local name string>];\nSummary: Download files and folders and verify them with a hash"},
    {"ftpgetlist",
     "ftpgetlist <keywords: remote, local>, <list> [, optional: <folder depth>];\n"
     "Summary: Fill a list with the items of the current remote or local folder"},
    {"ftploadlist", "ftploadlist <list>, <file name string>;\nSummary: Read a list from a list file"},
    {"ftpmakefolder",
     "ftpmakefolder <keywords: remote, local>, <folder name string>;\nSummary: Create a remote or local folder"},
    {"ftpmodtime",
     "ftpmodtime <user variable>, <remote name string>;\n"
     "Summary: Get the modification time of a remote file"},
    {"ftpmovelocal",
     "ftpmovelocal <source name string>, <destination string>;\n"
     "Summary: Move local files or folders"},
    {"ftpregexmatch",
     "ftpregexmatch <subject string>, <regular expression>, <option letters>;\n"
     "Summary: Test a text against a regular expression"},
    {"ftprename",
     "ftprename <keywords: remote, local>, <old name string>, <new name string>;\n"
     "Summary: Rename a remote or local file or folder"},
    {"ftprunprogram",
     "ftprunprogram <program path string>, <parameter string> [, optional: <username>, <password>, <timeout "
     "value>, <expected error code>];\nSummary: Run a program on the local computer"},
    {"ftpsavelist", "ftpsavelist <list>, <file name string>;\nSummary: Write a list to a list file"},
    {"ftpsetpath",
     "ftpsetpath <keywords: remote, local>, <path string>;\nSummary: Change the current remote or local folder"},
    {"ftpsize", "ftpsize <user variable>, <remote name string>;\nSummary: Get the size of a remote file"},
    {"ftpuncompress",
     "ftpuncompress <archive name string>;\n"
     "Summary: Extract a zip, gzip, tar or tar.gz archive into its folder"},
    {"ftpupload",
     "ftpupload <keywords: file, folder>, <local name string> [, optional: <remote name string>];\n"
     "Summary: Transfer local files and folders to the remote computer"},
    {"ftpuploadv",
     "ftpuploadv <keywords: bycrc, bymd5, bysha1>, <keywords: file, folder>, <local name string> "
     "[, optional: <remote name string>];\nSummary: Upload files and folders and verify them with a hash"},
    {"ftpwildcardmatch",
     "ftpwildcardmatch <subject string>, <wildcard pattern>, <option letters>;\n"
     "Summary: Test a text against a wildcard pattern (option i ignores case)"},
    {"getcompname", "getcompname <user variable>;\nSummary: Get the name of the local computer"},
    {"getenvvar",
     "getenvvar <user variable>, <environment variable name>;\nSummary: Get the value of an environment variable"},
    {"gettimestamp",
     "gettimestamp <user variable> [, optional: <keywords: incr, decr>, <keywords: second, minute, hour, day, "
     "week, month, year>, <interval count>];\nSummary: Generate the current timestamp in YYYYMMDDHHmmss format"},
    {"getusername", "getusername <user variable>;\nSummary: Get the name of the user running the script"},
    {"increment", "increment <user variable>;\nSummary: Add one to the number held in a variable"},
    {"listappend",
     "listappend <target list>, <source list or item> [, optional: <filter pattern>];\n"
     "Summary: Append a list or the current item to a list"},
    {"listcompare",
     "listcompare <keywords: bysize, bydate>, <first list>, <second list>, <first-only list>, <second-only list>, "
     "<different list>, <identical list>;\nSummary: Compare two lists"},
    {"listsort",
     "listsort <keywords: byname, bysize, bydate>, <keywords: ascending, descending>, <list>;\n"
     "Summary: Sort a list"},
    {"mailaddfile", "mailaddfile <file name string>;\nSummary: Attach a file to the mail message"},
    {"mailaddline", "mailaddline <text string>;\nSummary: Add a line of text to the mail message"},
    {"mailcreate",
     "mailcreate <sender name>, <sender address>, <subject>, <message text>;\n"
     "Summary: Start a new mail message"},
    {"mailsend",
     "mailsend <mail server>, <port number>, <recipient name>, <recipient address> [, optional: <username>, "
     "<password>];\nSummary: Send the mail message over SMTP"},
    {"mailsendssl",
     "mailsendssl <mail server>, <port number>, <recipient name>, <recipient address> [, optional: <username>, "
     "<password>];\nSummary: Send the mail message over SMTP with implicit TLS"},
    {"mailsendtls",
     "mailsendtls <mail server>, <port number>, <recipient name>, <recipient address> [, optional: <username>, "
     "<password>];\nSummary: Send the mail message over SMTP with STARTTLS"},
    {"pgparmoroff", "pgparmoroff;\nSummary: Write OpenPGP output in binary form"},
    {"pgparmoron", "pgparmoron;\nSummary: Write OpenPGP output in ASCII armour"},
    {"pgpdecrypt",
     "pgpdecrypt <input file>, <passphrase>, <output file> [, optional: <private keyring>];\n"
     "Summary: Decrypt an OpenPGP file"},
    {"pgpencrypt",
     "pgpencrypt <input file>, <recipient>, <output file> [, optional: <public keyring>];\n"
     "Summary: Encrypt a file with OpenPGP"},
    {"pgpexportprivkey",
     "pgpexportprivkey <user id>, <output file> [, optional: <private keyring>];\n"
     "Summary: Export a private key from a keyring"},
    {"pgpexportpubkey",
     "pgpexportpubkey <user id>, <output file> [, optional: <public keyring>];\n"
     "Summary: Export a public key from a keyring"},
    {"pgpimportprivkey",
     "pgpimportprivkey <key file> [, optional: <private keyring>];\nSummary: Import a private key into a keyring"},
    {"pgpimportpubkey",
     "pgpimportpubkey <key file> [, optional: <public keyring>];\nSummary: Import a public key into a keyring"},
    {"pgpsign",
     "pgpsign <signer>, <passphrase> [, optional: <private keyring>];\n"
     "Summary: Sign the output of the next encryption"},
    {"pgpsignsrc",
     "pgpsignsrc <signer>, <passphrase> [, optional: <private keyring>];\n"
     "Summary: Sign the source file of the next encryption"},
    {"pkeyload",
     "pkeyload <private key file> [, optional: <passphrase>];\nSummary: Load a private key for SFTP logins"},
    {"print", "print <value> [, optional: <value> ...];\nSummary: Print text to the log"},
    {"proxyhttp",
     "proxyhttp <proxy address>, <port number> [, optional: <username>, <password>];\n"
     "Summary: Connect through an HTTP proxy"},
    {"readwinregistry",
     "readwinregistry <root key>, <key path>, <value name>, <user variable>;\n"
     "Summary: Read a value from the settings registry"},
    {"regexreplace",
     "regexreplace <user variable>, <regular expression>, <replacement string>, <option letters>;\n"
     "Summary: Replace the matches of a regular expression in a variable"},
    {"setdestination",
     "setdestination <keywords: local, remote>, <path of destination folder>, [<keywords: removeall, remove, "
     "preserveall, preserve>, \"<file, folder>=<pattern>\" ...];\n"
     "Summary: Specify the destination folder used for synchronization or backup"},
    {"setduperules",
     "setduperules <keywords: bysize, bydate>, <keywords: skip, overwrite, resume, rename>, <keywords: skip, "
     "overwrite, resume, rename>, <keywords: skip, overwrite, resume, rename> [, optional: <rename extension>];\n"
     "Summary: Set what happens when a transferred file already exists"},
    {"seterrorlimit", "seterrorlimit <error count>;\nSummary: Set how many errors a transfer may meet"},
    {"setexitcode", "setexitcode <exit code number>;\nSummary: Set the exit code of the script"},
    {"setnlst", "setnlst;\nSummary: List remote folders with NLST"},
    {"setprotectedvar",
     "setprotectedvar <user variable>, <protected text>;\nSummary: Set a variable to a protected password text"},
    {"setsource",
     "setsource <keywords: local, remote>, <path of source folder>, [<keywords: include, exclude>, "
     "\"<file, folder>=<pattern>\" ...];\nSummary: Specify the source folder used for synchronization or backup"},
    {"settimeskew",
     "settimeskew <seconds>;\nSummary: Set the time difference between the server and the local computer"},
    {"settransfertype",
     "settransfertype <keywords: ascii, binary, auto>;\nSummary: Set the transfer type of FTP transfers"},
    {"setvar", "setvar <user variable>, <value>;\nSummary: Set a variable to a value"},
    {"stringjoin",
     "stringjoin <user variable>, <value> [, optional: <value> ...];\nSummary: Join values into a variable"},
    {"stringlower", "stringlower <user variable>;\nSummary: Change the text of a variable to lower case"},
    {"stringslice",
     "stringslice <user variable>, <keywords: left, right>, <start>, <length>;\n"
     "Summary: Cut characters from one end of a variable's text"},
    {"stringupper", "stringupper <user variable>;\nSummary: Change the text of a variable to upper case"},
    {"syncrun",
     "syncrun <keywords: bysize, bydate, bylargersize, bynewerdate, bycrc, bymd5, bysha1>;\n"
     "Summary: Start the synchronization operation"},
    {"syncrunv",
     "syncrunv <keywords: bycrc, bymd5, bysha1>, <keywords: bysize, bydate, bylargersize, bynewerdate>;\n"
     "Summary: Start the synchronization operation and verify each copied file with a hash"},
    {"unsetnlst", "unsetnlst;\nSummary: List remote folders with LIST"},
    {"waitsecs", "waitsecs <seconds>;\nSummary: Wait a number of seconds"},
};

}  // namespace

// Needs the exact command word: no blanks around it, no prefix, and the same case as the table,
// since the comparison does not fold case. "print" gives its tip, while "Print" and "prin" give
// nullopt, as does an empty word. The view returned points into the constant table and not into
// the argument, so it stays valid after the caller's text has changed or gone.
std::optional<std::string_view> call_tip(std::string_view command) {
    const auto* end = std::end(TIPS);
    // lower_bound gives the first row whose word is not less than the command, which is a match
    // only if the words are equal. The comparator takes a row on the left and the searched word on
    // the right, the order in which lower_bound passes them, so no Tip has to be made up for the
    // search.
    const auto* it =
        std::lower_bound(std::begin(TIPS), end, command, [](const Tip& t, std::string_view w) { return t.word < w; });
    // The end test must come first, because a word that sorts after the last row, such as "zip"
    // after "waitsecs", leaves the iterator past the table, where it may not be read. The equality
    // test turns away near misses: "ftpup" lands on ftpupload, the next word in order, and must
    // not show that command's tip.
    if (it == end || it->word != command) return std::nullopt;
    return it->text;
}

// Meant for the moment a blank is typed after a command. With two blanks, "print" and one blank
// before the caret, the text has 8 characters: end becomes 7, the scan back stops at start 2, and
// the result carries the tip for print, position 2 and length 5. A command further left, with
// arguments already after it, is not looked for; just the word that touches the last blank counts.
std::optional<CallTipAt> call_tip_after_blank(std::string_view before_caret) {
    // The empty test guards back(), which is undefined on an empty view, and also the subtraction
    // below. Only a space counts as the blank; after a tab, a line break or a letter there is no
    // tip.
    if (before_caret.empty() || before_caret.back() != ' ') return std::nullopt;
    // Index of the trailing blank, which is also one past the last character of the word. It
    // cannot wrap around, since the text has at least one character here.
    const size_t end = before_caret.size() - 1;
    // Moves left while the character before it belongs to a word, and so ends on the word's first
    // character. The loop tests start > 0 before it reads start - 1; without that, a command at
    // the very beginning of the text would make the unsigned index wrap and read outside the view.
    size_t start = end;
    while (start > 0 && is_word_char(before_caret[start - 1])) --start;
    // Length 0 means that no word touches the blank, as when a second blank is typed after a
    // command, so the tip is given for the first blank only. A single character is dropped as
    // well. No command in the table is that short, so this only spares the search.
    if (end - start < 2) return std::nullopt;
    // A sigil right before the word marks a variable, and a variable may share its name with a
    // command: a sigil followed by "print" and a blank must not bring up the tip for print. When
    // the word starts the text there is no character before it, hence the test of start first.
    if (start > 0 && is_variable_sigil(before_caret[start - 1])) return std::nullopt;
    // A view into the caller's text, used just for the lookup and for its length; no copy is made.
    const std::string_view word = before_caret.substr(start, end - start);
    const auto tip = call_tip(word);
    // Ordinary words end up here too, for instance the last word of a text argument followed by a
    // blank, so finding no tip is a normal outcome and not an error.
    if (!tip) return std::nullopt;
    // The position counts characters from the beginning of before_caret, not of the document. A
    // caller that passes only part of its text, such as the current line, has to add the offset of
    // that part: start 2 in a line that begins at 100 is position 102. The length covers the word
    // without the blank, so start plus length is the index of the blank.
    return CallTipAt{*tip, start, word.size()};
}

}  // namespace editor
