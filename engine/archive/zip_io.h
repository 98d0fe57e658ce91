// minizip's file access over a descriptor we opened (close-on-exec, errors kept), with read and
// write buffers so that its many small header reads and writes do not each cost a system call.
#pragma once
#include <minizip/ioapi.h>

#include <cstdint>
#include <vector>

#include "base/raw_buffer.h"

namespace engine {

struct ZipStream {
    // Bytes of the archive kept for reads.
    struct Window {
        RawVector<char> bytes;
        int64_t start = 0;
        size_t length = 0;
        uint64_t last_use = 0;
    };

    int fd = -1;
    int error = 0;    // errno of the first failed read or write
    int64_t pos = 0;  // minizip's position
    // Unpacking reads an entry's record in the central directory, then the entry itself at the front of the
    // archive, and so on: a window for each, so that neither read pushes the other's bytes out.
    Window windows[2];
    uint64_t reads = 0;
    std::vector<char> wbuf;
    int64_t wstart = 0;

    explicit ZipStream(int descriptor) : fd(descriptor) {}
    // Writes what is buffered: false (error set) on failure.
    bool flush();
    // Forgets the bytes kept for reads (the archive is being written).
    void drop_reads();
};

// The function table for zipOpen2_64 / unzOpen2_64; pass the ZipStream's address as the file name.
zlib_filefunc64_def zip_stream_functions();

}  // namespace engine
