// One password hash per logon. pam_unix of Debian 12 (Linux-PAM 1.5.2) checks a password with
// x_strdup(crypt_r(...)), and x_strdup is a macro there that evaluates its argument twice: every check
// hashes the password twice. With yescrypt, the hash Debian gives its accounts, each hash costs about
// 0.1 s of processor time and 16 MiB, which many logons at once pay in full.
//
// The logon program exports this crypt_r, which the PAM modules it loads call in place of libcrypt's: a
// call that repeats the one just before it (the same phrase and setting into the same buffer, whose
// result is still there unchanged) gets that result again without hashing; any other call is hashed by
// libcrypt. The phrase is kept only from the first call to the next one, and wiped then.
#include <crypt.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using CryptR = char* (*)(const char*, const char*, crypt_data*);

struct LastHash {
    crypt_data* data = nullptr;
    const char* result = nullptr;  // inside data
    std::string phrase, setting, output;

    void forget() {
        for (std::string* s : {&phrase, &setting, &output}) {
            explicit_bzero(s->data(), s->size());
            s->clear();
        }
        data = nullptr;
        result = nullptr;
    }
    bool repeats(const char* p, const char* s, const crypt_data* d) const {
        return data && d == data && p && s && phrase == p && setting == s && output == result;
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
    if (result && phrase && setting && data && result >= begin && result < begin + sizeof *data) {
        g_last.data = data;
        g_last.result = result;
        g_last.phrase = phrase;
        g_last.setting = setting;
        g_last.output = result;
    }
    return result;
}
