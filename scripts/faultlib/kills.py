"""Part one: the headless client killed with SIGKILL at random moments of a slow update, each
kill judged by the game folder it left and by a rerun that must finish the update."""

import random
import shutil
import subprocess
import time
from dataclasses import dataclass

import nginx_host

from .client import run_client
from .files import (CLIENT_RECORDS, PART_FILE, changes, snapshot, text_block, write,
                    write_login_stub)


@dataclass
class Figures:
    kills: int = 0
    landed: int = 0             # kills that hit a client still running
    survived: int = 0
    damaged: int = 0
    outside: int = 0
    unexpected: int = 0
    reruns: int = 0
    reruns_done: int = 0
    part_files: int = 0
    kills_with_parts: int = 0
    temp_files: int = 0
    crashes: int = 0            # reruns that exited abnormally
    parts_after_rerun: int = 0
    temps_after_rerun: int = 0


def make_releases(work, seed):
    """An old installation and a new release in which every file changes: a few large files
    (one incompressible, so it is sent stored; one of 10 MiB) and many small ones."""
    rng = random.Random(seed)
    new_time = (int(time.time()) - 3600) & ~1
    old_time = new_time - 86400 * 30
    new, old = {}, {}
    new["data/world/terrain.pak"] = text_block(rng, 3 << 20)
    new["data/world/noise.bin"] = rng.randbytes(1536 << 10)
    new["data/video/intro.bik"] = text_block(rng, 2 << 20)
    # Large enough to be written around the page cache.
    new["data/world/atlas.pak"] = text_block(rng, 10 << 20)
    for i in range(24):
        new[f"data/maps/map{i:02d}.map"] = text_block(rng, rng.randint(4_000, 160_000))
    for i in range(8):
        new[f"ui/skin{i}.img"] = rng.randbytes(rng.randint(1_000, 60_000))
    new["readme.txt"] = b"Tarvenhold\nVersion 1.5.0\n"
    new["data/new_only.dat"] = text_block(rng, 50_000)
    for name, data in new.items():
        if name != "data/new_only.dat":
            old[name] = text_block(rng, max(len(data) // 2, 100))
    old["data/old_only.dat"] = b"kept by the update\n"
    release, install = work / "release-new", work / "install-old"
    for folder in (release, install):
        shutil.rmtree(folder, ignore_errors=True)
    for name, data in new.items():
        write(release / name, data, new_time)
    for name, data in old.items():
        write(install / name, data, old_time)
    for folder in (release, install):
        write_login_stub(folder, new_time)
    return release, install


def judge_folder(game, old_state, new_state):
    """Sorts what is in the game folder after a kill: damaged game files (neither old nor new),
    leftover partial files, leftover downloads in Temp, anything unexpected."""
    now = snapshot(game)
    damaged, unexpected, parts, temps = [], [], [], []
    for name in sorted(set(old_state) | set(new_state)):
        versions = (old_state.get(name), new_state.get(name))
        if not any(v and v[0] == "file" for v in versions):
            continue
        actual = now.get(name)
        allowed = {v[3] if v and v[0] == "file" else None for v in versions}
        if (actual[3] if actual and actual[0] == "file" else None) not in allowed:
            damaged.append(name)
    for name, value in now.items():
        if name in old_state or name in new_state or value[0] == "folder":
            continue
        if PART_FILE.search(name):
            parts.append(name)
        elif name.startswith("Temp/"):
            temps.append(name)
        elif name not in CLIENT_RECORDS:
            unexpected.append(name)
    return damaged, unexpected, parts, temps


def all_new(state, new_state):
    """Whether every file of the new release is there as released (bytes and time)."""
    return all(state.get(name) == value for name, value in new_state.items()
               if value[0] == "file")


def kill_campaign(args, work, tools, report):
    kill_work = work / "kill"
    shutil.rmtree(kill_work, ignore_errors=True)
    kill_work.mkdir(parents=True)
    release, install = make_releases(kill_work, args.seed)
    # The sentinel beside the game folder: names that a write climbing out would hit.
    sentinel = kill_work / "sentinel"
    for name in ("readme.txt", "data/world/terrain.pak", "Temp/readme.txt"):
        write(sentinel / name, b"sentinel " + name.encode() + b"\n", 1_000_000_000)
    host = work / "kill-host"
    shutil.rmtree(host, ignore_errors=True)
    host.mkdir()
    subprocess.run([str(tools["mkpatch"]), "build", str(release), str(host / "u")], check=True,
                   stdout=subprocess.DEVNULL)
    slow_state, fast_state = work / "nginx-slow", work / "nginx-fast"
    slow_port = nginx_host.start(host, slow_state, rate=args.rate)
    fast_port = nginx_host.start(host, fast_state)
    slow_url = f"http://127.0.0.1:{slow_port}/u/"
    fast_url = f"http://127.0.0.1:{fast_port}/u/"
    old_state = snapshot(install)
    new_state = snapshot(release)
    game = kill_work / "game"
    outside_before = snapshot(kill_work, skip=("game",))
    work_listing = sorted(p.name for p in work.iterdir())
    download_bytes = sum(p.stat().st_size for p in (host / "u").rglob("*.mz"))

    def fresh_game():
        shutil.rmtree(game, ignore_errors=True)
        shutil.copytree(install, game, symlinks=True)

    figures = Figures()
    problems = []
    try:
        fresh_game()
        full = run_client(tools["fault_run"], slow_url, game)
        if not all_new(snapshot(game), new_state) or "state=6" not in full.end:
            problems.append(f"the uninterrupted slow update did not end with the new release "
                            f"({full.end or full.code})")
        window = full.seconds
        rng = random.Random(args.seed)
        started = time.monotonic()
        for kill in range(args.kills):
            fresh_game()
            moment = rng.uniform(0.0, window)
            process = subprocess.Popen(
                [str(tools["fault_run"]), slow_url, str(game)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            time.sleep(moment)
            landed = process.poll() is None
            process.kill()
            process.wait()
            # A login stand-in that the client started just before the kill may still be
            # writing its record: the folder is judged once it has.
            deadline = time.monotonic() + 10
            while (game / "login-args.tmp").exists() and time.monotonic() < deadline:
                time.sleep(0.05)
            figures.kills += 1
            figures.landed += landed
            damaged, unexpected, parts, temps = judge_folder(game, old_state, new_state)
            outside = changes(outside_before, snapshot(kill_work, skip=("game",)))
            if sorted(p.name for p in work.iterdir()) != work_listing:
                outside.append("(the work folder's listing)")
            figures.damaged += len(damaged)
            figures.outside += len(outside)
            figures.unexpected += len(unexpected)
            figures.part_files += len(parts)
            figures.kills_with_parts += bool(parts)
            figures.temp_files += len(temps)
            # The rerun, against the same host without the rate limit.
            rerun = run_client(tools["fault_run"], fast_url, game, timeout=120)
            figures.reruns += 1
            complete = all_new(snapshot(game), new_state) and "state=6" in rerun.end
            # What the killed run left must be gone once a rerun has completed.
            _, _, parts_left, temps_left = judge_folder(game, old_state, new_state)
            figures.parts_after_rerun += len(parts_left)
            figures.temps_after_rerun += len(temps_left)
            figures.reruns_done += complete
            if rerun.code != 0:
                figures.crashes += 1
            if not damaged and not outside and not unexpected and complete and not parts_left \
                    and not temps_left:
                figures.survived += 1
            else:
                problems.append(f"kill {kill + 1} at {moment:.2f} s: damaged {damaged}, "
                                f"outside {outside}, unexpected {unexpected}, left after the rerun "
                                f"{parts_left + temps_left}, rerun "
                                f"{'complete' if complete else 'INCOMPLETE: ' + rerun.end}")
            if args.verbose:
                print(f"  kill {kill + 1:3d} at {moment:5.2f} s: landed={landed} "
                      f"parts={len(parts)} temps={len(temps)} damaged={len(damaged)} "
                      f"rerun={'ok' if complete else 'FAILED'}", flush=True)
        campaign_seconds = time.monotonic() - started
    finally:
        nginx_host.stop(slow_state)
        nginx_host.stop(fast_state)

    files_mib = sum(v[1] for v in new_state.values() if v[0] == "file") / 2**20
    f = figures
    report.kill_lines = [
        f"Update: {len(new_state)} entries, {files_mib:.1f} MiB "
        f"of files in {download_bytes / 2**20:.1f} MiB of downloads, nginx limit_rate {args.rate}; "
        f"an uninterrupted slow update took {window:.2f} s (kills drawn uniformly in that span).",
        f"kills done: {f.kills} (of which {f.landed} while the client still ran)",
        f"kills survived (all checks passed, rerun complete): {f.survived}",
        f"game files damaged (partial or mixed, or lost): {f.damaged}",
        f"files outside the game folder changed: {f.outside}",
        f"unexpected files in the game folder: {f.unexpected}",
        f"reruns that completed the update: {f.reruns_done} of {f.reruns} "
        f"(a rerun after every kill; reruns that exited abnormally: {f.crashes})",
        f"leftover partial files (.NAME.part-PID-N, not game files): {f.part_files} "
        f"after {f.kills_with_parts} kills",
        f"leftover downloads in Temp/ after a kill: {f.temp_files}",
        f"left after the reruns: {f.parts_after_rerun} partial files, "
        f"{f.temps_after_rerun} downloads in Temp/",
        f"kill campaign time: {campaign_seconds:.0f} s",
    ]
    report.kill_problems = problems
