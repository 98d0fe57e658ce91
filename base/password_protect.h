// Stored-password texts: passwords in scripts, generated scripts, task definitions and
// automation properties are kept in this protected form instead of in clear.
//
// Form (one ASCII line): ":#!FEC01", an 80-character lowercase hex salt, the plaintext
// length as 32 lowercase hex digits, then base64 of the encrypted message. The message is
// the plaintext, followed by the 80 salt characters when the plaintext has 20 bytes or fewer.
// Key: PBKDF2-HMAC-SHA1 (10001 iterations) of a key text over the salt; cipher: a three-round
// RC4/SHA-1 construction over the message.
//
// The key text is a setting whose default is built into the program, so texts made by one
// installation read in every other. With the default key this is obfuscation, not secrecy:
// anyone with the program can read the password back. An installation that wants more sets
// its own key (pw_set_fixed_key) and keeps the files that hold protected texts private.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The text field of the engine's in-place operations: a stored form and a decrypted
// plaintext must both fit in it. Plaintexts of up to 201 bytes can be protected.
constexpr size_t PW_TEXT_FIELD = 391;
constexpr size_t PW_MAX_PLAINTEXT = 201;

// The built-in 12-character key text used unless the installation sets another.
extern const char* const PW_DEFAULT_KEY;

// The key text of pw_protect_string and pw_unprotect_string (thread-safe).
// Clears a text that held a secret (with a write the compiler keeps), then empties it.
void pw_wipe(std::string& text);

std::string pw_fixed_key();
// Replaces it; an empty key is refused (false). Texts protected under another key then no
// longer read back.
bool pw_set_fixed_key(std::string_view key);

// Replaces text by its stored form. An empty text stays empty. A plaintext longer than
// PW_MAX_PLAINTEXT, or a failure of the random generator, empties the text and returns false
// with the reason in *error.
bool pw_protect_string(std::string& text, std::string* error = nullptr);

// Replaces a stored form by its plaintext. An empty text stays empty (true). A text that is
// not a stored form or is damaged is emptied and refused (false, reason in *error). A wrong
// key is not detected: it yields a plaintext of the right length made of other bytes.
bool pw_unprotect_string(std::string& text, std::string* error = nullptr);

// The stored form of plaintext under key; empty with *error set when the key is empty or the
// random generator fails.
std::string pw_encrypt_text(std::string_view key, std::string_view plaintext, std::string* error = nullptr);

// Decrypts a stored form. False (plaintext empty, reason in *error) when the text is 120
// characters or shorter, lacks the prefix, has a length field that is not 32 hexadecimal
// digits or announces more than PW_TEXT_FIELD bytes, or has a body of the wrong length.
bool pw_decrypt_text(std::string_view key, std::string_view stored, std::string& plaintext,
                     std::string* error = nullptr);

// 80 lowercase hexadecimal characters: 20 fresh random bytes and the SHA-1 of (those bytes,
// 44 zero bytes, text, the bytes again, 44 zero bytes). Used for password salts, message ids
// and MIME boundaries. Empty when the random generator fails.
std::string hash_random_hex_token(std::string_view text);

// PBKDF2-HMAC-SHA1 with iteration parameter c applying c + 1 HMAC iterations per block, as
// stored texts require. False when the library refuses.
bool pw_pbkdf2(size_t out_length, std::string_view password, std::string_view salt, int iteration_parameter,
               unsigned char* out);

// A stored form remembered with the plaintext and key it was made from, so that a text written again
// and again (a task's password at every save of the task store) is protected once, and a form read
// once is not decrypted again: a new form is made only when the plaintext or the key changed. It
// holds no plaintext of its own, only a digest that ties the form to the plaintext and the key.
class PwStoredForm {
public:
    // The stored form of plaintext under key: the remembered one when it was made for both, else a
    // new one (then remembered). Empty with *error as pw_encrypt_text.
    std::string protect(std::string_view key, std::string_view plaintext, std::string* error = nullptr);
    // Remembers stored as the form of plaintext under key.
    void remember(std::string_view key, std::string_view stored, std::string_view plaintext);
    // The remembered form when it is the one of plaintext under key, else null.
    const std::string* form_of(std::string_view key, std::string_view plaintext) const;
    void forget();

private:
    std::string stored_;
    std::array<unsigned char, 32> check_{};
};

// One stored form to decrypt into *plaintext (left empty when it does not decrypt); the form is
// remembered in *form when it decrypts.
struct PwDecryptJob {
    std::string stored;
    std::string* plaintext;
    PwStoredForm* form;
};
// Decrypts every job under key, spread over the processor's cores (each costs a key derivation).
void pw_decrypt_all(std::string_view key, std::vector<PwDecryptJob>& jobs);

// XORs data with the plain RC4 keystream of key (no bytes dropped).
void pw_rc4_xor(const unsigned char* key, size_t key_length, unsigned char* data, size_t length);

}  // namespace engine
