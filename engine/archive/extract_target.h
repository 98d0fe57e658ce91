// The destination folder of an unpacking, held open: entries are created below it component by
// component (never following a link), so no entry name can reach outside it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/replace_file.h"

namespace engine {

// Results of the target's operations.
constexpr int EXTRACT_OK = 0;
constexpr int EXTRACT_UNSAFE = 1;  // the name or what is in the destination was refused
constexpr int EXTRACT_FAILED = 2;  // the file system refused (reason given)

class ExtractTarget {
public:
    ExtractTarget() = default;
    ~ExtractTarget();
    ExtractTarget(const ExtractTarget&) = delete;
    ExtractTarget& operator=(const ExtractTarget&) = delete;

    // Opens the destination folder: 0, or 1 with the reason.
    int open(const std::string& folder, std::string* error);

    // The components of an entry name from an archive: split at '/' and '\', with empty and "."
    // components dropped. EXTRACT_UNSAFE (reason given) for an absolute name, a drive prefix, a ".."
    // component or a NUL byte. An empty result names the destination itself.
    static int split_name(const std::string& name, std::vector<std::string>& parts, std::string* reason);

    // Creates the folders of all parts: EXTRACT_OK, EXTRACT_UNSAFE (a link or file in the way) or
    // EXTRACT_FAILED.
    int make_folders(const std::vector<std::string>& parts, std::string* error);
    // Creates the folders of all parts but the last and starts the file named by the last one (a
    // replacement written beside it). A link or folder of that name is refused (EXTRACT_UNSAFE).
    int start_file(const std::vector<std::string>& parts, ReplacementFile& file, std::string* error);
    // Gives the finished file its modification time and puts it in place: 0, or 1 with the reason.
    static int finish_file(ReplacementFile& file, int64_t modified, std::string* error);

private:
    // The open folder of parts[0..count) (made where missing), which the caller closes; -1 with the result in *rc.
    int open_folders(const std::vector<std::string>& parts, size_t count, int* rc, std::string* error);
    // The same, kept open for the next entry (the files of a folder come one after the other in an archive): the
    // target owns it. -1 with the result in *rc.
    int folder_for(const std::vector<std::string>& parts, size_t count, int* rc, std::string* error);
    void forget_folder();

    int root_ = -1;
    std::vector<std::string> kept_parts_;  // the folder kept open, below the destination
    int kept_fd_ = -1;
};

}  // namespace engine
