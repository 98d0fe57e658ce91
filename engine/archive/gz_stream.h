// Reading a gzip-compressed (or plain) stream through zlib's gz functions, with the failure told
// apart: damaged data or trailer, a truncated stream, a read error.
#pragma once
#include <zlib.h>

#include <cstddef>
#include <string>

namespace engine {

class GzStream {
public:
    GzStream() = default;
    ~GzStream();
    GzStream(const GzStream&) = delete;
    GzStream& operator=(const GzStream&) = delete;

    // Opens the file: 0, or 1 with the reason.
    int open(const std::string& path, std::string* error);
    // Reads up to n bytes: the count (0 at the end of the stream), or -1 with the reason (also for
    // a stream that ends in the middle).
    long read(void* buffer, size_t n, std::string* error);
    // True when the data read is not gzip-compressed (it is passed through as it is).
    bool plain() const { return gz_ && gzdirect(gz_) == 1; }
    // True when the last failed read met the end of the data too soon (a truncated stream).
    bool truncated() const { return truncated_; }
    // Closes the stream: 0, or 1 when zlib reports an error at the end.
    int close();

private:
    gzFile gz_ = nullptr;
    bool truncated_ = false;
};

}  // namespace engine
