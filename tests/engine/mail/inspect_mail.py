"""Reads a mail as a mail program would (Python's email package) and prints what it found, one "key=value" a line.

  inspect_mail.py FILE

Values are escaped: a backslash as \\\\, CR as \\r, LF as \\n. Keys:
  from.count, from.name, from.addr, to.count, to.name, to.addr   the parsed address headers
  subject, date, message-id                                        decoded header values
  date.valid                                                       1 when the Date header parses
  mime-version, type                                               the top-level MIME version and content type
  body, body.charset, body.cte                                     the text/plain part: decoded text, charset, encoding
  parts                                                            number of attachments
  part.N.type, part.N.name, part.N.size, part.N.sha256             each attachment (N from 1), its decoded bytes
  defects                                                          number of defects the parser noticed
  longest-line                                                     the longest line of the raw mail
"""
import email
import email.policy
import email.utils
import hashlib
import sys


def escape(value):
    return str(value).replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")


def main():
    raw = open(sys.argv[1], "rb").read()
    out = []

    def put(key, value):
        out.append(f"{key}={escape(value)}")

    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = len(msg.defects)
    for field in ("from", "to"):
        header = msg[field]
        addresses = header.addresses if header is not None else ()
        put(f"{field}.count", len(addresses))
        if addresses:
            put(f"{field}.name", addresses[0].display_name)
            put(f"{field}.addr", addresses[0].addr_spec)
    put("subject", msg["subject"] or "")
    put("date", msg["date"] or "")
    try:
        put("date.valid", int(email.utils.parsedate_to_datetime(str(msg["date"])) is not None))
    except (TypeError, ValueError):
        put("date.valid", 0)
    put("message-id", msg["message-id"] or "")
    put("mime-version", msg["mime-version"] or "")
    put("type", msg.get_content_type())

    text = msg
    attachments = []
    if msg.is_multipart():
        parts = list(msg.iter_parts())
        text = parts[0] if parts and parts[0].get_content_type() == "text/plain" else None
        attachments = parts[1:] if text is not None else parts
    if text is not None:
        defects += len(text.defects)
        put("body", text.get_content().replace("\r\n", "\n"))
        put("body.charset", text.get_content_charset() or "")
        put("body.cte", text.get("content-transfer-encoding", ""))
    put("parts", len(attachments))
    for n, part in enumerate(attachments, 1):
        defects += len(part.defects)
        data = part.get_payload(decode=True) or b""
        put(f"part.{n}.type", part.get_content_type())
        put(f"part.{n}.name", part.get_filename() or "")
        put(f"part.{n}.size", len(data))
        put(f"part.{n}.sha256", hashlib.sha256(data).hexdigest())
    put("defects", defects)
    put("longest-line", max((len(line) for line in raw.split(b"\r\n")), default=0))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
