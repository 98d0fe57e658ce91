/*
 * Produces the text of a mail, from its headers to the final dot line, in pieces, so that
 * attachments are not held in memory whole. mail_compose_begin opens the attachments and puts the
 * headers into the pending bytes; mail_compose_read hands those out and calls refill for more,
 * which moves c.stage through body, attachments and closing lines. mail_compose_end closes the
 * files and resets the composer. The message is kept by pointer, so it must stay alive and
 * unchanged until then. Since mail_compose_read returns 0 both at the end and after a failure,
 * c.failed is what tells them apart.
 */
#include "engine/mail/mail_compose.h"

#include <algorithm>
#include <cstring>

#include "base/base64.h"
#include "engine/mail/mail_format.h"

namespace engine {

namespace {

// The part head is visited once more than there are files, and that last visit leads to the close.
// With two attachments the order is body, head, data, head, data, head, close, done; without
// attachments the body goes straight to close.
enum Stage { STAGE_BODY, STAGE_PART_HEAD, STAGE_PART_DATA, STAGE_CLOSE, STAGE_DONE };

// What one refill adds at most before the bytes are handed out: enough to fill a socket block, small enough that
// memory stays flat.
constexpr size_t REFILL_BYTES = 64 * 1024;
// Bytes read from an attachment at a time: whole base64 lines.
constexpr size_t READ_BYTES = MAIL_BASE64_PIECE * 1024;

// Used only for the text part of a multipart mail; a mail without attachments that needs no
// encoding is sent without MIME headers.
const char* const TEXT_7BIT =
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: 7bit\r\n";
const char* const TEXT_QP =
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n";

// Returns 1 so that mail_compose_begin can pass it on directly. Files already open stay open until
// mail_compose_end.
int fail(MailComposer& c, const std::string& why) {
    c.failed = 1;
    c.error_text = why;
    c.stage = STAGE_DONE;
    return 1;
}

// Appends base64 lines of `count` bytes (whole pieces except at the end of a file).
void append_base64(std::string& out, const uint8_t* bytes, size_t count) {
    // A line of 76 characters carries 57 bytes: 100 bytes encode to 136 characters, sent as lines
    // of 76 and 60. A short line or padding may appear only at the end of a file, so refill holds
    // incomplete pieces back.
    std::string encoded = b64_encode(bytes, count);
    for (size_t at = 0; at < encoded.size(); at += 76) {
        out.append(encoded, at, 76);
        out += "\r\n";
    }
}

// Adds the next piece of the mail to the pending bytes.
void refill(MailComposer& c) {
    const MailMessage& m = *c.message;
    std::string& out = c.pending;
    // One call performs one stage and may add nothing, as when the last part head only switches to
    // the close; mail_compose_read therefore calls in a loop.
    switch (c.stage) {
        case STAGE_BODY:
            // The limit is tested before a line is added, so the last line may run past it.
            while (c.next_line < m.body.size() && out.size() < REFILL_BYTES) {
                const std::string& line = m.body[c.next_line++];
                if (c.quoted_printable)
                    mail_append_qp_line(out, line);
                else
                    mail_append_wire_line(out, line);
            }
            // An empty boundary means that there are no attachments. An empty body also gets here
            // at once.
            if (c.next_line == m.body.size()) c.stage = c.boundary.empty() ? STAGE_CLOSE : STAGE_PART_HEAD;
            return;
        case STAGE_PART_HEAD:
            if (c.next_part == c.files.size()) {
                c.stage = STAGE_CLOSE;
                return;
            }
            out += "\r\n--" + c.boundary + "\r\n";
            out += "Content-Type: Application/Octet-stream; " + mail_name_parameter(c.names[c.next_part]) +
                   "; type=Unknown\r\n";
            out += "Content-Transfer-Encoding: base64\r\n\r\n";
            c.carry.clear();
            c.part_read = 0;
            c.stage = STAGE_PART_DATA;
            return;
        case STAGE_PART_DATA: {
            FileObject& file = *c.files[c.next_part];
            // The bytes left from the last read stay at the front and the new ones go behind them.
            // The rest is shorter than one piece, so the read always has room and n == 0 means the
            // end of the file.
            size_t have = c.carry.size();
            c.carry.resize(READ_BYTES);
            std::int64_t n = file_read(file, c.carry.data() + have, READ_BYTES - have);
            if (n < 0) {
                fail(c, "could not read the attachment " + file.path + ": " + std::strerror(file.last_error));
                return;
            }
            // A file cut short or grown while it is sent would go out as a well-formed but wrong attachment.
            c.part_read += n;
            // With a recorded size of 1000, reads of 600 and then 0 fail as cut short, while 600
            // and then 500 fail as grown before the extra bytes are encoded.
            if (n == 0 ? c.part_read != c.sizes[c.next_part] : c.part_read > c.sizes[c.next_part]) {
                fail(c, "the attachment " + file.path + " changed size while it was read");
                return;
            }
            size_t total = have + static_cast<size_t>(n);
            // At the end of the file the last, shorter line goes out; before it only whole lines.
            size_t whole = n == 0 ? total : total - total % MAIL_BASE64_PIECE;
            append_base64(out, c.carry.data(), whole);
            // Moves the incomplete piece to the front; the resize then drops the part of the
            // buffer that the read did not fill.
            c.carry.erase(c.carry.begin(), c.carry.begin() + static_cast<std::ptrdiff_t>(whole));
            c.carry.resize(total - whole);
            if (n == 0) {
                file_close(file);
                c.next_part++;
                c.stage = STAGE_PART_HEAD;
            }
            return;
        }
        case STAGE_CLOSE:
            // The closing delimiter ends the multipart body, and the lone dot after it ends the
            // SMTP DATA.
            if (!c.boundary.empty()) out += "\r\n--" + c.boundary + "--\r\n";
            out += ".\r\n";
            c.stage = STAGE_DONE;
            return;
        default: return;
    }
}

}  // namespace

// Whatever can fail here comes before the first header is written, so a failed begin leaves
// nothing pending.
int mail_compose_begin(MailComposer& c, const MailMessage& m, const std::string& local_name, std::time_t now) {
    mail_compose_end(c);
    c.message = &m;
    c.local_name = local_name;
    c.stage = STAGE_BODY;
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        auto file = std::make_unique<FileObject>();
        file_init(*file, m.attachments[i]);
        if (file_open(*file, FILE_MODE_READ) != 0)
            return fail(c, "could not read the attachment " + m.attachments[i] +
                               (file->last_error ? ": " + file_error_text(*file) : ""));
        // This size is the reference that refill compares with the bytes really read.
        const std::int64_t size = file_size(*file);
        if (size < 0)
            return fail(c, "could not read the attachment " + m.attachments[i] +
                               (file->last_error ? ": " + file_error_text(*file) : ""));
        c.sizes.push_back(size);
        c.files.push_back(std::move(file));
        c.names.push_back(mail_attachment_name(m.attachments[i], i + 1));
    }
    // The encoding is declared once for the whole text, so a single line that needs it switches
    // all lines to quoted-printable.
    c.quoted_printable = std::any_of(m.body.begin(), m.body.end(), mail_line_needs_encoding);
    std::string id = mail_message_id_part();
    if (!m.attachments.empty()) c.boundary = mail_make_boundary();
    if (id.empty() || (!m.attachments.empty() && c.boundary.empty()))
        return fail(c, "the random generator failed (no message id)");

    std::string& out = c.pending;
    out += mail_header_address("From", m.sender_name, m.sender_address);
    out += mail_header_address("To", m.recipient_name, m.recipient_address);
    out += mail_header_subject(m.subject);
    out += "Date: " + mail_rfc822_date(now) + "\r\n";
    out += "Message-ID: <" + id + "@" + local_name + ">\r\n";
    if (c.boundary.empty()) {
        if (c.quoted_printable) out += std::string("MIME-Version: 1.0\r\n") + TEXT_QP;
        out += "\r\n";
        return 0;
    }
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: Multipart/Mixed; boundary=\"" + c.boundary + "\"\r\n\r\n";
    // The first delimiter is written here because the text part's headers follow it; refill writes
    // those of the attachments.
    out += "This is a multi-part message in MIME format.\r\n--" + c.boundary + "\r\n";
    out += c.quoted_printable ? TEXT_QP : TEXT_7BIT;
    out += "\r\n";
    return 0;
}

// Fills the block completely unless the mail ends first, so a short count marks the last bytes.
size_t mail_compose_read(MailComposer& c, uint8_t* block, size_t capacity) {
    if (c.failed) return 0;
    while (c.pending.size() - c.pending_off < capacity && c.stage != STAGE_DONE) {
        // Bytes already handed out are dropped only before a refill, which spares moving the rest
        // on each read.
        if (c.pending_off > 0) {
            c.pending.erase(0, c.pending_off);
            c.pending_off = 0;
        }
        refill(c);
        // Bytes still pending are withheld, so nothing more of a failed mail goes out.
        if (c.failed) return 0;
    }
    size_t n = std::min(capacity, c.pending.size() - c.pending_off);
    std::memcpy(block, c.pending.data() + c.pending_off, n);
    c.pending_off += n;
    return n;
}

// Also serves as the reset before a new mail. The done stage makes a read from an idle composer
// return 0, and the swaps give back memory that clear() could keep.
void mail_compose_end(MailComposer& c) {
    for (auto& file : c.files) file_close(*file);
    c.files.clear();
    c.names.clear();
    c.sizes.clear();
    c.part_read = 0;
    c.message = nullptr;
    c.boundary.clear();
    c.quoted_printable = false;
    c.stage = STAGE_DONE;
    c.next_line = c.next_part = 0;
    std::string().swap(c.pending);
    c.pending_off = 0;
    RawBytes().swap(c.carry);
    c.failed = 0;
    c.error_text.clear();
}

}  // namespace engine
