// SFTP version 3 on the wire: the message numbers, the framing of requests into a socket's send
// buffer and of replies out of its receive buffer, and the file attributes (ATTRS).
//
// A packet is a uint32 length, a type byte and, except for INIT and VERSION, a uint32 request id
// before its fields. Neither side may send a packet longer than SFTP_MAX_PACKET.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/records.h"
#include "ssh/base/ssh_buffer.h"

namespace engine {

struct AsyncSocket;

inline constexpr std::size_t SFTP_MAX_PACKET = 262144;

// Message types.
inline constexpr uint8_t SFTP_INIT = 1;
inline constexpr uint8_t SFTP_VERSION = 2;
inline constexpr uint8_t SFTP_OPEN = 3;
inline constexpr uint8_t SFTP_CLOSE = 4;
inline constexpr uint8_t SFTP_READ = 5;
inline constexpr uint8_t SFTP_WRITE = 6;
inline constexpr uint8_t SFTP_STAT_V0 = 7;  // STAT of a server that reported version 0
inline constexpr uint8_t SFTP_SETSTAT = 9;
inline constexpr uint8_t SFTP_OPENDIR = 11;
inline constexpr uint8_t SFTP_READDIR = 12;
inline constexpr uint8_t SFTP_REMOVE = 13;
inline constexpr uint8_t SFTP_MKDIR = 14;
inline constexpr uint8_t SFTP_RMDIR = 15;
inline constexpr uint8_t SFTP_REALPATH = 16;
inline constexpr uint8_t SFTP_STAT = 17;
inline constexpr uint8_t SFTP_RENAME = 18;
inline constexpr uint8_t SFTP_STATUS = 101;
inline constexpr uint8_t SFTP_HANDLE = 102;
inline constexpr uint8_t SFTP_DATA = 103;
inline constexpr uint8_t SFTP_NAME = 104;
inline constexpr uint8_t SFTP_ATTRS = 105;
inline constexpr uint8_t SFTP_EXTENDED = 200;
inline constexpr uint8_t SFTP_EXTENDED_REPLY = 201;

// Status codes told apart; every other code is a failure.
inline constexpr uint32_t SFTP_OK = 0;
inline constexpr uint32_t SFTP_EOF = 1;

// Open flags.
inline constexpr uint32_t SFTP_OPEN_READ = 1;
inline constexpr uint32_t SFTP_OPEN_WRITE = 2;
inline constexpr uint32_t SFTP_OPEN_CREATE = 8;
inline constexpr uint32_t SFTP_OPEN_TRUNCATE = 16;

// ATTRS flags.
inline constexpr uint32_t SFTP_ATTR_SIZE = 0x1;
inline constexpr uint32_t SFTP_ATTR_UIDGID = 0x2;
inline constexpr uint32_t SFTP_ATTR_PERMISSIONS = 0x4;
inline constexpr uint32_t SFTP_ATTR_ACMODTIME = 0x8;
inline constexpr uint32_t SFTP_ATTR_EXTENDED = 0x80000000u;

// File kinds in the permission bits.
inline constexpr uint32_t SFTP_S_IFMT = 0170000;
inline constexpr uint32_t SFTP_S_IFDIR = 0040000;
inline constexpr uint32_t SFTP_S_IFREG = 0100000;
inline constexpr uint32_t SFTP_S_IFLNK = 0120000;

// A request being built: the length placeholder, the type and (unless INIT) the request id are
// written by sftp_request_begin; the caller appends the fields.
struct SftpRequest {
    ssh::SshBuffer body;
};
void sftp_request_begin(SftpRequest& r, uint8_t type, uint32_t id);
void sftp_request_begin_init(SftpRequest& r, uint32_t version);
void sftp_put_string(SftpRequest& r, std::string_view text);
// Frames the request into the socket's send buffer: 0, or 1 (nothing appended) when it is longer
// than SFTP_MAX_PACKET. The request is emptied either way; its storage stays for the next request built in it
// (and is wiped when the request goes).
[[nodiscard]] int sftp_packet_send(AsyncSocket* socket, SftpRequest& r);
// The same for a request whose last field is the string `data` (a WRITE's file data): the data go to the
// send buffer from where they are, not through the scratch buffer.
[[nodiscard]] int sftp_packet_send_data(AsyncSocket* socket, SftpRequest& r, const uint8_t* data, std::size_t n);

// One reply taken from the receive buffer: its type, its request id (0 for VERSION) and the
// fields after them in `body`, read from its read position.
struct SftpReply {
    uint8_t type = 0;
    uint32_t id = 0;
    ssh::SshBuffer body;
};
enum class SftpTake {
    packet,      // a whole packet was taken
    incomplete,  // not yet all there; nothing was taken
    too_big,     // a length over SFTP_MAX_PACKET: logged, the SSH session ended with code 15
};
SftpTake sftp_packet_recv(AsyncSocket* socket, SftpReply& reply);

// Reads a STATUS reply's code (and, when present, its message): false when the body is short.
bool sftp_read_status(SftpReply& reply, uint32_t* code, std::string* message = nullptr);
// Reads a string field as text: false when the body is short.
bool sftp_read_text(ssh::SshBuffer& body, std::string& out);

// ATTRS into an entry: its state word becomes the ATTRS flags, and size, permissions and times are
// set from the fields present. The entry's type is ENTRY_FOLDER for a folder, ENTRY_FILE for a
// regular file (or when the permissions are not given) and ENTRY_LINK for anything else, which
// also sets `special`. False when the block is truncated.
bool sftp_attrs_decode(ssh::SshBuffer& body, FileEntry& entry);
// The attributes a request sends: the flags of the entry's state word (only SIZE, PERMISSIONS and
// ACMODTIME are written), the size, the permissions and the time stamp as both times.
void sftp_attrs_encode(SftpRequest& r, const FileEntry& entry);
// The attributes that set a file's times: flags 8 and two uint32 times for servers below version
// 4; flags 40, the type byte 1 and two uint64 times from version 4 on.
void sftp_attrs_encode_times(SftpRequest& r, int version, int64_t time_stamp);

// True when the permissions of an entry mark a symbolic link.
bool sftp_is_link(const FileEntry& entry);

}  // namespace engine
