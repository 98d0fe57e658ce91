#include "engine/archive/zip_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace engine {

namespace {

constexpr size_t BUFFER = 256 * 1024;

ZipStream* stream_of(voidpf stream) { return static_cast<ZipStream*>(stream); }

voidpf zs_open(voidpf, const void* filename, int) { return const_cast<void*>(filename); }

uLong zs_read(voidpf, voidpf stream, void* buf, uLong size) {
    ZipStream& s = *stream_of(stream);
    if (!s.flush()) return 0;
    char* out = static_cast<char*>(buf);
    uLong done = 0;
    while (done < size) {
        ZipStream::Window* hit = nullptr;
        for (ZipStream::Window& w : s.windows)
            if (s.pos >= w.start && s.pos < w.start + static_cast<int64_t>(w.length)) hit = &w;
        if (hit) {
            const size_t at = static_cast<size_t>(s.pos - hit->start);
            const size_t n = std::min<size_t>(hit->length - at, size - done);
            std::memcpy(out + done, hit->bytes.data() + at, n);
            hit->last_use = ++s.reads;
            done += n;
            s.pos += static_cast<int64_t>(n);
            continue;
        }
        if (size - done >= BUFFER) {  // large reads go straight to the caller
            ssize_t n = pread(s.fd, out + done, size - done, s.pos);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0) s.error = errno;
                break;
            }
            done += static_cast<uLong>(n);
            s.pos += n;
            continue;
        }
        // The window used least recently is filled anew from here.
        ZipStream::Window& w = s.windows[0].last_use <= s.windows[1].last_use ? s.windows[0] : s.windows[1];
        w.bytes.resize(BUFFER);
        w.length = 0;
        ssize_t n = pread(s.fd, w.bytes.data(), BUFFER, s.pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) s.error = errno;
            break;
        }
        w.start = s.pos;
        w.length = static_cast<size_t>(n);
        w.last_use = ++s.reads;
    }
    return done;
}

uLong zs_write(voidpf, voidpf stream, const void* buf, uLong size) {
    ZipStream& s = *stream_of(stream);
    s.drop_reads();
    const int64_t wend = s.wstart + static_cast<int64_t>(s.wbuf.size());
    // A header written again where it still waits in the buffer (an entry's sizes and CRC, once its data is
    // written) is changed there.
    if (!s.wbuf.empty() && s.pos >= s.wstart && s.pos + static_cast<int64_t>(size) <= wend) {
        std::memcpy(s.wbuf.data() + (s.pos - s.wstart), buf, size);
        s.pos += static_cast<int64_t>(size);
        return size;
    }
    if (!s.wbuf.empty() && s.pos != wend && !s.flush()) return 0;
    if (s.wbuf.empty()) s.wstart = s.pos;
    const char* in = static_cast<const char*>(buf);
    s.wbuf.insert(s.wbuf.end(), in, in + size);
    s.pos += static_cast<int64_t>(size);
    if (s.wbuf.size() >= BUFFER && !s.flush()) return 0;
    return size;
}

ZPOS64_T zs_tell(voidpf, voidpf stream) { return static_cast<ZPOS64_T>(stream_of(stream)->pos); }

long zs_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    ZipStream& s = *stream_of(stream);
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: s.pos = static_cast<int64_t>(offset); return 0;
        case ZLIB_FILEFUNC_SEEK_CUR: s.pos += static_cast<int64_t>(offset); return 0;
        case ZLIB_FILEFUNC_SEEK_END: {
            if (!s.flush()) return -1;
            struct stat st {};
            if (fstat(s.fd, &st) != 0) return -1;
            s.pos = st.st_size + static_cast<int64_t>(offset);
            return 0;
        }
        default: return -1;
    }
}

int zs_close(voidpf, voidpf stream) { return stream_of(stream)->flush() ? 0 : -1; }

int zs_error(voidpf, voidpf stream) { return stream_of(stream)->error != 0; }

}  // namespace

bool ZipStream::flush() {
    size_t done = 0;
    while (done < wbuf.size()) {
        ssize_t n = pwrite(fd, wbuf.data() + done, wbuf.size() - done, wstart + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!error) error = n < 0 ? errno : EIO;
            wbuf.clear();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    wbuf.clear();
    return error == 0;
}

void ZipStream::drop_reads() {
    for (Window& w : windows) w.length = 0;
}

zlib_filefunc64_def zip_stream_functions() {
    zlib_filefunc64_def f{};
    f.zopen64_file = zs_open;
    f.zread_file = zs_read;
    f.zwrite_file = zs_write;
    f.ztell64_file = zs_tell;
    f.zseek64_file = zs_seek;
    f.zclose_file = zs_close;
    f.zerror_file = zs_error;
    f.opaque = nullptr;
    return f;
}

}  // namespace engine
