"""The peer of bench_mail_send: Python's smtplib sending the same mails as the engine's mail client.

  smtplib_send.py PORT COUNT FILE LINES

Sends COUNT mails to 127.0.0.1:PORT, each on a connection of its own, each with LINES lines of body text and FILE
attached, built the way a Python program builds mail (email.message.EmailMessage).
"""
import email.message
import os
import smtplib
import sys


def main():
    port, count, path, lines = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    with open(path, "rb") as f:
        data = f.read()
    body = "".join(f"Line {i} of the nightly transfer report.\n" for i in range(lines))
    for _ in range(count):
        msg = email.message.EmailMessage()
        msg["From"] = "Bench Sender <bench@example.org>"
        msg["To"] = "Bench Recipient <sink@example.org>"
        msg["Subject"] = "Benchmark mail"
        msg.set_content(body)
        msg.add_attachment(data, maintype="application", subtype="octet-stream", filename=os.path.basename(path))
        with smtplib.SMTP("127.0.0.1", port) as smtp:
            smtp.send_message(msg)


if __name__ == "__main__":
    main()
