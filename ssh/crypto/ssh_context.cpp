#include "ssh/crypto/ssh_context.h"
#include "ssh/base/ssh_util.h"

#include <cstring>
#include <mutex>

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

namespace ssh {

SshLibContext::~SshLibContext() {
    ssh_cleanse(random_pool, sizeof random_pool);
    ssh_cleanse(mac_out, sizeof mac_out);
}

static int draw(uint8_t* out, std::size_t n) {
    if (n > INT32_MAX || RAND_bytes(out, static_cast<int>(n)) != 1) {
        ERR_clear_error();
        return -1;
    }
    return 0;
}

int ssh_random_fill(SshLibContext& lib, void* out, std::size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    if (n > sizeof lib.random_pool / 4) return draw(dst, n);
    if (lib.random_left < n) {
        if (draw(lib.random_pool, sizeof lib.random_pool) != 0) {
            lib.random_left = 0;
            return -1;
        }
        lib.random_left = sizeof lib.random_pool;
    }
    // Hand out the pool from its end and wipe what was handed out.
    uint8_t* src = lib.random_pool + lib.random_left - n;
    std::memcpy(dst, src, n);
    ssh_cleanse(src, n);
    lib.random_left -= n;
    return 0;
}

int ssh_crypto_init() {
    static std::once_flag once;
    static int result = -1;
    std::call_once(once, [] {
        // Loading any provider explicitly disables the implicit "default", so load both.
        // The handles stay loaded for the life of the process.
        static OSSL_PROVIDER* def = OSSL_PROVIDER_load(nullptr, "default");
        static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        result = (def != nullptr && legacy != nullptr) ? 0 : -1;
        ERR_clear_error();
    });
    return result;
}

}  // namespace ssh
