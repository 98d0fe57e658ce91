// SshNewKeys: the algorithms and keys of one direction of a connection, as the key exchange
// derives them and the packet layer puts them in force.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ssh/crypto/ssh_cipher.h"
#include "ssh/crypto/ssh_mac.h"
#include "ssh/base/ssh_util.h"

namespace ssh {

inline constexpr int SSH_DIR_RECEIVE = 0;
inline constexpr int SSH_DIR_SEND = 1;

inline constexpr int SSH_COMP_NONE = 0;
inline constexpr int SSH_COMP_ZLIB = 1;

struct SshEncKeys {
    std::string name;
    const SshCipher* cipher = nullptr;
    uint32_t key_len = 0;
    uint32_t block_size = 0;
    SshBytes key;
    SshBytes iv;
};

struct SshCompKeys {
    int type = SSH_COMP_NONE;
    bool started = false;
    std::string name;
};

struct SshNewKeys {
    SshEncKeys enc;
    SshMacKeys mac;
    SshCompKeys comp;
};

// Sets the cipher name and takes key length and block size from its table row: 0, or -1 for
// a name that is not in the table.
[[nodiscard]] int newkeys_set_cipher(SshEncKeys& enc, const char* name);

// The pair the key exchange derived, waiting for NEWKEYS; indexed by SSH_DIR_RECEIVE / SSH_DIR_SEND.
struct SshPendingKeys {
    std::unique_ptr<SshNewKeys> dir[2];
};

}  // namespace ssh
