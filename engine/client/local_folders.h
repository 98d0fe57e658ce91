// The local folders a download makes and enters: one place, so that every multi-file transfer makes them the same
// way.
#pragma once
#include <string>

namespace engine {

// Makes the local folder `path` and every missing folder above it: 0, or 1 with the reason in *error.
[[nodiscard]] int xfer_make_local_folder(const std::string& path, std::string* error);

}  // namespace engine
