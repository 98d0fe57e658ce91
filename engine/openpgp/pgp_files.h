// What the OpenPGP operations share: messages, inputs, private temporary files.
#pragma once
#include <string>

#include "base/engine_log.h"

namespace engine {
namespace pgpfiles {

// A message of the operations: a whole log line (when a callback is set).
void say(LogCallback cb, void* user, int category, const char* format, ...) __attribute__((format(printf, 4, 5)));

// The one line that says why a user id gave no key (pgpkit_find_key's result `found`): `not_found` when it names
// none, `ambiguous` when it names more than one; both are formats of the user id.
void say_no_key(LogCallback cb, void* user, int found, const char* not_found, const char* ambiguous,
                const std::string& user_id);

// ": <why>" after a message, or nothing when `why` is empty.
std::string because(const std::string& why);
// True when both paths exist and are the same file.
bool same_file(const std::string& a, const std::string& b);

// A private temporary file (mode 0600) in the folder, or in $TMPDIR or /tmp when it is empty, the folder reached by
// the link rule. It has no name (or one removed at once), so it vanishes with its descriptor, also when the process
// dies.
class PrivateTemp {
public:
    PrivateTemp() = default;
    ~PrivateTemp();
    PrivateTemp(const PrivateTemp&) = delete;
    PrivateTemp& operator=(const PrivateTemp&) = delete;
    // 0, or 1 with the reason in *error.
    int open(const std::string& folder, std::string* error);
    int fd() const { return fd_; }
    // Back to the start, for reading what was written: 0 or 1.
    int rewind();

private:
    int fd_ = -1;
};

}  // namespace pgpfiles
}  // namespace engine
