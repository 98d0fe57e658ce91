// Small helpers of the SSH library: token splitting, constant-time comparison, bounded
// formatting and a byte container that wipes its storage before releasing it.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ssh {

// Allocator that overwrites every block with zeros before it is released, so key material,
// passwords and decrypted data do not linger in freed heap memory.
template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n);
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const {
        return true;
    }
};

void ssh_cleanse(void* p, std::size_t n);

template <class T>
void ZeroingAllocator<T>::deallocate(T* p, std::size_t n) {
    ssh_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
}

// Bytes that may hold secrets (keys, decrypted strings).
using SshBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;

// A password or passphrase: its bytes are overwritten before they are released or replaced.
class SshSecret {
public:
    SshSecret() = default;
    ~SshSecret() { wipe(); }
    SshSecret(const SshSecret&) = delete;
    SshSecret& operator=(const SshSecret&) = delete;
    void assign(std::string_view text);
    void wipe();
    const std::string& str() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

// Strict base64 (standard alphabet, "=" padding only at the end, no other characters): true with
// the bytes in out, false for anything else.
bool ssh_b64_decode(std::string_view text, SshBytes& out);

// 0 when the blocks are equal, 1 otherwise; the time does not depend on where they differ.
int ssh_ct_compare(const void* a, const void* b, std::size_t n);

// vsnprintf that always terminates inside the buffer (when size is not 0) and returns the
// length of the whole text, cut or not.
int ssh_bounded_vsnprintf(char* buf, std::size_t size, const char* fmt, va_list ap);

// Server text made safe for a log line: control characters (all below 0x20 and 0x7f) become '?',
// bytes of 128 and above pass through unchanged, and at most `limit` bytes are kept.
std::string ssh_printable(const uint8_t* p, std::size_t n, std::size_t limit);

// printf-style formatting into a std::string.
std::string ssh_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ssh
