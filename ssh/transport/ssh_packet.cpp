/*
 * Frames, pads, authenticates and encrypts outgoing messages, and undoes this for incoming ones. A
 * message is built in outgoing by pkt_start and the put calls, and pkt_send either holds it back
 * during a key exchange or seals it into the output buffer. Reading works on the input buffer,
 * resumes when a packet arrives in pieces, and leaves the payload in incoming for the get calls.
 * Each direction has its own cipher, keys and sequence number, and changes keys exactly at its
 * NEWKEYS message. After a fatal error the dead flag makes further sends and reads fail.
 */
#include "ssh/transport/ssh_packet.h"

#include <cstring>
#include <string>

#include "ssh/transport/ssh_connection.h"

namespace ssh {

namespace {

int fatal(SshConnection& c, SshErrc code, std::string text) {
    // The flag is set here so that no caller can go on with a stream whose cipher state or framing
    // is lost.
    c.packet.dead = true;
    return ssh_fail(c, code, std::move(text));
}

// Eight is the smallest unit SSH pads to, and it also serves before the first keys and for ciphers
// with smaller blocks.
uint32_t block_of(const SshPacketState& ps, int dir) {
    const SshNewKeys* k = ps.keys[dir].get();
    return (k != nullptr && k->enc.block_size >= 8) ? k->enc.block_size : 8;
}

}  // namespace

void pkt_state_init(SshConnection& c) {
    // Clearing first lets a used connection start over with no keys, counters or held packets
    // left.
    pkt_state_free(c);
    SshPacketState& ps = c.packet;
    (void)ciph_init(ps.receive_cipher, ciph_by_name("none"), nullptr, 0, nullptr, 0, 0);  // "none" cannot fail
    (void)ciph_init(ps.send_cipher, ciph_by_name("none"), nullptr, 0, nullptr, 0, 1);
    wire_init(ps.input);
    wire_init(ps.output);
    wire_init(ps.outgoing);
    wire_init(ps.incoming);
    ps.initialised = true;
}

void pkt_state_free(SshConnection& c) {
    SshPacketState& ps = c.packet;
    wire_free(ps.input);
    wire_free(ps.output);
    wire_free(ps.outgoing);
    wire_free(ps.incoming);
    wire_free(ps.compression_buffer);
    ps.compression_buffer_made = false;
    pkt_compression_end(c.comp);
    ciph_cleanup(ps.receive_cipher);
    ciph_cleanup(ps.send_cipher);
    ps.keys[0].reset();
    ps.keys[1].reset();
    ps.held.clear();
    ps.receive_seq = ps.receive_packets = ps.send_seq = ps.pending_len = 0;
    ps.send_bytes = ps.receive_bytes = 0;
    ps.extra_pad = 0;
    ps.hold_back = ps.dead = ps.initialised = false;
}

void pkt_start(SshConnection& c, uint8_t type) {
    wire_clear(c.packet.outgoing);
    // Six bytes: four for the packet length, one for the padding length, one for the type. The
    // first five stay zero until the padding is known. If no space is given the buffer is too
    // short, and the send refuses it.
    uint8_t* p = wire_append_space(c.packet.outgoing, 6);
    if (p != nullptr) {
        std::memset(p, 0, 5);
        p[5] = type;
    }
}

// The put calls report nothing; a failed append shows up in the wire_ok test when the packet is
// sent.
void pkt_put_u8(SshConnection& c, uint8_t v) { wire_put_u8(c.packet.outgoing, v); }
void pkt_put_u32(SshConnection& c, uint32_t v) { wire_put_u32(c.packet.outgoing, v); }
void pkt_put_cstring(SshConnection& c, std::string_view text) { wire_put_cstring(c.packet.outgoing, text); }
void pkt_put_string(SshConnection& c, const void* bytes, std::size_t n) {
    wire_put_string(c.packet.outgoing, bytes, n);
}
// Adds no length prefix, so the bytes must already be in wire form.
void pkt_put_raw(SshConnection& c, const void* bytes, std::size_t n) { wire_append(c.packet.outgoing, bytes, n); }

uint8_t pkt_get_u8(SshConnection& c) { return wire_get_u8(c.packet.incoming); }
uint32_t pkt_get_u32(SshConnection& c) { return wire_get_u32(c.packet.incoming); }
int pkt_get_bignum2(SshConnection& c, BIGNUM* bn) { return wire_get_bignum2(c.packet.incoming, bn); }

// Both directions share this buffer, and the flag keeps the second one to start from initialising
// it again.
void pkt_init_compression_buffer(SshConnection& c) {
    SshPacketState& ps = c.packet;
    if (!ps.compression_buffer_made) {
        wire_init(ps.compression_buffer);
        ps.compression_buffer_made = true;
    }
}

int pkt_set_newkeys(SshConnection& c, int dir) {
    SshPacketState& ps = c.packet;
    if (dir != SSH_DIR_RECEIVE && dir != SSH_DIR_SEND) return -1;
    // The count belongs to one set of keys, so it restarts here. The sequence numbers do not,
    // because SSH runs them on across a re-key.
    if (dir == SSH_DIR_RECEIVE) ps.receive_packets = 0;
    (dir == SSH_DIR_RECEIVE ? ps.receive_bytes : ps.send_bytes) = 0;
    SshCipherContext& cc = dir == SSH_DIR_SEND ? ps.send_cipher : ps.receive_cipher;
    ciph_cleanup(cc);
    // The old cipher and keys go before the pending ones are looked at, so a failure leaves this
    // direction without usable keys; both callers then mark the connection dead.
    ps.keys[dir].reset();  // wipes the old keys
    if (!c.pending.dir[dir]) {
        c.error.set(SshErrc::keys, "NEWKEYS without negotiated keys");
        return -1;
    }
    ps.keys[dir] = std::move(c.pending.dir[dir]);
    SshNewKeys& k = *ps.keys[dir];
    k.mac.enabled = k.mac.digest != nullptr;
    // The record's block size was copied from the cipher's row, and padding and framing rely on
    // it, so the two must still agree.
    if (k.enc.cipher == nullptr || k.enc.block_size != k.enc.cipher->block_size ||
        ciph_init(cc, k.enc.cipher, k.enc.key.data(), k.enc.key.size(), k.enc.iv.data(), k.enc.iv.size(),
                  dir == SSH_DIR_SEND ? 1 : 0) != 0) {
        c.error.set(SshErrc::keys, "cannot set up cipher " + k.enc.name);
        return -1;
    }
    if (k.comp.type == SSH_COMP_ZLIB && !k.comp.started) {
        pkt_init_compression_buffer(c);
        // One stream per direction for the whole connection: a re-key keeps it running.
        int r = 0;
        if (dir == SSH_DIR_SEND && !c.comp.deflate_ready)
            r = pkt_deflate_init(c.comp, SSH_DEFLATE_LEVEL);
        else if (dir == SSH_DIR_RECEIVE && !c.comp.inflate_ready)
            r = pkt_inflate_init(c.comp);
        if (r != 0) {
            c.error.set(SshErrc::compression, "cannot start compression");
            return -1;
        }
        // Set even when the stream was already running, because the flag belongs to the new record
        // and compression is skipped without it.
        k.comp.started = true;
    }
    return 0;
}

int pkt_send(SshConnection& c) { return pkt_send_ssh2(c); }

int pkt_send_ssh2(SshConnection& c) {
    SshPacketState& ps = c.packet;
    if (ps.dead) return SSH_FATAL;
    if (wire_len(ps.outgoing) < 6) return fatal(c, SshErrc::bad_packet, "packet to send has no message type");
    uint8_t type = wire_ptr(ps.outgoing)[5];
    // From our KEXINIT until our NEWKEYS only transport and key-exchange messages may go out.
    // Channel data (94) is queued and reported as 0, while a key-exchange message (30) passes.
    if (ps.hold_back && (type == 0 || type >= 50)) {
        ps.held.push_back(SshHeldPacket{type, std::move(ps.outgoing)});
        wire_init(ps.outgoing);
        return 0;
    }
    if (type == SSH_MSG_KEXINIT) ps.hold_back = true;
    int r = pkt_send_ssh2_now(c);
    if (r != 0 || type != SSH_MSG_NEWKEYS) return r;
    ps.hold_back = false;
    while (!ps.held.empty()) {
        // The held packets go out in their old order, now under the new keys. They bypass the
        // hold-back test, and if one fails the rest stay queued.
        std::swap(ps.outgoing, ps.held.front().packet);
        ps.held.pop_front();
        if ((r = pkt_send_ssh2_now(c)) != 0) return r;
    }
    return 0;
}

// Returning 0 means that the sealed packet has been appended to ps.output.
int pkt_send_ssh2_now(SshConnection& c) {
    SshPacketState& ps = c.packet;
    if (ps.dead) return SSH_FATAL;
    SshBuffer& out = ps.outgoing;
    if (wire_len(out) < 6 || !wire_ok(out)) return fatal(c, SshErrc::bad_packet, "packet to send is incomplete");
    SshNewKeys* keys = ps.keys[SSH_DIR_SEND].get();
    uint32_t block = block_of(ps, SSH_DIR_SEND);
    uint8_t type = wire_ptr(out)[5];

    if (keys != nullptr && keys->comp.type == SSH_COMP_ZLIB && keys->comp.started) {
        // Only the payload is compressed. The five header bytes are taken off first and put back
        // as zeros in front of the result.
        SshBuffer& cb = ps.compression_buffer;
        wire_clear(cb);
        (void)wire_consume(out, 5);  // at least 6 bytes are there
        if (pkt_compress(c.comp, out, cb) != 0) return fatal(c, SshErrc::compression, "compression failed");
        wire_clear(out);
        std::memset(wire_append_space(out, 5), 0, 5);
        wire_append(out, wire_ptr(cb), wire_len(cb));
    }

    std::size_t len = wire_len(out);
    // The whole packet must fill whole blocks with at least 4 bytes of padding. With block 16, 20
    // bytes get 12 (32 in all); 30 bytes would get 2 and so get 18 (48 in all).
    std::size_t pad = block - len % block;
    if (pad < 4) pad += block;
    if (ps.extra_pad != 0) {
        // Grows one packet to a multiple of the requested size, itself rounded up to whole blocks.
        // With 64 asked, 20 bytes and a pad of 12, the pad becomes 12 + 64 - 32 = 44, so 64 in
        // all. If no value fits in one byte the plain padding stays.
        std::size_t e = (ps.extra_pad + block - 1) / block * block;
        ps.extra_pad = 0;
        std::size_t grown = pad + e - (len + pad) % e;
        while (grown > 255 && grown - e >= 4)  // the padding length is one byte
            grown -= e;
        if (grown <= 255) pad = grown;
    }
    std::size_t total = len + pad;
    if (total - 4 > SSH_MAX_PACKET_LEN) return fatal(c, SshErrc::bad_packet, "packet to send is too long");
    uint8_t* padding = wire_append_space(out, pad);
    if (padding == nullptr) return fatal(c, SshErrc::bad_packet, "out of memory");
    if (keys == nullptr || ps.send_cipher.plaintext)
        std::memset(padding, 0, pad);
    else if (ssh_random_fill(c.lib, padding, pad) != 0)
        return fatal(c, SshErrc::crypto, "random generator failed");
    uint8_t* p = wire_mutable_ptr(out);
    // The length field does not count its own four bytes: a total of 32 is written as 28.
    ssh_poke_u32(p, static_cast<uint32_t>(total - 4));
    p[4] = static_cast<uint8_t>(pad);

    std::size_t mac_len = 0;
    if (keys != nullptr && keys->mac.enabled) {
        // The MAC covers the sequence number and the unencrypted packet, so it must be computed
        // before ciph_crypt, with header and padding in place. It is appended unencrypted.
        if (smac_compute(keys->mac, ps.send_seq, p, total, c.lib.mac_out) != 0)
            return fatal(c, SshErrc::crypto, "MAC computation failed");
        mac_len = keys->mac.mac_len;
    }
    uint8_t* dst = wire_append_space(ps.output, total + mac_len);
    if (dst == nullptr) return fatal(c, SshErrc::bad_packet, "output buffer full");
    if (ciph_crypt(ps.send_cipher, dst, p, total) != 0) return fatal(c, SshErrc::crypto, "encryption failed");
    if (mac_len != 0) std::memcpy(dst + total, c.lib.mac_out, mac_len);
    ps.send_seq++;
    ps.send_bytes += total + mac_len;
    wire_clear(out);
    // NEWKEYS itself went out under the old keys; whatever follows uses the new ones. The switch
    // frees the record that keys points to, so keys must not be used after it.
    if (type == SSH_MSG_NEWKEYS && pkt_set_newkeys(c, SSH_DIR_SEND) != 0) {
        ps.dead = true;
        return SSH_FATAL;
    }
    return 0;
}

// Returns the message type, 0 when more input is needed, or the fatal result. A call after 0
// continues with the same packet.
int pkt_read_ssh2(SshConnection& c, uint32_t* seqnr) {
    SshPacketState& ps = c.packet;
    if (ps.dead) return SSH_FATAL;
    SshNewKeys* keys = ps.keys[SSH_DIR_RECEIVE].get();
    uint32_t block = block_of(ps, SSH_DIR_RECEIVE);
    std::size_t mac_len = (keys != nullptr && keys->mac.enabled) ? keys->mac.mac_len : 0;
    SshBuffer& in = ps.input;
    SshBuffer& pkt = ps.incoming;

    // The packet is decrypted where it arrived: its first block as soon as it is there (for the length), the rest
    // once all of it is; while the rest is awaited the first block waits, decrypted, at the front of the input.
    if (ps.pending_len == 0) {
        if (wire_len(in) < block) return 0;
        wire_clear(pkt);
        uint8_t* first = wire_mutable_ptr(in);
        if (ciph_crypt(ps.receive_cipher, first, first, block) != 0)
            return fatal(c, SshErrc::crypto, "decryption failed");
        uint32_t len = ssh_peek_u32(first);
        // The length is used before any MAC can vouch for it, so it is bounded before more input
        // is awaited.
        if (len < 5 || len > SSH_MAX_PACKET_LEN)
            return fatal(c, SshErrc::bad_packet, ssh_format("Bad packet length %u.", len));
        ps.pending_len = len;
    }
    // What is left after the first block: length 28 with block 16 gives 28 + 4 - 16 = 16. A length
    // of 5 gives -7 and is refused.
    long long need = static_cast<long long>(ps.pending_len) + 4 - block;
    if (need < 0 || need % block != 0)
        return fatal(c, SshErrc::bad_packet,
                     ssh_format("padding error: need %lld block %u mod %lld", need, block, need % block));
    const std::size_t total = block + static_cast<std::size_t>(need);
    // Waits for the MAC as well, so the rest is decrypted once only; pending_len keeps the place
    // meanwhile.
    if (wire_len(in) < total + mac_len) return 0;
    uint8_t* packet = wire_mutable_ptr(in);
    if (ciph_crypt(ps.receive_cipher, packet + block, packet + block, total - block) != 0)
        return fatal(c, SshErrc::crypto, "decryption failed");
    if (mac_len != 0) {
        // Apart from the length, nothing in the packet is interpreted until the MAC matches.
        bool computed = smac_compute(keys->mac, ps.receive_seq, packet, total, c.lib.mac_out) == 0;
        if (!computed || ssh_ct_compare(c.lib.mac_out, packet + total, mac_len) != 0)
            return fatal(c, SshErrc::bad_mac, ssh_format("Corrupted MAC on input. maclen = %zu", mac_len));
    }
    // The message is read where it lies; the input is not written again before the next read.
    wire_view(pkt, packet, total);
    (void)wire_consume(in, total + mac_len);  // checked above
    ps.receive_bytes += ps.pending_len + 4 + mac_len;
    if (seqnr != nullptr) *seqnr = ps.receive_seq;
    ps.receive_seq++;
    // The counter reaches 0 after wrapping under one set of keys. That ends the connection unless
    // the compat flag allows it.
    if (++ps.receive_packets == 0 && (c.compat.flags & SSH_COMPAT_SEQ_WRAP) == 0)
        return fatal(c, SshErrc::too_many_packets,
                     ssh_format("XXX too many packets with same key seqnr = %u", ps.receive_seq));
    // With length 28 and padding 12 the payload is 28 - 1 - 12 = 15 bytes, message type included.
    uint32_t padlen = wire_ptr(pkt)[4];
    // At least the message type must remain between header and padding.
    if (padlen < 4 || padlen + 2 > ps.pending_len)
        return fatal(c, SshErrc::bad_packet, ssh_format("Corrupted padlen %u on input.", padlen));
    (void)wire_consume(pkt, 5);
    (void)wire_consume_end(pkt, padlen);
    if (keys != nullptr && keys->comp.type == SSH_COMP_ZLIB && keys->comp.started) {
        SshBuffer& cb = ps.compression_buffer;
        wire_clear(cb);
        if (pkt_uncompress(c.comp, pkt, cb) != 0)
            return fatal(c, SshErrc::compression, "decompression failed: corrupt or oversized compressed data");
        // The payload now lies in the shared compression buffer, so it must be read before the
        // next compressed packet is sent or received.
        wire_view(pkt, wire_mutable_ptr(cb), wire_len(cb));
    }
    // An empty payload counts as type 0 and is refused with it.
    int type = wire_len(pkt) != 0 ? wire_get_u8(pkt) : 0;
    if (type == 0 || type >= 192)
        return fatal(c, SshErrc::bad_packet, ssh_format("Invalid ssh2 packet type: %d", type));
    // The switch happens before returning, because bytes already waiting in the input may be
    // encrypted under the new keys.
    if (type == SSH_MSG_NEWKEYS && pkt_set_newkeys(c, SSH_DIR_RECEIVE) != 0) {
        ps.dead = true;
        return SSH_FATAL;
    }
    ps.pending_len = 0;
    return type;
}

// Handles the messages that can come at any time and loops for the next one. A 0 for missing input
// and fatal results go straight to the caller.
int pkt_read(SshConnection& c, uint32_t* seqnr) {
    for (;;) {
        int type = pkt_read_ssh2(c, seqnr);
        SshBuffer& pkt = c.packet.incoming;
        switch (type) {
            case SSH_MSG_DISCONNECT: {
                uint32_t reason = wire_get_u32(pkt);
                std::size_t n = 0;
                const uint8_t* text = wire_get_string_ptr(pkt, &n);
                return fatal(c, SshErrc::disconnected,
                             ssh_format("Received disconnect - reason %u: %s", reason,
                                        ssh_printable(text, text != nullptr ? n : 0, 400).c_str()));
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

// Disconnect is type 1, so it goes out even while a key exchange holds other packets back.
int pkt_disconnect(SshConnection& c) {
    pkt_start(c, SSH_MSG_DISCONNECT);
    pkt_put_u32(c, SSH_DISCONNECT_BY_APPLICATION);
    pkt_put_cstring(c, "disconnecting");
    pkt_put_cstring(c, "");
    return pkt_send(c);
}

}  // namespace ssh
