#include "engine/archive/gz_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/error_text.h"
#include "platform/regular_file.h"

namespace engine {

GzStream::~GzStream() { close(); }

int GzStream::open(const std::string& path, std::string* error) {
    close();
    std::string reason;
    int fd = regular_file_open_read(path, &reason);
    if (fd < 0) {
        set_error(error, "Cannot open " + reason);
        return 1;
    }
    gz_ = gzdopen(fd, "rb");
    if (!gz_) {
        ::close(fd);
        set_error(error, "Cannot read " + path);
        return 1;
    }
    gzbuffer(gz_, 128 * 1024);
    return 0;
}

long GzStream::read(void* buffer, size_t n, std::string* error) {
    truncated_ = false;
    if (n > INT_MAX) n = INT_MAX;
    int got = gzread(gz_, buffer, static_cast<unsigned>(n));
    if (got > 0 || n == 0) return got;
    // At the end zlib reports a stream that stopped in the middle (Z_BUF_ERROR) only through gzerror.
    int code = Z_OK;
    const char* text = gzerror(gz_, &code);
    if (got == 0 && code == Z_OK) return 0;
    truncated_ = code == Z_BUF_ERROR;
    set_error(error, code == Z_ERRNO ? std::string(std::strerror(errno))
                     : truncated_    ? std::string("the compressed data ends too soon")
                                     : std::string("the compressed data is damaged (") + (text ? text : "") + ")");
    return -1;
}

int GzStream::close() {
    if (!gz_) return 0;
    int rc = gzclose(gz_);
    gz_ = nullptr;
    return rc == Z_OK ? 0 : 1;
}

}  // namespace engine
