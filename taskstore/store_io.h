// File helpers of the task store library: engine FileObjects over descriptors that were opened
// safely (relative to the data folder, never through a link).
#pragma once

#include <string>

#include "base/file_object.h"

namespace taskstore {

// Hands an open descriptor to a closed FileObject, as if file_open had opened it in `mode`
// (the FileObject closes it). `path` is kept for messages and roll-over.
void store_adopt_fd(engine::FileObject& file, int fd, int mode, const std::string& path);

// Opens the regular file `name` of the folder for reading into file: 0, or -1 with *error
// (errno ENOENT when it does not exist).
int store_open_read(int dir_fd, const std::string& name, const std::string& path, engine::FileObject& file,
                    std::string* error);

}  // namespace taskstore
