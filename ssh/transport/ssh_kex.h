// The algorithm negotiation of SSH-2 as the client does it (RFC 4253 sections 7 and 7.2): the
// proposal, KEXINIT, the choice of each algorithm, the derivation of the session keys, NEWKEYS,
// and the steps every key-exchange method shares once the server's reply is read. The methods
// themselves are in ssh_kex_dh.h and ssh_kex_ecdh.h. Every call takes the connection first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ssh/base/ssh_buffer.h"
#include "ssh/base/ssh_openssl.h"
#include "ssh/crypto/ssh_key.h"
#include "ssh/transport/ssh_newkeys.h"

namespace ssh {

struct SshConnection;

// The ten name-lists of a KEXINIT, in order.
enum SshProposalList {
    PROPOSAL_KEX = 0,
    PROPOSAL_HOSTKEY,
    PROPOSAL_ENC_CTOS,
    PROPOSAL_ENC_STOC,
    PROPOSAL_MAC_CTOS,
    PROPOSAL_MAC_STOC,
    PROPOSAL_COMP_CTOS,
    PROPOSAL_COMP_STOC,
    PROPOSAL_LANG_CTOS,
    PROPOSAL_LANG_STOC,
    PROPOSAL_COUNT
};

struct SshProposal {
    std::string lists[PROPOSAL_COUNT];
};

// The client's lists, strongest first: SSH picks the client's first name that the server also
// offers, so a server that still allows legacy algorithms gets the strong ones.
extern const char* const SSH_KEX_NAMES;
extern const char* const SSH_HOSTKEY_NAMES;
extern const char* const SSH_CIPHER_NAMES;
extern const char* const SSH_MAC_NAMES;
// Announces that the client reads the server's SSH_MSG_EXT_INFO (RFC 8308), which tells which
// signature algorithms the server accepts for public-key authentication. Never chosen as a method.
inline constexpr const char* SSH_EXT_INFO_CLIENT = "ext-info-c";
SshProposal kx_client_proposal();

// Key-exchange methods.
inline constexpr int KEX_DH_GRP1_SHA1 = 0;
inline constexpr int KEX_DH_GRP14_SHA1 = 1;
inline constexpr int KEX_DH_GEX_SHA1 = 2;
inline constexpr int KEX_DH_GRP14_SHA256 = 3;
inline constexpr int KEX_DH_GEX_SHA256 = 4;
inline constexpr int KEX_ECDH_SHA2 = 5;

// Decides whether the server's host key is trusted, after the server has proved that it holds
// the key: 0 to go on, -1 to refuse (with the reason in the connection's error record).
using SshHostKeyCheck =
    std::function<int(SshConnection& c, const SshKey& key, const uint8_t* blob, std::size_t blob_len)>;

struct SshKex {
    SshBytes session_id;                     // the first exchange's hash, kept for the connection
    std::unique_ptr<SshNewKeys> newkeys[2];  // negotiated, per SSH_DIR_*; keyed by kx_derive_keys
    uint32_t bytes_needed = 0;
    std::string method_name;
    int method = -1;
    const char* digest = nullptr;  // OpenSSL name of the exchange hash
    int hostkey_type = SKEY_UNSPEC;
    std::string hostkey_alg;  // the negotiated host-key algorithm
    SshBuffer my_kexinit;     // payloads without the message type
    SshBuffer peer_kexinit;
    SshProposal peer;  // the server's lists of the running exchange
    bool kexinit_sent = false;
    bool done = false;
    std::string client_version, server_version;  // identification lines without CR LF
    SshHostKeyCheck host_key_check;
    // Scratch of the running exchange, freed once its reply has been handled.
    BnPtr dh_p, dh_g, dh_x, dh_e;
    uint32_t gex_min = 0, gex_n = 0, gex_max = 0;
    PkeyPtr ecdh_key;
    int ecdh_nid = -1;
};

// Writes a KEXINIT payload (without the message type): 16 zero cookie bytes, the ten lists,
// first_kex_packet_follows 0, reserved 0.
void kx_proposal_to_buffer(SshBuffer& b, const SshProposal& proposal);
// Parses a stored KEXINIT payload: 0, or -1 when it is truncated or a list holds a NUL byte.
[[nodiscard]] int kx_buffer_to_proposal(const SshBuffer& payload, SshProposal& out, bool* first_kex_follows);

// Applies the compat filter and the compression option to the proposal, creates the kex and
// sends our KEXINIT. Null (the error set) when it could not be sent.
std::unique_ptr<SshKex> kx_setup_client(SshConnection& c, SshProposal& proposal, bool compression,
                                        std::string_view client_version, std::string_view server_version);
// Sends our KEXINIT with a fresh cookie unless it went out for this exchange already: 0 or SSH_FATAL.
[[nodiscard]] int kx_send_kexinit(SshConnection& c, SshKex& kex);
// Stores the rest of the incoming packet as the server's KEXINIT and parses it: 0, or -1 when it
// cannot be parsed (the error set).
[[nodiscard]] int kx_input_kexinit(SshConnection& c, SshKex& kex);
// Sends our KEXINIT when not yet sent and chooses the algorithms: 0, or 1 with the error set (and
// compat.negotiation_failed when no algorithm fits: which list failed, with both sides' lists).
[[nodiscard]] int kx_negotiate(SshConnection& c, SshKex& kex);
// True when the first key-exchange and host-key names of both proposals are equal.
bool kx_guess_matches(const SshProposal& mine, const SshProposal& theirs);

// Derives the six values (RFC 4253 section 7.2) and puts the negotiated records, keyed, into the
// connection's pending slots. The first exchange's hash becomes the session identifier. 0 or -1.
[[nodiscard]] int kx_derive_keys(SshConnection& c, SshKex& kex, const uint8_t* hash, std::size_t hash_len,
                                 const BIGNUM* shared);
[[nodiscard]] int kx_send_newkeys(SshConnection& c);
// Marks the exchange done: the stored server KEXINIT is emptied and KEXINIT sent cleared.
void kx_finish(SshKex& kex);

// The shared steps of a reply. The host key of a blob, when it decodes and has the negotiated
// type; null otherwise (the error set).
SshKeyPtr kx_read_host_key(SshConnection& c, SshKex& kex, const uint8_t* blob, std::size_t len);
// Verifies the server's signature over the exchange hash, runs the host-key check, keeps the
// session identifier, derives the keys and sends NEWKEYS: 0, or 1 with the error set.
[[nodiscard]] int kx_accept_reply(SshConnection& c, SshKex& kex, const SshKey& host_key, const uint8_t* blob,
                                  std::size_t blob_len, const uint8_t* sig, std::size_t sig_len, const uint8_t* hash,
                                  std::size_t hash_len, const BIGNUM* shared);
// The exchange hash: HASH over the bytes of b into out (at least EVP_MAX_MD_SIZE); its length, 0 on failure.
std::size_t kx_hash(const char* digest, const SshBuffer& b, uint8_t* out);
// The hash fields every method starts with: V_C, V_S, I_C, I_S and K_S.
void kx_hash_prefix(SshBuffer& b, const SshKex& kex, const uint8_t* host_key_blob, std::size_t blob_len);

}  // namespace ssh
