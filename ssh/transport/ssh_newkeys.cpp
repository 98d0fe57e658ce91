/*
 * Copies a cipher's table row into one direction's key record; an unknown name leaves the record
 * unchanged.
 */
#include "ssh/transport/ssh_newkeys.h"

namespace ssh {

int newkeys_set_cipher(SshEncKeys& enc, const char* name) {
    const SshCipher* row = ciph_by_name(name);
    if (row == nullptr) return -1;
    enc.name = row->name;
    enc.cipher = row;
    enc.key_len = row->key_len;
    enc.block_size = row->block_size;
    return 0;
}

}  // namespace ssh
