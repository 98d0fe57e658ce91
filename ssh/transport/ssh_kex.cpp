/*
 * Carries out the parts of the client's SSH key exchange that its methods share. Setup builds and
 * sends a KEXINIT; once the server's has been stored, negotiation parses both and fills SshKex
 * with the method, digest, host key type and empty key sets. After the method has computed its
 * hash and shared secret, the reply is verified, keys are derived into the connection's pending
 * slots and NEWKEYS is sent. Both KEXINIT payloads must stay unchanged until the exchange hash is
 * made, since they are part of it.
 */
#include "ssh/transport/ssh_kex.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "ssh/transport/ssh_compat.h"
#include "ssh/transport/ssh_connection.h"
#include "ssh/transport/ssh_match.h"

namespace ssh {

// Order is preference: SSH settles on the first client name that the server lists too. A name
// added here also needs a row in METHODS, or choosing it ends in a failed negotiation.
const char* const SSH_KEX_NAMES =
    "ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1,"
    "diffie-hellman-group1-sha1";
const char* const SSH_HOSTKEY_NAMES =
    "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss";
const char* const SSH_CIPHER_NAMES =
    "aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,aes192-cbc,aes256-cbc,rijndael-cbc@lysator.liu.se,3des-cbc,"
    "blowfish-cbc,cast128-cbc,arcfour";
const char* const SSH_MAC_NAMES =
    "hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-sha1-96,hmac-ripemd160,hmac-ripemd160@openssh.com,hmac-md5,"
    "hmac-md5-96";

namespace {

constexpr std::size_t COOKIE_LEN = 16;

// Indexed by the PROPOSAL_ constants, so the order must follow them; otherwise an error message
// would name the wrong list.
const char* const LIST_NAMES[PROPOSAL_COUNT] = {
    "key exchange",
    "host key",
    "cipher client to server",
    "cipher server to client",
    "MAC client to server",
    "MAC server to client",
    "compression client to server",
    "compression server to client",
    "language client to server",
    "language server to client",
};

// Links a negotiated name to the code path and to the OpenSSL digest used for key derivation. The
// three ECDH names share one method value and differ here only in name and digest.
struct Method {
    const char* name;
    int method;
    const char* digest;
};
const Method METHODS[] = {
    {"diffie-hellman-group1-sha1", KEX_DH_GRP1_SHA1, "SHA1"},
    {"diffie-hellman-group14-sha1", KEX_DH_GRP14_SHA1, "SHA1"},
    {"diffie-hellman-group-exchange-sha1", KEX_DH_GEX_SHA1, "SHA1"},
    {"diffie-hellman-group14-sha256", KEX_DH_GRP14_SHA256, "SHA256"},
    {"diffie-hellman-group-exchange-sha256", KEX_DH_GEX_SHA256, "SHA256"},
    {"ecdh-sha2-nistp256", KEX_ECDH_SHA2, "SHA256"},
    {"ecdh-sha2-nistp384", KEX_ECDH_SHA2, "SHA384"},
    {"ecdh-sha2-nistp521", KEX_ECDH_SHA2, "SHA512"},
};

// A failed negotiation: which list and both sides' lists (the server's made printable), in words a user reads.
int negotiation_failed(SshConnection& c, int list, const std::string& ours, const std::string& theirs) {
    // Lets callers tell a failed negotiation from other errors; kx_negotiate clears it before each
    // attempt.
    c.compat.negotiation_failed = true;
    c.error.set(SshErrc::bad_packet,
                std::string("the server offers no ") + LIST_NAMES[list] +
                    " algorithm that this client supports; client offers \"" + ours + "\", server offers \"" +
                    ssh_printable(reinterpret_cast<const uint8_t*>(theirs.data()), theirs.size(), 2000) + "\"");
    return 1;
}

// Chooses cipher, MAC and compression for one direction. As this is the client, sending uses the
// client-to-server lists. The result goes to out only when all three choices have succeeded, so a
// failure leaves out as it was.
int choose_direction(SshConnection& c, const SshProposal& mine, const SshProposal& theirs, int dir,
                     std::unique_ptr<SshNewKeys>& out) {
    int enc = dir == SSH_DIR_SEND ? PROPOSAL_ENC_CTOS : PROPOSAL_ENC_STOC;
    int mac = dir == SSH_DIR_SEND ? PROPOSAL_MAC_CTOS : PROPOSAL_MAC_STOC;
    int comp = dir == SSH_DIR_SEND ? PROPOSAL_COMP_CTOS : PROPOSAL_COMP_STOC;
    auto k = std::make_unique<SshNewKeys>();
    auto name = ssh_match_list(mine.lists[enc], theirs.lists[enc]);
    // A shared name is not enough: the cipher setup must also accept it, or the negotiation fails
    // as if nothing matched.
    if (!name || newkeys_set_cipher(k->enc, name->c_str()) != 0)
        return negotiation_failed(c, enc, mine.lists[enc], theirs.lists[enc]);
    name = ssh_match_list(mine.lists[mac], theirs.lists[mac]);
    if (!name || smac_setup(k->mac, name->c_str()) != 0)
        return negotiation_failed(c, mac, mine.lists[mac], theirs.lists[mac]);
    // Comes after smac_setup so that the quirk has the last word on the length, and before
    // choose_conf takes the largest length from it.
    if (c.compat.flags & SSH_COMPAT_HMAC_KEY16) k->mac.key_len = 16;
    name = ssh_match_list(mine.lists[comp], theirs.lists[comp]);
    if (!name || (*name != "zlib" && *name != "none"))
        return negotiation_failed(c, comp, mine.lists[comp], theirs.lists[comp]);
    k->comp.name = *name;
    k->comp.type = *name == "zlib" ? SSH_COMP_ZLIB : SSH_COMP_NONE;
    out = std::move(k);
    return 0;
}

int choose_conf(SshConnection& c, SshKex& kex) {
    SshProposal mine, theirs;
    bool first_follows = false;
    // Our own lists are read back from the stored KEXINIT, so the choice rests on the same bytes
    // that were sent and will be hashed.
    if (kx_buffer_to_proposal(kex.my_kexinit, mine, nullptr) != 0 ||
        kx_buffer_to_proposal(kex.peer_kexinit, theirs, &first_follows) != 0) {
        c.compat.negotiation_failed = true;
        c.error.set(SshErrc::bad_packet, "the server's KEXINIT is malformed");
        return 1;
    }
    kex.peer = theirs;
    // Both directions are settled before the method and host key, so when several lists fail to
    // match, the error names a cipher, MAC or compression list first.
    for (int d : {SSH_DIR_RECEIVE, SSH_DIR_SEND})
        if (choose_direction(c, mine, theirs, d, kex.newkeys[d]) != 0) return 1;
    auto name = ssh_match_list(mine.lists[PROPOSAL_KEX], theirs.lists[PROPOSAL_KEX]);
    const Method* method = nullptr;
    if (name)
        for (const Method& m : METHODS)
            if (*name == m.name) method = &m;
    // Covers two cases: no common name, and a common name without a row in METHODS.
    if (method == nullptr)
        return negotiation_failed(c, PROPOSAL_KEX, mine.lists[PROPOSAL_KEX], theirs.lists[PROPOSAL_KEX]);
    kex.method_name = method->name;
    kex.method = method->method;
    kex.digest = method->digest;
    name = ssh_match_list(mine.lists[PROPOSAL_HOSTKEY], theirs.lists[PROPOSAL_HOSTKEY]);
    if (!name)
        return negotiation_failed(c, PROPOSAL_HOSTKEY, mine.lists[PROPOSAL_HOSTKEY], theirs.lists[PROPOSAL_HOSTKEY]);
    kex.hostkey_alg = *name;
    // The SHA-2 names are signature forms of an ordinary RSA key, so the key type is RSA and only
    // rsa_variant differs. The other names reset the variant, which could otherwise linger from an
    // earlier exchange.
    if (strcasecmp(name->c_str(), "rsa-sha2-256") == 0) {
        kex.hostkey_type = SKEY_RSA;
        c.compat.rsa_variant = SSH_RSA_SHA256;
    } else if (strcasecmp(name->c_str(), "rsa-sha2-512") == 0) {
        kex.hostkey_type = SKEY_RSA;
        c.compat.rsa_variant = SSH_RSA_SHA512;
    } else {
        kex.hostkey_type = skey_type_from_name(*name);
        c.compat.rsa_variant = SSH_RSA_SHA1;
    }
    // One length serves all six derived values, so it is the largest that either direction needs.
    // A 32-byte cipher key, a 16-byte block and a 64-byte MAC key give 64.
    uint32_t need = 0;
    for (const auto& k : kex.newkeys)
        need = std::max({need, k->enc.key_len, k->enc.block_size, static_cast<uint32_t>(k->mac.key_len)});
    kex.bytes_needed = need;
    // The server may send its first exchange packet on a guess. When the guess is wrong that
    // packet has to be dropped, except for peers whose quirk flag says that none follows.
    if (first_follows && !kx_guess_matches(mine, theirs) && (c.compat.flags & SSH_COMPAT_NO_GUESS_SKIP) == 0)
        c.compat.skip_next_kex_packet = true;
    return 0;
}

// HASH(K || H || X || sid), extended with HASH(K || H || all so far) up to bytes_needed.
int derive_one(SshConnection& c, const SshKex& kex, char letter, const uint8_t* hash, std::size_t hash_len,
               const BIGNUM* shared, SshBytes& out) {
    SshBuffer k;
    wire_init(k);
    // With the quirk flag set, k stays empty and the hashes below run without the shared secret.
    if ((c.compat.flags & SSH_COMPAT_KDF_NO_SECRET) == 0 && wire_put_bignum2(k, shared) != 0) return -1;
    MdPtr md(EVP_MD_fetch(nullptr, kex.digest, nullptr));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!md || !ctx) return -1;
    out.clear();
    uint8_t block[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    bool ok = EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), wire_ptr(k), wire_len(k)) == 1 &&
              EVP_DigestUpdate(ctx.get(), hash, hash_len) == 1 && EVP_DigestUpdate(ctx.get(), &letter, 1) == 1 &&
              EVP_DigestUpdate(ctx.get(), kex.session_id.data(), kex.session_id.size()) == 1 &&
              EVP_DigestFinal_ex(ctx.get(), block, &n) == 1;
    out.insert(out.end(), block, block + n);
    // Each round hashes everything produced so far and appends one digest. With SHA1 and 64 bytes
    // needed, out grows 20, 40, 60, 80 and is then cut to 64.
    while (ok && out.size() < kex.bytes_needed) {
        ok = EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1 &&
             EVP_DigestUpdate(ctx.get(), wire_ptr(k), wire_len(k)) == 1 &&
             EVP_DigestUpdate(ctx.get(), hash, hash_len) == 1 &&
             EVP_DigestUpdate(ctx.get(), out.data(), out.size()) == 1 && EVP_DigestFinal_ex(ctx.get(), block, &n) == 1;
        out.insert(out.end(), block, block + n);
    }
    // The block holds key material, so it is wiped on success and failure alike.
    ssh_cleanse(block, sizeof block);
    if (!ok) {
        ERR_clear_error();
        return -1;
    }
    // The length is bytes_needed even for a value whose cipher or MAC uses less.
    out.resize(kex.bytes_needed);
    return 0;
}

}  // namespace

SshProposal kx_client_proposal() {
    SshProposal p;
    // The added name has no row in METHODS, so it cannot serve as an exchange method. The language
    // lists are not set here and stay empty.
    p.lists[PROPOSAL_KEX] = std::string(SSH_KEX_NAMES) + "," + SSH_EXT_INFO_CLIENT;
    p.lists[PROPOSAL_HOSTKEY] = SSH_HOSTKEY_NAMES;
    p.lists[PROPOSAL_ENC_CTOS] = p.lists[PROPOSAL_ENC_STOC] = SSH_CIPHER_NAMES;
    p.lists[PROPOSAL_MAC_CTOS] = p.lists[PROPOSAL_MAC_STOC] = SSH_MAC_NAMES;
    p.lists[PROPOSAL_COMP_CTOS] = p.lists[PROPOSAL_COMP_STOC] = "none,zlib";
    return p;
}

// Writes the KEXINIT payload without its message type byte, which pkt_start and kx_hash_prefix
// supply themselves. The cookie is only reserved here; kx_send_kexinit fills it with random bytes
// just before sending.
void kx_proposal_to_buffer(SshBuffer& b, const SshProposal& proposal) {
    wire_clear(b);
    uint8_t* cookie = wire_append_space(b, COOKIE_LEN);
    if (cookie != nullptr) std::memset(cookie, 0, COOKIE_LEN);
    for (const std::string& list : proposal.lists) wire_put_cstring(b, list);
    // A zero flag says that no guessed packet follows this KEXINIT; the zero word after it is the
    // reserved field.
    wire_put_u8(b, 0);
    wire_put_u32(b, 0);
}

int kx_buffer_to_proposal(const SshBuffer& payload, SshProposal& out, bool* first_kex_follows) {
    // Parsing consumes bytes, so it works on a copy and leaves the payload whole for the exchange
    // hash.
    SshBuffer b;
    wire_init(b);
    wire_append(b, wire_ptr(payload), wire_len(payload));
    if (wire_consume(b, COOKIE_LEN) != 0) return -1;
    // Names are later passed on as C strings, where an embedded NUL would cut them short, so such
    // a list is refused.
    for (std::string& list : out.lists)
        if (wire_get_cstring(b, list) != 0 || list.find('\0') != std::string::npos) return -1;
    uint8_t follows = wire_get_u8(b);
    (void)wire_get_u32(b);  // reserved
    if (!wire_ok(b)) return -1;
    if (first_kex_follows != nullptr) *first_kex_follows = follows != 0;
    return 0;
}

// Adjusts the caller's proposal in place, so the cipher filter and the compression order remain in
// it afterwards. Both changes must precede kx_proposal_to_buffer, which fixes the bytes to be
// sent. Returns null when the KEXINIT could not be sent.
std::unique_ptr<SshKex> kx_setup_client(SshConnection& c, SshProposal& proposal, bool compression,
                                        std::string_view client_version, std::string_view server_version) {
    for (int list : {PROPOSAL_ENC_CTOS, PROPOSAL_ENC_STOC})
        proposal.lists[list] = ssh_compat_filter_ciphers(c.compat, proposal.lists[list]);
    // Compression is offered but never preferred while the option is off.
    const char* comp = compression ? "zlib,none" : "none,zlib";
    proposal.lists[PROPOSAL_COMP_CTOS] = proposal.lists[PROPOSAL_COMP_STOC] = comp;
    auto kex = std::make_unique<SshKex>();
    wire_init(kex->my_kexinit);
    wire_init(kex->peer_kexinit);
    kx_proposal_to_buffer(kex->my_kexinit, proposal);
    kex->client_version = client_version;
    kex->server_version = server_version;
    if (kx_send_kexinit(c, *kex) != 0) return nullptr;
    return kex;
}

int kx_send_kexinit(SshConnection& c, SshKex& kex) {
    // Makes a repeated call harmless: kx_negotiate also calls this, and in the first exchange
    // setup has already sent the message. After kx_finish the flag is down, so a new exchange
    // sends again.
    if (kex.kexinit_sent) return 0;
    kex.done = false;
    // The random cookie is written into my_kexinit itself, so the hash later covers the cookie
    // that went out.
    if (wire_len(kex.my_kexinit) < COOKIE_LEN ||
        ssh_random_fill(c.lib, wire_mutable_ptr(kex.my_kexinit), COOKIE_LEN) != 0)
        return ssh_fail(c, SshErrc::crypto, "random generator failed");
    pkt_start(c, SSH_MSG_KEXINIT);
    pkt_put_raw(c, wire_ptr(kex.my_kexinit), wire_len(kex.my_kexinit));
    int r = pkt_send(c);
    if (r != 0) return r;
    // Set only after a successful send, so a failed one is not mistaken for done.
    kex.kexinit_sent = true;
    return 0;
}

// Stores the server's KEXINIT for the negotiation and the exchange hash, then empties the incoming
// buffer. The parsed lists are thrown away: this is an early format check, and choose_conf parses
// the payload again.
int kx_input_kexinit(SshConnection& c, SshKex& kex) {
    SshBuffer& in = c.packet.incoming;
    wire_clear(kex.peer_kexinit);
    wire_append(kex.peer_kexinit, wire_ptr(in), wire_len(in));
    (void)wire_consume(in, wire_len(in));
    SshProposal lists;
    if (kx_buffer_to_proposal(kex.peer_kexinit, lists, nullptr) != 0) {
        c.error.set(SshErrc::bad_packet, "the server's KEXINIT is malformed");
        return -1;
    }
    return 0;
}

// Needs the server's KEXINIT already stored by kx_input_kexinit. Results of an earlier exchange
// are cleared first, or an old skip flag could drop a valid packet.
int kx_negotiate(SshConnection& c, SshKex& kex) {
    c.compat.negotiation_failed = false;
    c.compat.skip_next_kex_packet = false;
    if (kx_send_kexinit(c, kex) != 0) return 1;
    return choose_conf(c, kex);
}

// A guess counts as right only if both sides put the same method first and the same host key
// algorithm first. With "ecdh-sha2-nistp256" first here and "ecdh-sha2-nistp384" first there it is
// wrong, even if negotiation finds a common name. A list without a comma is taken whole.
bool kx_guess_matches(const SshProposal& mine, const SshProposal& theirs) {
    auto first = [](const std::string& list) { return list.substr(0, list.find(',')); };
    return first(mine.lists[PROPOSAL_KEX]) == first(theirs.lists[PROPOSAL_KEX]) &&
           first(mine.lists[PROPOSAL_HOSTKEY]) == first(theirs.lists[PROPOSAL_HOSTKEY]);
}

int kx_derive_keys(SshConnection& c, SshKex& kex, const uint8_t* hash, std::size_t hash_len, const BIGNUM* shared) {
    // The first exchange's hash becomes the session id and stays so through later exchanges, while
    // hash itself changes each time.
    if (kex.session_id.empty()) kex.session_id.assign(hash, hash + hash_len);
    if (!kex.newkeys[SSH_DIR_SEND] || !kex.newkeys[SSH_DIR_RECEIVE]) return -1;
    SshNewKeys& send = *kex.newkeys[SSH_DIR_SEND];
    SshNewKeys& receive = *kex.newkeys[SSH_DIR_RECEIVE];
    // The letters are fixed by the SSH protocol: A and B give IVs, C and D cipher keys, E and F
    // MAC keys, with the client-to-server value first in each pair. Swapping any two would leave
    // the sides with different keys.
    if (derive_one(c, kex, 'A', hash, hash_len, shared, send.enc.iv) != 0 ||
        derive_one(c, kex, 'B', hash, hash_len, shared, receive.enc.iv) != 0 ||
        derive_one(c, kex, 'C', hash, hash_len, shared, send.enc.key) != 0 ||
        derive_one(c, kex, 'D', hash, hash_len, shared, receive.enc.key) != 0 ||
        derive_one(c, kex, 'E', hash, hash_len, shared, send.mac.key) != 0 ||
        derive_one(c, kex, 'F', hash, hash_len, shared, receive.mac.key) != 0) {
        c.error.set(SshErrc::crypto, "key derivation failed");
        return -1;
    }
    // Ownership passes to the pending slots, where the keys wait for NEWKEYS. The slots in kex are
    // now empty, so another derivation fails until a new negotiation fills them.
    c.pending.dir[SSH_DIR_SEND] = std::move(kex.newkeys[SSH_DIR_SEND]);
    c.pending.dir[SSH_DIR_RECEIVE] = std::move(kex.newkeys[SSH_DIR_RECEIVE]);
    return 0;
}

int kx_send_newkeys(SshConnection& c) {
    pkt_start(c, SSH_MSG_NEWKEYS);
    return pkt_send(c);
}

// Readies the state for another exchange. The session id and our own KEXINIT are kept; the latter
// gets a fresh cookie when it is next sent.
void kx_finish(SshKex& kex) {
    kex.done = true;
    wire_clear(kex.peer_kexinit);
    kex.kexinit_sent = false;  // the method's name stays for a look at what the exchange used
}

SshKeyPtr kx_read_host_key(SshConnection& c, SshKex& kex, const uint8_t* blob, std::size_t len) {
    if (blob == nullptr) {
        c.error.set(SshErrc::bad_packet, "the server's host key is missing");
        return nullptr;
    }
    SshKeyPtr key = skey_from_blob(c, blob, len);
    if (!key) {
        // A more exact error already recorded by the decoder is kept.
        if (!c.error.failed()) c.error.set(SshErrc::bad_key, "the server's host key cannot be decoded");
        return nullptr;
    }
    // The server must present the kind of key that was negotiated, not merely one that decodes.
    if (key->type != kex.hostkey_type) {
        c.error.set(SshErrc::bad_key, std::string("the server's host key is of type ") +
                                          skey_ssh_name(key->curve, key->type) + ", not of the negotiated " +
                                          kex.hostkey_alg);
        return nullptr;
    }
    return key;
}

// The order matters: the signature is checked first, then the host key decision is made, and only
// then are keys derived and NEWKEYS sent. A failure at any step returns 1 before the later ones
// run.
int kx_accept_reply(SshConnection& c, SshKex& kex, const SshKey& host_key, const uint8_t* blob, std::size_t blob_len,
                    const uint8_t* sig, std::size_t sig_len, const uint8_t* hash, std::size_t hash_len,
                    const BIGNUM* shared) {
    // Cleared so that the reason quoted below can come only from key_verify, not from an older
    // error.
    c.error.clear();
    if (sig == nullptr || key_verify(c, host_key, sig, sig_len, hash, hash_len) != 1) {
        std::string why = c.error.message;
        c.error.set(SshErrc::bad_key, "the server's signature over the key exchange does not verify with its host key" +
                                          (why.empty() ? std::string() : " (" + why + ")"));
        return 1;
    }
    // Only now has the server proved that it holds the key: decide whether to trust it.
    if (kex.host_key_check && kex.host_key_check(c, host_key, blob, blob_len) != 0) {
        if (!c.error.failed()) c.error.set(SshErrc::bad_key, "Host key verification failed");
        return 1;
    }
    // Derivation precedes NEWKEYS so that the new keys are already pending when that packet is
    // sent.
    if (kx_derive_keys(c, kex, hash, hash_len, shared) != 0) return 1;
    if (kx_send_newkeys(c) != 0) return 1;
    return 0;
}

// Returns the digest's length, or 0 on failure. The caller's out must have room for the chosen
// digest; EVP_MAX_MD_SIZE bytes are enough for any.
std::size_t kx_hash(const char* digest, const SshBuffer& b, uint8_t* out) {
    MdPtr md(EVP_MD_fetch(nullptr, digest, nullptr));
    unsigned n = 0;
    if (!md || EVP_Digest(wire_ptr(b), wire_len(b), out, &n, md.get(), nullptr) != 1) {
        ERR_clear_error();
        return 0;
    }
    return n;
}

// Appends the opening fields of the exchange hash, in the order SSH prescribes: client before
// server, then the host key. Both sides must hash identical bytes, or the server's signature will
// not verify.
void kx_hash_prefix(SshBuffer& b, const SshKex& kex, const uint8_t* host_key_blob, std::size_t blob_len) {
    wire_put_cstring(b, kex.client_version);
    wire_put_cstring(b, kex.server_version);
    for (const SshBuffer* payload : {&kex.my_kexinit, &kex.peer_kexinit}) {
        // The stored payloads lack the message type, so the length counts one byte more and the
        // type is written separately. A payload of 500 bytes is entered as 501.
        wire_put_u32(b, static_cast<uint32_t>(wire_len(*payload) + 1));
        wire_put_u8(b, SSH_MSG_KEXINIT);
        wire_append(b, wire_ptr(*payload), wire_len(*payload));
    }
    wire_put_string(b, host_key_blob, blob_len);
}

}  // namespace ssh
