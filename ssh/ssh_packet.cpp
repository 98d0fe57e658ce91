/*
 * Frames and encrypts outgoing SSH-2 packets and turns received bytes back into messages. A
 * message begins with pkt_start, is filled through the pkt_put functions in ps.outgoing, and goes
 * to pkt_send, which queues it during a key exchange or appends the finished packet to ps.output.
 * In the other direction pkt_read takes bytes from ps.input and leaves the message body in
 * ps.incoming for the pkt_get functions. Each direction changes keys right after its own NEWKEYS
 * message. pkt_state_init must run first, and a fatal error sets ps.dead, after which sends and
 * reads return SSH_FATAL.
 */
#include "ssh/ssh_packet.h"

#include <cstring>
#include <string>

namespace {

// The text is taken by value because callers also pass lib.error itself; the copy keeps the string
// from being moved into itself.
int fatal(SshPacketState& ps, SshLibContext& lib, std::string text) {
    lib.error = std::move(text);
    ps.dead = true;
    return SSH_FATAL;
}

// Block size that the framing is aligned to: 8, the minimum of RFC 4253, while there are no keys
// yet or when the cipher's own block is smaller.
uint32_t block_of(const SshPacketState& ps, int dir) {
    const SshNewKeys* k = ps.keys[dir].get();
    return (k != nullptr && k->enc.block_size >= 8) ? k->enc.block_size : 8;
}

// Server text that ends up in a log line: control characters become '?', bytes of 128 and
// above pass through, and at most `limit` bytes are kept.
std::string printable(const uint8_t* p, std::size_t n, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < n && i < limit; ++i) {
        uint8_t c = p[i];
        out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    }
    return out;
}

}  // namespace

// Frees first, so that a state already in use can be set up again from scratch. The empty local
// SshCompression only fills the parameter; the zlib streams of a connection are not ended here.
void pkt_state_init(SshPacketState& ps) {
    SshCompression unused;
    pkt_state_free(ps, unused);
    ciph_init(ciph_by_name("none"), ps.receive_cipher, nullptr, 0, nullptr, 0, 0);
    ciph_init(ciph_by_name("none"), ps.send_cipher, nullptr, 0, nullptr, 0, 1);
    wire_init(ps.input);
    wire_init(ps.output);
    wire_init(ps.outgoing);
    wire_init(ps.incoming);
    ps.initialised = true;
}

void pkt_state_free(SshPacketState& ps, SshCompression& comp) {
    wire_free(ps.input);
    wire_free(ps.output);
    wire_free(ps.outgoing);
    wire_free(ps.incoming);
    wire_free(ps.compression_buffer);
    ps.compression_buffer_made = false;
    pkt_compression_end(comp);
    ciph_cleanup(ps.receive_cipher);
    ciph_cleanup(ps.send_cipher);
    ps.keys[0].reset();
    ps.keys[1].reset();
    ps.held.clear();
    ps.receive_seq = ps.receive_packets = ps.send_seq = ps.pending_len = 0;
    ps.extra_pad = 0;
    ps.hold_back = ps.dead = ps.initialised = false;
}

// Reserves four bytes for the packet length and one for the padding length, which
// pkt_send_ssh2_now fills in, and puts the type at index 5. If the space cannot be had,
// pkt_send_ssh2 later finds fewer than 6 bytes and fails.
void pkt_start(SshCompatState&, uint8_t type, SshPacketState& ps) {
    wire_clear(ps.outgoing);
    uint8_t* p = wire_append_space(ps.outgoing, 6);
    if (p != nullptr) {
        std::memset(p, 0, 5);
        p[5] = type;
    }
}

void pkt_put_u8(SshPacketState& ps, uint8_t v) { wire_put_u8(ps.outgoing, v); }
void pkt_put_u32(SshPacketState& ps, uint32_t v) { wire_put_u32(ps.outgoing, v); }
void pkt_put_cstring(SshPacketState& ps, std::string_view text) { wire_put_cstring(ps.outgoing, text); }
void pkt_put_string(SshPacketState& ps, const void* bytes, std::size_t n) { wire_put_string(ps.outgoing, bytes, n); }
void pkt_put_raw(SshPacketState& ps, const void* bytes, std::size_t n) { wire_append(ps.outgoing, bytes, n); }

uint8_t pkt_get_u8(SshPacketState& ps) { return wire_get_u8(ps.incoming); }
uint32_t pkt_get_u32(SshPacketState& ps) { return wire_get_u32(ps.incoming); }
int pkt_get_bignum2(BIGNUM* bn, SshPacketState& ps) { return wire_get_bignum2(ps.incoming, bn); }
int pkt_get_ecpoint(EC_POINT* point, const EC_GROUP* group, SshPacketState& ps) {
    return wire_get_ecpoint(ps.incoming, group, point);
}

void pkt_init_compression_buffer(SshPacketState& ps) {
    // Both directions share the buffer, so the second one to start compression must not initialise
    // it again.
    if (!ps.compression_buffer_made) {
        wire_init(ps.compression_buffer);
        ps.compression_buffer_made = true;
    }
}

// Takes the pending keys of one direction over into ps.keys. The old cipher and keys are gone
// before the new ones are checked, so after such a failure the direction cannot go on; the send
// and read paths make it fatal.
int pkt_set_newkeys(SshPacketState& ps, int dir, SshCompression& comp, SshPendingKeys& pending, SshLibContext& lib) {
    if (dir != SSH_DIR_RECEIVE && dir != SSH_DIR_SEND) return -1;
    // Only the count per key restarts. The sequence numbers run on across key changes, as the MAC
    // of both sides expects.
    if (dir == SSH_DIR_RECEIVE) ps.receive_packets = 0;
    SshCipherContext& cc = dir == SSH_DIR_SEND ? ps.send_cipher : ps.receive_cipher;
    ciph_cleanup(cc);
    ps.keys[dir].reset();  // wipes the old keys
    if (!pending.dir[dir]) {
        lib.error = "NEWKEYS without negotiated keys";
        return -1;
    }
    ps.keys[dir] = std::move(pending.dir[dir]);
    SshNewKeys& k = *ps.keys[dir];
    k.mac.enabled = k.mac.digest != nullptr;
    // block_of frames by the block size stored with the keys, so it has to agree with the cipher's
    // own.
    if (k.enc.cipher == nullptr || k.enc.block_size != k.enc.cipher->block_size ||
        ciph_init(k.enc.cipher, cc, k.enc.key.data(), k.enc.key.size(), k.enc.iv.data(), k.enc.iv.size(),
                  dir == SSH_DIR_SEND ? 1 : 0) != 0) {
        lib.error = "cannot set up cipher " + k.enc.name;
        return -1;
    }
    if (k.comp.type == SSH_COMP_ZLIB && !k.comp.started) {
        pkt_init_compression_buffer(ps);
        // One stream per direction for the whole connection: a re-key keeps it running.
        int r = 0;
        // The ready flags belong to comp, not to the keys, so a stream that already runs keeps its
        // history when the keys are replaced. Compression is marked as started in either case,
        // because the send and read paths test that flag.
        if (dir == SSH_DIR_SEND && !comp.deflate_ready)
            r = pkt_deflate_init(comp, SSH_DEFLATE_LEVEL);
        else if (dir == SSH_DIR_RECEIVE && !comp.inflate_ready)
            r = pkt_inflate_init(comp);
        if (r != 0) {
            lib.error = "cannot start compression";
            return -1;
        }
        k.comp.started = true;
    }
    return 0;
}

int pkt_send(SshCompatState&, SshCompression& comp, SshLibContext& lib, SshPacketState& ps, SshPendingKeys& pending) {
    return pkt_send_ssh2(ps, comp, pending, lib);
}

// Between our KEXINIT and our NEWKEYS, types 1 to 49 pass and types from 50 up wait in ps.held.
// CHANNEL_DATA (94) sent in that time returns 0 at once but reaches ps.output only after NEWKEYS
// (21), under the new keys.
int pkt_send_ssh2(SshPacketState& ps, SshCompression& comp, SshPendingKeys& pending, SshLibContext& lib) {
    if (ps.dead) return SSH_FATAL;
    if (wire_len(ps.outgoing) < 6) return fatal(ps, lib, "packet to send has no message type");
    uint8_t type = wire_ptr(ps.outgoing)[5];
    if (ps.hold_back && (type == 0 || type >= 50)) {
        ps.held.push_back(SshHeldPacket{type, std::move(ps.outgoing)});
        wire_init(ps.outgoing);
        return 0;
    }
    if (type == SSH_MSG_KEXINIT) ps.hold_back = true;
    int r = pkt_send_ssh2_now(ps, comp, pending, lib);
    if (r != 0 || type != SSH_MSG_NEWKEYS) return r;
    // The new send keys are in force by now. The queue is drained in its original order through
    // pkt_send_ssh2_now, which does not apply the hold-back rule.
    ps.hold_back = false;
    while (!ps.held.empty()) {
        std::swap(ps.outgoing, ps.held.front().packet);
        ps.held.pop_front();
        if ((r = pkt_send_ssh2_now(ps, comp, pending, lib)) != 0) return r;
    }
    return 0;
}

int pkt_send_ssh2_now(SshPacketState& ps, SshCompression& comp, SshPendingKeys& pending, SshLibContext& lib) {
    if (ps.dead) return SSH_FATAL;
    SshBuffer& out = ps.outgoing;
    if (wire_len(out) < 6 || !wire_ok(out)) return fatal(ps, lib, "packet to send is incomplete");
    SshNewKeys* keys = ps.keys[SSH_DIR_SEND].get();
    uint32_t block = block_of(ps, SSH_DIR_SEND);
    // Read before compression replaces the type byte, since the NEWKEYS test at the end still
    // needs it.
    uint8_t type = wire_ptr(out)[5];

    if (keys != nullptr && keys->comp.type == SSH_COMP_ZLIB && keys->comp.started) {
        SshBuffer& cb = ps.compression_buffer;
        wire_clear(cb);
        // Only the type and payload are compressed, so the 5 header bytes come off first and are
        // put back as zeros afterwards.
        wire_consume(out, 5);
        if (pkt_compress(out, cb, comp) != 0) return fatal(ps, lib, "compression failed");
        wire_clear(out);
        std::memset(wire_append_space(out, 5), 0, 5);
        wire_append(out, wire_ptr(cb), wire_len(cb));
    }

    std::size_t len = wire_len(out);
    // Header, payload and padding together must fill whole blocks, with at least 4 padding bytes.
    // With block 16, a len of 60 gets 4 bytes; a len of 61 would get 3, so it gets 19 and the
    // total is 80.
    std::size_t pad = block - len % block;
    if (pad < 4) pad += block;
    // A request for one packet, used up here: the total becomes a multiple of extra_pad rounded up
    // to whole blocks. With block 16, extra_pad 64 and len 70, pad is 10, grown is 10 + 64 - 80 %
    // 64 = 58, and the total is 128.
    if (ps.extra_pad != 0) {
        std::size_t e = (ps.extra_pad + block - 1) / block * block;
        ps.extra_pad = 0;
        std::size_t grown = pad + e - (len + pad) % e;
        while (grown > 255 && grown - e >= 4)  // the padding length is one byte
            grown -= e;
        if (grown <= 255) pad = grown;
    }
    std::size_t total = len + pad;
    if (total - 4 > SSH_MAX_PACKET_LEN) return fatal(ps, lib, "packet to send is too long");
    uint8_t* padding = wire_append_space(out, pad);
    if (padding == nullptr) return fatal(ps, lib, "out of memory");
    if (keys == nullptr || ps.send_cipher.plaintext)
        std::memset(padding, 0, pad);
    else if (ssh_random_fill(lib, padding, pad) != 0)
        return fatal(ps, lib, lib.error);
    uint8_t* p = wire_mutable_ptr(out);
    ssh_poke_u32(p, static_cast<uint32_t>(total - 4));
    p[4] = static_cast<uint8_t>(pad);

    const uint8_t* mac = nullptr;
    std::size_t mac_len = 0;
    if (keys != nullptr && keys->mac.enabled) {
        // The MAC covers the plain packet, so the header must be complete and encryption must come
        // later. The result lies in lib.mac_out, which the next smac_compute reuses, so it is
        // copied out below.
        mac = smac_compute(keys->mac, ps.send_seq, p, total, lib);
        if (mac == nullptr) return fatal(ps, lib, lib.error);
        mac_len = keys->mac.mac_len;
    }
    uint8_t* dst = wire_append_space(ps.output, total + mac_len);
    if (dst == nullptr) return fatal(ps, lib, "output buffer full");
    if (ciph_crypt(ps.send_cipher, dst, p, total) != 0) return fatal(ps, lib, "encryption failed");
    if (mac_len != 0) std::memcpy(dst + total, mac, mac_len);
    ps.send_seq++;
    wire_clear(out);
    // NEWKEYS itself went out under the old keys. The switch frees them, so keys must not be used
    // after this.
    if (type == SSH_MSG_NEWKEYS && pkt_set_newkeys(ps, SSH_DIR_SEND, comp, pending, lib) != 0)
        return fatal(ps, lib, lib.error);
    return 0;
}

// Works in two stages, so it can be called again whenever bytes arrive. Once the first block is
// decrypted, pending_len holds the packet length and later calls skip that stage; decrypting the
// same block twice would upset the cipher state.
int pkt_read_ssh2(SshCompression& comp, SshPacketState& ps, uint32_t* seqnr, SshCompatState& compat,
                  SshPendingKeys& pending, SshLibContext& lib) {
    if (ps.dead) return SSH_FATAL;
    SshNewKeys* keys = ps.keys[SSH_DIR_RECEIVE].get();
    uint32_t block = block_of(ps, SSH_DIR_RECEIVE);
    std::size_t mac_len = (keys != nullptr && keys->mac.enabled) ? keys->mac.mac_len : 0;
    SshBuffer& in = ps.input;
    SshBuffer& pkt = ps.incoming;

    if (ps.pending_len == 0) {
        if (wire_len(in) < block) return 0;
        wire_clear(pkt);
        uint8_t* first = wire_append_space(pkt, block);
        if (first == nullptr || ciph_crypt(ps.receive_cipher, first, wire_ptr(in), block) != 0)
            return fatal(ps, lib, "decryption failed");
        uint32_t len = ssh_peek_u32(first);
        if (len < 5 || len > SSH_MAX_PACKET_LEN) return fatal(ps, lib, ssh_format("Bad packet length %u.", len));
        wire_consume(in, block);
        ps.pending_len = len;
    }
    // The length does not count its own 4 bytes, and one block is already in pkt. With block 16, a
    // length of 28 leaves 16 bytes to read, while a length of 8 gives -4 and is refused; the
    // signed type makes that visible.
    long long need = static_cast<long long>(ps.pending_len) + 4 - block;
    if (need < 0 || need % block != 0)
        return fatal(ps, lib, ssh_format("padding error: need %lld block %u mod %lld", need, block, need % block));
    std::size_t rest = static_cast<std::size_t>(need);
    // Waits for the MAC as well, so that the rest is decrypted once and checked in the same call.
    if (wire_len(in) < rest + mac_len) return 0;
    uint8_t* body = wire_append_space(pkt, rest);
    if (body == nullptr || ciph_crypt(ps.receive_cipher, body, wire_ptr(in), rest) != 0)
        return fatal(ps, lib, "decryption failed");
    wire_consume(in, rest);
    if (mac_len != 0) {
        const uint8_t* mac = smac_compute(keys->mac, ps.receive_seq, wire_ptr(pkt), wire_len(pkt), lib);
        if (mac == nullptr || ssh_ct_compare(mac, wire_ptr(in), mac_len) != 0)
            return fatal(ps, lib, ssh_format("Corrupted MAC on input. maclen = %zu", mac_len));
        wire_consume(in, mac_len);
    }
    if (seqnr != nullptr) *seqnr = ps.receive_seq;
    ps.receive_seq++;
    // The counter comes back to 0 after 2^32 packets under the same keys, when sequence numbers
    // start to repeat. The compat flag tolerates this.
    if (++ps.receive_packets == 0 && (compat.flags & SSH_COMPAT_SEQ_WRAP) == 0)
        return fatal(ps, lib, ssh_format("XXX too many packets with same key seqnr = %u", ps.receive_seq));
    uint32_t padlen = wire_ptr(pkt)[4];
    // At least the message type must remain between header and padding.
    if (padlen < 4 || padlen + 2 > ps.pending_len)
        return fatal(ps, lib, ssh_format("Corrupted padlen %u on input.", padlen));
    wire_consume(pkt, 5);
    wire_consume_end(pkt, padlen);
    if (keys != nullptr && keys->comp.type == SSH_COMP_ZLIB && keys->comp.started) {
        SshBuffer& cb = ps.compression_buffer;
        wire_clear(cb);
        if (pkt_uncompress(pkt, cb, comp) != 0)
            return fatal(ps, lib, "decompression failed: corrupt or oversized compressed data");
        wire_clear(pkt);
        wire_append(pkt, wire_ptr(cb), wire_len(cb));
    }
    int type = wire_len(pkt) != 0 ? wire_get_u8(pkt) : 0;
    // A type of 0 would look like "more bytes needed" to the caller, and the upper limit keeps
    // message types apart from SSH_FATAL (254).
    if (type == 0 || type >= 192) return fatal(ps, lib, ssh_format("Invalid ssh2 packet type: %d", type));
    if (type == SSH_MSG_NEWKEYS && pkt_set_newkeys(ps, SSH_DIR_RECEIVE, comp, pending, lib) != 0)
        return fatal(ps, lib, lib.error);
    ps.pending_len = 0;
    return type;
}

int pkt_read(SshCompression& comp, SshPacketState& ps, uint32_t* seqnr, SshCompatState& compat, SshPendingKeys& pending,
             SshLibContext& lib) {
    // Loops so that a skipped transport message does not hide a complete one behind it in
    // ps.input. The default branch also passes on 0 and SSH_FATAL.
    for (;;) {
        int type = pkt_read_ssh2(comp, ps, seqnr, compat, pending, lib);
        SshBuffer& pkt = ps.incoming;
        switch (type) {
            case SSH_MSG_DISCONNECT: {
                uint32_t reason = wire_get_u32(pkt);
                std::size_t n = 0;
                const uint8_t* text = wire_get_string_ptr(pkt, &n);
                return fatal(ps, lib,
                             ssh_format("Received disconnect - reason %u: %s", reason,
                                        printable(text, text != nullptr ? n : 0, 400).c_str()));
            }
            case SSH_MSG_IGNORE: wire_get_string_ptr(pkt, nullptr); continue;
            case SSH_MSG_UNIMPLEMENTED: wire_get_u32(pkt); continue;
            case SSH_MSG_DEBUG:
                wire_get_u8(pkt);
                wire_get_string_ptr(pkt, nullptr);
                wire_get_string_ptr(pkt, nullptr);
                continue;
            default: return type;
        }
    }
}

int pkt_disconnect(SshPacketState& ps, SshCompression& comp, SshCompatState& compat, SshPendingKeys& pending,
                   SshLibContext& lib) {
    // DISCONNECT is below 50, so it is not held back during a key exchange. It only reaches
    // ps.output; the session still has to drain that.
    pkt_start(compat, SSH_MSG_DISCONNECT, ps);
    pkt_put_u32(ps, SSH_DISCONNECT_BY_APPLICATION);
    pkt_put_cstring(ps, "disconnecting");
    pkt_put_cstring(ps, "");
    return pkt_send(compat, comp, lib, ps, pending);
}
