/*
 * Turns the server's software version into quirk flags and trims cipher lists to suit them. The
 * version lookup writes the flags into the connection's SshCompatState, and the cipher filter
 * reads them, so the lookup has to run before a proposal is filtered.
 */
#include "ssh/transport/ssh_compat.h"

#include "ssh/transport/ssh_match.h"

namespace ssh {

// Narrow patterns must stand above wider ones, because the search stops at the first match.
// "OpenSSH_2.5.3p1" takes 0x1208000 from its own row; below "OpenSSH_2.*" that row would never be
// reached and SSH_COMPAT_SEQ_WRAP would be lost.
const SshCompatRow SSH_COMPAT_TABLE[] = {
    {"OpenSSH-2.0*,OpenSSH-2.1*,OpenSSH_2.1*,OpenSSH_2.2*", 0x120c090},
    {"OpenSSH_2.3.0*", 0x120d080},
    {"OpenSSH_2.3.*", 0x120d000},
    {"OpenSSH_2.5.0p1*,OpenSSH_2.5.1p1*", 0x120d000},
    {"OpenSSH_2.5.0*,OpenSSH_2.5.1*,OpenSSH_2.5.2*", 0x120c000},
    {"OpenSSH_2.5.3*", 0x1208000},
    {"OpenSSH_2.*,OpenSSH_3.0*,OpenSSH_3.1*", 0x1200000},
    {"OpenSSH_3.*", 0x1000000},
    {"Sun_SSH_1.0*", 0x208000},
    {"OpenSSH_4*", 0},
    {"OpenSSH*", 0x4000000},
    {"*MindTerm*", 0},
    {"2.1.0*", 0x812055},
    {"2.1 *", 0x812055},
    {"2.0.13*,2.0.14*,2.0.15*,2.0.16*,2.0.17*,2.0.18*,2.0.19*", 0x93225f},
    {"2.0.11*,2.0.12*", 0x92227f},
    {"2.0.*", 0x96227f},
    {"2.2.0*,2.3.0*", 0x802044},
    {"2.3.*", 0x802040},
    {"2.4", 0x10},
    {"2.*", 0x2800040},
    {"3.0.*", 0x40},
    {"3.0 SecureCRT*", 0x10},
    {"1.7 SecureFX*", 0x10},
    {"1.2.18*,1.2.19*,1.2.20*,1.2.21*,1.2.22*", 0x100},
    {"1.3.2*", 0x100},
    {"*SSH Compatible Server*", 0x400},
    {"*OSU_0*,OSU_1.0*,OSU_1.1*,OSU_1.2*,OSU_1.3*,OSU_1.4*,OSU_1.5alpha1*,OSU_1.5alpha2*,OSU_1.5alpha3*", 0x400},
    {"*SSH_Version_Mapper*", 0x800},
    {"Probe-*", 0x400000},
    {nullptr, 0},
};

void ssh_compat_from_version(SshCompatState& compat, std::string_view version) {
    // Cleared first, so an unmatched version does not keep the flags of an earlier call.
    compat.flags = 0;
    for (const SshCompatRow* row = SSH_COMPAT_TABLE; row->patterns != nullptr; ++row) {
        if (ssh_match_pattern_list(version, row->patterns, false) == 1) {
            compat.flags = row->flags;
            return;
        }
    }
}

std::string ssh_compat_filter_ciphers(const SshCompatState& compat, std::string_view list) {
    if ((compat.flags & SSH_COMPAT_NO_AES) == 0) return std::string(list);
    std::string out;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        std::string_view name =
            list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        // Past the last name, pos becomes size + 1, which ends the loop. For "aes128-ctr,3des-cbc"
        // (19 bytes) pos goes 0, 11, 20 and "3des-cbc" is left.
        pos = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
        if (name.empty() || name.substr(0, 3) == "aes") continue;
        if (!out.empty()) out += ',';
        out += name;
    }
    return out;
}

}  // namespace ssh
