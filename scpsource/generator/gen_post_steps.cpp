// Post-transfer steps, written into the success branch of a transfer: after a download delete the
// remote item, uncompress, decrypt, copy, move, rename, run a program; after an upload copy, move,
// rename, delete the local item, run a program. Each step reports its own outcome.
#include "base/paths.h"
#include "scpsource/generator/gen_blocks.h"

namespace scriptgen {

namespace {

// One step in both of its forms: syntax and fscr_command for the script language, member and args
// for VBScript and C#. Each caller fills in both, and they must describe the same action, since
// write_step uses one and ignores the other. The members are set by position, so their order
// matters to all callers.
struct Step {
    std::string stem;
    std::string comment;
    std::string syntax;        // script language only
    std::string fscr_command;  // without the ';'
    std::string member;        // the automation member
    std::vector<std::string> args;
    ResultKind result = RESULT_FTP;
    std::string ok_comment, fail_comment;
    std::vector<Piece> ok_message, fail_message;
};

// Writes the comment, the command and the report of one step. The report is given no further work
// for its success branch, so the steps follow one another instead of being nested: a step does not
// depend on the success of the one before it.
void write_step(GenContext& g, const Step& s) {
    ScriptWriter& w = g.w;
    w.comment(" " + s.comment);
    if (w.fscr()) {
        w.line("# Syntax: " + s.syntax);
        // The semicolon is added here, so a caller that ended its command with one would write it
        // twice.
        w.line(s.fscr_command + ";");
    } else {
        w.line(gen_call(w, s.member, s.args));
    }
    if (!w.cs()) w.blank();
    // The stem sets the messages of one step apart from those of the others, as "copy" does with
    // "_success_message" and "_error_message".
    gen_report(g, s.result, {s.stem, "_success_message", s.ok_comment, s.ok_message, true},
               {s.stem, "_error_message", s.fail_comment, s.fail_message, false});
}

// Writes nothing but comments, so the script simply runs on without the step. It serves settings
// that gen_check_model lets through although they cannot work on a folder.
void folder_warning(GenContext& g, const char* comment, const char* warning) {
    g.w.comment(std::string(" ") + comment);
    g.w.comment(std::string(" WARNING: ") + warning + " - invalid option specified in script wizard");
    g.w.blank();
}

// The messages "<done> <word> <item>" with an optional tail.
std::vector<Piece> message(const std::string& text, const std::string& item, std::vector<Piece> tail = {}) {
    // The text is fixed when the script is written, while the item is an expression worked out
    // when it runs. In a loop the same message therefore shows the name of the current item.
    std::vector<Piece> pieces = {text_piece(text), expr_piece(item)};
    pieces.insert(pieces.end(), tail.begin(), tail.end());
    return pieces;
}

// Takes the path by value, so the normalising changes a copy and not the folder in the model.
std::string local_folder(std::string path) {
    engine::path_normalize_local(path);
    return path;
}

// The item is an expression of the output language, such as ftpitem.Name, and goes in without
// quotes. The folder is plain text from the model and has to pass through w.lit first.
void copy_step(GenContext& g, const std::string& item, const std::string& word, const std::string& folder) {
    ScriptWriter& w = g.w;
    std::string dest = w.lit(local_folder(folder), "the copy folder");
    write_step(g, {"copy",
                   "Copy " + word,
                   "ftpcopylocal <source name>, <destination path>;",
                   "ftpcopylocal " + item + ", " + dest,
                   "FTPCopyLocal",
                   {item, dest},
                   RESULT_FTP,
                   "Successfully copied " + word,
                   "Failed to copy " + word,
                   message("Successfully copied " + word + " ", item),
                   message("Failed to copy " + word + " ", item)});
}

// Afterwards the item is no longer found under its name in the working folder, so later steps
// cannot use it. That is why gen_check_model refuses a move together with a rename or a local
// delete.
void move_step(GenContext& g, const std::string& item, const std::string& word, const std::string& folder) {
    ScriptWriter& w = g.w;
    std::string dest = w.lit(local_folder(folder), "the move folder");
    write_step(g, {"move",
                   "Move " + word,
                   "ftpmovelocal <source name>, <destination path>;",
                   "ftpmovelocal " + item + ", " + dest,
                   "FTPMoveLocal",
                   {item, dest},
                   RESULT_FTP,
                   "Successfully moved " + word,
                   "Failed to move " + word,
                   message("Successfully moved " + word + " ", item),
                   message("Failed to move " + word + " ", item)});
}

// Prepares the new name in two forms, one for the command and one for the messages, and then
// writes the rename. It always acts on the local side, after a download as well as after an
// upload.
void rename_step(GenContext& g, const std::string& item, const std::string& word, const std::string& new_name) {
    ScriptWriter& w = g.w;
    std::string target;
    Piece target_piece;
    // Any percent sign makes the name a format, even one that belongs to no placeholder: "50%.txt"
    // goes this way too. gen_transfer_script makes the same test for gen_closing, so the two must
    // change together.
    if (new_name.find('%') != std::string::npos) {
        // A name format: the new name is built from the item's name and the time first.
        std::string format = w.lit(new_name, "the new name");
        w.comment("generate filename to rename to, based on timestamp");
        // The script language has a command that fills the variable. VBScript and C# call a
        // function named FormatFilename instead, and the C# one also takes the app object.
        if (w.fscr()) {
            w.line(
                "# Syntax: formatfilename <user variable>, <format string>, <filename> [, optional: <timestamp in "
                "YYYYMMDDhhmmss format>];");
            w.line("formatfilename ~tsnewname, " + format + ", " + item + ";");
            w.blank();
        } else if (w.vbs()) {
            w.line("Dim tsnewname");
            w.line("tsnewname = FormatFilename(" + format + ", " + item + ")");
        } else {
            w.line("string tsnewname;");
            w.line("tsnewname = FormatFilename(app, " + format + ", " + item + ");");
        }
        // The finished name exists only when the script runs, so the message must refer to the
        // variable. A fixed name is known now and is written into the message as text.
        target = w.var("tsnewname");
        target_piece = expr_piece(target);
    } else {
        target = w.lit(new_name, "the new name");
        target_piece = text_piece(new_name);
    }
    write_step(g, {"rename",
                   "Rename " + word,
                   "ftprename <keywords: local, remote>, <old name>, <new name>;",
                   "ftprename local, " + item + ", " + target,
                   "FTPRename",
                   {"\"local\"", item, target},
                   RESULT_FTP,
                   "Successfully renamed " + word,
                   "Failed to rename " + word,
                   message("Successfully renamed " + word + " ", item, {text_piece(" to "), target_piece}),
                   message("Failed to rename " + word + " ", item, {text_piece(" to "), target_piece})});
}

void run_step(GenContext& g, const std::string& program, const std::string& params) {
    ScriptWriter& w = g.w;
    // Program and parameters are fixed text from the model. In a loop the same command is run
    // after each transferred item, and it is not told which item that was.
    std::string p = w.lit(program, "the program path");
    std::string a = w.lit(params, "the program parameters");
    // Every language passes no account, no time limit and the expected exit code 0, so that a
    // program that fails is reported as failed.
    write_step(g, {"runprogram",
                   "Run local program",
                   "ftprunprogram <program path string>, <parameter string> [, optional: <username>, <password>, "
                   "<timeout value>, <expected error code>];",
                   "ftprunprogram " + p + ", " + a + ", \"\", \"\", 0, 0",
                   "FTPRunProgram",
                   {p, a, "\"\"", "\"\"", "0", "0"},
                   RESULT_FTP,
                   "Successfully ran local program",
                   "Failed to run local program",
                   {text_piece("Successfully ran local program " + program + " with parameters " + params)},
                   {text_piece("Failed to run local program " + program + " with parameters " + params)}});
}

// The word is used as a keyword of the command and not just in the messages, so it must be "file"
// or "folder". A remote file gives "ftpdelete remote, file, " and the item.
void delete_step(GenContext& g, const std::string& item, const std::string& word, bool remote) {
    ScriptWriter& w = g.w;
    const char* side = remote ? "remote" : "local";
    std::string where = remote ? " from remote server" : "";
    std::string what = remote ? "remote " + word : word;
    write_step(g, {"delete",
                   "Delete " + what,
                   "ftpdelete <keywords: local, remote>, <keywords: file, folder>, <name string>;",
                   std::string("ftpdelete ") + side + ", " + word + ", " + item,
                   "FTPDelete",
                   {w.lit(side), w.lit(word), item},
                   RESULT_FTP,
                   "Successfully deleted " + word + where,
                   "Failed to delete " + word + where,
                   message("Successfully deleted " + what + " ", item),
                   message("Failed to delete " + what + " ", item)});
}

}  // namespace

// The item expression names the remote item for the delete and the local one for the other steps:
// download_body passes no separate local name. The order is fixed here, and the rules of
// check_transfer about steps that exclude each other depend on it.
void gen_post_download(GenContext& g, const std::string& item) {
    const ScriptModel& m = g.m;
    ScriptWriter& w = g.w;
    bool folders = m.dlKind == ITEM_FOLDERS;
    std::string word = folders ? "folder" : "file";
    auto next = [&w] { w.blank(); };
    // Acts on the server's copy, so the local steps below still have their item.
    if (m.pdDeleteRemote) {
        next();
        delete_step(g, item, word, true);
    }
    if (m.pdUncompress) {
        next();
        // Kept as a warning in the script, so that the user can see why the chosen step is absent.
        if (folders) {
            folder_warning(g, "Uncompress file", "A folder cannot be uncompressed");
        } else {
            // The item stays the archive: the copy, move and rename below act on it and not on
            // what was unpacked from it.
            write_step(g, {"uncompress",
                           "Uncompress file",
                           "ftpuncompress <name string>;",
                           "ftpuncompress " + item,
                           "FTPUncompress",
                           {item},
                           RESULT_FTP,
                           "Successfully uncompressed file",
                           "Failed to uncompress file",
                           message("Successfully uncompressed file ", item),
                           message("Failed to uncompress file ", item)});
        }
    }
    if (m.pdDecrypt) {
        next();
        if (folders) {
            folder_warning(g, "PGP decrypt file", "A folder cannot be decrypted");
        } else {
            std::string passphrase = w.lit(m.pdPassphrase, "the passphrase");
            // Reports through RESULT_PGP, unlike the file steps around it. The output name is left
            // empty, and the automation call also needs an empty keyring argument that the script
            // command can omit.
            write_step(g, {"decrypt",
                           "PGP decrypt file",
                           "pgpdecrypt <file to decrypt>, <private key passphrase>, <output filename>, [<keyring file "
                           "name>];",
                           "pgpdecrypt " + item + ", " + passphrase + ", \"\"",
                           "PGPDecrypt",
                           {item, passphrase, "\"\"", "\"\""},
                           RESULT_PGP,
                           "Successfully decrypted file",
                           "Failed to decrypt file",
                           message("Successfully decrypted file ", item),
                           message("Failed to decrypt file ", item)});
        }
    }
    // Must stay ahead of the move, which would take away the file to be copied.
    if (m.pdCopy) {
        next();
        copy_step(g, item, word, m.pdCopyFolder);
    }
    if (m.pdMove) {
        next();
        move_step(g, item, word, m.pdMoveFolder);
    }
    if (m.pdRename) {
        next();
        rename_step(g, item, word, m.pdNewName);
    }
    // Comes last, so the program finds the results of the steps above.
    if (m.pdRunProgram) {
        next();
        run_step(g, m.pdProgramPath, m.pdProgramParams);
    }
}

// The item is the local source, not the archive or encrypted file that upload_body may have made
// from it. These steps therefore act on the original, and none of them touches the intermediate
// files.
void gen_post_upload(GenContext& g, const std::string& item) {
    const ScriptModel& m = g.m;
    ScriptWriter& w = g.w;
    std::string word = m.ulKind == ITEM_FOLDERS ? "folder" : "file";
    auto next = [&w] { w.blank(); };
    // First, while the item still has its place and its name: a copy can be combined with any of
    // the later steps.
    if (m.puCopy) {
        next();
        copy_step(g, item, word, m.puCopyFolder);
    }
    if (m.puMove) {
        next();
        move_step(g, item, word, m.puMoveFolder);
    }
    if (m.puRename) {
        next();
        rename_step(g, item, word, m.puNewName);
    }
    // Comes after the copy, so "copy, then delete" keeps the item in the other folder. Together
    // with a move or a rename it is refused by check_transfer.
    if (m.puDeleteLocal) {
        next();
        delete_step(g, item, word, false);
    }
    if (m.puRunProgram) {
        next();
        run_step(g, m.puProgramPath, m.puProgramParams);
    }
}

}  // namespace scriptgen
