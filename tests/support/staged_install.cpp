/*
 * Runs the CMake install step once, in the constructor; the accessors only read what it left
 * behind.
 */
#include "support/staged_install.h"

#include <stdlib.h>

namespace testsupport {

StagedInstall::StagedInstall() {
    const char* build = getenv("TARVO_BUILD_DIR");
    const char* cmake = getenv("CMAKE_COMMAND");
    if (!build || !cmake) return;
    stage_ = std::make_unique<TempDir>();
    unsetenv("LD_LIBRARY_PATH");
    setenv("DESTDIR", (stage_->path() + "/").c_str(), 1);
    output_ = run_output({cmake, "--install", build, "--prefix", PREFIX}, &status_);
    // The child has inherited DESTDIR by now; left set, it would redirect later installs started
    // from this process too.
    unsetenv("DESTDIR");
}

std::string StagedInstall::root() const { return stage_ ? stage_->path() + PREFIX : std::string(); }

const std::string& StagedInstall::staging() const {
    static const std::string none;
    return stage_ ? stage_->path() : none;
}

}  // namespace testsupport
