#!/usr/bin/env python3
"""End-to-end tests: the real patch.exe on a private virtual display, driven only by clicks
and keys from outside, against a private nginx update host on loopback; every check is made
from outside too (the installation folder, nginx's access log, what the stub programs record).

  e2e_test.py --program build/e2e/patch.exe --mkpatch build/tools/mkpatch/mkpatch \
              --port PORT --work FOLDER [--keys KEY_DIR] [unittest arguments]

The program must have been built with the update host http://127.0.0.1:PORT (and, with --keys,
with the public key of KEY_DIR trusted: the host is then signed with its secret key).
Screenshots of every window and the program's output stay under FOLDER.
"""

import contextlib
import os
import shutil
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import nginx_host  # noqa: E402
import patch_driver as drive  # noqa: E402

ARGS = None

# Choices of the first run: the second update server, the second region, its third server.
FIRST_CHOICES = (1, 1, 2)
# The counts of items the wizard's lists show for those choices (regions of the second update
# server's step, servers of the chosen region).
FIRST_COUNTS = (2, 2, 3)
SECOND_CHOICES = (0, 0, 1)
SECOND_COUNTS = (2, 2, 2)

RVQ_STUB = b"""#!/bin/sh
# Stands in for the post-update program: records each start.
echo started >> "$(dirname "$0")/rvq-started.txt"
"""


# A client built with trusted keys records in the game folder the highest serial it accepted
# from each signed source, the lists included: start-up alone may write it.
SERIAL_RECORD = "patchsig.inf"


def without(state, names):
    return {name: value for name, value in state.items() if name not in names}


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = drive.fresh_work_folder(ARGS.work, ARGS.port, ARGS.mkpatch)
        cls.display = drive.virtual_display() if ARGS.display is None else None
        display = cls.display.__enter__() if cls.display is not None else ARGS.display
        cls.screen = drive.Screen(display)
        cls.host = drive.UpdateHost(cls.work, ARGS.port, ARGS.mkpatch, ARGS.keys)
        try:
            cls.host.make_release(large_mib=4)
            cls.host.publish()
            cls.host.write_lists()
            cls.host.start()
        except BaseException:
            cls.tearDownClass()
            raise
        cls.release_state = drive.tree_state(cls.host.release)
        cls.pristine_state = drive.tree_state(cls.host.install)

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        if cls.display is not None:
            cls.display.__exit__(None, None, None)

    def installation(self, name):
        """A copy of the older installation with the program in it, as a player has it."""
        install = self.work / name
        shutil.copytree(self.host.install, install, symlinks=True)
        shutil.copy2(ARGS.program, install / "patch.exe")
        return install

    def start(self, install, name):
        program = drive.PatchProgram(self.screen, install / "patch.exe", install,
                                     self.work / "logs" / f"{name}.log",
                                     shots=self.work / "screenshots" / name,
                                     xdg_home=self.work / "xdg")
        self.addCleanup(program.close)
        return program

    def assert_same_file(self, name, expected, actual):
        self.assertIsNotNone(actual, f"{name} is missing from the installation")
        self.assertEqual(expected[0], actual[0], f"size of {name}")
        self.assertEqual(expected[1], actual[1], f"last-write time of {name} (ns)")
        self.assertEqual(expected[2], actual[2], f"contents of {name}")

    def wait_login_arguments(self, install):
        path = install / "login-args.txt"
        drive.wait_until(path.exists, 15, what="the login program's record of its argument")
        return path.read_text().splitlines()

    def test_1_update_run_then_second_run(self):
        install = self.installation("install-update")
        expected_downloads = drive.out_of_date(self.release_state, drive.tree_state(install))
        self.assertIn("data/world/large.pak", expected_downloads)
        mark = self.host.log_mark()

        # Through the options dialog and back, as the demo goes: the driver knows its window.
        record = drive.run_update(self.start(install, "first-run"), FIRST_CHOICES, FIRST_COUNTS,
                                  news_timeout=10, options=True)
        self.assertEqual(0, record.exit_code)

        after = drive.tree_state(install)
        for name, state in self.release_state.items():
            self.assert_same_file(name, state, after.get(name))
        self.assertEqual(["-" + drive.argument_of(FIRST_CHOICES)], self.wait_login_arguments(install))
        self.assertEqual(FIRST_CHOICES, drive.read_selection_log(install))
        self.assertEqual(120, (install / "sellog.inf").stat().st_size)
        self.assertEqual([], sorted((install / "Temp").iterdir()), "downloads left in Temp")

        requests = self.host.requests(mark)
        chosen = drive.UPDATE_SERVERS[FIRST_CHOICES[0]][1]
        self.assertIn("/patchinfo/public.htm", [path for path, _ in requests])
        self.assertIn((f"/{chosen}Update.lst", "200"), requests)
        self.assertEqual(expected_downloads, drive.download_names(
            requests, chosen, self.host.root / chosen / "Update.lst", self.host.ranges(mark),
            expected_downloads))
        other = drive.UPDATE_SERVERS[1 - FIRST_CHOICES[0]][1]
        self.assertFalse([path for path, _ in requests if path.startswith("/" + other)],
                         "the update server not chosen was asked")

        # The second run finds everything up to date.
        (install / "login-args.txt").unlink()
        mark = self.host.log_mark()
        record = drive.run_update(self.start(install, "second-run"), SECOND_CHOICES,
                                  SECOND_COUNTS, news_timeout=10)
        self.assertEqual(0, record.exit_code)
        requests = self.host.requests(mark)
        chosen = drive.UPDATE_SERVERS[SECOND_CHOICES[0]][1]
        self.assertIn((f"/{chosen}Update.lst", "200"), requests)
        self.assertEqual([], [path for path, _ in requests if path.endswith(".mz")])
        self.assertEqual(["-" + drive.argument_of(SECOND_CHOICES)], self.wait_login_arguments(install))
        self.assertEqual(SECOND_CHOICES, drive.read_selection_log(install))
        records = ("sellog.inf", "login-args.txt", SERIAL_RECORD)
        self.assertEqual(without(after, records), without(drive.tree_state(install), records))

    def test_2_exit_with_confirmation_changes_nothing(self):
        install = self.installation("install-exit")
        # What start-up itself creates is there already: a selection log and a configuration
        # other than the default one.
        (install / "sellog.inf").write_bytes(b"1".ljust(10, b"\0") + b"0".ljust(10, b"\0") +
                                             b"1".ljust(100, b"\0"))
        (install / "config.cfg").write_bytes(b"0 1 1")
        before = drive.tree_state(install, folders=True)
        mark = self.host.log_mark()

        program = self.start(install, "exit")
        self.assertEqual(0, drive.exit_at_main_window(program, decline_first=True))

        self.assertEqual(without(before, (SERIAL_RECORD,)),
                         without(drive.tree_state(install, folders=True), (SERIAL_RECORD,)))
        requests = self.host.requests(mark)
        self.assertEqual([], [path for path, _ in requests if not path.startswith("/patchinfo/")])

    def test_3_self_update_starts_post_update_program(self):
        release = self.work / "release-new-patcher"
        shutil.copytree(self.host.release, release)
        patcher = release / "patch.exx"
        patcher.write_bytes(b"the next patcher\n" * 4096)
        stamp = (self.host.release / "readme.txt").stat().st_mtime_ns
        os.utime(patcher, ns=(stamp, stamp))
        folder = drive.UPDATE_SERVERS[0][1]
        self.host.publish(release, folders=[folder])
        names = drive.manifest_names(self.host.root / folder / "Update.lst")
        at = names.index("patch.exx")
        self.assertLess(at, len(names) - 1, "patch.exx should not be the manifest's last entry")

        install = self.installation("install-self-update")
        (install / "rvq.mpr").write_bytes(RVQ_STUB)
        (install / "rvq.mpr").chmod(0o755)
        new_state = drive.tree_state(release)
        mark = self.host.log_mark()

        record = drive.run_update(self.start(install, "self-update"), (0, 0, 0), (2, 2, 2),
                                  news_timeout=10)
        self.assertEqual(0, record.exit_code)

        after = drive.tree_state(install)
        for name in names[:at + 1]:
            self.assert_same_file(name, new_state[name], after.get(name))
        for name in names[at + 1:]:
            self.assertEqual(self.pristine_state.get(name), after.get(name),
                             f"{name}, after the new patcher in the manifest, was touched")
        expected = drive.out_of_date({name: new_state[name] for name in names[:at + 1]},
                                     self.pristine_state)
        fetched = drive.download_names(self.host.requests(mark), folder,
                                       self.host.root / folder / "Update.lst",
                                       self.host.ranges(mark), expected)
        self.assertEqual(expected, fetched)

        started = install / "rvq-started.txt"
        drive.wait_until(started.exists, 15, what="the post-update program to start")
        time.sleep(1)   # a second start would come right after the first
        self.assertEqual(["started"], started.read_text().splitlines())
        self.assertFalse((install / "login-args.txt").exists(), "the login program was started")

    def test_3b_self_update_without_post_update_program_finishes_with_the_new_client(self):
        if ARGS.post_update is None:
            self.skipTest("no --post-update program given")
        release = self.work / "release-self-update-shipped"
        shutil.copytree(self.host.release, release)
        stamp = (self.host.release / "readme.txt").stat().st_mtime_ns
        # The next client: the same program with a mark of its build at its end.
        new_client = ARGS.program.read_bytes() + b"\nnext build\n"
        for name, content in (("patch.exx", new_client),
                              ("rvq.mpr", ARGS.post_update.read_bytes())):
            (release / name).write_bytes(content)
            (release / name).chmod(0o755)
            os.utime(release / name, ns=(stamp, stamp))
        folder = drive.UPDATE_SERVERS[0][1]
        self.host.publish(release, folders=[folder])
        names = drive.manifest_names(self.host.root / folder / "Update.lst")
        self.assertEqual(["rvq.mpr", "patch.exx"], names[:2])

        install = self.installation("install-self-update-shipped")
        self.assertFalse((install / "rvq.mpr").exists())
        first = drive.run_update(self.start(install, "self-update-shipped"), (0, 0, 0),
                                 (2, 2, 2), news_timeout=10)
        self.assertEqual(0, first.exit_code)
        self.assertFalse((install / "login-args.txt").exists(), "the old client started the game")

        # The post-update program puts the new client in place and starts it; the player goes
        # through the wizard again and the update finishes.
        pid = drive.wait_until(lambda: drive.process_running(install / "patch.exe"), 30,
                               what="the new client to be started")
        self.assertEqual(new_client, (install / "patch.exe").read_bytes())
        self.assertFalse((install / "patch.exx").exists())
        second = drive.PatchProgram.adopt(self.screen, pid, install,
                                          self.work / "logs" / "self-update-shipped-new.log",
                                          shots=self.work / "screenshots" / "self-update-new")
        self.addCleanup(second.close)
        drive.run_update(second, (0, 0, 0), (2, 2, 2), news_timeout=10)
        self.assertEqual(["-" + drive.argument_of((0, 0, 0))], self.wait_login_arguments(install))

        expected = drive.tree_state(release)
        expected["patch.exe"] = expected.pop("patch.exx")
        after = drive.tree_state(install)
        for name, state in expected.items():
            self.assert_same_file(name, state, after.get(name))

    def test_4_chosen_server_dies_and_the_mirror_finishes_the_run(self):
        # The chosen update server is a second nginx over the same signed release, slow enough
        # that the run is under way when it goes; the main host's second folder is the mirror.
        # The tests before may have left another release in the first folder.
        self.host.publish()
        chosen_state = self.work / "nginx-chosen"
        nginx_host.stop_leftover(chosen_state)
        chosen_port = nginx_host.start(self.host.root, chosen_state, rate="1m")
        chosen = drive.UPDATE_SERVERS[0]
        mirror = drive.UPDATE_SERVERS[1]
        self.addCleanup(self.host.write_lists)
        self.addCleanup(nginx_host.stop, chosen_state)
        self.host.write_lists([(chosen[0], f"http://127.0.0.1:{chosen_port}/{chosen[1]}"),
                               (mirror[0], f"{self.host.url}/{mirror[1]}")])
        chosen_log = chosen_state / "access.log"

        def object_requests(lines):
            return [line for line in lines if f"GET /{chosen[1]}objects/" in line]

        killed = threading.Event()

        def kill_after_first_download():
            # nginx logs a request once it is answered: the first object answered, the run is
            # under way and the large file still coming at its capped rate.
            with contextlib.suppress(TimeoutError):
                drive.wait_until(lambda: chosen_log.exists() and object_requests(
                    chosen_log.read_text(errors="replace").splitlines()), 60, interval=0.02,
                    what="the chosen server's first download")
                nginx_host.stop(chosen_state)
                killed.set()

        install = self.installation("install-failover")
        mark = self.host.log_mark()
        killer = threading.Thread(target=kill_after_first_download, daemon=True)
        killer.start()
        program = self.start(install, "failover")
        record = drive.run_update(program, (0, 0, 0), (2, 2, 2), news_timeout=10)
        killer.join(5)
        self.assertTrue(killed.is_set(), "the chosen server was never stopped")
        self.assertEqual(0, record.exit_code)

        after = drive.tree_state(install)
        for name, state in self.release_state.items():
            self.assert_same_file(name, state, after.get(name))
        self.assertEqual(["-" + drive.argument_of((0, 0, 0))], self.wait_login_arguments(install))
        self.assertEqual([], sorted((install / "Temp").iterdir()), "downloads left in Temp")
        fetched = drive.download_names(self.host.requests(mark), mirror[1],
                                       self.host.root / mirror[1] / "Update.lst")
        self.assertTrue(fetched, "nothing came from the mirror")
        self.assertFalse([path for path, _ in self.host.requests(mark)
                          if path.startswith(f"/{mirror[1]}Update.lst")],
                         "the manifest was asked of the mirror")
        said = Path(program.log_path).read_text(errors="replace")
        self.assertIn(f"downloads now from {self.host.url}/{mirror[1]}", said)


def main():
    global ARGS
    parser = drive.run_arguments(__doc__)
    parser.add_argument("--display", help="use this X display instead of a private Xvfb")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
