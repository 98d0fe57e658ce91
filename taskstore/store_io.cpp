/*
 * Opens store files relative to a folder descriptor and wraps the descriptor in an engine
 * FileObject, which from then on owns it.
 */
#include "taskstore/store_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/secure_folder.h"

namespace taskstore {

void store_adopt_fd(engine::FileObject& file, int fd, int mode, const std::string& path) {
    engine::file_init(file, path);
    file.fd = fd;
    file.mode = mode;
    file.append = mode == engine::FILE_MODE_APPEND || mode == engine::FILE_MODE_APPEND_WRITE_THROUGH ? 1 : 0;
}

int store_open_read(int dir_fd, const std::string& name, const std::string& path, engine::FileObject& file,
                    std::string* error) {
    int fd = secure_object_open(dir_fd, name, O_RDONLY, S_IFREG, error);
    // On failure file has not been touched, so the caller has nothing to close.
    if (fd < 0) return -1;
    store_adopt_fd(file, fd, engine::FILE_MODE_READ, path);
    return 0;
}

}  // namespace taskstore
