"""An FTP server for the tests: pyftpdlib on 127.0.0.1, serving one folder to one account.

Run with Debian's own interpreter (/usr/bin/python3), which has python3-pyftpdlib:

  ftp_server.py --port N --root DIR --user U --password P --log FILE
                [--cert F --key F] [--uid N --gid N] [--no-rest]
                [--host ADDRESS --masquerade ADDRESS --passive-ports FIRST-LAST] [--listed-as FROM=TO]

With --cert and --key the server speaks explicit TLS (AUTH TLS) and requires protected data connections
(PROT P). With --uid and --gid it drops to that account once it listens, so that what it writes belongs to it.
With --no-rest it refuses REST with 502. With --host it listens there (127.0.0.1 without), and with
--masquerade and --passive-ports it names that address and takes those ports in its passive replies (a
server behind a relay). With --listed-as it lists each entry named FROM under the name TO, and serves FROM when TO
is asked for: a server whose disk takes names (longer ones) that this machine's does not. Every command and reply
goes to the log.
"""
import argparse
import logging
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def listed_as_fs(real, shown):
    """A file system that lists the entries named `real` as `shown` and reaches `real` by `shown`."""

    def on_disk(path):
        folder, name = os.path.split(path)
        return os.path.join(folder, real) if name == shown else path

    class ListedAsFS(AbstractedFS):
        def ftp2fs(self, ftppath):
            return on_disk(super().ftp2fs(ftppath))

        def listdir(self, path):
            return [shown if name == real else name for name in super().listdir(path)]

        def lstat(self, path):
            return super().lstat(on_disk(path))

        def stat(self, path):
            return super().stat(on_disk(path))

    return ListedAsFS


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--uid", type=int)
    parser.add_argument("--gid", type=int)
    parser.add_argument("--no-rest", action="store_true")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--masquerade")
    parser.add_argument("--passive-ports")
    parser.add_argument("--listed-as")
    args = parser.parse_args()

    logging.basicConfig(filename=args.log, level=logging.DEBUG, format="%(asctime)s %(message)s")

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    base = TLS_FTPHandler if args.cert else FTPHandler

    class Handler(base):
        pass

    Handler.authorizer = authorizer
    if args.listed_as:
        Handler.abstracted_fs = listed_as_fs(*args.listed_as.split("=", 1))
    Handler.permit_foreign_addresses = False
    Handler.banner = "pyftpdlib ready"
    if args.masquerade:
        Handler.masquerade_address = args.masquerade
    if args.passive_ports:
        first, last = (int(p) for p in args.passive_ports.split("-"))
        Handler.passive_ports = range(first, last + 1)
    if args.cert:
        Handler.certfile = args.cert
        Handler.keyfile = args.key
        Handler.tls_control_required = True
        Handler.tls_data_required = True
        Handler.get_ssl_context()  # reads the key while the server may still read it
    if args.no_rest:
        def refuse_rest(self, line):
            self.respond("502 REST not implemented.")
        Handler.ftp_REST = refuse_rest

    server = FTPServer((args.host, args.port), Handler)
    if args.gid is not None:
        os.setgroups([])
        os.setgid(args.gid)
    if args.uid is not None:
        os.setuid(args.uid)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server.serve_forever()


if __name__ == "__main__":
    main()
