// The text of a mail as it goes out during DATA, made a block at a time so that attachments of any size are read
// from their files while they are sent, never held whole in memory.
//
// Layout: From, To, Subject, Date and Message-ID headers. Without attachments a blank line and the body follow;
// with attachments a MIME multipart/mixed body: a text/plain part with the body lines and, for each file, an
// application/octet-stream part with its bytes in base64 lines of 76 characters. Body lines that are not plain
// 7-bit text (or are longer than a line may be) make the text UTF-8 in quoted-printable form, declared in MIME
// headers (also for a mail without attachments). Every line is dot-stuffed, and the mail ends with ".\r\n".
//
// Every attachment is opened by mail_compose_begin, before anything of the mail is sent: a file that cannot be
// read fails the mail there. A read that fails later (a disk error), or a file whose size changes while it is read
// (cut short or grown by another program), marks the composer failed before the end of the mail; the sender must
// then drop the connection so that the server discards the partial mail.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/file_object.h"
#include "base/raw_buffer.h"
#include "engine/mail/mail_message.h"

namespace engine {

struct MailComposer {
    const MailMessage* message = nullptr;
    std::string local_name;  // domain of the message id
    std::string boundary;    // empty without attachments
    bool quoted_printable = false;
    std::vector<std::unique_ptr<FileObject>> files;  // one per attachment, open for reading
    std::vector<std::string> names;                  // their names in the mail
    std::vector<std::int64_t> sizes;                 // their sizes when they were opened

    int stage = 0;
    size_t next_line = 0;  // body line to produce next
    size_t next_part = 0;  // attachment to produce next
    std::string pending;   // produced, not yet handed out
    size_t pending_off = 0;
    RawBytes carry;              // bytes read from the current file that do not yet fill a base64 line
    std::int64_t part_read = 0;  // bytes read from the current file
    int failed = 0;
    std::string error_text;  // why it failed
};

// Prepares the mail of `message` (which must stay unchanged until mail_compose_end) and opens every attachment.
// 0, or 1 with the reason in error_text (nothing to send).
int mail_compose_begin(MailComposer& composer, const MailMessage& message, const std::string& local_name,
                       std::time_t now);
// Puts up to `capacity` bytes of the mail into `block`: their number; 0 once the mail is complete, or when it
// failed (failed set, reason in error_text).
size_t mail_compose_read(MailComposer& composer, uint8_t* block, size_t capacity);
// Closes the files and forgets the mail.
void mail_compose_end(MailComposer& composer);

}  // namespace engine
