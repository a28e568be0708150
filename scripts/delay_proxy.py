"""A distant update host on loopback: a TCP proxy in front of a local server that delays every
request (and every new connection) by a fixed time and paces all answers together to one link
rate. The kernel's delay emulator is not available on our machines; pacing here in user space
gives the two figures that matter to an update: the wait for each answer and the line's rate.

    python3 scripts/delay_proxy.py --upstream 127.0.0.1:8080 --delay-ms 40 --rate-mbit 100
prints the port it listens on (127.0.0.1, chosen by the system) on its first line, then serves
until it is stopped. --port picks the port; --rate-mbit 0 leaves the rate alone. --stats FILE
keeps the answer bytes sent and the times of the first and last of them in FILE (JSON), written
whenever a connection ends.

Only the time to the first byte and the rate are modelled: TCP's own window is not, so a single
connection is not slowed by the delay once its answer flows.
"""
import argparse
import asyncio
import json
import os
import sys
import time

CHUNK = 64 * 1024
BURST = 0.02  # seconds


class Link:
    """The line's rate, shared by every connection: bytes are booked on one time line."""

    def __init__(self, bytes_per_second, stats):
        self.rate = bytes_per_second
        self.next = 0.0
        self.stats = stats
        self.sent = 0
        self.first = None
        self.last = None

    def count(self, n):
        now = time.monotonic()
        self.first = self.first if self.first is not None else now
        self.last = now
        self.sent += n

    def save(self):
        if self.stats:
            with open(self.stats + ".tmp", "w") as f:
                json.dump({"bytes": self.sent, "first": self.first, "last": self.last}, f)
            os.replace(self.stats + ".tmp", self.stats)

    async def take(self, count):
        if self.rate <= 0:
            return
        now = time.monotonic()
        # A line that was idle for a moment does not get that moment back, but this process's
        # own lateness (the event loop, the sleeps' granularity) is made up for, up to BURST:
        # without it one connection got only 80 % of the line.
        self.next = max(self.next, now - BURST) + count / self.rate
        wait = self.next - now
        if wait > 0:
            await asyncio.sleep(wait)


async def pipe_requests(reader, writer, delay):
    """Client to server: each piece leaves `delay` after it came, in order."""
    last = 0.0
    try:
        while True:
            data = await reader.read(CHUNK)
            if not data:
                break
            due = max(time.monotonic() + delay, last)
            last = due
            pause = due - time.monotonic()
            if pause > 0:
                await asyncio.sleep(pause)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass


async def pipe_answers(reader, writer, link):
    """Server to client, at the link's rate."""
    try:
        while True:
            data = await reader.read(CHUNK)
            if not data:
                break
            await link.take(len(data))
            writer.write(data)
            await writer.drain()
            link.count(len(data))
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()
        link.save()


async def serve(args):
    host, port = args.upstream.rsplit(":", 1)
    delay = args.delay_ms / 1000.0
    link = Link(args.rate_mbit * 1e6 / 8, args.stats)

    async def handle(client_reader, client_writer):
        # A new connection costs its handshake's round trip.
        await asyncio.sleep(delay)
        try:
            server_reader, server_writer = await asyncio.open_connection(host, int(port))
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe_requests(client_reader, server_writer, delay),
                             pipe_answers(server_reader, client_writer, link))

    server = await asyncio.start_server(handle, "127.0.0.1", args.port)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--upstream", required=True, help="HOST:PORT of the real server")
    parser.add_argument("--delay-ms", type=float, default=40.0)
    parser.add_argument("--rate-mbit", type=float, default=100.0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--stats", help="file for the answer bytes and their times (JSON)")
    try:
        asyncio.run(serve(parser.parse_args()))
    except KeyboardInterrupt:
        sys.exit(0)


if __name__ == "__main__":
    main()
