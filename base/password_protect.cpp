/*
 * Turns secret texts into a one-line stored form and back. Encrypting draws a salt, derives 40 key
 * bytes from the key text and that salt, runs three cipher rounds over the message in place and
 * puts prefix, salt and length before the base64 body. Decrypting checks those fields first, then
 * derives the same key and runs the rounds backwards. The in-place string calls use one
 * process-wide key text behind a mutex; the other calls get theirs from the caller. PwStoredForm
 * spares repeated derivations, and pw_decrypt_all fills such objects from several threads.
 */
#include "base/password_protect.h"

#include "base/base64.h"
#include "base/openssl_ptr.h"
#include "base/text_util.h"
#include "platform/error_text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace engine {

const char* const PW_DEFAULT_KEY = "Tv8!mQ2#rX5z";

namespace {

constexpr std::string_view PREFIX = ":#!FEC01";
constexpr size_t SALT_LENGTH = 80;
constexpr size_t LENGTH_FIELD = 32;
constexpr size_t HEADER_LENGTH = PREFIX.size() + SALT_LENGTH + LENGTH_FIELD;  // 120
// Equal to HALF because the cipher needs at least one byte beyond its left half: a 5-byte text
// becomes an 85-byte message, while one of 21 bytes goes in unpadded.
constexpr size_t PAD_LIMIT = 20;  // plaintexts up to this length carry the salt as padding
// Part of the stored format, as is the 1 that pw_pbkdf2 adds: with another value, texts already
// stored no longer decrypt.
constexpr int ITERATION_PARAMETER = 10000;
constexpr size_t HALF = SHA_DIGEST_LENGTH;  // the left half of the three-round cipher

using DerivedKey = std::array<unsigned char, 2 * HALF>;

// Guards g_key. Users copy the key under the lock and derive from the copy, so the slow derivation
// never holds it.
std::mutex g_key_mutex;
std::string g_key = PW_DEFAULT_KEY;

void wipe(std::string& s) { pw_wipe(s); }

// Erases the derived key on every way out of the scope, early error returns included.
struct KeyGuard {
    DerivedKey key{};
    ~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }
};

// Keys RC4 with the left half XORed with a round key and applies it to the right half. The left
// half is only read, so the same call made again undoes the round.
void rc4_round(const unsigned char* left, const unsigned char* k, unsigned char* right, size_t length) {
    unsigned char key[HALF];
    for (size_t i = 0; i < HALF; ++i) key[i] = left[i] ^ k[i];
    pw_rc4_xor(key, HALF, right, length);
    OPENSSL_cleanse(key, sizeof key);
}

// XORs the digest of the right half into the left one; with the right half unchanged, a second
// call restores the left.
void sha1_round(unsigned char* left, const unsigned char* right, size_t length) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(right, length, digest);
    for (size_t i = 0; i < HALF; ++i) left[i] ^= digest[i];
}

// Message longer than HALF bytes; K1 = key[0..19], K2 = key[20..39].
void lion_encrypt(std::string& message, const DerivedKey& key) {
    auto* l = reinterpret_cast<unsigned char*>(message.data());
    unsigned char* r = l + HALF;
    const size_t rn = message.size() - HALF;
    rc4_round(l, key.data(), r, rn);
    sha1_round(l, r, rn);
    rc4_round(l, key.data() + HALF, r, rn);
}

// Runs the rounds of lion_encrypt in reverse order, so the second half of the key comes first.
// Each round is its own inverse. The message must be longer than HALF or the subtraction wraps;
// the size check in pw_decrypt_text sees to that.
void lion_decrypt(std::string& message, const DerivedKey& key) {
    auto* l = reinterpret_cast<unsigned char*>(message.data());
    unsigned char* r = l + HALF;
    const size_t rn = message.size() - HALF;
    rc4_round(l, key.data() + HALF, r, rn);
    sha1_round(l, r, rn);
    rc4_round(l, key.data(), r, rn);
}

// What ties a stored form to its plaintext and key: SHA-256 over the three, each with its length.
bool form_check(std::string_view key, std::string_view plaintext, std::string_view stored,
                std::array<unsigned char, 32>& out) {
    EvpMdCtxPtr owner(EVP_MD_CTX_new());
    EVP_MD_CTX* sha = owner.get();
    if (sha == nullptr || EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) != 1) return false;
    for (std::string_view part : {key, plaintext, stored}) {
        // The length before each part keeps the borders apart: without it, key "ab" with text "c"
        // would hash like key "a" with text "bc".
        const std::uint64_t size = part.size();
        if (EVP_DigestUpdate(sha, &size, sizeof size) != 1 || EVP_DigestUpdate(sha, part.data(), part.size()) != 1)
            return false;
    }
    return EVP_DigestFinal_ex(sha, out.data(), nullptr) == 1;
}

}  // namespace

std::string PwStoredForm::protect(std::string_view key, std::string_view plaintext, std::string* error) {
    if (const std::string* known = form_of(key, plaintext)) return *known;
    std::string stored = pw_encrypt_text(key, plaintext, error);
    // A successful result holds at least the prefix, so an empty one can only mean failure; the
    // form of an earlier password is then dropped too.
    if (stored.empty())
        forget();
    else
        remember(key, stored, plaintext);
    return stored;
}

void PwStoredForm::remember(std::string_view key, std::string_view stored, std::string_view plaintext) {
    // The digest is written straight into check_, so after a failure it may no longer belong to
    // stored_; both are cleared together.
    if (!form_check(key, plaintext, stored, check_)) {
        forget();
        return;
    }
    stored_ = stored;
}

const std::string* PwStoredForm::form_of(std::string_view key, std::string_view plaintext) const {
    // An empty stored_ marks that nothing is remembered, whatever check_ holds.
    if (stored_.empty()) return nullptr;
    std::array<unsigned char, 32> check{};
    // The digest is made anew from the caller's key and plaintext and the form held here, so a
    // change in either one misses. A hit costs a hash instead of a key derivation.
    if (!form_check(key, plaintext, stored_, check) || CRYPTO_memcmp(check.data(), check_.data(), check.size()) != 0)
        return nullptr;
    return &stored_;
}

void PwStoredForm::forget() {
    stored_.clear();
    check_.fill(0);
}

// Threads draw job indexes from one atomic counter, so each job is handled by one thread and no
// lock is needed. That holds only while no two jobs share a plaintext or form pointer. The call
// returns when all jobs are done; a job that fails leaves its form forgotten and does not stop the
// rest.
void pw_decrypt_all(std::string_view key, std::vector<PwDecryptJob>& jobs) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            PwDecryptJob& job = jobs[i];
            if (pw_decrypt_text(key, job.stored, *job.plaintext))
                job.form->remember(key, job.stored, *job.plaintext);
            else
                job.form->forget();
        }
    };
    // A few derivations are done at once; more go to one thread a core, this one among them.
    constexpr size_t PER_THREAD = 4;
    // hardware_concurrency may return 0 when the count is unknown; it is then taken as one core.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // This thread works too, hence the 1 taken off: 100 jobs on 8 cores give min(8, 25) - 1 = 7
    // helpers, and 10 jobs give 1. With 3 jobs the minimum is already 0, and nothing is
    // subtracted, so the unsigned result cannot wrap.
    const size_t helpers = std::min(cores, jobs.size() / PER_THREAD) - (jobs.size() >= PER_THREAD ? 1 : 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads there are (and this one) do the rest
        }
    }
    work();
    // The threads use next, key and jobs by reference, so they must end before this frame does.
    for (std::thread& t : threads) t.join();
}

// RC4 is written out here rather than taken from OpenSSL: OpenSSL 3 keeps it in the
// "legacy" provider, and loading that provider changes process-wide state for every other
// user of the library. This cipher is fixed by the stored-password format and needs only
// the plain keystream, which is a few lines.
void pw_rc4_xor(const unsigned char* key, size_t key_length, unsigned char* data, size_t length) {
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    unsigned char j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<unsigned char>(j + s[i] + key[static_cast<size_t>(i) % key_length]);
        std::swap(s[i], s[j]);
    }
    unsigned char i = 0;
    j = 0;
    for (size_t n = 0; n < length; ++n) {
        i = static_cast<unsigned char>(i + 1);
        j = static_cast<unsigned char>(j + s[i]);
        std::swap(s[i], s[j]);
        data[n] ^= s[static_cast<unsigned char>(s[i] + s[j])];
    }
    OPENSSL_cleanse(s, sizeof s);
}

bool pw_pbkdf2(size_t out_length, std::string_view password, std::string_view salt, int iteration_parameter,
               unsigned char* out) {
    // One is added to the parameter below, which would overflow for INT32_MAX.
    if (iteration_parameter < 0 || iteration_parameter == INT32_MAX) return false;
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                             iteration_parameter + 1, EVP_sha1(), static_cast<int>(out_length), out) == 1;
}

std::string hash_random_hex_token(std::string_view text) {
    unsigned char block[2 * HALF];
    if (RAND_bytes(block, HALF) != 1) return {};
    // Fills the 20 random bytes up to 64, the block size of SHA-1.
    static constexpr unsigned char ZEROS[64 - SHA_DIGEST_LENGTH] = {};
    EvpMdCtxPtr owner(EVP_MD_CTX_new());
    EVP_MD_CTX* sha = owner.get();
    bool ok = sha != nullptr && EVP_DigestInit_ex(sha, EVP_sha1(), nullptr) == 1 &&
              EVP_DigestUpdate(sha, block, HALF) == 1 && EVP_DigestUpdate(sha, ZEROS, sizeof ZEROS) == 1 &&
              EVP_DigestUpdate(sha, text.data(), text.size()) == 1 && EVP_DigestUpdate(sha, block, HALF) == 1 &&
              EVP_DigestUpdate(sha, ZEROS, sizeof ZEROS) == 1 && EVP_DigestFinal_ex(sha, block + HALF, nullptr) == 1;
    if (!ok) return {};
    return text_hex(block, sizeof block);
}

std::string pw_encrypt_text(std::string_view key, std::string_view plaintext, std::string* error) {
    if (key.empty()) {
        set_error(error, "The password key is empty");
        return {};
    }
    const std::string salt = hash_random_hex_token(key);
    KeyGuard derived;
    // The salt is used as its 80 hex characters, not as the 40 bytes they spell. A failed random
    // generator gives an empty salt, which the size test catches.
    if (salt.size() != SALT_LENGTH ||
        !pw_pbkdf2(derived.key.size(), key, salt, ITERATION_PARAMETER, derived.key.data())) {
        set_error(error, "Could not protect the password: the random generator or key derivation failed");
        return {};
    }
    std::string message(plaintext);
    if (message.size() <= PAD_LIMIT) message += salt;
    lion_encrypt(message, derived.key);

    std::string length(LENGTH_FIELD, '0');
    size_t at = LENGTH_FIELD;
    // Writes hex digits from the right over a field of zeros: 201 ends in "c9", and a length of 0
    // leaves the field as it is.
    for (uint64_t v = plaintext.size(); v != 0; v >>= 4) length[--at] = "0123456789abcdef"[v & 15];
    std::string stored;
    stored.reserve(HEADER_LENGTH + (message.size() + 2) / 3 * 4);
    stored.append(PREFIX).append(salt).append(length).append(b64_encode(message));
    return stored;
}

bool pw_decrypt_text(std::string_view key, std::string_view stored, std::string& plaintext, std::string* error) {
    // Emptied first, so every failure below leaves no old plaintext behind. Neither key nor stored
    // may therefore view the plaintext string.
    wipe(plaintext);
    if (stored.size() <= HEADER_LENGTH || stored.substr(0, PREFIX.size()) != PREFIX) {
        set_error(error, "Not a protected password text");
        return false;
    }
    if (key.empty()) {
        set_error(error, "The password key is empty");
        return false;
    }
    const std::string_view salt = stored.substr(PREFIX.size(), SALT_LENGTH);
    uint64_t n = 0;
    for (char c : stored.substr(PREFIX.size() + SALT_LENGTH, LENGTH_FIELD)) {
        int d = text_hex_digit(c);
        if (d < 0) {
            set_error(error, "Protected password text is damaged: its length field is not hexadecimal");
            return false;
        }
        // 32 hex digits can spell 128 bits; stopping the sum past the limit keeps n at 391 * 16 +
        // 15 = 6271 or less, so it cannot overflow.
        if (n > PW_TEXT_FIELD) continue;  // too long in any case; keep reading to check the digits
        n = n * 16 + static_cast<uint64_t>(d);
    }
    if (n > PW_TEXT_FIELD) {
        set_error(error, "Protected password text is damaged: it announces a password that is too long");
        return false;
    }
    std::string message(stored.substr(HEADER_LENGTH));
    b64_decode(message);
    // Mirrors the padding rule of pw_encrypt_text: a length of 5 needs an 85-byte body, a length
    // of 201 one of 201 bytes. Matching it also gives lion_decrypt the more than 20 bytes it
    // needs.
    const size_t expected = n <= PAD_LIMIT ? n + SALT_LENGTH : n;
    if (message.size() != expected) {
        wipe(message);
        set_error(error, "Protected password text is damaged: its body does not match its length");
        return false;
    }
    KeyGuard derived;
    if (!pw_pbkdf2(derived.key.size(), key, salt, ITERATION_PARAMETER, derived.key.data())) {
        set_error(error, "Could not read the protected password: key derivation failed");
        return false;
    }
    lion_decrypt(message, derived.key);
    // Takes the first n bytes only, which drops the salt characters added to a short text.
    plaintext.assign(message, 0, n);
    wipe(message);
    return true;
}

std::string pw_fixed_key() {
    std::lock_guard lock(g_key_mutex);
    return g_key;
}

bool pw_set_fixed_key(std::string_view key) {
    if (key.empty()) return false;
    std::lock_guard lock(g_key_mutex);
    // The old key is erased before the assignment, which may move the string to another buffer.
    wipe(g_key);
    g_key = key;
    return true;
}

bool pw_protect_string(std::string& text, std::string* error) {
    if (text.empty()) return true;
    // 201 bytes give 120 + 268 = 388 characters, which fits PW_TEXT_FIELD; 202 would give 392.
    if (text.size() > PW_MAX_PLAINTEXT) {
        wipe(text);
        set_error(error, "Password too long to protect (at most 201 characters)");
        return false;
    }
    std::string key = pw_fixed_key();
    std::string stored = pw_encrypt_text(key, text, error);
    wipe(key);
    wipe(text);
    // On failure stored is empty, so the caller is left with neither the plaintext nor a partial
    // form.
    text = std::move(stored);
    return !text.empty();
}

bool pw_unprotect_string(std::string& text, std::string* error) {
    if (text.empty()) return true;
    std::string key = pw_fixed_key();
    std::string plain;
    bool ok = pw_decrypt_text(key, text, plain, error);
    wipe(key);
    // Done on failure as well: plain is then empty, and the refused text goes away.
    text = std::move(plain);
    return ok;
}

void pw_wipe(std::string& text) {
    // Covers the current length only, so a secret has to be wiped before its string is shortened.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace engine
