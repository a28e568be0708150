"""Signed hosts: keys made with openssl, an honest signed update server, and the attacker between
it and a client that trusts its key, each attack a hostile case."""

import hashlib
import subprocess
import time

from .files import dos_stamp, raw_deflate
from .case import Case
from .manifests import GOOD_DATA, STAMP_TIME, Entry, good_entry, manifest
from .routes import Body

HONEST_SERIAL = 2000
# The game the campaign's signed client is built for (its --game-id).
GAME_ID = "fault-game"
PATCHER = b"#!/bin/sh\necho genuine new patcher\n"
SIGNED_LIST = b"upd1 http://127.0.0.1/u/\n"
SIGNED_SERVERS = b"-\nregion 1\nserver1 10.0.0.1:7001\n-\n"


class Keys:
    """Ed25519 keys made with openssl for this campaign: `trusted` (the client carries its public
    key) and `other` (a key the client does not know)."""

    def __init__(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        self.folder = folder
        self.pem = {}
        self.public = {}
        for name in ("trusted", "other"):
            pem = folder / f"{name}.pem"
            subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(pem)],
                           check=True, capture_output=True)
            der = subprocess.run(["openssl", "pkey", "-in", str(pem), "-pubout", "-outform", "DER"],
                                 check=True, capture_output=True).stdout
            self.pem[name] = pem
            self.public[name] = der[-32:]
            (folder / f"{name}.pub").write_text("ed25519-public " + der[-32:].hex() + "\n")

    def option(self):
        return f"--trusted-key={self.folder / 'trusted.pub'}"

    def options(self):
        """A client that trusts `trusted` and is built for GAME_ID."""
        return (self.option(), f"--game-id={GAME_ID}")

    def key_id(self, key="trusted"):
        return hashlib.sha256(self.public[key]).hexdigest()[:16]

    def sidecar(self, file_name, data, serial, expires=0, key="trusted", game=GAME_ID):
        """The sidecar naming `game` (".sig2"); with `game` None, the older form (".sig")."""
        named = f"patch-signature 2\nfile {file_name}\ngame {game}\n" if game else \
            f"patch-signature 1\nfile {file_name}\n"
        body = (f"{named}sha256 {hashlib.sha256(data).hexdigest()}\n"
                f"serial {serial}\nexpires {expires}\nkey {self.key_id(key)}\n").encode()
        message = self.folder / "message"
        message.write_bytes(body)
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                                    str(self.pem[key]), "-in", str(message)],
                                   check=True, capture_output=True).stdout
        return body + b"signature " + signature.hex().encode() + b"\n"


def signed_entries():
    return [good_entry(), Entry(b"data/new.dat", b"a new file\n" * 100),
            Entry(b"patch.exx", PATCHER, compressed=False)]


def signed_files(keys, prefix, name, body, serial, expires=0, key="trusted", game=GAME_ID):
    """The routes of a signed file and both its sidecars, as mkpatch publishes them."""
    return {prefix + name: Body(200, body),
            prefix + name + ".sig2": Body(200, keys.sidecar(name, body, serial, expires, key,
                                                            game)),
            prefix + name + ".sig": Body(200, keys.sidecar(name, body, serial, expires, key,
                                                           None))}


def signed_routes(keys, entries=None, serial=HONEST_SERIAL, expires=0, key="trusted",
                  game=GAME_ID):
    """An honest signed update server at /u/ and signed lists at /patchinfo/."""
    entries = signed_entries() if entries is None else entries
    routes = signed_files(keys, "/u/", "Update.lst", manifest(entries, hashes=True), serial,
                          expires, key, game)
    for entry in entries:
        routes[entry.route()] = Body(200, entry.download())
    for name, body in (("patchlist.txt", SIGNED_LIST), ("serverlist.txt", SIGNED_SERVERS)):
        routes.update(signed_files(keys, "/patchinfo/", name, body, serial, expires, key, game))
    return routes


def tampered_manifest(keys, change):
    """The honest signed routes with Update.lst changed by `change` after it was signed."""
    routes = signed_routes(keys)
    routes["/u/Update.lst"] = Body(200, change(routes["/u/Update.lst"].body))
    return routes


def signed_cases(keys):
    """The attacker between the client and an honest signed host: a client with the trusted key,
    then the honest host, which must bring the game folder up to date in full."""
    cases = []

    def add(name, routes, **extra):
        cases.append(Case(name, "headless", routes, options=(*keys.options(), "--pause-scale=100"),
                          honest_after=signed_routes(keys), **extra))

    entries = signed_entries()
    first = manifest(entries, hashes=True).split(b"\n")[3]
    flipped = signed_routes(keys)
    body = bytearray(flipped["/u/patch.exx.mz"].body)
    body[len(body) // 2] ^= 0x01
    flipped["/u/patch.exx.mz"] = Body(200, bytes(body))
    add("signed: one byte of a .mz changed, same size", flipped)
    add("signed: manifest size changed", tampered_manifest(
        keys, lambda m: m.replace(first, first.replace(b" %d " % len(GOOD_DATA),
                                                        b" %d " % (len(GOOD_DATA) + 1), 1))))
    evil = b"the attacker's readme\n"
    hashed = signed_routes(keys)
    hashed["/u/Update.lst"] = Body(200, hashed["/u/Update.lst"].body.replace(
        hashlib.sha256(GOOD_DATA).hexdigest().encode(), hashlib.sha256(evil).hexdigest().encode()))
    hashed["/u/readme.txt.mz"] = Body(200, raw_deflate(evil))
    add("signed: manifest hash changed (and the file to match)", hashed)
    script = b"#!/bin/sh\ntouch PWNED3\n"
    script_line = b"%d %d %d 0 evil.sh h=%s\n" % (len(script), len(script), dos_stamp(STAMP_TIME),
                                                  hashlib.sha256(script).hexdigest().encode())
    added = tampered_manifest(keys, lambda m: m + script_line)
    added["/u/evil.sh.mz"] = Body(200, script)
    add("signed: manifest entry added", added)
    add("signed: manifest entry removed",
        tampered_manifest(keys, lambda m: b"\n".join(line for line in m.split(b"\n")
                                                      if b"data/new.dat" not in line)))
    older = [Entry(b"readme.txt", b"the readme of an older build\n")]
    add("signed: sidecar of an older build (rollback)",
        signed_routes(keys, older, serial=HONEST_SERIAL - 1000), record_serial=HONEST_SERIAL)
    add("signed: expired sidecar", signed_routes(keys, expires=int(time.time()) - 3600))
    dropped = signed_routes(keys)
    del dropped["/u/Update.lst.sig"]
    del dropped["/u/Update.lst.sig2"]
    add("signed: sidecar dropped", dropped)
    swapped = signed_routes(keys)
    other = b"#!/bin/sh\necho hostile new patcher\n"
    assert len(other) == len(PATCHER)
    swapped["/u/patch.exx.mz"] = Body(200, other)
    add("signed: patch.exx swapped for another program", swapped)
    add("signed: signed with a key the client does not trust",
        signed_routes(keys, key="other"))
    lists = signed_routes(keys)
    lists["/patchinfo/patchlist.txt"] = Body(200, SIGNED_LIST + b"evil http://evil.example/u/\n")
    add("signed: patchlist.txt changed after signing", lists, load_lists=True)
    servers = signed_routes(keys)
    servers["/patchinfo/serverlist.txt"] = Body(200, b"-\nregion 1\nserver1 10.6.6.6:7001\n-\n")
    add("signed: serverlist.txt changed after signing", servers, load_lists=True)
    return cases
