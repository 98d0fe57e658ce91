// The build tree as `cmake --install` lays it out, staged with DESTDIR under a prefix of its own, for
// tests that run the installed system with no build tree in sight. The build folder and the cmake
// program come from the environment (TARVO_BUILD_DIR, CMAKE_COMMAND), which the tests' CMakeLists set.
#pragma once
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace testsupport {

class StagedInstall {
public:
    // Installs into a new staging folder; LD_LIBRARY_PATH is dropped from the process, so that nothing
    // of the build tree helps the installed programs.
    StagedInstall();
    // False when the environment names no build tree (the test is then skipped).
    bool available() const { return stage_ != nullptr; }
    bool ok() const { return status_ == 0; }
    const std::string& output() const { return output_; }
    // The installed tree: the staging folder followed by the prefix.
    std::string root() const;
    const std::string& staging() const;
    static constexpr const char* PREFIX = "/opt/tarvo";

private:
    std::unique_ptr<TempDir> stage_;
    int status_ = -1;
    std::string output_;
};

}  // namespace testsupport
