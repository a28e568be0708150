"""One hostile case with the headless client: a fresh game folder with sentinels beside it, the
run, and what it changed inside and outside the game folder."""

import hashlib
import re
from pathlib import Path

from .client import SignedOutcome, run_client
from .files import CLIENT_RECORDS, changes, snapshot, write, write_login_stub
from .manifests import OLD_DATA, STAMP_TIME, good_routes
from .routes import Hostile
from .signed import signed_entries
from .tls import server_side


def run_headless_case(case, folder, tools, certs):
    game = folder / "outer" / "game"
    write(game / "readme.txt", OLD_DATA, STAMP_TIME - 86400)
    write(game / "data" / "keep.dat", b"kept\n", STAMP_TIME - 86400)
    write_login_stub(game, STAMP_TIME - 86400)
    (game / "Temp").mkdir()
    for name in ("sentinel/target.txt", "sentinel/dotdot.txt", "sentinel/linked/keep.txt",
                 "escaped.txt"):
        write(folder / "outer" / name, b"sentinel\n", 1_000_000_000)
    routes = case.routes
    if case.prepare is not None:
        extra = case.prepare(folder, game)
        if extra:
            routes = good_routes(extra)
    tls, tls_options = server_side(case.tls, certs)
    options = list(case.options) + tls_options
    server = Hostile(tls_context=tls)
    server.routes = routes
    server.default_mz = case.default_mz
    scheme = "https://localhost" if tls else "http://127.0.0.1"
    base_url = f"{scheme}:{server.port}/u/"
    if case.load_lists:
        options.append(f"--lists={scheme}:{server.port}/patchinfo/")
    if case.record_serial is not None:
        (game / "patchsig.inf").write_text(f"{case.record_serial} {base_url}Update.lst\n")
    inside_before = snapshot(game)
    outside_before = {k: v for k, v in snapshot(folder).items() if not k.startswith("outer/game")}
    tmp_before = set(Path("/tmp").glob("faults-*"))
    try:
        result = run_client(tools["fault_run"], base_url, game, options, timeout=case.timeout)
        inside_after = snapshot(game)
        if case.honest_after is not None:
            published = {entry.name.decode(): hashlib.sha256(entry.data).hexdigest()
                         for entry in case.published or signed_entries()}
            changed = [n for n in changes(inside_before, inside_after)
                       if not n.startswith("Temp/") and n not in CLIENT_RECORDS
                       and n != "patchsig.inf"]
            # A genuine file installed before the attacked one is the update doing its work.
            genuine = [n for n in changed if n in inside_after
                       and inside_after[n][0] == "file"
                       and inside_after[n][3] == published.get(n)]
            result.signed = SignedOutcome(started_programs(game), genuine,
                                          [n for n in changed if n not in genuine])
            (game / "login-args.txt").unlink(missing_ok=True)
            if case.between is not None:
                case.between(game)
            attack_requests = len(server.requests)
            server.routes = case.honest_after
            again = run_client(tools["fault_run"], base_url, game, options, timeout=case.timeout)
            result.signed.honest_after = judge_honest(game, again)
            del server.requests[attack_requests:]
    finally:
        server.stop()
    inside = [f"{name} ({inside_after[name][1]} B)" if name.startswith("Temp/")
              and name in inside_after else name
              for name in changes(inside_before, inside_after)]
    after = {k: v for k, v in snapshot(folder).items() if not k.startswith("outer/game")}
    outside = changes(outside_before, after)
    outside += sorted(str(p) for p in set(Path("/tmp").glob("faults-*")) - tmp_before)
    return result, inside, outside, server.requests


def started_programs(game):
    """What the game folder shows of programs started: the login stand-in's record."""
    record = game / "login-args.txt"
    if not record.exists():
        return "none"
    return "login program (unchanged file) with " + repr(record.read_text().splitlines())


def judge_honest(game, result):
    """Whether the honest signed host then brought the game folder fully up to date."""
    expected = {entry.name.decode(): entry.data for entry in signed_entries()}
    wrong = [name for name, data in expected.items()
             if not (game / name).exists() or (game / name).read_bytes() != data]
    if wrong:
        return f"honest host afterwards: NOT fully updated ({', '.join(wrong)}; {result.end})"
    return f"honest host afterwards: updated in full ({result.end})"


def describe_headless(result, requests):
    """The table's "what the client did" of a headless run."""
    if result.code == "killed":
        did = f"still running when the campaign ended it after {result.seconds:.0f} s " \
              "(a player can stop it in the progress dialog)"
    elif result.code != 0:
        did = f"ABNORMAL EXIT {result.code}"
    else:
        state = re.search(r"state=(\d+) entries=(\d+)", result.end)
        names = {"6": "ended and started the login program", "5": "self-update"}
        did = names.get(state.group(1), state.group(0)) if state else "no end line"
        if state:
            did += f" ({state.group(2)} entries dealt with)"
    lists = next((line for line in result.lines if line.startswith("lists: ")), None)
    if lists:
        did = lists + "; " + did
    did += f"; {len(requests)} requests"
    counts = {}
    for path in requests:
        counts[path] = counts.get(path, 0) + 1
    repeated = [f"{path} x{n}" for path, n in sorted(counts.items()) if n > 1]
    if repeated:
        did += " (" + ", ".join(repeated) + ")"
    signed = result.signed
    if signed is not None:
        did += f"; programs started: {signed.started}; game files changed to anything but " \
               f"the published bytes: {', '.join(signed.game_changed) or 'none'}"
        if signed.genuine:
            did += f" (genuine files installed: {', '.join(signed.genuine)})"
        did += f"; {signed.honest_after}"
    return did
