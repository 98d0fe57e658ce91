/*
 * Works out what single wizard pages show after a choice: the connect page's rows and port, a
 * folder page's labels and folders, and the output file's name and starting folder. The functions
 * keep no state between calls; those for the pages take the present values and return the new
 * ones. Only wizard_scripts_folder looks beyond its arguments, asking the platform for the data
 * folder and the task store for its redirect.
 */
#include "scpsource/wizard/page_rules.h"

#include <cctype>

#include "platform/data_folder.h"
#include "scpsource/generator/script_model.h"
#include "taskstore/store_context.h"

namespace scriptwiz {

ConnectionControls on_encryption_chosen(int choice, int port, const ConnectionControls& unchanged) {
    struct Row {
        bool key, cert;
        int port;
    };
    // `choice` is the index, so the rows must follow the order of ConnectionChoice; a new kind
    // needs a row here and a wider range check below.
    static const Row rows[] = {{false, false, 21}, {true, false, 22}, {false, true, 21}, {false, true, 990}};
    if (choice < 0 || choice > 3) return unchanged;
    const Row& row = rows[choice];
    ConnectionControls c;
    c.key_row = row.key;
    c.cert_row = row.cert;
    // Choosing SFTP (1) while the port shows 21 gives 22; with 2121 typed, the port stays 2121.
    c.port = (port == 21 || port == 22 || port == 990) ? row.port : port;
    return c;
}

namespace {

std::string remote_folder(const std::string& text) { return !text.empty() && text[0] == '/' ? text : "/" + text; }
std::string local_folder(const std::string& text) { return text == "/" ? std::string() : text; }

}  // namespace

FolderPageView apply_direction(FolderJob job, Direction direction, const std::string& source, const std::string& dest) {
    // LocalToLocal passes both tests, so both sides then get local labels and browse buttons.
    const bool source_local = direction != Direction::RemoteToLocal;
    const bool dest_local = direction != Direction::LocalToRemote;
    FolderPageView v;
    v.source_label = source_local ? "Local folder (source): " : "Remote folder (source): ";
    const char* place = dest_local ? "Local" : "Remote";
    switch (job) {
        case FolderJob::Sync: v.dest_label = std::string(place) + " folder (destination): "; break;
        case FolderJob::Backup: v.dest_label = std::string(place) + " backup folder: "; break;
        case FolderJob::Compare: v.dest_label = std::string(place) + " compare folder: "; break;
    }
    v.source_browse = source_local;
    v.dest_browse = dest_local;
    // The repair is not undone by switching back: "data" turned remote becomes "/data", and turned
    // local again it stays "/data", because only a lone "/" is emptied.
    v.source = source_local ? local_folder(source) : remote_folder(source);
    v.dest = dest_local ? local_folder(dest) : remote_folder(dest);
    return v;
}

std::string complete_name(const std::string& name, int language) {
    if (name.empty()) return name;
    const char* ext = language == scriptgen::LANG_VBSCRIPT ? "vbs"
                      : language == scriptgen::LANG_VBNET  ? "vb"
                      : language == scriptgen::LANG_CSHARP ? "cs"
                                                           : "fscr";
    const std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string tail = name.substr(dot + 1);
        const std::string want(ext);
        bool same = tail.size() == want.size();
        // Only the typed tail is lowered, so the extensions above must be in lower case. For
        // VBScript "Job.VBS" stays, while "job.vb" becomes "job.vb.vbs".
        for (std::size_t i = 0; same && i < tail.size(); ++i)
            same = std::tolower(static_cast<unsigned char>(tail[i])) == want[i];
        if (same) return name;
    }
    return name + "." + ext;
}

std::string wizard_scripts_folder() {
    std::string folder = platform::data_folder_path();
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::string redirected;
    taskstore::store_apply_redirect(folder, redirected);
    if (redirected.empty() || redirected.back() != '/') redirected += '/';
    return redirected + "scripts";
}

}  // namespace scriptwiz
