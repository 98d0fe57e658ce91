// One password hash per logon. pam_unix of Debian 12 (Linux-PAM 1.5.2) checks a password with
// x_strdup(crypt_r(...)), and x_strdup is a macro there that evaluates its argument twice: every check
// hashes the password twice. With yescrypt, the hash Debian gives its accounts, each hash costs about
// 0.1 s of processor time and 16 MiB, which many logons at once pay in full.
//
// The logon program exports this crypt_r, which the PAM modules it loads call in place of libcrypt's: a
// call that repeats the one just before it (the same phrase and setting into the same buffer, whose
// result is still there unchanged) gets that result again without hashing; any other call is hashed by
// libcrypt. The phrase itself is never kept: a call is matched by an HMAC-SHA-256 of its phrase under a
// key drawn at random once per process, so a password stays out of the process's memory even where no
// second call comes (a PAM build that hashes once), while the logon program waits for the user's program.
#include <crypt.h>
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using CryptR = char* (*)(const char*, const char*, crypt_data*);

using Digest = std::array<unsigned char, 32>;

// The phrase's HMAC-SHA-256 under this process's key; false where it cannot be made (then nothing is kept).
bool phrase_digest(const char* phrase, Digest& out) {
    static Digest key;
    static const bool keyed = RAND_bytes(key.data(), static_cast<int>(key.size())) == 1;
    size_t size = 0;
    return keyed && EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                              reinterpret_cast<const unsigned char*>(phrase), std::strlen(phrase), out.data(),
                              out.size(), &size) != nullptr && size == out.size();
}

struct LastHash {
    crypt_data* data = nullptr;
    const char* result = nullptr;  // inside data
    Digest phrase{};
    std::string setting, output;

    void forget() {
        OPENSSL_cleanse(phrase.data(), phrase.size());
        for (std::string* s : {&setting, &output}) {
            explicit_bzero(s->data(), s->size());
            s->clear();
        }
        data = nullptr;
        result = nullptr;
    }
    bool repeats(const char* p, const char* s, const crypt_data* d) const {
        if (!data || d != data || !p || !s || setting != s || output != result) return false;
        Digest now;
        const bool same = phrase_digest(p, now) && CRYPTO_memcmp(now.data(), phrase.data(), now.size()) == 0;
        OPENSSL_cleanse(now.data(), now.size());
        return same;
    }
};

std::mutex g_lock;
LastHash g_last;

}  // namespace

extern "C" char* crypt_r(const char* phrase, const char* setting, crypt_data* data) {
    static const CryptR real = reinterpret_cast<CryptR>(dlsym(RTLD_NEXT, "crypt_r"));
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_last.repeats(phrase, setting, data)) {
        char* again = const_cast<char*>(g_last.result);
        g_last.forget();
        return again;
    }
    g_last.forget();
    if (!real) {
        errno = ENOSYS;
        return nullptr;
    }
    char* result = real(phrase, setting, data);
    const char* begin = reinterpret_cast<const char*>(data);
    if (result && phrase && setting && data && result >= begin && result < begin + sizeof *data &&
        phrase_digest(phrase, g_last.phrase)) {
        g_last.data = data;
        g_last.result = result;
        g_last.setting = setting;
        g_last.output = result;
    }
    return result;
}
