#!/usr/bin/env python3
"""The client against a local update host (run through scripts/demo, which installs what the
machine lacks first).

Builds mkpatch, a demo signing key (once, kept in the build folder) and patch.exe for an update
host on a loopback port, trusting that key; makes a sample release and an older installation of
it, builds the update host with mkpatch and writes the news page and the two lists, all signed
with the demo key; serves everything with a private nginx and starts patch.exe in the installation folder. With a
display the player clicks through; without one (or with --headless) the run is driven like a
player would under a private Xvfb, and a screenshot of every window is saved. Then it prints
what happened and stops nginx. It can be run again: each run starts from a fresh older
installation.

With --delta the demo shows a patch day instead: it publishes version 1 of the release change
that scripts/make-release-change makes (large packs, a program, unchanged files), installs it
into an empty folder, publishes version 2 over it (mkpatch adds zstd deltas against version 1)
and updates, then prints the bytes the second update downloaded against the full downloads of
the files that changed.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "support"))
import patch_driver as drive  # noqa: E402

# What the driven run chooses: the second update server, the second region, its third server.
CHOICES = (1, 1, 2)
COUNTS = (len(drive.UPDATE_SERVERS), len(drive.REGIONS), len(drive.REGIONS[1][2]))
# Slow enough for the large file's percentage to be seen moving.
RATE = "4m"

SHOT_TEXT = {
    "main-window": "main window: the news page, Options, OK (enabled once the lists are in), Exit",
    "options": "options dialog: machine class and display mode from config.cfg",
    "wizard-update-server": "wizard step 1: the two update servers, the second one chosen",
    "wizard-region": "wizard step 2: the two regions, the second one chosen",
    "wizard-game-server": "wizard step 3: the region's game servers, the third one chosen",
    "progress": "progress dialog: the file being fetched with its percentage, the bar",
    "whole-screen": "the whole screen during the update: what else is shown, and where",
    "unexpected-message-box": "a message box the run did not expect",
}


def say(text=""):
    print(text, flush=True)


def choose_port(build, wanted):
    """The port asked for; else the one the demo build already has, when it is free; else a
    free one (the build then changes only in its string table)."""
    if wanted:
        return wanted
    cache = build / "CMakeCache.txt"
    if cache.exists():
        match = re.search(r"^PATCH_UPDATE_HOST:STRING=http://127\.0\.0\.1:(\d+)$",
                          cache.read_text(), re.M)
        if match and drive.port_is_free(int(match.group(1))):
            return int(match.group(1))
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def build_client(build, port):
    """Builds mkpatch, makes the demo's signing key once (in the build folder), then patch.exe
    trusting that key. Returns the key pair's folder."""
    say(f"demo: building patch.exe for the update host http://127.0.0.1:{port} in {build}")
    keys = build / "demo-keys"
    public_key = keys / "signing.pub"
    configure = ["cmake", "-S", str(REPO), "-B", str(build), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=OFF",
                 "-DPATCH_BUILD_BENCH=OFF", f"-DPATCH_UPDATE_HOST=http://127.0.0.1:{port}"]
    # PATCH_JOBS, as for scripts/test: fewer jobs while others share the machine.
    compile_jobs = os.environ.get("PATCH_JOBS") or str(os.cpu_count() or 1)
    if not compile_jobs.isdigit() or int(compile_jobs) < 1:
        sys.exit(f"demo: PATCH_JOBS must be a number of jobs, not {compile_jobs!r}")
    if not public_key.exists():
        # mkpatch makes the key, and the client's configure step wants the key: a first
        # configure without one (its warning about an unauthenticated client is expected here).
        first = subprocess.run(configure + ["-DPATCH_TRUSTED_KEYS="], capture_output=True,
                               text=True, check=False)
        if first.returncode != 0:
            sys.exit(f"demo: cmake failed:\n{first.stdout}{first.stderr}")
        subprocess.run(["cmake", "--build", str(build), "-j", compile_jobs, "--target", "mkpatch"],
                       check=True)
        shutil.rmtree(keys, ignore_errors=True)
        subprocess.run([str(build / "tools" / "mkpatch" / "mkpatch"), "keygen", str(keys)],
                       check=True, stdout=subprocess.DEVNULL)
        say(f"demo: made the signing key {keys / 'signing.key'} (a demo key: it never leaves "
            "the build folder)")
    subprocess.run(configure + [f"-DPATCH_TRUSTED_KEYS={public_key}",
                                f"-DPATCH_GAME_ID={drive.GAME_ID}"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "-j", compile_jobs,
                    "--target", "patch_exe", "mkpatch"], check=True)
    return keys


def have_display():
    if not os.environ.get("DISPLAY"):
        return False
    return subprocess.run(["xwininfo", "-root"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False).returncode == 0


def report(host, game, mark, shots):
    """Prints what the run did; returns True when the installation matches the release."""
    requests = host.requests(mark)
    chosen = [folder for _, folder in drive.UPDATE_SERVERS
              if (f"/{folder}Update.lst", "200") in requests]
    say()
    if chosen:
        name = [n for n, folder in drive.UPDATE_SERVERS if folder == chosen[0]][0]
        fetched = sorted(drive.download_names(requests, chosen[0],
                                              host.root / chosen[0] / "Update.lst"))
        say(f"Update server: {name} ({host.url}/{chosen[0]})")
        say(f"Files updated: {len(fetched)}")
        for file_name in fetched:
            size = (game / file_name).stat().st_size if (game / file_name).exists() else 0
            say(f"  {file_name}  ({size} bytes)")
    else:
        say("No update server was asked for its manifest.")

    release = drive.tree_state(host.release)
    installed = drive.tree_state(game)
    differing = sorted(name for name, state in release.items() if installed.get(name) != state)
    if differing:
        say(f"Not up to date ({len(differing)}): {', '.join(differing)}")
    else:
        say(f"The installation now matches the release: {len(release)} files, same bytes, "
            "same last-write times.")

    arguments = game / "login-args.txt"
    if drive.wait_until_exists(arguments, 10):
        say(f"kelda_login.mpr was started with: {' '.join(arguments.read_text().split())}")
    else:
        say("kelda_login.mpr was not started.")
    if (game / "sellog.inf").stat().st_size >= 120:
        rows = drive.read_selection_log(game)
        say(f"sellog.inf: rows {rows[0]}, {rows[1]}, {rows[2]}")
    if shots:
        say(f"Screenshots in {shots[0].parent}:")
        for path in shots:
            key = re.sub(r"^\d+-", "", path.stem)
            say(f"  {path.name}: {SHOT_TEXT.get(key, key)}")
    return not differing and arguments.exists()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=REPO / "build-demo",
                        help="build folder of the demo (default: build-demo)")
    parser.add_argument("--port", type=int, help="loopback port of the update host")
    parser.add_argument("--headless", action="store_true",
                        help="drive the run under Xvfb even when there is a display")
    parser.add_argument("--large-mib", type=int, default=48,
                        help="size of the sample release's large file (default 48; with "
                        "--delta, of the larger pack)")
    parser.add_argument("--delta", action="store_true",
                        help="publish two versions and update with deltas (see above)")
    args = parser.parse_args()

    build = args.build.resolve()
    port = choose_port(build, args.port)
    if not drive.port_is_free(port):
        sys.exit(f"demo: port {port} is in use; choose another with --port")
    keys = build_client(build, port)
    if args.delta:
        sys.exit(0 if delta_demo(build, port, args, keys) else 1)

    work = build / "demo"
    host = drive.UpdateHost(work, port, build / "tools" / "mkpatch" / "mkpatch", keys)
    host.stop_leftover()
    say(f"demo: sample release ({args.large_mib} MiB large file) and an older installation in {work}")
    host.make_release(args.large_mib)
    say("demo: building the update host with mkpatch, signed with the demo key")
    host.publish()
    host.write_lists()
    game = work / "game"
    shots_folder = work / "screenshots"
    for folder in (game, shots_folder):
        shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(host.install, game, symlinks=True)
    shutil.copy2(build / "app" / "patch.exe", game / "patch.exe")

    host.start(limit_rate=RATE)
    say(f"demo: update host serving {host.root} at {host.url}/ (nginx, its own configuration in "
        f"{host.state})")
    ok = False
    try:
        mark = host.log_mark()
        shots = []
        if have_display() and not args.headless:
            say(f"demo: starting {game / 'patch.exe'}; click through it: OK, then an update "
                "server, a region and a game server")
            program = drive.PatchProgram(drive.Screen(os.environ["DISPLAY"]),
                                         game / "patch.exe", game, work / "patch.log")
            try:
                program.process.wait()
            finally:
                program.close()
        else:
            say("demo: no display: running patch.exe under Xvfb and clicking through it")
            with drive.virtual_display() as display:
                program = drive.PatchProgram(drive.Screen(display), game / "patch.exe", game,
                                             work / "patch.log", shots=shots_folder,
                                             xdg_home=work / "xdg")
                try:
                    record = drive.run_update(program, CHOICES, COUNTS, progress_shots=3,
                                              options=True)
                finally:
                    program.close()
                shots = record.screenshots
                for seconds, event in record.events:
                    say(f"  {seconds:6.1f} s  {event}")
                region = drive.REGIONS[CHOICES[1]]
                say(f"demo: chose {drive.UPDATE_SERVERS[CHOICES[0]][0]}, {region[0]}, "
                    f"{region[2][CHOICES[2]][0]}; patch.exe ended with code {record.exit_code}")
                if not record.news_shown:
                    say("demo: the news page did not show within 20 s")
        ok = report(host, game, mark, shots)
    finally:
        host.stop()
        say("demo: nginx stopped")
    sys.exit(0 if ok else 1)


def body_bytes(host, mark, suffixes):
    """Body bytes nginx sent since `mark` for paths ending in one of `suffixes` and for objects
    (downloads and deltas by their content's name, which clients ask for where a host has them)."""
    with open(host.state / "access.log", "rb") as f:
        f.seek(mark)
        lines = f.read().decode("latin-1").splitlines()
    total = 0
    for line in lines:
        parts = line.split('"')
        if len(parts) < 3:
            continue
        path = parts[1].split()[1]
        if path.endswith(suffixes) or "/objects/" in path:
            total += int(parts[2].split()[1])
    return total


def manifest_entries(folder):
    """name -> (download size, file size, stamp) of an Update.lst."""
    entries = {}
    for line in (folder / "Update.lst").read_bytes().split(b"\n")[3:]:
        fields = line.split()
        if len(fields) >= 5:
            entries[fields[4]] = (int(fields[0]), int(fields[1]), int(fields[2]))
    return entries


def delta_demo(build, port, args, keys):
    work = build / "demo-delta"
    host = drive.UpdateHost(work, port, build / "tools" / "mkpatch" / "mkpatch", keys)
    host.stop_leftover()
    versions = [work / "release-v1", work / "release-v2"]
    for folder in versions:
        shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(host.root, ignore_errors=True)
    say(f"demo: the release change ({args.large_mib} MiB pack) in {work}")
    subprocess.run([str(REPO / "scripts" / "make-release-change"), str(versions[0]), str(versions[1]),
                    "--pack-mib", str(args.large_mib)], check=True)
    # The same login stand-in in both versions, as make-sample-release writes it.
    sample = work / "sample"
    shutil.rmtree(sample, ignore_errors=True)
    subprocess.run([str(REPO / "scripts" / "make-sample-release"), str(sample / "release"),
                    str(sample / "install"), "--large-mib", "1"], check=True, stdout=subprocess.DEVNULL)
    for folder in versions:
        shutil.copy2(sample / "release" / "kelda_login.mpr", folder / "kelda_login.mpr")
    game = work / "game"
    shutil.rmtree(game, ignore_errors=True)
    game.mkdir(parents=True)
    shutil.copy2(build / "app" / "patch.exe", game / "patch.exe")

    first_folder = drive.UPDATE_SERVERS[CHOICES[0]][1]
    downloaded, changed = [], None
    ok = True
    host.start(limit_rate=RATE)
    try:
        for number, release in enumerate(versions, 1):
            say(f"demo: publishing version {number} with mkpatch")
            before = manifest_entries(host.root / first_folder) if number > 1 else {}
            host.publish(release=release)
            if number == 1:
                host.write_lists()
            after = manifest_entries(host.root / first_folder)
            changed = {name: entry for name, entry in after.items()
                       if name not in before or before[name][1:] != entry[1:]}
            for stale in game.glob("login-args.txt"):
                stale.unlink()
            mark = host.log_mark()
            say(f"demo: updating the installation to version {number}")
            with drive.virtual_display() as display:
                program = drive.PatchProgram(drive.Screen(display), game / "patch.exe", game,
                                             work / f"patch-{number}.log", xdg_home=work / "xdg")
                try:
                    record = drive.run_update(program, CHOICES, COUNTS)
                finally:
                    program.close()
            say(f"demo: patch.exe ended with code {record.exit_code}")
            downloaded.append(body_bytes(host, mark, (".mz", ".zd")))
            host.release = release
            release_state = drive.tree_state(release)
            installed = drive.tree_state(game)
            differing = sorted(n for n, state in release_state.items() if installed.get(n) != state)
            if differing:
                ok = False
                say(f"demo: not up to date after version {number}: {', '.join(differing)}")
            else:
                say(f"demo: the installation matches version {number}: {len(release_state)} files")
    finally:
        host.stop()
        say("demo: nginx stopped")
    full = sum(entry[0] for entry in changed.values())
    deltas = sorted(p.name for p in (host.root / first_folder).rglob("*.zd"))
    say()
    say(f"Version 1, installed from nothing: {downloaded[0]} bytes downloaded")
    say(f"Version 2: {len(changed)} files changed or new; deltas published: {', '.join(deltas) or 'none'}")
    say(f"Version 2 downloaded {downloaded[1]} bytes; the same update with full downloads: {full} bytes "
        f"({100.0 * downloaded[1] / max(full, 1):.1f} %)")
    return ok


if __name__ == "__main__":
    main()
