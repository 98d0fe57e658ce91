// The rules of single pages of the script wizard: the connection kind's effect on the connect
// page, a direction's effect on its folder page, the output file's name and folder.
#pragma once

#include <string>

namespace scriptwiz {

// ---- connect page --------------------------------------------------------------------------

// Positions of the connection kinds in the connect page's list.
enum ConnectionChoice { CHOICE_FTP = 0, CHOICE_SFTP = 1, CHOICE_FTPS_EXPLICIT = 2, CHOICE_FTPS_IMPLICIT = 3 };

struct ConnectionControls {
    bool key_row = false;   // the private key check box, field and browse button are usable
    bool cert_row = false;  // the client certificate row is usable
    int port = 21;
};

// The rows and port after choosing connection kind `choice` while the port shows `port`: a port
// that is the default of another kind (21, 22, 990) becomes this kind's default, any other port is
// kept. A choice outside 0..3 changes nothing (`unchanged` is returned).
ConnectionControls on_encryption_chosen(int choice, int port, const ConnectionControls& unchanged);

// ---- direction and folder pages ------------------------------------------------------------

enum class Direction { LocalToRemote, RemoteToLocal, LocalToLocal };
enum class FolderJob { Sync, Backup, Compare };

struct FolderPageView {
    std::string source_label, dest_label;
    bool source_browse = false, dest_browse = false;  // a browse button only for a local folder
    std::string source, dest;                         // the folders after the repair
};

// The folder page of `job` for `direction`, with its folders repaired: a remote folder that does
// not begin with '/' gets one put in front (an empty one becomes "/"); a local folder keeps what
// was typed, except the remote root "/" alone, which is emptied (it is what a remote field starts
// with, never a folder to synchronise, back up or compare on this computer).
FolderPageView apply_direction(FolderJob job, Direction direction, const std::string& source, const std::string& dest);

// ---- output file page ----------------------------------------------------------------------

// The file name completed with the output language's extension ("fscr", "vbs", "vb", "cs"): a
// name whose text after its last '.' is the extension (in any case) stays; any other name gets
// '.' and the extension appended; an empty name stays empty.
std::string complete_name(const std::string& name, int language);

// The folder the output file page starts with: "scripts" in the data folder after its redirect.
std::string wizard_scripts_folder();

}  // namespace scriptwiz
