/*
 * Wipes secrets, decodes base64, compares blocks and builds strings. Wiping goes through
 * ssh_cleanse, which SshSecret and the allocator behind SshBytes both use. ssh_format runs
 * ssh_bounded_vsnprintf once to learn the length and again only when the text outgrows its stack
 * buffer.
 */
#include "ssh/base/ssh_util.h"

#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace ssh {

void ssh_cleanse(void* p, std::size_t n) {
    if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

void SshSecret::assign(std::string_view text) {
    // Wiping comes first, since the assignment may move to a larger block and free the old one.
    // text must not view this object's own string, which is zeros by then.
    wipe();
    text_.assign(text.data(), text.size());
}

void SshSecret::wipe() {
    // The whole capacity: a shorter text may have replaced a longer one in the same storage.
    if (text_.capacity() != 0) ssh_cleanse(text_.data(), text_.capacity());
    text_.clear();
}

bool ssh_b64_decode(std::string_view text, SshBytes& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    // EVP_DecodeBlock tolerates white space at both ends, so the alphabet is checked here.
    for (std::size_t i = 0; i < text.size() - pad; ++i) {
        char c = text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return false;
    }
    out.resize(text.size() / 4 * 3);
    int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Padding is counted as zero bytes: "QUI=" gives n = 3 with pad = 1, so 2 bytes are kept.
    if (n < 0 || static_cast<std::size_t>(n) < pad) return false;
    out.resize(static_cast<std::size_t>(n) - pad);
    return true;
}

int ssh_ct_compare(const void* a, const void* b, std::size_t n) { return CRYPTO_memcmp(a, b, n) == 0 ? 0 : 1; }

int ssh_bounded_vsnprintf(char* buf, std::size_t size, const char* fmt, va_list ap) {
    int n = std::vsnprintf(buf, size, fmt, ap);
    if (size != 0 && n < 0) buf[0] = '\0';
    return n;
}

std::string ssh_printable(const uint8_t* p, std::size_t n, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < n && i < limit; ++i) {
        uint8_t c = p[i];
        out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    }
    return out;
}

std::string ssh_format(const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = ssh_bounded_vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    // n leaves out the terminator: 255 characters fit small, 256 need this second pass with 257
    // bytes.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    ssh_bounded_vsnprintf(out.data(), out.size(), fmt, ap);
    va_end(ap);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace ssh
