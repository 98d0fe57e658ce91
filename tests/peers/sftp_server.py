"""An SFTP server for the tests that re-keys often: asyncssh on 127.0.0.1 serving the local file system.

Run with Debian's own interpreter (/usr/bin/python3), which has python3-asyncssh:

  sftp_server.py --port N --host-key FILE --user U --password P [--rekey-bytes N] [--stall-after N]
                 [--keepalive SECONDS] [--rekey-seconds N] [--listed-as FROM=TO] [--flood-after-list KIND]
                 [--flood-delay SECONDS]

It logs in only U with the password P. With --rekey-bytes the server starts a key re-exchange each time it has
sent that many bytes under one set of keys; asyncssh goes on sending channel data after its own KEXINIT until the
client's KEXINIT arrives, which is what a client must cope with. With --stall-after the server stalls as a hung
server does: a read of a file from that offset on is never answered, while the connection stays open (the first
such read is logged as "stalled"). The host key (an ECDSA P-256 key in OpenSSH's format) is made when FILE does not
exist yet. With --keepalive the server asks every SECONDS whether the client is alive (a keepalive@openssh.com
global request that wants a reply) and ends the connection after three unanswered requests, as a hardened
server does. With --rekey-seconds the server starts a key re-exchange with the first packet it sends after N
seconds under one set of keys. With --listed-as it lists each entry named FROM under the name TO, and serves FROM
when TO is asked for: a server whose disk takes names (longer ones) that this machine's does not. With
--flood-after-list the server turns hostile once it listed a folder (after --flood-delay, half a second unless
given) and sends without end, as fast as
the connection takes it: KIND "data" sends channel data with no regard for the client's window, "requests" sends
global requests that want a reply ("flooding" is logged once it starts, "answered" once the client answered a
thousand requests). Every connection and its end are logged to standard output.
"""
import argparse
import asyncio
import os
import signal
import warnings

warnings.filterwarnings("ignore")  # deprecation notes of the cryptography package about old ciphers

import asyncssh  # noqa: E402
from asyncssh.constants import MSG_CHANNEL_DATA  # noqa: E402
from asyncssh.packet import String  # noqa: E402


def server_class(user, password):
    class Server(asyncssh.SSHServer):
        def connection_made(self, conn):
            print(f"connection from {conn.get_extra_info('peername')}", flush=True)

        def connection_lost(self, exc):
            print(f"connection ended: {exc!r}", flush=True)

        def begin_auth(self, username):
            return True

        def password_auth_supported(self):
            return True

        def validate_password(self, username, given):
            return username == user and given == password

    return Server


async def flood(kind, conn, chan):
    """Sends channel data past the window, or global requests that want a reply, until the connection ends.
    "answered" is logged once the client has answered a thousand requests."""
    transport = conn._transport
    chunk = String(b"x" * 32768)
    answers = 0

    def answered(_):
        nonlocal answers
        answers += 1
        if answers == 1000:
            print("answered", flush=True)

    print("flooding", flush=True)
    while not transport.is_closing():
        if transport.get_write_buffer_size() > 1 << 20:
            await asyncio.sleep(0.005)  # let the socket take what is queued
            continue
        for _ in range(64):
            if kind == "data":
                chan.send_packet(MSG_CHANNEL_DATA, chunk)
            else:
                asyncio.ensure_future(conn._make_global_request(b"flood@tests")).add_done_callback(answered)
        await asyncio.sleep(0)


def sftp_factory(stall_after, listed_as, flood_after_list, flood_delay):
    if stall_after < 0 and not listed_as and not flood_after_list:
        return True  # asyncssh's own server
    real, shown = (os.fsencode(n) for n in listed_as.split("=", 1)) if listed_as else (None, None)

    class TestServer(asyncssh.SFTPServer):
        def map_path(self, path):
            folder, name = os.path.split(path)
            return super().map_path(os.path.join(folder, real) if real and name == shown else path)

        def listdir(self, path):
            if flood_after_list and not getattr(self, "flooding", False):
                self.flooding = True
                asyncio.get_event_loop().call_later(
                    flood_delay, lambda: asyncio.ensure_future(flood(flood_after_list, self.connection, self.channel)))
            return [shown if real and name == real else name for name in super().listdir(path)]

        stalled = False

        async def read(self, file_obj, offset, size):
            if stall_after < 0 or offset + size <= stall_after:
                return super().read(file_obj, offset, size)
            if not TestServer.stalled:
                TestServer.stalled = True
                print("stalled", flush=True)
            await asyncio.Event().wait()  # never set

    return TestServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--host-key", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--rekey-bytes", type=int, default=0)
    p.add_argument("--stall-after", type=int, default=-1)
    p.add_argument("--keepalive", type=int, default=0)
    p.add_argument("--rekey-seconds", type=int, default=0)
    p.add_argument("--listed-as", default="")
    p.add_argument("--flood-after-list", choices=["", "data", "requests"], default="")
    p.add_argument("--flood-delay", type=float, default=0.5)
    args = p.parse_args()

    if not os.path.exists(args.host_key):
        asyncssh.generate_private_key("ecdsa-sha2-nistp256").write_private_key(args.host_key)
    options = {}
    if args.rekey_bytes > 0:
        options["rekey_bytes"] = args.rekey_bytes
    if args.rekey_seconds > 0:
        options["rekey_seconds"] = args.rekey_seconds
    if args.keepalive > 0:
        options["keepalive_interval"] = args.keepalive
        options["keepalive_count_max"] = 3

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        asyncssh.create_server(server_class(args.user, args.password), "127.0.0.1", args.port,
                               server_host_keys=[args.host_key],
                               sftp_factory=sftp_factory(args.stall_after, args.listed_as, args.flood_after_list,
                                                         args.flood_delay),
                               allow_scp=False, **options))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    print("ready", flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
