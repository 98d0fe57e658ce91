// A test's folder opened the way the service opens its own folders (the descriptor the lock files and
// the signal FIFOs are made in).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/secure_folder.h"
#include "support/temp_dir.h"

inline int open_folder(const testsupport::TempDir& dir) {
    std::string error;
    int fd = secure_folder_open(dir.path(), true, &error);
    EXPECT_GE(fd, 0) << error;
    return fd;
}
