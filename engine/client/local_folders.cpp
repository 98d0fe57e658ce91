#include "engine/client/local_folders.h"

#include "engine/base/paths.h"

namespace engine {

int xfer_make_local_folder(const std::string& path, std::string* error) { return path_create_dirs(path, error); }

}  // namespace engine
