#!/usr/bin/env python3
"""The Windows client end to end, under Wine on a private virtual display: it brings an older
game folder up to date from a private nginx update host on loopback that the Linux mkpatch
built and signed, with GBK names whose second byte is 0x5C (the path separator's byte), and
starts the login program with the chosen server's argument. The folder is then compared with
the release byte for byte and time for time.

  wine_e2e_test.py --program build-windows/e2e/patch.exe --mkpatch build/tools/mkpatch/mkpatch \\
                   --port PORT --work FOLDER --keys KEY_DIR --login-recorder RECORDER.exe \\
                   --wineprefix PREFIX

The program must have been built for the update host http://127.0.0.1:PORT and to trust the
public key of KEY_DIR. The news page is not looked at: Wine's web browser control needs Wine
Gecko, which Debian does not package, so the page stays blank here.
"""

import os
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import patch_driver as drive  # noqa: E402

ARGS = None

CHOICES = (1, 1, 2)
COUNTS = (2, 2, 3)

# Names whose GBK spelling has 0x5C as a character's second byte: a client that splits the
# name's bytes at every 0x5C makes other folders of them.
TRAIL_5C_FILES = {
    "淺水/乗船.dat": b"a file in a folder whose name ends in a trail byte 0x5C\n" * 64,
    "淺水/乗/表.txt": "深一层的文件\n".encode("utf-8"),
}


class WindowsClientUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = drive.fresh_work_folder(ARGS.work, ARGS.port, ARGS.mkpatch)
        cls.display = drive.virtual_display()
        cls.screen = drive.Screen(cls.display.__enter__())
        cls.host = drive.UpdateHost(cls.work, ARGS.port, ARGS.mkpatch, ARGS.keys)
        try:
            cls.host.make_release(large_mib=2)
            cls.make_windows_release()
            cls.host.publish()
            cls.host.write_lists()
            cls.host.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def make_windows_release(cls):
        """The sample release with a Windows login program and the 0x5C names."""
        stamp = (cls.host.release / "readme.txt").stat().st_mtime_ns
        for folder in (cls.host.release, cls.host.install):
            login = folder / "kelda_login.mpr"
            shutil.copyfile(ARGS.login_recorder, login)
            os.utime(login, ns=(stamp, stamp))
        for name, data in TRAIL_5C_FILES.items():
            path = cls.host.release / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
            os.utime(path, ns=(stamp, stamp))

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        cls.display.__exit__(None, None, None)

    def test_update_run(self):
        install = self.work / "install"
        shutil.copytree(self.host.install, install)
        shutil.copy2(ARGS.program, install / "patch.exe")
        release = drive.tree_state(self.host.release)
        self.assertTrue(drive.out_of_date(release, drive.tree_state(install)) >=
                        set(TRAIL_5C_FILES), "the 0x5C names must be downloaded")

        env = {"WINEPREFIX": str(ARGS.wineprefix), "WINEDEBUG": "-all",
               "WINEDLLOVERRIDES": "mscoree,mshtml="}
        program = drive.PatchProgram(self.screen, install / "patch.exe", install,
                                     self.work / "logs" / "wine-run.log",
                                     shots=self.work / "screenshots", launcher=("wine",),
                                     extra_env=env, list_by_rows=True)
        self.addCleanup(program.close)
        try:
            record = drive.run_update(program, CHOICES, COUNTS, news_timeout=0)
        except BaseException:
            # What the screen showed when the run went wrong, beside the windows' own shots.
            program.shot(None, "at-failure")
            raise
        self.assertEqual(0, record.exit_code)

        after = drive.tree_state(install)
        for name, (size, mtime, digest) in release.items():
            self.assertIn(name, after, f"{name} is missing from the game folder")
            self.assertEqual((size, mtime, digest), after[name], name)
        args = install / "login-args.txt"
        drive.wait_until(args.exists, 15, what="the login program's record of its argument")
        self.assertEqual(["-" + drive.argument_of(CHOICES)], args.read_text().splitlines())
        self.assertEqual([], sorted((install / "Temp").iterdir()), "downloads left in Temp")


if __name__ == "__main__":
    parser = drive.run_arguments(__doc__)
    parser.add_argument("--login-recorder", required=True, type=Path)
    parser.add_argument("--wineprefix", required=True, type=Path)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
