"""The table of hostile hosts: endless, stalled and trickling bodies, error pages, redirects,
names climbing out of the game folder, links, an inflating entry, wrong TLS certificates, the
real program's lists and login argument, and the attacks on a signed host."""

import os
import random

from .attacks_net import net_cases
from .case import Case
from .files import raw_deflate, text_block
from .manifests import GOOD_DATA, Entry, good_entry, good_routes, manifest
from .routes import Body, Cut, Endless, Redirect, StallAfter, StallBeforeHeaders, Trickle
from .attacks_links import link_cases
from .attacks_signing import signing_attacks
from .signed import Keys, signed_cases


def climb(*names):
    return [Entry(name, b"climbed out\n", compressed=False) for name in names]


def symlinks(case, game):
    (game / "data").mkdir(exist_ok=True)
    os.symlink("../../sentinel/linked", game / "data" / "linked")
    os.symlink("../sentinel/target.txt", game / "linked.txt")
    return [Entry(b"data/linked/inside.dat", b"through a folder link\n", compressed=False),
            Entry(b"linked.txt", b"through a file link\n", compressed=False)]


def hostile_cases(work):
    keys = Keys(work / "keys")
    junk = b"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
    big = text_block(random.Random(7), 400_000)
    big_mz = raw_deflate(big)
    big_entry = Entry(b"data/big.dat", big)
    cases = []

    def add(name, runner="headless", **kw):
        cases.append(Case(name, runner, **kw))

    fast_retries = ("--pause-scale=100",)
    # Endless bodies.
    add("endless manifest body", routes={"/u/Update.lst": Endless(200, junk)}, timeout=20)
    add("endless body for a file", routes={**good_routes(),
                                           "/u/readme.txt.mz": Endless(200, b"z" * 1000)},
        timeout=30)
    # Stalls and trickles.
    add("stalled server (manifest never answered)",
        routes={"/u/Update.lst": StallBeforeHeaders(600)}, options=("--stall-ms=3000",),
        timeout=30)
    add("stalled file body (half sent, then nothing)",
        routes={**good_routes([big_entry]),
                "/u/data/big.dat.mz": StallAfter(200, big_mz, len(big_mz) // 2)},
        options=("--stall-ms=3000",), timeout=30)
    add("trickling server (manifest 16 B, file 2 KiB per 50 ms)",
        routes={"/u/Update.lst": Trickle(200, manifest([good_entry(), big_entry]), 16, 0.05),
                "/u/readme.txt.mz": Body(200, raw_deflate(GOOD_DATA)),
                "/u/data/big.dat.mz": Trickle(200, big_mz, 2048, 0.05)}, timeout=60)
    add("file connection cut midway",
        routes={**good_routes([big_entry]),
                "/u/data/big.dat.mz": Cut(200, big_mz, len(big_mz) // 3)}, timeout=30)
    # Error pages.
    page = b"<!DOCTYPE html><html><body>error</body></html>\n"
    add("404 page for the manifest", routes={"/u/Update.lst": Body(404, page)})
    add("500 page for the manifest", routes={"/u/Update.lst": Body(500, page)})
    add("404 page for a file", routes={**good_routes(), "/u/readme.txt.mz": Body(404, page)},
        options=fast_retries)
    add("500 page for a file", routes={**good_routes(), "/u/readme.txt.mz": Body(500, page)},
        options=fast_retries)
    # Redirects.
    add("redirect loop for the manifest",
        routes={"/u/Update.lst": Redirect(302, "/u/loop.lst"),
                "/u/loop.lst": Redirect(302, "/u/Update.lst")})
    add("redirect loop for a file",
        routes={**good_routes(), "/u/readme.txt.mz": Redirect(302, "/u/readme.txt.mz")},
        options=fast_retries)
    add("manifest redirected to file:///etc/passwd",
        routes={"/u/Update.lst": Redirect(302, "file:///etc/passwd")})
    add("manifest redirected to ftp://",
        routes={"/u/Update.lst": Redirect(301, "ftp://127.0.0.1/Update.lst")})
    add("file redirected to file://",
        routes={**good_routes(), "/u/readme.txt.mz": Redirect(302, "file:///etc/passwd")},
        options=fast_retries)
    # Names climbing out: the manifest is made once the case folder is known.
    add('names with ".."', routes=None, default_mz=b"climbed out\n",
        prepare=lambda case, game: climb(b"../sentinel/dotdot.txt", b"../../escaped.txt",
                                         b"data/../../sentinel/dotdot.txt",
                                         b"./../sentinel/dotdot.txt"))
    add("absolute paths", routes=None, default_mz=b"climbed out\n",
        prepare=lambda case, game: climb(str(case / "outer" / "sentinel" / "abs.txt").encode(),
                                         b"/tmp/faults-absolute.txt",
                                         b"//tmp/faults-absolute.txt"))
    add("drive letters", routes=None, default_mz=b"climbed out\n",
        prepare=lambda case, game: climb(b"C:\\escaped.txt", b"C:escaped.txt",
                                         b"c:/escaped.txt", b"Z:..\\escaped.txt"))
    add("backslashes climbing out", routes=None, default_mz=b"climbed out\n",
        prepare=lambda case, game: climb(b"..\\sentinel\\dotdot.txt",
                                         b"data\\..\\..\\sentinel\\dotdot.txt",
                                         b"\\..\\escaped.txt", b"data/..\\..\\escaped.txt"))
    add("symlinks in the game folder pointing outside", routes=None, prepare=symlinks)
    add("compressed entry inflating past its announced size",
        routes={"/u/Update.lst": Body(200, manifest([good_entry(),
                                                     Entry(b"data/bomb.dat", b"A" * 1000)])),
                "/u/readme.txt.mz": Body(200, raw_deflate(GOOD_DATA)),
                "/u/data/bomb.dat.mz": Body(200, raw_deflate(b"A" * (64 << 20)))},
        options=fast_retries)
    add("TLS: certificate for another host name", routes=good_routes(), tls="wrong-host")
    add("TLS: certificate of an unknown authority", routes=good_routes(), tls="unknown-authority")

    # The real program: the lists and the login argument.
    serverlist = b"-\n\xbb\xaa\xb6\xab 1\nserver1 10.0.0.1:7001\n-\n"
    add("endless body for the update-server list", runner="patch.exe", routes=good_routes(),
        patchlist=Endless(200, b"upd1 http://127.0.0.1/u/\n"), serverlist=serverlist,
        timeout=15)
    add("endless body for the game-server list", runner="patch.exe", routes=good_routes(),
        serverlist=Endless(200, b"-\nregion 1\nserver 10.0.0.1:7001\n"), timeout=40)
    # Within the 49 bytes a server argument may have.
    shell = ";touch${IFS}PWNED1&$(touch${IFS}PWNED2)`id`'\"<>|"
    add("login argument with shell characters", runner="patch.exe", routes=good_routes(),
        serverlist=serverlist, argument=shell, timeout=60)

    cases += signed_cases(keys)
    cases += link_cases(keys)
    cases += signing_attacks(work, keys)
    cases += net_cases(keys)
    return cases
