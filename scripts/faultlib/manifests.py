"""The entries of a hostile host's manifest, the Update.lst text of them, and the routes of an
honest update server."""

import hashlib
import time
from dataclasses import dataclass

from .files import dos_stamp, raw_deflate
from .routes import Body

STAMP_TIME = int(time.mktime((2026, 3, 4, 5, 6, 8, 0, 0, -1)))
GOOD_DATA = b"the new readme\n" * 40
OLD_DATA = b"the old readme\n"


@dataclass(frozen=True)
class Entry:
    name: bytes             # as the manifest spells it
    data: bytes             # the file's bytes once installed
    compressed: bool = True
    size: int = None        # the announced size of the download; None: its true size

    def download(self):
        """The .mz file's bytes."""
        return raw_deflate(self.data) if self.compressed else self.data

    def route(self):
        return "/u/" + self.name.decode("latin-1") + ".mz"


def manifest(entries, hashes=False):
    """Update.lst text of `entries`; with `hashes` each line ends in the h= token of its data,
    as the publisher's tool writes it."""
    lines = [b"hostile test manifest", b"1 2 3", str(len(entries)).encode()]
    for entry in entries:
        size = len(entry.download()) if entry.size is None else entry.size
        line = b"%d %d %d %d %s" % (size, len(entry.data), dos_stamp(STAMP_TIME),
                                    1 if entry.compressed else 0, entry.name)
        if hashes:
            line += b" h=" + hashlib.sha256(entry.data).hexdigest().encode()
        lines.append(line)
    return b"\n".join(lines) + b"\n"


def good_entry():
    return Entry(b"readme.txt", GOOD_DATA)


def good_routes(extra=()):
    """The routes of an honest update server at /u/ with the readme entry and `extra` ones."""
    entries = [good_entry(), *extra]
    routes = {"/u/Update.lst": Body(200, manifest(entries))}
    for entry in entries:
        routes[entry.route()] = Body(200, entry.download())
    return routes
