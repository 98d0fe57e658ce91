#include "support/program_data_folder.h"

#include <unistd.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace testsupport {

namespace {

struct ProgramDataFolder {
    pid_t owner = getpid();
    TempDir* made = new TempDir;
    std::string path;
    ProgramDataFolder() {
        setenv("TARVO_DATA_DIR", made->path().c_str(), 0);
        path = std::getenv("TARVO_DATA_DIR");
    }
    // Removed by the process that made it, never by a child that exits through the static destructors.
    ~ProgramDataFolder() {
        if (getpid() == owner) delete made;
    }
    ProgramDataFolder(const ProgramDataFolder&) = delete;
    ProgramDataFolder& operator=(const ProgramDataFolder&) = delete;
};

const ProgramDataFolder& folder() {
    static const ProgramDataFolder f;
    return f;
}

// Named before any test runs.
[[maybe_unused]] const bool named_at_start = !folder().path.empty();

}  // namespace

const std::string& program_data_folder() { return folder().path; }

void restore_program_data_folder() { setenv("TARVO_DATA_DIR", folder().path.c_str(), 1); }

}  // namespace testsupport
