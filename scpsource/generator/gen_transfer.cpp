// Download and upload scripts: connect, set the folders, transfer one named item or every item of
// the source folder whose name matches a pattern, report each transfer, run the post-transfer steps
// after each success, disconnect and send the notification mail.
#include "base/paths.h"
#include "scpsource/generator/gen_blocks.h"

namespace scriptgen {

namespace {

// The choices that shape a transfer, taken from the download or the upload fields of the model, so
// the writers below need not ask which of the two to read.
struct Side {
    bool download;
    int kind;   // ITEM_FILES or ITEM_FOLDERS
    int match;  // MATCH_*
    // Also used as a keyword in the generated commands, so it must remain one of these two words.
    const char* word() const { return kind == ITEM_FOLDERS ? "folder" : "file"; }
    // False for a named item and also for an unknown code; gen_transfer_script therefore tests for
    // MATCH_NAME as well before it writes a transfer.
    bool loop() const { return match == MATCH_WILDCARD || match == MATCH_REGEX; }
};

// The loop over the source folder's items; returns the number of blocks it opened.
int open_loop(GenContext& g, const Side& s) {
    ScriptWriter& w = g.w;
    const char* side = s.download ? "remote" : "local";
    // The item names are repeated in download_body and upload_body, which read "$rem_item.name"
    // and "$loc_item.name". A new name here must be used there too.
    std::string list = s.download ? "@remote_list" : "@local_list";
    std::string item = s.download ? "$rem_item" : "$loc_item";
    // Declared by gen_transfer_script, which builds the same name from its prefix and
    // "_itempattern".
    std::string pattern_var = s.download ? "remote_itempattern" : "local_itempattern";
    bool folders = s.kind == ITEM_FOLDERS;

    w.comment(std::string(" List the contents of the current ") + side + " folder");
    if (w.fscr()) {
        w.line("# Syntax: ftpgetlist <keywords: local, remote>, <list name>, <recurse level>;");
        w.line(std::string("ftpgetlist ") + side + ", " + list + ";");
        w.blank();
    } else if (w.vbs()) {
        w.line("Dim ftplist");
        w.blank();
        w.line(std::string("Set ftplist = app.FTPGetList(\"") + side + "\", 1)");
        w.blank();
    } else {
        w.line(std::string("dynamic ftplist = app.FTPGetList(\"") + side + "\", 1);");
    }
    w.comment(std::string(" Go through the list and pick ") + (folders ? "folders" : "files") +
              " that match the specified pattern");
    if (w.fscr()) {
        w.open("foreach " + item + " in " + list + " begin ");
        // The list holds files and folders together. Without this test a pattern such as "*" would
        // hand folders to a file transfer.
        w.open("if " + item + ".isfolder eq " + (folders ? "true" : "false") + " begin ");
    } else if (w.vbs()) {
        w.line("Dim ftpitem");
        w.open("For Each ftpitem In ftplist");
        w.open(folders ? "If ftpitem.IsFolder Then" : "If Not ftpitem.IsFolder Then");
    } else {
        w.open("foreach(dynamic ftpitem in ftplist) {");
        w.open(folders ? "if(ftpitem.IsFolder) {" : "if(ftpitem.IsFolder == false) {");
    }
    bool regex = s.match == MATCH_REGEX;
    w.comment(std::string(" Check if ") + s.word() + " matches specific " +
              (regex ? "regular expression" : "wildcard") + " pattern");
    // The pattern is tested against the name of the item, and the transfer later uses the same
    // name.
    std::string name = w.fscr() ? item + ".name" : "ftpitem.Name";
    if (w.fscr()) {
        const char* command = regex ? "ftpregexmatch" : "ftpwildcardmatch";
        w.line(std::string("# Syntax: ") + command + " <string to match>, <" + (regex ? "regex" : "wildcard") +
               " pattern string>, <match options>;");
        w.line(std::string(command) + " " + name + ", ~" + pattern_var + ", \"i\"; ");
        w.blank();
        // The script command leaves its answer in ftpresult, so the test comes directly after it.
        // In the other languages the match is a function and can stand in the condition itself.
        w.open("if success eq ftpresult begin ");
    } else {
        std::string call = std::string("app.") + (regex ? "IsRegexMatch" : "IsWildcardMatch") + "(" + name + ", " +
                           pattern_var + ", \"i\")";
        w.open(w.vbs() ? "If " + call + " Then" : "if(" + call + ") {");
    }
    // The three blocks are the loop, the folder test and the pattern test. close_loop counts to
    // the same number, so a further block has to be added in both.
    return 3;
}

// Closes from the inside out: the pattern test at i = 0, the folder test at i = 1, the loop at i =
// 2. VBScript needs the special case because its loop ends with Next and not with End If.
void close_loop(GenContext& g) {
    ScriptWriter& w = g.w;
    for (int i = 0; i < 3; ++i) {
        if (w.vbs() && i == 2)
            w.close("Next");
        else
            gen_test_close(g);
    }
}

void download_body(GenContext& g, const Side& s) {
    ScriptWriter& w = g.w;
    // Inside a loop the name comes from the current item, otherwise from the variable declared for
    // the named item. All later uses, including the messages and the post-transfer steps, take
    // this one expression.
    std::string item = s.loop() ? (w.fscr() ? "$rem_item.name" : "ftpitem.Name") : w.var("remote_itemname");
    w.comment(std::string(" Download the ") + s.word() + " from the remote server");
    if (w.fscr()) {
        w.line(
            "# Syntax: ftpdownload <keywords: file, folder>, <remote name string> [, optional: <local name "
            "string>];");
        w.line(std::string("ftpdownload ") + s.word() + ", " + item + ";");
        w.blank();
    } else {
        // The empty last argument is the optional local name, which the script command simply
        // leaves out.
        w.line(gen_call(w, "FTPDownload", {w.lit(s.word()), item, "\"\""}));
        if (w.vbs()) w.blank();
    }
    std::string word = s.word();
    // The steps after the download are written inside its success branch. A failed download
    // therefore does not lead to a delete of the remote item.
    gen_report(g, RESULT_FTP,
               {"download",
                "_success_message",
                "Successfully downloaded " + word + " from remote server",
                {text_piece("Successfully downloaded " + word + " "), expr_piece(item)},
                true},
               {"download",
                "_error_message",
                "Failed to download " + word + " from remote server",
                {text_piece("Failed to download " + word + " "), expr_piece(item)},
                false},
               [&] { gen_post_download(g, item); });
}

// The name to upload passes through up to two stages: the item, then its archive, then the
// encrypted file. upload_item holds the latest of these, while item keeps the original for the
// steps after the upload.
void upload_body(GenContext& g, const Side& s) {
    ScriptWriter& w = g.w;
    const ScriptModel& m = g.m;
    std::string item = s.loop() ? (w.fscr() ? "$loc_item.name" : "ftpitem.Name") : w.var("local_itemname");
    std::string word = s.word();
    if (m.ulCompress) {
        w.comment(" Compress the " + word + " before transfer");
        if (w.fscr()) {
            w.line("# Syntax: ftpcompress <name string>, <output name variable>;");
            // The command stores the name of the archive in the variable given to it. The other
            // languages receive that name as the return value.
            w.line("ftpcompress " + item + ", ~compressed_item;");
            w.blank();
        } else if (w.vbs()) {
            w.line("Dim compressed_item");
            w.line("compressed_item = app.FTPCompress(" + item + ")");
        } else {
            w.line("string compressed_item;");
            w.line("compressed_item = app.FTPCompress(" + item + ");");
        }
    }
    std::string upload_item = item;
    // From here on the archive stands in for the item, so a following encryption takes the archive
    // as its input.
    if (m.ulCompress) upload_item = w.var("compressed_item");
    if (m.ulEncrypt) {
        // A folder is only encrypted as its archive; gen_check_model refuses the other case.
        std::string source = upload_item;
        w.comment(std::string(" Encrypt the ") + (m.ulCompress ? "compressed " : "") + word + " before transfer");
        // Passed to the encryption as a literal; the script language's syntax line describes it as
        // a user name or email.
        std::string recipient = w.lit(m.ulRecipient, "the recipient of the encryption");
        if (w.fscr()) {
            w.line(
                "# Syntax: pgpencrypt <file to encrypt>, <username or email>, <output filename>, [<keyring file "
                "name>];");
            // The output name is the input name with ".pgp" added: "report.txt" becomes
            // "report.txt.pgp". With compression the suffix follows the name of the archive.
            w.line("stringjoin ~encrypted_item, " + source + ", \".pgp\";");
            w.line("pgpencrypt " + source + ", " + recipient + ", ~encrypted_item;");
            w.blank();
        } else if (w.vbs()) {
            w.line("Dim encrypted_item");
            w.line("encrypted_item = " + source + " & \".pgp\"");
            w.line(gen_call(w, "PGPEncrypt", {source, recipient, "encrypted_item", "\"\""}));
        } else {
            w.line("string encrypted_item;");
            w.line("encrypted_item = " + source + " + \".pgp\";");
            w.line(gen_call(w, "PGPEncrypt", {source, recipient, "encrypted_item", "\"\""}));
        }
        // Set after the encryption, which needs the earlier name as its source.
        upload_item = w.var("encrypted_item");
    }
    w.comment(" Upload the " + word + " to the remote server");
    if (w.fscr()) {
        w.line("# Syntax: ftpupload <keywords: file, folder>, <local name string> [, optional: <remote name string>];");
        w.line("ftpupload " + word + ", " + upload_item + ";");
        w.blank();
    } else {
        w.line(gen_call(w, "FTPUpload", {w.lit(word), upload_item, "\"\""}));
        if (w.vbs()) w.blank();
    }
    std::string failed_word = s.kind == ITEM_FOLDERS ? "item" : "file";
    // The messages name what was sent, for example the encrypted file, whereas the steps after a
    // success get the original item. Passing upload_item to them would delete or move the
    // intermediate file and leave the source in place.
    gen_report(g, RESULT_FTP,
               {"upload",
                "_success_message",
                "Successfully uploaded " + word + " to remote server",
                {text_piece("Successfully uploaded " + word + " "), expr_piece(upload_item)},
                true},
               {"upload",
                "_error_message",
                "Failed to upload " + failed_word + " to remote server",
                {text_piece("Failed to upload " + failed_word + " "), expr_piece(upload_item)},
                false},
               [&] { gen_post_upload(g, item); });
}

// "ftpsetpath SIDE, ~SIDE_path;" and a guard that runs `then` only in that folder; a failure names the
// folder and ends the job.
void change_folder(GenContext& g, const std::string& side, const std::function<void()>& then) {
    ScriptWriter& w = g.w;
    // Gives "local_path" or "remote_path", the two names declared in the first variable group, so
    // side must be one of those two words.
    const std::string path = side + "_path";
    if (w.fscr())
        w.line("ftpsetpath " + side + ", ~" + path + ";");
    else
        w.line(gen_call(w, "FTPSetPath", {"\"" + side + "\"", path}));
    // The folder in the message is read from the variable when the script runs, so the user sees
    // the path that was tried.
    gen_guard(g, RESULT_FTP,
              {side + "_folder",
               "_error_message",
               "Could not change to the " + side + " folder: nothing is transferred",
               {text_piece("Could not change to " + side + " folder "), expr_piece(w.var(path))},
               false},
              then);
}

}  // namespace

// Builds the script in the order in which it runs. The transfer itself is nested in both folder
// guards, and everything after it is written once, outside them.
void gen_transfer_script(GenContext& g) {
    const ScriptModel& m = g.m;
    ScriptWriter& w = g.w;
    bool download = m.task == TASK_DOWNLOAD;
    Side s{download, download ? m.dlKind : m.ulKind, download ? m.dlMatch : m.ulMatch};

    // Copies, so that normalising does not alter the model. Each path has its own function because
    // local and remote paths follow different rules.
    std::string local = download ? m.dlLocalFolder : m.ulLocalFolder;
    std::string remote = download ? m.dlRemoteFolder : m.ulRemoteFolder;
    engine::path_normalize_local(local);
    engine::path_normalize_remote(remote);
    const char* prefix = download ? "remote" : "local";
    std::vector<VarGroup> groups = {
        {{"local_path", w.lit(local, "the local folder")}, {"remote_path", w.lit(remote, "the remote folder")}}};
    // Declares either the name or the pattern, whichever the bodies will use. An unknown selection
    // declares neither, and further down writes no transfer for the same reason.
    if (s.match == MATCH_NAME)
        groups.push_back(
            {{std::string(prefix) + "_itemname", w.lit(download ? m.dlItemName : m.ulItemName, "the item name")}});
    else if (s.loop())
        groups.push_back(
            {{std::string(prefix) + "_itempattern", w.lit(download ? m.dlPattern : m.ulPattern, "the name pattern")}});

    gen_banner(g);
    gen_params(g, groups);
    gen_mail_create(g);
    // The rules for duplicates are written before the connection and so before any transfer they
    // apply to.
    if (download)
        gen_duperules(g, m.dlCompareBy, m.dlIfSmallerOlder, m.dlIfSame, m.dlIfLargerNewer);
    else
        gen_duperules(g, m.ulCompareBy, m.ulIfSmallerOlder, m.ulIfSame, m.ulIfLargerNewer);
    gen_connect(g);

    // Nothing is transferred, deleted, moved or renamed unless both folders were set: a failed folder
    // change would leave the job in the login folder or the folder the run started in.
    w.comment(" Set the local and remote paths; the job goes on only in both of them");
    // The remote change is written inside the guard of the local one, and the transfer inside the
    // guard of the remote one. If the local folder fails, the remote change is not tried.
    change_folder(g, "local", [&] {
        change_folder(g, "remote", [&] {
            w.blank();
            if (s.match == MATCH_NAME || s.loop()) {
                // open_loop leaves its blocks open for the body, so it must be paired with
                // close_loop under the same condition. A named item has the body alone, without a
                // loop.
                if (s.loop()) open_loop(g, s);
                if (download)
                    download_body(g, s);
                else
                    upload_body(g, s);
                if (s.loop()) close_loop(g);
            }
        });
    });

    // Written after both guards have closed, so it appears once and not for each item.
    gen_disconnect(g);
    gen_connect_failed(g);
    gen_mail_send(g);
    // True only when the rename is switched on and its name holds a percent sign, the case in
    // which rename_step uses a name format. A format left in the model with the rename off does
    // not count.
    bool name_format = download ? (m.pdRename && m.pdNewName.find('%') != std::string::npos)
                                : (m.puRename && m.puNewName.find('%') != std::string::npos);
    gen_closing(g, name_format);
}

}  // namespace scriptgen
