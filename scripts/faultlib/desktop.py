"""One hostile case with the real program: patch.exe on a virtual display against the hostile
server on the program's port, driven as a player would (Return on every box, the first row of
each wizard step, Exit when nothing moves)."""

import contextlib
import os
import shutil
import time
from pathlib import Path

import patch_driver as drive

from .files import changes, snapshot, write, write_login_stub
from .manifests import OLD_DATA, STAMP_TIME
from .routes import Body, Hostile


def list_routes(case, port):
    """The routes of the two lists and the news page that the case's patch.exe reads."""
    patchlist = case.patchlist or Body(200, f"upd1 http://127.0.0.1:{port}/u/\n".encode())
    serverlist = case.serverlist
    if case.argument is not None:
        serverlist = b"-\nregion 1\nserver " + case.argument.encode() + b"\n-\n"
    if isinstance(serverlist, bytes):
        serverlist = Body(200, serverlist)
    return {"/patchinfo/patchlist.txt": patchlist,
            "/patchinfo/serverlist.txt": serverlist,
            "/patchinfo/public.htm": Body(200, b"<html><body>news</body></html>")}


def run_desktop_case(case, folder, tools, port, screen):
    """patch.exe in a fresh game folder against the hostile server on the program's port.
    Boxes are answered with Return, the wizard takes the first row of each step."""
    game = folder / "outer" / "game"
    write(game / "readme.txt", OLD_DATA, STAMP_TIME - 86400)
    write_login_stub(game, STAMP_TIME - 86400)
    shutil.copy2(tools["patch.exe"], game / "patch.exe")
    write(folder / "outer" / "sentinel" / "target.txt", b"sentinel\n", 1_000_000_000)
    server = Hostile(port=port)
    server.routes = {**case.routes, **list_routes(case, port)}
    inside_before = snapshot(game)
    outside_before = {k: v for k, v in snapshot(folder).items() if not k.startswith("outer/game")}
    shots = folder / "shots"
    program = drive.PatchProgram(screen, game / "patch.exe", game, folder / "patch.log",
                                 shots=shots, xdg_home=folder / "xdg")
    boxes, steps = [], []
    started = time.monotonic()
    peak_rss = 0
    try:
        deadline = started + case.timeout
        wizard_done = False
        while time.monotonic() < deadline and program.process.poll() is None:
            with contextlib.suppress(OSError, ValueError):
                rss = int(Path(f"/proc/{program.process.pid}/statm").read_text().split()[1])
                peak_rss = max(peak_rss, rss * os.sysconf("SC_PAGE_SIZE"))
            box = program.find("box")
            if box is not None:
                path = program.shot(box, "box")
                boxes.append(f"box (screenshot {path.relative_to(folder.parent)})"
                             if path else "box")
                program.screen.key(box, "Return")
                with contextlib.suppress(TimeoutError):
                    program.wait_gone(box, 10)
                continue
            main = program.find("main")
            if main is not None and not wizard_done and program.button_enabled(main, "ok"):
                steps.append("OK enabled")
                program.click(main, "ok")
                wizard = program.wait_window("wizard", allow_boxes=True)
                for step, last in (("update-server", False), ("region", False),
                                   ("game-server", True)):
                    program.choose(wizard, 0, None, step, last)
                steps.append("wizard completed")
                wizard_done = True
                continue
            time.sleep(0.2)
        if program.process.poll() is None:
            main = program.find("main")
            if main is not None and not wizard_done:
                steps.append("OK still disabled" if not program.button_enabled(main, "ok")
                             else "OK enabled")
                # The player gives up: Exit, then Return on the confirmation box.
                program.click(main, "exit")
                with contextlib.suppress(TimeoutError, drive.UnexpectedWindow):
                    box = program.wait_window("box", timeout=10, allow_boxes=True)
                    program.screen.key(box, "Return")
                    steps.append("player pressed Exit and confirmed")
                with contextlib.suppress(TimeoutError):
                    program.wait_exit(15)
        code = program.process.poll()
        if code is None:
            steps.append("still running: ended by the campaign")
        else:
            steps.append(f"exited with code {code}")
    finally:
        program.close()
        server.stop()
    seconds = time.monotonic() - started
    with contextlib.suppress(FileNotFoundError):
        args = (game / "login-args.txt").read_text(errors="replace").splitlines()
        ok = case.argument is None or args == ["-" + case.argument]
        steps.append(f"login program got {args!r}"
                     + ("" if ok else " (NOT the argument as listed)"))
    steps.append(f"peak memory {peak_rss / 2**20:.0f} MiB")
    inside = [n for n in changes(inside_before, snapshot(game))
              if n not in ("config.cfg", "sellog.inf", "patch.exe")]
    after = {k: v for k, v in snapshot(folder).items() if not k.startswith("outer/game")}
    outside = [n for n in changes(outside_before, after)
               if not n.startswith(("shots", "xdg", "patch.log"))]
    outside += sorted(str(p) for p in folder.rglob("PWNED*"))
    return "; ".join(steps), boxes, inside, outside, seconds
