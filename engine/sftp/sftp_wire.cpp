/*
 * Translates between SFTP messages and the byte buffers of a socket. Requests grow in a scratch
 * buffer behind a length placeholder, which sending fills in before the bytes are queued in
 * tx_buf. Replies are cut out of rx_buf one whole packet at a time, with type and id already read,
 * so the readers for status, text and attributes carry on from the body's read position. These
 * readers consume what they read, so they must be called in the order of the fields.
 */
#include "engine/sftp/sftp_wire.h"

#include "base/chained_buffer.h"
#include "base/time_text.h"
#include "engine/net/async_socket.h"
#include "engine/sftp/ssh_socket_transport.h"

namespace engine {

void sftp_request_begin(SftpRequest& r, uint8_t type, uint32_t id) {
    wire_clear(r.body);
    wire_put_u32(r.body, 0);  // the length, filled in when sent
    wire_put_u8(r.body, type);
    wire_put_u32(r.body, id);
}

// The version stands where other requests carry their id, so INIT uses up no request id.
void sftp_request_begin_init(SftpRequest& r, uint32_t version) {
    wire_clear(r.body);
    wire_put_u32(r.body, 0);
    wire_put_u8(r.body, SFTP_INIT);
    wire_put_u32(r.body, version);
}

void sftp_put_string(SftpRequest& r, std::string_view text) { wire_put_string(r.body, text.data(), text.size()); }

int sftp_packet_send(AsyncSocket* socket, SftpRequest& r) { return sftp_packet_send_data(socket, r, nullptr, 0); }

int sftp_packet_send_data(AsyncSocket* socket, SftpRequest& r, const uint8_t* data, std::size_t n) {
    // Only the length of the data joins the scratch buffer, so it must be the last field. A WRITE
    // with a 4-byte handle has a head of 29 bytes; with 32768 bytes of data the total is 32797 and
    // the length field says 32793, as it does not count itself.
    if (data != nullptr) wire_put_u32(r.body, static_cast<uint32_t>(n));
    const std::size_t head = wire_len(r.body);
    const std::size_t total = head + (data != nullptr ? n : 0);
    int result = 1;
    ChainedBuffer& tx = socket->tx_buf;
    // The separate limit on n keeps the sum in total from wrapping, and a head of at least 5
    // leaves room for the length and the type.
    if (wire_ok(r.body) && head >= 5 && n <= SFTP_MAX_PACKET && total - 4 <= SFTP_MAX_PACKET) {
        ssh::ssh_poke_u32(wire_mutable_ptr(r.body), static_cast<uint32_t>(total - 4));
        // The room is tested for head and data together, since a head queued without its data
        // would shift the framing of what follows. Testing total against cap first keeps the
        // subtraction from wrapping; with cap 100 and 80 bytes queued, a total of 30 is refused
        // because 80 exceeds 70.
        if (total > tx.cap || tx.total > tx.cap - total) {
            tx.refused = true;  // as an append of the whole request would: nothing of it is queued
        } else {
            result = cbuf_append(tx, wire_ptr(r.body), head) == 0 ? 0 : 1;
            if (result == 0 && data != nullptr && n != 0) result = cbuf_append(tx, data, n) == 0 ? 0 : 1;
        }
    }
    wire_clear(r.body);
    return result;
}

SftpTake sftp_packet_recv(AsyncSocket* socket, SftpReply& reply) {
    ChainedBuffer& in = socket->rx_buf;
    uint8_t head[4];
    // The length is peeked, not read, so an incomplete packet stays whole for the next call.
    if (cbuf_peek(in, head, 4) < 4) return SftpTake::incomplete;
    const uint32_t length = ssh::ssh_peek_u32(head);
    if (length > SFTP_MAX_PACKET) {
        const std::string text = "Received message packet is too big";
        if (ssh::SshSession* session = ssh_socket_session(socket))
            ssh::ssh_session_fail(*session, ssh::SSH_ERR_PACKET_TOO_BIG, text);
        else
            engine_log(socket->log_cb, socket->log_user, LOG_ERROR, "%s", text.c_str());
        return SftpTake::too_big;
    }
    if (in.total < std::size_t{4} + length) return SftpTake::incomplete;
    cbuf_discard(in, 4);
    wire_clear(reply.body);
    if (length > 0) {
        uint8_t* space = wire_append_space(reply.body, length);
        if (space == nullptr) {
            // The body is skipped even without room to store it, so that the next call starts at a
            // length field.
            cbuf_discard(in, length);
            reply.type = 0;
            return SftpTake::packet;
        }
        cbuf_read(in, space, length);
    }
    reply.type = wire_get_u8(reply.body);
    reply.id = reply.type == SFTP_VERSION ? 0 : wire_get_u32(reply.body);
    return SftpTake::packet;
}

bool sftp_read_status(SftpReply& reply, uint32_t* code, std::string* message) {
    if (wire_get_u32_checked(reply.body, code) != 0) return false;
    if (message) {
        message->clear();
        // The message is optional: a missing or truncated one gives an empty text, and the code
        // still counts.
        if (wire_len(reply.body) >= 4 && !sftp_read_text(reply.body, *message)) message->clear();
    }
    return true;
}

bool sftp_read_text(ssh::SshBuffer& body, std::string& out) {
    std::size_t len = 0;
    const uint8_t* p = wire_get_string_ptr(body, &len);
    if (p == nullptr) return false;
    out.assign(reinterpret_cast<const char*>(p), len);
    return true;
}

bool sftp_attrs_decode(ssh::SshBuffer& body, FileEntry& entry) {
    uint32_t flags = 0;
    if (wire_get_u32_checked(body, &flags) != 0) return false;
    entry.state = flags;
    bool permissions_given = false;
    if (flags & SFTP_ATTR_SIZE) {
        uint64_t size = 0;
        if (wire_get_u64_checked(body, &size) != 0) return false;
        entry.size = size;
        entry.size_text = std::to_string(size);
    }
    // The owner ids are not kept, but they must be read to reach the fields behind them.
    if (flags & SFTP_ATTR_UIDGID) {
        uint32_t ignored = 0;
        if (wire_get_u32_checked(body, &ignored) != 0 || wire_get_u32_checked(body, &ignored) != 0) return false;
    }
    if (flags & SFTP_ATTR_PERMISSIONS) {
        if (wire_get_u32_checked(body, &entry.permissions) != 0) return false;
        permissions_given = true;
    }
    if (flags & SFTP_ATTR_ACMODTIME) {
        uint32_t atime = 0, mtime = 0;
        if (wire_get_u32_checked(body, &atime) != 0 || wire_get_u32_checked(body, &mtime) != 0) return false;
        entry.time_stamp = mtime;
        listing_time_to_text(mtime, entry.modtime_text, entry.file_time);
    }
    if (flags & SFTP_ATTR_EXTENDED) {
        uint32_t count = 0;
        if (wire_get_u32_checked(body, &count) != 0) return false;
        // The count comes from the server, but the loop stops at the first string that is not
        // there, so the body's size bounds it.
        for (uint32_t i = 0; i < count; ++i) {
            std::size_t len = 0;
            if (!wire_get_string_ptr(body, &len) || !wire_get_string_ptr(body, &len)) return false;
        }
    }
    // Mode 0040755 masks to 0040000, a folder. A link (0120777) and a pipe (0010644) both end up
    // as ENTRY_LINK, so sftp_is_link is needed to tell them apart.
    const uint32_t kind = entry.permissions & SFTP_S_IFMT;
    entry.special = 0;
    if (!permissions_given || kind == SFTP_S_IFREG) {
        entry.type = ENTRY_FILE;
    } else if (kind == SFTP_S_IFDIR) {
        entry.type = ENTRY_FOLDER;
    } else {
        entry.type = ENTRY_LINK;
        entry.special = 1;
    }
    return true;
}

void sftp_attrs_encode(SftpRequest& r, const FileEntry& entry) {
    // The flags sent must match the fields that follow. A decoded state of 0xF becomes 0xD here,
    // because the owner ids were not stored.
    const uint32_t flags = entry.state & (SFTP_ATTR_SIZE | SFTP_ATTR_PERMISSIONS | SFTP_ATTR_ACMODTIME);
    wire_put_u32(r.body, flags);
    if (flags & SFTP_ATTR_SIZE) wire_put_u64(r.body, entry.size);
    if (flags & SFTP_ATTR_PERMISSIONS) wire_put_u32(r.body, entry.permissions);
    if (flags & SFTP_ATTR_ACMODTIME) {
        wire_put_u32(r.body, static_cast<uint32_t>(entry.time_stamp));
        wire_put_u32(r.body, static_cast<uint32_t>(entry.time_stamp));
    }
}

void sftp_attrs_encode_times(SftpRequest& r, int version, int64_t time_stamp) {
    if (version < 4) {
        wire_put_u32(r.body, SFTP_ATTR_ACMODTIME);
        wire_put_u32(r.body, static_cast<uint32_t>(time_stamp));
        wire_put_u32(r.body, static_cast<uint32_t>(time_stamp));
    } else {
        wire_put_u32(r.body, 40);
        wire_put_u8(r.body, 1);
        wire_put_u64(r.body, static_cast<uint64_t>(time_stamp));
        wire_put_u64(r.body, static_cast<uint64_t>(time_stamp));
    }
}

// The whole kind is compared because the bits overlap: 0120000 contains the 0100000 of a regular
// file, so a plain bit test would match both.
bool sftp_is_link(const FileEntry& entry) { return (entry.permissions & SFTP_S_IFMT) == SFTP_S_IFLNK; }

}  // namespace engine
