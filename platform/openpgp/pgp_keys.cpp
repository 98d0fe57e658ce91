// Key sets, keyring files, key lookup, export, generation and listing.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "platform/data_folder.h"
#include "platform/openpgp/library_console.h"
#include "platform/openpgp/pgp_kit_internal.h"
#include "platform/path_walk.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"
#include "platform/whole_io.h"

using pgpkit::Key;
using pgpkit::Text;

PgpKeySet::Impl::Impl() { reset(); }

PgpKeySet::Impl::~Impl() {
    if (ffi) rnp_ffi_destroy(ffi);
}

// Also empties the set, since the keys live in the library's context and go with it. When no new
// context can be made, ffi stays null; load, locate and all_fingerprints test for that.
void PgpKeySet::Impl::reset() {
    if (ffi) rnp_ffi_destroy(ffi);
    ffi = nullptr;
    if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS) {
        ffi = nullptr;
        return;
    }
    // The library's own diagnostics would go to standard error; every failure is reported by our
    // callers instead. The library owns and closes the descriptor.
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The library takes the descriptor over only on success, so a refused one is closed here.
    if (null_fd >= 0 && rnp_ffi_set_log_fd(ffi, null_fd) != RNP_SUCCESS) close(null_fd);
}

PgpKeySet::PgpKeySet() : impl_(std::make_unique<Impl>()) {}
PgpKeySet::~PgpKeySet() = default;
// A move hands over the pointer to the context, so the context is destroyed once, by its last
// owner.
PgpKeySet::PgpKeySet(PgpKeySet&&) noexcept = default;
PgpKeySet& PgpKeySet::operator=(PgpKeySet&&) noexcept = default;

namespace pgpkit {
namespace {

// Read callback of FdInput. The library learns only that the read failed; the errno stays in
// in->error, from which callers build their message.
bool read_fd(void* ctx, void* buf, size_t len, size_t* got) {
    auto* in = static_cast<FdInput*>(ctx);
    if (in->stop_fd >= 0) {
        pollfd stop = {in->stop_fd, POLLIN, 0};
        // With a timeout of zero this only looks: a stop request is noticed before a read, but
        // does not interrupt one that is already blocked.
        if (::poll(&stop, 1, 0) > 0 && (stop.revents & POLLIN) != 0) {
            in->error = ECANCELED;
            return false;
        }
    }
    for (;;) {
        ssize_t n = ::read(in->fd, buf, len);
        // A short read is passed on as it is, and a count of 0 tells the library that the input
        // has ended.
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            return true;
        }
        if (errno == EINTR) continue;
        in->error = errno;
        return false;
    }
}

bool write_fd(void* ctx, const void* buf, size_t len) {
    auto* out = static_cast<FdOutput*>(ctx);
    if (fd_write_all(out->fd, buf, len) == len) return true;
    out->error = errno;
    return false;
}

// Neither callback closes anything: the descriptors belong to the callers, as in pgpkit_read_keys,
// which closes its own after the load.
void close_input(void*) {}
void close_output(void*, bool) {}

}  // namespace

// The library keeps `this` as the callback context, so the object must stay at its address as long
// as the input exists.
FdInput::FdInput(int fd_in, int stop_fd_in) : fd(fd_in), stop_fd(stop_fd_in) {
    rnp_input_from_callback(&input, read_fd, close_input, this);
}
FdInput::~FdInput() {
    if (input) rnp_input_destroy(input);
}

FdOutput::FdOutput(int fd_out) : fd(fd_out) {
    // A negative descriptor asks for a run whose output is thrown away.
    if (fd < 0)
        rnp_output_to_null(&output);
    else
        rnp_output_to_callback(&output, write_fd, close_output, this);
}
FdOutput::~FdOutput() {
    if (output) rnp_output_destroy(output);
}

// The library reports success with a null handle when no key matches, hence the test of `key`
// itself at the end.
bool locate(const PgpKeySet& keys, const std::string& fingerprint, Key& key) {
    return keys.impl().ffi &&
           rnp_locate_key(keys.impl().ffi, "fingerprint", fingerprint.c_str(), key.out()) == RNP_SUCCESS && key;
}

int need_key(const PgpKeySet& keys, const std::string& fingerprint, Key& key, std::string* error) {
    if (locate(keys, fingerprint, key)) return PGPKIT_OK;
    set_error(error, "no key " + fingerprint);
    return PGPKIT_FAILED;
}

rnp_result_t load(const PgpKeySet& keys, rnp_input_t input) {
    if (!keys.impl().ffi) return RNP_ERROR_OUT_OF_MEMORY;
    // Both kinds are asked for, so a file with public keys, secret keys or a mixture is loaded
    // whole.
    return rnp_load_keys(keys.impl().ffi, "GPG", input, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS);
}

std::string result_text(rnp_result_t rc) { return rnp_result_to_string(rc); }

// Each binary OpenPGP packet starts with a byte whose top bit is set, while armour is ASCII text:
// 0x99 & 0x80 is 0x80, but '-' (0x2D) gives 0. pread leaves the file position alone, so a load
// that follows still starts at this byte.
bool starts_binary(int fd) {
    unsigned char first = 0;
    off_t at = lseek(fd, 0, SEEK_CUR);
    return pread(fd, &first, 1, at < 0 ? 0 : at) == 1 && (first & 0x80) != 0;
}

namespace {

// The fingerprints of every key of the set (primary keys and subkeys), each once.
std::vector<std::string> all_fingerprints(const PgpKeySet& keys) {
    std::vector<std::string> out;
    rnp_identifier_iterator_t it = nullptr;
    if (!keys.impl().ffi || rnp_identifier_iterator_create(keys.impl().ffi, &it, "fingerprint") != RNP_SUCCESS)
        return out;
    std::set<std::string> seen;
    const char* id = nullptr;
    while (rnp_identifier_iterator_next(it, &id) == RNP_SUCCESS && id) {
        // `seen` drops repeats, while `out` keeps the order in which the library names the keys.
        if (seen.insert(id).second) out.emplace_back(id);
    }
    rnp_identifier_iterator_destroy(it);
    return out;
}

bool is_primary(rnp_key_handle_t key) {
    bool primary = false;
    return rnp_key_is_primary(key, &primary) == RNP_SUCCESS && primary;
}

// A subkey is traced back to its primary key, so that the id of either leads to the same
// fingerprint.
std::string primary_of(rnp_key_handle_t key) {
    Text fpr;
    if (is_primary(key))
        rnp_key_get_fprint(key, fpr.out());
    else
        rnp_key_get_primary_fprint(key, fpr.out());
    return fpr.str();
}

// The user ids of a primary key that are not revoked.
std::vector<std::string> user_ids(rnp_key_handle_t key) {
    std::vector<std::string> out;
    size_t count = 0;
    rnp_key_get_uid_count(key, &count);
    for (size_t i = 0; i < count; ++i) {
        rnp_uid_handle_t uid = nullptr;
        bool revoked = false;
        if (rnp_key_get_uid_handle_at(key, i, &uid) == RNP_SUCCESS && uid) {
            rnp_uid_is_revoked(uid, &revoked);
            rnp_uid_handle_destroy(uid);
        }
        Text text;
        if (!revoked && rnp_key_get_uid_at(key, i, text.out()) == RNP_SUCCESS) out.push_back(text.str());
    }
    return out;
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 characters stay as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Takes what stands between the last angle brackets: in "Jobs <me>" they are at 5 and 8, so
// substr(6, 2) gives "me". Without such a pair the result is empty, which matches no search,
// because pgpkit_find_key refuses an empty user id.
std::string email_of(const std::string& uid) {
    size_t open = uid.rfind('<');
    size_t close_at = uid.rfind('>');
    if (open == std::string::npos || close_at == std::string::npos || close_at < open) return "";
    return uid.substr(open + 1, close_at - open - 1);
}

// The text as upper-case hexadecimal of a key id or fingerprint, or empty when it is none.
std::string hex_id(std::string text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    std::string out;
    for (char c : text) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The lengths are those of a short key id, a long key id and a version 4 fingerprint. "0xdead
    // beef" loses its prefix and its space, becomes DEADBEEF with 8 digits and is accepted; a word
    // such as "added" is hexadecimal too, but has 5 digits and is not.
    return out.size() == 8 || out.size() == 16 || out.size() == 40 ? out : "";
}

// A key without a secret part has nothing to protect and passes. A secret key whose protection
// cannot be queried counts as unprotected.
bool protected_or_public(rnp_key_handle_t key) {
    bool secret = false, prot = false;
    rnp_key_have_secret(key, &secret);
    if (!secret) return true;
    return rnp_key_is_protected(key, &prot) == RNP_SUCCESS && prot;
}

// Each subkey has secret material and protection of its own, so a protected primary key is not
// enough: one bare subkey makes the whole key unprotected.
bool key_protected(rnp_key_handle_t primary) {
    if (!protected_or_public(primary)) return false;
    size_t count = 0;
    rnp_key_get_subkey_count(primary, &count);
    for (size_t i = 0; i < count; ++i) {
        Key sub;
        if (rnp_key_get_subkey_at(primary, i, sub.out()) == RNP_SUCCESS && sub && !protected_or_public(sub.get()))
            return false;
    }
    return true;
}

// The date is in UTC, so a listing does not depend on the machine's time zone.
std::string date_of(uint32_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &parts);
    return buf;
}

// "rsa3072/KEYID 2024-05-01 [expires: 2026-05-01]"
std::string describe(rnp_key_handle_t key) {
    Text alg, keyid;
    uint32_t bits = 0, created = 0, expires = 0;
    rnp_key_get_alg(key, alg.out());
    rnp_key_get_bits(key, &bits);
    rnp_key_get_keyid(key, keyid.out());
    rnp_key_get_creation(key, &created);
    rnp_key_get_expiration(key, &expires);
    std::string text = lower(alg.str()) + std::to_string(bits) + "/" + keyid.str() + " " + date_of(created);
    // The library gives the expiry as seconds after creation, with 0 for none. A key created at
    // 1714521600 (2024-05-01) with 31536000 seconds, 365 days, shows 2025-05-01.
    if (expires != 0) text += " [expires: " + date_of(created + expires) + "]";
    bool revoked = false;
    if (rnp_key_is_revoked(key, &revoked) == RNP_SUCCESS && revoked) text += " [revoked]";
    return text;
}

bool has_secret(rnp_key_handle_t key) {
    bool secret = false;
    return rnp_key_have_secret(key, &secret) == RNP_SUCCESS && secret;
}

// Closing the descriptor drops the flock, so each return from pgpkit_keyring_add releases the lock
// without further code.
struct Lock {
    int fd = -1;
    ~Lock() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace
}  // namespace pgpkit

using namespace pgpkit;

// Replaces the contents of `keys`: the old keys are gone even when the read fails. A file that
// does not exist has a result of its own, PGPKIT_MISSING, which pgpkit_keyring_add takes as an
// empty keyring.
int pgpkit_read_keys(const std::string& path, int armour, PgpKeySet& keys, std::string* error) {
    const pgpkit::LibraryConsoleHold hold;
    keys.impl().reset();
    std::string reason;
    int fd = regular_file_open_read(path, &reason);
    if (fd < 0) {
        // Saved at once, because set_error may change errno before it is tested.
        const int err = errno;
        set_error(error, reason);
        return err == ENOENT ? PGPKIT_MISSING : PGPKIT_UNREADABLE;
    }
    struct stat st {};
    int rc = PGPKIT_OK;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        set_error(error, path + ": not a file");
        rc = PGPKIT_UNREADABLE;
    } else if (st.st_size > 0) {
        // Only a file with content gets here. An empty one, as pgpkit_keyring_create makes it, is
        // a valid set without keys.
        if (armour == PGPKIT_BINARY_ONLY && !starts_binary(fd)) {
            set_error(error, path + ": not binary OpenPGP keys");
            rc = PGPKIT_UNREADABLE;
        } else {
            FdInput in(fd);
            rnp_result_t r = load(keys, in.input);
            if (r != RNP_SUCCESS) {
                // A read error names the real cause, so it goes before the library's general
                // result.
                set_error(error, path + ": " + (in.error ? std::strerror(in.error) : result_text(r)));
                // A load that fails midway may have left some keys behind; the caller gets none
                // rather than a part.
                keys.impl().reset();
                rc = PGPKIT_UNREADABLE;
            }
        }
    }
    close(fd);
    return rc;
}

int pgpkit_key_count(const PgpKeySet& keys) {
    const pgpkit::LibraryConsoleHold hold;
    int count = 0;
    for (const std::string& fpr : all_fingerprints(keys)) {
        Key key;
        // The fingerprints include subkeys, which are not counted as keys of their own.
        if (locate(keys, fpr, key) && is_primary(key.get())) ++count;
    }
    return count;
}

// Collects matches in three tiers: the exact user id, the e-mail address without regard to case,
// and the key id or fingerprint. The first tier with a match decides, so a key whose user id is
// exactly the text wins over keys that merely share its address.
int pgpkit_find_key(const PgpKeySet& keys, const std::string& user_id, std::string& fingerprint) {
    const pgpkit::LibraryConsoleHold hold;
    fingerprint.clear();
    if (user_id.empty()) return PGPKIT_NOT_FOUND;
    // Sets of primary fingerprints: a key that matches through two user ids, or through itself and
    // a subkey, still counts once.
    std::set<std::string> exact, by_email, by_id;
    const std::string wanted_email = lower(user_id);
    const std::string wanted_hex = hex_id(user_id);
    for (const std::string& fpr : all_fingerprints(keys)) {
        Key key;
        if (!locate(keys, fpr, key)) continue;
        if (!wanted_hex.empty()) {
            Text keyid;
            rnp_key_get_keyid(key.get(), keyid.out());
            const std::string id = keyid.str();
            // A short id is the last 8 of the 16 digits: 89ABCDEF finds the key with id
            // 0123456789ABCDEF.
            if (fpr == wanted_hex || id == wanted_hex || (id.size() == 16 && id.substr(8) == wanted_hex))
                by_id.insert(primary_of(key.get()));
        }
        // Stands after the id test so that subkeys can be found by id; user ids belong to primary
        // keys.
        if (!is_primary(key.get())) continue;
        for (const std::string& uid : user_ids(key.get())) {
            if (uid == user_id) exact.insert(fpr);
            if (lower(email_of(uid)) == wanted_email) by_email.insert(fpr);
        }
    }
    for (const std::set<std::string>* tier : {&exact, &by_email, &by_id}) {
        if (tier->empty()) continue;
        // Two different keys in the deciding tier are reported as ambiguous; a lower tier is not
        // used to choose between them.
        if (tier->size() > 1) return PGPKIT_AMBIGUOUS;
        fingerprint = *tier->begin();
        return PGPKIT_OK;
    }
    return PGPKIT_NOT_FOUND;
}

bool pgpkit_has_secret(const PgpKeySet& keys, const std::string& fingerprint) {
    const pgpkit::LibraryConsoleHold hold;
    Key key;
    return locate(keys, fingerprint, key) && has_secret(key.get());
}

// The key stays unlocked within this key set after the call, although `keys` is const: the state
// is kept in the library's context.
int pgpkit_unlock(const PgpKeySet& keys, const std::string& fingerprint, const std::string& passphrase,
                  std::string* error) {
    const pgpkit::LibraryConsoleHold hold;
    Key key;
    if (!locate(keys, fingerprint, key) || !has_secret(key.get())) {
        set_error(error, "no secret key " + fingerprint);
        return PGPKIT_FAILED;
    }
    rnp_result_t rc = rnp_key_unlock(key.get(), passphrase.c_str());
    if (rc == RNP_SUCCESS) return PGPKIT_OK;
    set_error(error, result_text(rc));
    // A wrong passphrase has its own result, so a caller can tell it from a key that cannot be
    // used.
    return rc == RNP_ERROR_BAD_PASSWORD ? PGPKIT_BAD_PASSPHRASE : PGPKIT_FAILED;
}

int pgpkit_export_key(const PgpKeySet& keys, const std::string& fingerprint, bool secret, bool armour, int out_fd,
                      std::string* error) {
    const pgpkit::LibraryConsoleHold hold;
    Key key;
    // Relies on PGPKIT_OK being zero.
    if (int rc = need_key(keys, fingerprint, key, error)) return rc;
    // Checked before the output is set up, so a refusal leaves out_fd without a single byte
    // written.
    if (secret && !key_protected(key.get())) {
        set_error(error, "the secret key " + fingerprint + " is not protected by a passphrase");
        return PGPKIT_UNPROTECTED;
    }
    uint32_t flags = (secret ? RNP_KEY_EXPORT_SECRET : RNP_KEY_EXPORT_PUBLIC) | RNP_KEY_EXPORT_SUBKEYS;
    if (armour) flags |= RNP_KEY_EXPORT_ARMORED;
    FdOutput out(out_fd);
    rnp_result_t rc = rnp_key_export(key.get(), out.output, flags);
    // Finishing writes what is still buffered, so a full disk may show only here.
    if (rc == RNP_SUCCESS) rc = rnp_output_finish(out.output);
    if (rc == RNP_SUCCESS && !out.error) return PGPKIT_OK;
    set_error(error, out.error ? std::strerror(out.error) : result_text(rc));
    return out.error ? PGPKIT_WRITE_FAILED : PGPKIT_FAILED;
}

namespace {

// The folder a path names without its trailing slashes ("/" stays).
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Makes the data folder (data_folder.h: mode 0700) when the keyring is one of its files and it is not there yet, as
// for a user who has not used the system before; a keyring elsewhere needs its folder to be there. False with the
// reason when it cannot be made.
bool make_data_folder_of(const std::string& keyring, std::string* error) {
    const size_t slash = keyring.rfind('/');
    // A bare file name lies in the current folder, so there is nothing to make.
    if (slash == std::string::npos) return true;
    const std::string data = platform::data_folder_path();
    // Compared as text, with trailing slashes removed: for "/a/data/ring" the part "/a/data/"
    // becomes "/a/data". The same folder spelled another way, through a link or "..", is not
    // recognised and has to exist already.
    if (data.empty() || without_trailing_slashes(keyring.substr(0, slash + 1)) != without_trailing_slashes(data))
        return true;
    struct stat st {};
    // Errors other than a missing folder are left for the open of the file to report.
    if (stat(data.c_str(), &st) == 0 || errno != ENOENT) return true;
    return !platform::data_folder_ensure(error).empty();
}

}  // namespace

int pgpkit_keyring_create(const std::string& keyring, std::string* error) {
    if (!make_data_folder_of(keyring, error)) return PGPKIT_WRITE_FAILED;
    std::string reason;
    // O_EXCL makes the test and the creation one step, so an existing keyring is not touched.
    int fd = path_walk_open_file(keyring, O_WRONLY | O_CREAT | O_EXCL, 0600, &reason);
    if (fd >= 0) {
        close(fd);
        return PGPKIT_OK;
    }
    // Also covers another process that created the file first. errno must still be that of the
    // open, so no call may come between.
    if (errno == EEXIST) return PGPKIT_OK;
    set_error(error, keyring + ": " + reason);
    return PGPKIT_WRITE_FAILED;
}

// Reads the keyring, merges the new keys in memory and replaces the file, all under one exclusive
// lock, so that two processes adding keys do not lose each other's.
int pgpkit_keyring_add(const std::string& keyring, const PgpKeySet& keys, bool secret, std::string* error) {
    const pgpkit::LibraryConsoleHold hold;
    const uint32_t kind = secret ? RNP_LOAD_SAVE_SECRET_KEYS : RNP_LOAD_SAVE_PUBLIC_KEYS;
    size_t count = 0;
    if (secret)
        rnp_get_secret_key_count(keys.impl().ffi, &count);
    else
        rnp_get_public_key_count(keys.impl().ffi, &count);
    if (count == 0) {
        set_error(error, secret ? "there is no secret key to add" : "there is no public key to add");
        return PGPKIT_FAILED;
    }

    // Comes before the lock, whose file lies in the same folder.
    if (!make_data_folder_of(keyring, error)) return PGPKIT_WRITE_FAILED;
    Lock lock;
    // The lock has a file of its own because the keyring is replaced: a lock on the old keyring
    // file would not hold off a process that opens the new one.
    const std::string lock_path = keyring + ".lock";
    std::string reason;
    lock.fd = path_walk_open_file(lock_path, O_RDWR | O_CREAT, 0600, &reason);
    if (lock.fd < 0 || flock(lock.fd, LOCK_EX) != 0) {
        set_error(error, lock_path + ": " + (lock.fd < 0 ? reason : std::strerror(errno)));
        return PGPKIT_WRITE_FAILED;
    }
    PgpKeySet merged;
    int rc = pgpkit_read_keys(keyring, PGPKIT_ARMOUR_DETECT, merged, error);
    // A missing keyring leaves `merged` empty and goes on. Any other failure stops here, so a
    // keyring that cannot be read is not overwritten with the new keys alone.
    if (rc != PGPKIT_OK && rc != PGPKIT_MISSING) return rc;

    // The new keys, serialised and imported: keys already present are merged by fingerprint.
    rnp_output_t memory = nullptr;
    rnp_result_t r = rnp_output_to_memory(&memory, 0);
    if (r == RNP_SUCCESS) r = rnp_save_keys(keys.impl().ffi, "GPG", memory, kind);
    uint8_t* bytes = nullptr;
    size_t size = 0;
    // The last argument, false, means no copy: `bytes` points into `memory`, and the input made
    // below reads from there as well. `memory` must therefore live until the import is done and
    // the input destroyed.
    if (r == RNP_SUCCESS) r = rnp_output_memory_get_buf(memory, &bytes, &size, false);
    rnp_input_t input = nullptr;
    if (r == RNP_SUCCESS) r = rnp_input_from_memory(&input, bytes, size, false);
    if (r == RNP_SUCCESS)
        r = rnp_import_keys(merged.impl().ffi, input, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS, nullptr);
    if (input) rnp_input_destroy(input);
    if (memory) rnp_output_destroy(memory);
    if (r != RNP_SUCCESS) {
        set_error(error, result_text(r));
        return PGPKIT_FAILED;
    }

    ReplacementFile file;
    if (file.open_path(keyring, 0600, error) != 0) return PGPKIT_WRITE_FAILED;
    {
        // The inner scope ends the library's output before the commit, and a failed write returns
        // without reaching the commit.
        FdOutput out(file.fd());
        // Only keys of `kind` are written back, though both kinds were read, so public and secret
        // keys need separate keyring files.
        r = rnp_save_keys(merged.impl().ffi, "GPG", out.output, kind);
        if (r == RNP_SUCCESS) r = rnp_output_finish(out.output);
        if (r != RNP_SUCCESS || out.error) {
            set_error(error, keyring + ": " + (out.error ? std::strerror(out.error) : result_text(r)));
            return PGPKIT_WRITE_FAILED;
        }
    }
    return file.commit(true, error) == 0 ? PGPKIT_OK : PGPKIT_WRITE_FAILED;
}

namespace {

bool give_passphrase(rnp_ffi_t, void* ctx, rnp_key_handle_t, const char*, char buf[], size_t len) {
    const auto* pass = static_cast<const std::string*>(ctx);
    // The closing NUL needs a byte too: a buffer of 8 takes a passphrase of 7 bytes, not of 8. A
    // longer one is refused, since a shortened one would be a different passphrase.
    if (pass->size() >= len) return false;
    std::memcpy(buf, pass->c_str(), pass->size() + 1);
    return true;
}

}  // namespace

// Leaves `keys` holding the new key alone, or nothing on failure, with `fingerprint` empty in that
// case. Nothing is stored on disk; that is left to pgpkit_keyring_add.
int pgpkit_generate(int kind, unsigned bits, const std::string& user_id, const std::string& passphrase, PgpKeySet& keys,
                    std::string& fingerprint, std::string* error) {
    const pgpkit::LibraryConsoleHold hold;
    keys.impl().reset();
    fingerprint.clear();
    if (user_id.empty() || passphrase.empty()) {
        set_error(error, user_id.empty() ? "no user id was given" : "a secret key needs a passphrase");
        return PGPKIT_FAILED;
    }
    rnp_ffi_t ffi = keys.impl().ffi;
    Key key;
    // The size is passed twice, for the primary key and for its subkey. A kind other than
    // PGPKIT_KEY_DSA_ELGAMAL makes RSA keys.
    rnp_result_t rc = kind == PGPKIT_KEY_DSA_ELGAMAL
                          ? rnp_generate_key_dsa_eg(ffi, bits, bits, user_id.c_str(), passphrase.c_str(), key.out())
                          : rnp_generate_key_rsa(ffi, bits, bits, user_id.c_str(), passphrase.c_str(), key.out());
    if (rc == RNP_SUCCESS && key) {
        // Keys used by unattended jobs must not stop working one day: no expiry.
        rnp_ffi_set_pass_provider(ffi, give_passphrase, const_cast<std::string*>(&passphrase));
        // A new expiry has to be signed by the primary key, whose secret part is protected; the
        // provider set above supplies the passphrase for that.
        rc = rnp_key_set_expiration(key.get(), 0);
        size_t subkeys = 0;
        rnp_key_get_subkey_count(key.get(), &subkeys);
        // Subkeys expire on their own, so each needs the same change; the first failure ends the
        // loop and fails the whole generation.
        for (size_t i = 0; rc == RNP_SUCCESS && i < subkeys; ++i) {
            Key sub;
            rc = rnp_key_get_subkey_at(key.get(), i, sub.out());
            if (rc == RNP_SUCCESS) rc = rnp_key_set_expiration(sub.get(), 0);
        }
        // The context holds a pointer to the caller's string, which may be gone after the return,
        // so the provider is taken out on success and failure alike.
        rnp_ffi_set_pass_provider(ffi, nullptr, nullptr);
    }
    if (rc != RNP_SUCCESS || !key) {
        // The size is looked at only after a failure, to give a clearer reason: 4096 bits with DSA
        // gets the sentence about the range, while RSA gets the library's text.
        set_error(error, kind == PGPKIT_KEY_DSA_ELGAMAL && (bits < 1024 || bits > 3072)
                             ? "DSA keys can have 1024 to 3072 bits"
                             : result_text(rc));
        // A key that was generated but kept its expiry must not remain in the set.
        keys.impl().reset();
        return PGPKIT_FAILED;
    }
    Text fpr;
    rnp_key_get_fprint(key.get(), fpr.out());
    fingerprint = fpr.str();
    return PGPKIT_OK;
}

std::string pgpkit_list_keys(const PgpKeySet& keys) {
    const pgpkit::LibraryConsoleHold hold;
    std::string out;
    for (const std::string& fpr : all_fingerprints(keys)) {
        Key key;
        // Subkeys come up in the fingerprint list too, but are printed below, under their primary
        // key.
        if (!locate(keys, fpr, key) || !is_primary(key.get())) continue;
        const bool secret = has_secret(key.get());
        out += std::string(secret ? "sec   " : "pub   ") + describe(key.get()) + "\n";
        out += "      " + fpr + "\n";
        for (const std::string& uid : user_ids(key.get())) out += "uid   " + uid + "\n";
        size_t count = 0;
        rnp_key_get_subkey_count(key.get(), &count);
        for (size_t i = 0; i < count; ++i) {
            Key sub;
            if (rnp_key_get_subkey_at(key.get(), i, sub.out()) != RNP_SUCCESS || !sub) continue;
            // Asked for each subkey separately, since its secret part can be absent while the
            // primary key's is there, or the reverse.
            out += std::string(has_secret(sub.get()) ? "ssb   " : "sub   ") + describe(sub.get()) + "\n";
        }
        out += "\n";
    }
    return out;
}
