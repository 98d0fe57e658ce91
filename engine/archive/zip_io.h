// minizip's file access over a descriptor we opened (close-on-exec, errors kept), with read and
// write buffers so that its many small header reads and writes do not each cost a system call.
#pragma once
#include <minizip/ioapi.h>

#include <cstdint>
#include <vector>

namespace engine {

struct ZipStream {
    int fd = -1;
    int error = 0;    // errno of the first failed read or write
    int64_t pos = 0;  // minizip's position
    std::vector<char> rbuf;
    int64_t rstart = 0;
    size_t rlen = 0;
    std::vector<char> wbuf;
    int64_t wstart = 0;

    explicit ZipStream(int descriptor) : fd(descriptor) {}
    // Writes what is buffered: false (error set) on failure.
    bool flush();
};

// The function table for zipOpen2_64 / unzOpen2_64; pass the ZipStream's address as the file name.
zlib_filefunc64_def zip_stream_functions();

}  // namespace engine
