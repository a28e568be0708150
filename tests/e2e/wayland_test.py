#!/usr/bin/env python3
"""End-to-end tests on a Wayland desktop: the real patch.exe under weston with XWayland, with
WAYLAND_DISPLAY and DISPLAY both set as a GNOME session sets them, and natively on Wayland with
no X display at all.

  wayland_test.py --program build/e2e/patch.exe --mkpatch build/tools/mkpatch/mkpatch \\
                  --port PORT --work FOLDER [--keys KEY_DIR] [unittest arguments]

weston runs nested in a private Xvfb (its X11 backend): that gives it a seat, so clicks reach
its clients. Its headless backend has none: XWayland aborts at the first pointer move there and
native modal dialogs crash inside GTK. Windows are found and pictured on XWayland's display one
by one (its root window cannot be read); the whole screen is pictured from the outer Xvfb.
Screenshots and logs stay under FOLDER.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import patch_driver as drive  # noqa: E402

ARGS = None
WAYLAND_SOCKET = "patch-e2e"
CHOICES = (1, 1, 2)
COUNTS = (2, 2, 3)

RVQ_STUB = b"""#!/bin/sh
# Stands in for the post-update program: records each start.
echo started >> "$(dirname "$0")/rvq-started.txt"
"""


class XWaylandScreen(drive.Screen):
    """XWayland's display under weston's window manager: the program's windows sit inside
    frames, and pictures are taken of single windows."""

    TREE_OPTION = "-tree"

    def __init__(self, display, wayland_env, outer):
        super().__init__(display)
        self.env.update(wayland_env)
        self.outer = drive.Screen(outer)

    def window_info(self, window_id, title):
        """As on a bare X server, but only once the window manager has placed the window: it
        maps a window where the program asked and moves it a moment later, and a click aimed
        at the first place is lost."""
        first = super().window_info(window_id, title)
        time.sleep(0.2)
        second = super().window_info(window_id, title)
        if first is None or second is None or (first.x, first.y) != (second.x, second.y):
            return None
        return second

    def capture(self, window=None):
        if window is None:
            return self.outer.capture()
        data = self.run("import", "-window", hex(window.id), "-depth", "8", "ppm:-",
                        binary=True)
        width, height, pixels = drive.parse_ppm(data)
        return drive.Image(window.x, window.y, width, height, pixels)

    def screenshot(self, window, path):
        if window is None:
            return self.outer.screenshot(None, path)
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        self.run("import", "-window", hex(window.id), str(path))
        return path


class Weston:
    """weston nested in a private Xvfb, with XWayland, in a private XDG_RUNTIME_DIR."""

    def __init__(self, work):
        self.work = Path(work)
        self.runtime = Path(tempfile.mkdtemp(prefix="patch-wayland-"))
        self.runtime.chmod(0o700)
        self.log_path = self.work / "weston.log"
        self.outer = None
        self.outer_display = None
        self.process = None
        self.x_display = None

    def start(self):
        self.outer = drive.virtual_display()
        self.outer_display = self.outer.__enter__()
        env = dict(os.environ, DISPLAY=self.outer_display, XDG_RUNTIME_DIR=str(self.runtime))
        env.pop("WAYLAND_DISPLAY", None)
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", f"--socket={WAYLAND_SOCKET}",
             "--xwayland", "--width=1280", "--height=1000", "--idle-time=0"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=drive._end_with_parent)

        def announced():
            if self.process.poll() is not None:
                raise RuntimeError(f"weston ended ({self.process.returncode}); see {self.log_path}")
            match = re.search(rb"xserver listening on display (:\d+)", self.log_path.read_bytes())
            return match.group(1).decode() if match else None
        self.x_display = drive.wait_until(announced, 20, what="weston's XWayland display")
        drive.wait_until((self.runtime / WAYLAND_SOCKET).exists, 10, what="weston's socket")

    def session_env(self):
        """The variables of a program in this session, as a GNOME Wayland session has them."""
        return {"WAYLAND_DISPLAY": WAYLAND_SOCKET, "XDG_RUNTIME_DIR": str(self.runtime)}

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.outer is not None:
            self.outer.__exit__(None, None, None)
        shutil.rmtree(self.runtime, ignore_errors=True)


class WaylandSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = drive.fresh_work_folder(ARGS.work, ARGS.port, ARGS.mkpatch)
        cls.weston = Weston(cls.work)
        cls.host = drive.UpdateHost(cls.work, ARGS.port, ARGS.mkpatch, ARGS.keys)
        try:
            cls.weston.start()
            cls.screen = XWaylandScreen(cls.weston.x_display, cls.weston.session_env(),
                                        cls.weston.outer_display)
            cls.host.make_release(large_mib=1)
            cls.host.publish()
            cls.host.write_lists()
            cls.host.start()
        except BaseException:
            cls.tearDownClass()
            raise
        cls.release_state = drive.tree_state(cls.host.release)

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        cls.weston.stop()

    def installation(self, name):
        install = self.work / name
        shutil.copytree(self.host.install, install, symlinks=True)
        shutil.copy2(ARGS.program, install / "patch.exe")
        return install

    def start(self, install, name, native=False):
        screen = self.screen
        if native:
            # No X display at all: only the compositor.
            screen = drive.Screen(self.weston.x_display)
            screen.env.pop("DISPLAY")
            screen.env.update(self.weston.session_env())
        program = drive.PatchProgram(screen, install / "patch.exe", install,
                                     self.work / "logs" / f"{name}.log",
                                     shots=self.work / "screenshots" / name,
                                     xdg_home=self.work / "xdg", gdk_backend=None)
        self.addCleanup(program.close)
        return program

    def windows_titled(self):
        return [w for w in self.screen.windows() if w.title == drive.TITLE]

    def test_1_second_copy_hands_over_then_the_update_completes(self):
        install = self.installation("install-update")
        first = self.start(install, "first")
        main = first.wait_window("main")

        second = self.start(install, "second")
        self.assertEqual(0, second.wait_exit(20), "the second copy did not end by itself")
        self.assertEqual([main.id], [w.id for w in self.windows_titled()],
                         "the second copy showed a window of its own")

        record = drive.run_update(first, CHOICES, COUNTS, news_timeout=10)
        self.assertEqual(0, record.exit_code)
        after = drive.tree_state(install)
        for name, state in self.release_state.items():
            self.assertEqual(state, after.get(name), name)
        args = install / "login-args.txt"
        drive.wait_until(args.exists, 15, what="the login program's record")
        self.assertEqual(["-" + drive.argument_of(CHOICES)],
                         args.read_text().splitlines())
        # One copy asked for the lists: the second never got as far as its main window.
        lists = [p for p, _ in self.host.requests() if p == "/patchinfo/patchlist.txt"]
        self.assertEqual(1, len(lists))

    def test_2_self_update_starts_the_post_update_program(self):
        release = self.work / "release-new-patcher"
        shutil.copytree(self.host.release, release)
        (release / "patch.exx").write_bytes(b"the next patcher\n" * 64)
        self.host.publish(release)
        install = self.installation("install-self-update")
        (install / "rvq.mpr").write_bytes(RVQ_STUB)
        (install / "rvq.mpr").chmod(0o755)

        record = drive.run_update(self.start(install, "self-update"), (0, 0, 0), (2, 2, 2),
                                  news_timeout=10)
        self.assertEqual(0, record.exit_code)
        self.assertEqual(b"the next patcher\n" * 64, (install / "patch.exx").read_bytes())
        started = install / "rvq-started.txt"
        drive.wait_until(started.exists, 15, what="the post-update program to start")
        time.sleep(0.5)
        self.assertEqual(["started"], started.read_text().splitlines())

    def test_3_natively_on_wayland_a_second_copy_hands_over(self):
        """No DISPLAY: the program runs on the compositor itself. Its windows are not on any X
        display, so it is judged by what it does: it runs, holds its lock and socket, answers a
        second copy, which ends by itself."""
        install = self.installation("install-native")
        mark = self.host.log_mark()
        first = self.start(install, "native-first", native=True)
        runtime = self.weston.runtime
        drive.wait_until(lambda: list(runtime.glob("patch-*.sock")), 20,
                         what="the first copy's socket")
        # Both lists were asked for: its main window runs.
        drive.wait_until(lambda: "/patchinfo/serverlist.txt" in
                         [p for p, _ in self.host.requests(mark)], 20, what="the list requests")
        time.sleep(1)
        self.screen.outer.screenshot(None, self.work / "screenshots" / "native" / "screen.png")
        mark = self.host.log_mark()

        second = self.start(install, "native-second", native=True)
        self.assertEqual(0, second.wait_exit(20), "the second copy did not end by itself")
        self.assertIsNone(first.process.poll(), "the first copy ended")
        self.assertEqual([], self.host.requests(mark), "the second copy asked for the lists")


def main():
    global ARGS
    parser = drive.run_arguments(__doc__)
    ARGS, rest = parser.parse_known_args()
    if shutil.which("weston") is None:
        sys.exit("wayland_test.py: weston is not installed (scripts/bootstrap installs it)")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
