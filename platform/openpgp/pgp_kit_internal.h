// What the files of the OpenPGP kit share: the library context of a key set, key handles, and
// streams over file descriptors.
#pragma once
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <string>

#include "platform/error_text.h"
#include "platform/openpgp/pgp_kit.h"

struct PgpKeySet::Impl {
    rnp_ffi_t ffi = nullptr;
    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Drops every key (a fresh, empty context).
    void reset();
};

namespace pgpkit {

// A key handle, destroyed with the object.
class Key {
public:
    Key() = default;
    ~Key() {
        if (handle_) rnp_key_handle_destroy(handle_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    rnp_key_handle_t* out() { return &handle_; }
    rnp_key_handle_t get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    rnp_key_handle_t handle_ = nullptr;
};

// A text the library allocated, freed with the object.
class Text {
public:
    ~Text() {
        if (text_) rnp_buffer_destroy(text_);
    }
    char** out() { return &text_; }
    std::string str() const { return text_ ? text_ : ""; }

private:
    char* text_ = nullptr;
};

// Input read from, or output written to, a file descriptor; the errno of a failed read or write is
// kept for the reason.
struct FdInput {
    int fd;
    int stop_fd;  // readable: the next read fails with ECANCELED (-1: none)
    int error = 0;
    rnp_input_t input = nullptr;
    explicit FdInput(int fd_in, int stop_fd_in = -1);
    ~FdInput();
    FdInput(const FdInput&) = delete;
    FdInput& operator=(const FdInput&) = delete;
};
struct FdOutput {
    int fd;
    int error = 0;
    rnp_output_t output = nullptr;
    explicit FdOutput(int fd_out);  // fd_out < 0: everything written is discarded
    ~FdOutput();
    FdOutput(const FdOutput&) = delete;
    FdOutput& operator=(const FdOutput&) = delete;
};

// The key with this fingerprint (primary or subkey).
bool locate(const PgpKeySet& keys, const std::string& fingerprint, Key& key);
// The key with this fingerprint: PGPKIT_OK, or PGPKIT_FAILED with the reason.
int need_key(const PgpKeySet& keys, const std::string& fingerprint, Key& key, std::string* error);
// Loads OpenPGP keys from the input into the set (both public and secret ones).
rnp_result_t load(const PgpKeySet& keys, rnp_input_t input);
// The library's text for a result.
std::string result_text(rnp_result_t rc);
// True when the data at fd starts like binary OpenPGP (a packet tag byte); the position is kept.
bool starts_binary(int fd);

}  // namespace pgpkit
