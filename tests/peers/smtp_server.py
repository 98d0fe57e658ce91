"""A mail server for the tests and benchmarks: aiosmtpd on 127.0.0.1 that keeps what it receives in files.

Run with Debian's own interpreter (/usr/bin/python3), which has python3-aiosmtpd:

  smtp_server.py --port N --out DIR [--tls none|starttls|implicit --cert F --key F]
                 [--auth none|login-plain|plain|login --user U --password P] [--keep all|size]

DIR/events.log gets one line per command the server handled, in order, each ending in " tls=1" when it came
over TLS: "EHLO name", "HELO name", "STARTTLS", "AUTH mechanism login ok|bad", "MAIL address", "RCPT address",
"DATA size", "QUIT". Credentials reach the log only as the login and whether they were right.
Each accepted mail N (from 1) is kept as DIR/msg-N.eml (the content as received, dot-unstuffing undone)
and DIR/msg-N.env ("from ADDRESS", "to ADDRESS", "tls 0|1", "auth LOGIN" or "auth -", "size BYTES");
with --keep size only the .env file is written (benchmarks).

With --tls starttls the server offers STARTTLS and refuses mail before it, and offers AUTH only over TLS.
"""
import argparse
import asyncio
import os
import signal
import ssl

from aiosmtpd.smtp import SMTP, AuthResult


class Recorder:
    def __init__(self, out, keep, user, password):
        self.out = out
        self.keep = keep
        self.user = user.encode()
        self.password = password.encode()
        self.count = 0
        self.events = open(os.path.join(out, "events.log"), "a", encoding="utf-8", errors="replace")

    @staticmethod
    def over_tls(server):
        transport = server.transport
        return transport is not None and transport.get_extra_info("ssl_object") is not None

    def event(self, server, text):
        self.events.write(f"{text} tls={int(self.over_tls(server))}\n")
        self.events.flush()

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self.event(server, f"EHLO {hostname}")
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        session.host_name = hostname
        self.event(server, f"HELO {hostname}")
        return f"250 {server.hostname}"

    def handle_STARTTLS(self, server, session, envelope):
        self.event(server, "STARTTLS")
        return True

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.event(server, f"MAIL {address}")
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.event(server, f"RCPT {address}")
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content or b""
        self.count += 1
        base = os.path.join(self.out, f"msg-{self.count}")
        if self.keep == "all":
            with open(base + ".eml.tmp", "wb") as f:
                f.write(content)
            os.rename(base + ".eml.tmp", base + ".eml")
        login = getattr(session.auth_data, "login", None) if session.authenticated else None
        with open(base + ".env.tmp", "w", encoding="utf-8", errors="replace") as f:
            f.write(f"from {envelope.mail_from}\n")
            for rcpt in envelope.rcpt_tos:
                f.write(f"to {rcpt}\n")
            f.write(f"tls {int(self.over_tls(server))}\n")
            f.write(f"auth {login.decode(errors='replace') if login else '-'}\n")
            f.write(f"size {len(content)}\n")
        os.rename(base + ".env.tmp", base + ".env")
        self.event(server, f"DATA {len(content)}")
        return "250 Message accepted for delivery"

    async def handle_QUIT(self, server, session, envelope):
        self.event(server, "QUIT")
        return "221 Bye"

    def authenticator(self, server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == self.user and auth_data.password == self.password
        login = auth_data.login.decode(errors="replace")
        self.event(server, f"AUTH {mechanism} {login} {'ok' if ok else 'bad'}")
        return AuthResult(success=ok, handled=False, auth_data=auth_data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--auth", choices=["none", "login-plain", "plain", "login"], default="none")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--keep", choices=["all", "size"], default="all")
    args = p.parse_args()

    recorder = Recorder(args.out, args.keep, args.user, args.password)
    context = None
    if args.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    options = {
        "hostname": "mail.test",
        "data_size_limit": None,
        # AUTH only over TLS where the server itself upgrades; its implicit-TLS sessions never count as TLS.
        "auth_require_tls": args.auth == "none" or args.tls == "starttls",
    }
    if args.tls == "starttls":
        options["tls_context"] = context
        options["require_starttls"] = True
    if args.auth != "none":
        options["authenticator"] = recorder.authenticator
        exclude = {"plain": ["LOGIN"], "login": ["PLAIN"]}.get(args.auth)
        if exclude:
            options["auth_exclude_mechanism"] = exclude

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(recorder, loop=loop, **options), "127.0.0.1", args.port,
                           ssl=context if args.tls == "implicit" else None))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    print("ready", flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
