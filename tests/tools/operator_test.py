#!/usr/bin/env python3
"""mkpatch as an operator runs it: the README's own commands in order (make a key into a new
folder tree, build, sign, check, rotate to a new key), the passphrase asked on a terminal, the
--json results read by a JSON parser, the manual and the completion against the commands'
table, and the Debian package installed into a fresh folder.

usage: operator_test.py --mkpatch PATH --source DIR --build DIR --version X.Y.Z TEST
"""
import argparse
import json
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ARGS = None


def mkpatch(*args, env=None, cwd=None):
    return subprocess.run([ARGS.mkpatch, *map(str, args)], capture_output=True, text=True,
                          env=env, cwd=cwd, check=False, timeout=120)


def write(path, data, mode=None):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    if mode is not None:
        path.chmod(mode)


def public_hex(pub):
    return re.search(r"ed25519-public ([0-9a-f]{64})", Path(pub).read_text()).group(1)


def code_block_after(text, marker):
    """The lines of the first fenced block after `marker`."""
    start = text.index(marker)
    opening = text.index("```\n", start) + 4
    return text[opening:text.index("```", opening)].splitlines()


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="mkpatch-operator-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.env = dict(os.environ, HOME=str(self.dir / "home"), TZ="Asia/Shanghai",
                        PATH=f"{Path(ARGS.mkpatch).parent}:{os.environ['PATH']}")
        (self.dir / "home").mkdir()

    def assertRan(self, run, status=0):
        self.assertEqual(run.returncode, status, f"{run.args}\n{run.stdout}{run.stderr}")


class ReadmeWalkthrough(Folder):
    """The README's commands, taken from the README itself, as written: only /srv/patch is moved
    under the test's home folder."""

    def shell(self, line, cwd=None):
        line = line.replace("/srv/patch", str(self.dir / "home" / "srv" / "patch"))
        return subprocess.run(["bash", "-c", line], capture_output=True, text=True, env=self.env,
                              cwd=cwd or self.dir / "home", check=False, timeout=120)

    def configure_client(self, keys):
        build = self.dir / "client"
        run = subprocess.run(["cmake", "-S", ARGS.source, "-B", str(build), "-G", "Ninja",
                              "-DPATCH_BUILD_UI=OFF", "-DBUILD_TESTING=OFF",
                              "-DPATCH_BUILD_BENCH=OFF", f"-DPATCH_TRUSTED_KEYS={keys}"],
                             capture_output=True, text=True, env=self.env,
                             cwd=self.dir / "home", check=False, timeout=300)
        self.assertRan(run)
        return build

    def test_walkthrough(self):
        readme = (Path(ARGS.source) / "README.md").read_text()
        home = self.dir / "home"
        release = home / "releases" / "1.4.2"
        write(release / "patch.exx", "new client")
        write(release / "rvq.mpr", "post-update program")
        write(release / "data" / "town.map", "map " * 1000)
        write(release / ".git" / "config", "[core]\n")
        write(release / "data" / ".DS_Store", "litter")
        lists = home / "srv" / "patch" / "patchinfo"
        # The lists as the README shows them (GBK, as the client reads them).
        patchlist = code_block_after(readme, "`patchlist.txt`, one update server per line")
        serverlist = code_block_after(readme, "`serverlist.txt`: a line `-`")
        write(lists / "patchlist.txt", ("\n".join(patchlist) + "\n").encode("gbk"))
        write(lists / "serverlist.txt", ("\n".join(serverlist) + "\n").encode("gbk"))

        commands = [line for line in code_block_after(readme, "**Make a key**")
                    if line.startswith("mkpatch ")]
        commands += [line.split("  #")[0].strip()
                     for line in code_block_after(readme, "### Publishing a release")]
        self.assertEqual([c.split()[1] for c in commands],
                         ["keygen", "build", "sign-lists", "check-lists"])
        for command in commands:
            run = self.shell(command)
            self.assertRan(run)
            if command.split()[1] == "build":
                self.assertIn("3 files", run.stdout)
                self.assertIn("2 left out", run.stdout)
            if command.split()[1] == "check-lists":
                self.assertEqual(run.stdout + run.stderr, "")
        self.assertEqual(oct((home / "keys").stat().st_mode & 0o777), "0o700")

        # The client built with the one key, as the README writes it (cmake expands the "~").
        one = re.search(r"\*\*Build the client with the public key\*\*: `-DPATCH_TRUSTED_KEYS=([^`]+)`",
                        readme).group(1)
        build = self.configure_client(one)
        self.assertEqual(re.findall(r'"([0-9a-f]{64})"',
                                    (build / "generated" / "trusted_keys_list.inc").read_text()),
                         [public_hex(home / "keys" / "2026" / "signing.pub")])

        # The rotation, step by step.
        rotation = readme[readme.index("**Rotate to a new key**"):]
        self.assertRan(self.shell(re.search(r"1\. `(mkpatch keygen [^`]+)`", rotation).group(1)))
        both = re.search(r'-DPATCH_TRUSTED_KEYS="([^"]+)"', rotation).group(1)
        keys = [public_hex(home / "keys" / year / "signing.pub") for year in ("2026", "2027")]
        for value in (both, "keys/2026/signing.pub;keys/2027/signing.pub"):
            build = self.configure_client(value)
            compiled = (build / "generated" / "trusted_keys_list.inc").read_text()
            self.assertEqual(re.findall(r'"([0-9a-f]{64})"', compiled), keys, value)
        self.assertIn("CMAKE_BUILD_TYPE:STRING=Release",
                      (build / "CMakeCache.txt").read_text())

        new_key = re.search(r"3\. Sign with the new key from then on \(`(--key [^`]+)`",
                            rotation).group(1)
        build = f"mkpatch build {new_key} ~/releases/1.4.2 /srv/patch/s1"
        run = self.shell(build)
        self.assertRan(run)
        self.assertIn("which this build does not name", run.stderr)
        named = re.search(r"`(--pub ~/keys/2026/signing.pub --pub ~/keys/2027/signing.pub)`",
                          rotation).group(1)
        run = self.shell(f"{build} {named}")
        self.assertRan(run)
        self.assertNotIn("warning", run.stderr)
        self.assertRan(self.shell(f"mkpatch sign-lists /srv/patch/patchinfo {new_key}"))
        run = self.shell("mkpatch check-lists --pub ~/keys/2027/signing.pub /srv/patch/patchinfo")
        self.assertRan(run)
        self.assertEqual(run.stdout + run.stderr, "")


class PassphrasePrompt(Folder):
    def setUp(self):
        super().setUp()
        write(self.dir / "pw", "correct horse\n", 0o600)
        self.assertRan(mkpatch("keygen", "--passphrase-file", self.dir / "pw", self.dir / "keys"))
        write(self.dir / "lists" / "patchlist.txt", "a http://x.example.com/\n")
        write(self.dir / "lists" / "serverlist.txt", "-\nNorth 1\nS1 server=1\n-\n")
        self.command = [ARGS.mkpatch, "sign-lists", str(self.dir / "lists"), "--key",
                        str(self.dir / "keys" / "signing.key")]

    def on_terminal(self, answer):
        """Runs the command on a new terminal, types `answer` when asked; (status, what the
        terminal showed)."""
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(self.command[0], self.command, self.env)
        shown = b""
        typed = False
        deadline = time.monotonic() + 60
        while True:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                os.kill(pid, 9)
                self.fail(f"no end of the command on the terminal: {shown!r}")
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the terminal closed: the command has ended
                break
            if not chunk:
                break
            shown += chunk
            if not typed and b"passphrase of" in shown:
                os.write(fd, answer.encode() + b"\n")
                typed = True
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        return os.waitstatus_to_exitcode(status), shown.decode(errors="replace")

    def test_asked_on_the_terminal_without_echo(self):
        status, shown = self.on_terminal("correct horse")
        self.assertEqual(status, 0, shown)
        self.assertIn("mkpatch: passphrase of ", shown)
        self.assertNotIn("correct horse", shown)
        self.assertIn("serverlist.txt.sig: key", shown)
        self.assertTrue((self.dir / "lists" / "patchlist.txt.sig").exists())

    def test_a_wrong_answer_is_refused(self):
        status, shown = self.on_terminal("wrong horse")
        self.assertEqual(status, 2, shown)
        self.assertIn("wrong passphrase", shown)
        self.assertFalse((self.dir / "lists" / "patchlist.txt.sig").exists())

    def test_without_a_terminal_it_says_so(self):
        run = subprocess.run(self.command, capture_output=True, text=True, env=self.env,
                             stdin=subprocess.DEVNULL, start_new_session=True, check=False,
                             timeout=60)
        self.assertRan(run, 2)
        self.assertIn("there is no terminal to ask for it; give --passphrase-file FILE",
                      run.stderr)


class JsonResults(Folder):
    def json_of(self, run, status):
        self.assertEqual(run.returncode, status, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 1, run.stdout)
        result = json.loads(lines[0])
        self.assertEqual(result["status"], status)
        return result

    def test_build(self):
        release = self.dir / "release"
        write(release / "a.txt", "a" * 1000)
        write(release / "data" / "b.dat", "b")
        write(release / "data" / "b.pdb", "symbols")
        # A name that is no UTF-8 is still valid JSON.
        (release / ".git" / "objects").mkdir(parents=True)
        with open(bytes(release / ".git" / "objects") + b"/\xff\x01", "wb") as odd:
            odd.write(b"x")
        self.assertRan(mkpatch("keygen", self.dir / "keys"))
        key_id = re.search(r"key ([0-9a-f]{16})", mkpatch("keygen", self.dir / "k2").stdout)
        self.assertIsNotNone(key_id)

        result = self.json_of(mkpatch("build", "--json", "--exclude", "*.pdb", release,
                                      self.dir / "host", env=self.env), 0)
        self.assertEqual((result["command"], result["files"], result["bytes"]), ("build", 2, 1001))
        self.assertEqual(result["kept"] + result["compressed"] + result["stored"], 2)
        self.assertEqual(result["leftOut"], [
            {"path": ".git/objects/\ufffd\u0001", "reason": "version-control folder"},
            {"path": "data/b.pdb", "reason": "--exclude *.pdb"}])
        self.assertIsNone(result["signature"])
        self.assertEqual((result["refused"], result["errors"]), ([], []))

        result = self.json_of(mkpatch("build", "--json", "--expires", "30", "--key",
                                      self.dir / "k2" / "signing.key", release, self.dir / "host",
                                      env=self.env), 0)
        self.assertEqual(result["kept"], 2)
        self.assertEqual(result["signature"]["key"], key_id.group(1))
        self.assertGreater(result["signature"]["serial"], 1700000000)
        self.assertEqual(result["signature"]["expires"] - 30 * 86400,
                         result["signature"]["serial"])
        self.assertEqual(result["warnings"], [])

        write(release / "bad name.txt", "x")
        result = self.json_of(mkpatch("build", "--json", release, self.dir / "host2",
                                      env=self.env), 1)
        self.assertEqual(result["refused"][0]["path"], "bad name.txt")
        self.assertIn("white space", result["refused"][0]["reason"])

        result = self.json_of(mkpatch("build", "--json", "--jobs", "0", release, "h"), 2)
        self.assertEqual(result["errors"], ["--jobs needs a number from 1 to 1024"])

    def test_check_lists(self):
        lists = self.dir / "lists"
        write(lists / "patchlist.txt", "a http://x.example.com/\n\nb http://y.example.com/\n")
        write(lists / "serverlist.txt", "-\nNorth 1\nS1 server=1\n-\n")
        result = self.json_of(mkpatch("check-lists", "--json", lists), 1)
        self.assertEqual([(f["file"], f["line"]) for f in result["findings"]],
                         [("patchlist.txt", 2)])
        self.assertIsNone(result["signatures"])

        write(lists / "patchlist.txt", "a http://x.example.com/\n")
        self.assertRan(mkpatch("keygen", self.dir / "keys"))
        self.assertRan(mkpatch("sign-lists", lists, "--key", self.dir / "keys" / "signing.key"))
        result = self.json_of(mkpatch("check-lists", "--json", "--pub",
                                      self.dir / "keys" / "signing.pub", lists), 0)
        self.assertEqual([(s["list"], s["accepted"], s["expires"]) for s in result["signatures"]],
                         [("patchlist.txt", True, None), ("serverlist.txt", True, None)])


class ManualAndCompletion(unittest.TestCase):
    def test_every_command_and_option_is_in_both(self):
        share = Path(ARGS.source) / "tools" / "mkpatch" / "share"
        manual = (share / "mkpatch.1").read_text()
        completion = (share / "mkpatch.bash-completion").read_text()
        overview = mkpatch("--help").stdout
        commands = re.findall(r"^  ([a-z-]+) ", overview, re.M)
        self.assertIn("build", commands)
        for command in commands:
            self.assertIn(command, completion)
            self.assertIn(command.replace("-", "\\-"), manual)
            for option in re.findall(r"^  (--[a-z-]+)", mkpatch("help", command).stdout, re.M):
                self.assertIn(f"{option} ", completion + " ", (command, option))
                self.assertIn(option.replace("-", "\\-"), manual, (command, option))
        check = subprocess.run(["bash", "-n", str(share / "mkpatch.bash-completion")],
                               capture_output=True, text=True, check=False)
        self.assertEqual(check.returncode, 0, check.stderr)
        if shutil.which("groff"):
            lint = subprocess.run(["groff", "-man", "-ww", "-z", str(share / "mkpatch.1")],
                                  capture_output=True, text=True, check=False)
            self.assertEqual((lint.returncode, lint.stderr), (0, ""))


class DebianPackage(unittest.TestCase):
    def test_installs_into_a_fresh_folder_and_runs(self):
        work = Path(tempfile.mkdtemp(prefix="mkpatch-package-"))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        wanted = {"usr/bin/mkpatch", "usr/share/man/man1/mkpatch.1",
                  "usr/share/bash-completion/completions/mkpatch"}

        install = subprocess.run(["cmake", "--install", ARGS.build, "--prefix", str(work / "inst"),
                                  "--component", "operator"], capture_output=True, text=True,
                                 check=False)
        self.assertEqual(install.returncode, 0, install.stderr)
        installed = {str(p.relative_to(work / "inst")) for p in (work / "inst").rglob("*")
                     if p.is_file()}
        self.assertEqual(installed, {name.removeprefix("usr/") for name in wanted})

        pack = subprocess.run(["cpack", "-G", "DEB", "-B", str(work / "pkg"), "--config",
                               str(Path(ARGS.build) / "CPackConfig.cmake")],
                              capture_output=True, text=True, check=False, timeout=300)
        self.assertEqual(pack.returncode, 0, pack.stdout + pack.stderr)
        debs = list((work / "pkg").glob("mkpatch_*.deb"))
        self.assertEqual(len(debs), 1, pack.stdout)
        listing = subprocess.run(["dpkg-deb", "-c", str(debs[0])], capture_output=True,
                                 text=True, check=True).stdout
        for name in wanted:
            self.assertIn(f"./{name}\n", listing)
        depends = subprocess.run(["dpkg-deb", "-f", str(debs[0]), "Depends"], capture_output=True,
                                 text=True, check=True).stdout
        for library in ("libc6", "libssl", "libzstd", "zlib1g"):
            self.assertIn(library, depends)

        subprocess.run(["dpkg", "-x", str(debs[0]), str(work / "root")], check=True)
        run = subprocess.run([str(work / "root" / "usr" / "bin" / "mkpatch"), "--version"],
                             capture_output=True, text=True, check=False)
        self.assertEqual((run.returncode, run.stdout), (0, f"mkpatch {ARGS.version}\n"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--mkpatch", "--source", "--build", "--version"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.mkpatch = os.path.abspath(ARGS.mkpatch)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
