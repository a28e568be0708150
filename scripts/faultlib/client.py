"""Running the headless client (tests/faults/fault_run) and reading what it printed."""

import os
import signal
import socket
import subprocess
import time
from dataclasses import dataclass, field


@dataclass
class SignedOutcome:
    """What a run against an attacked signed host did, and what the honest host did next."""
    started: str            # the programs the game folder shows were started
    genuine: list           # game files installed with the published bytes
    game_changed: list      # game files changed to anything else
    honest_after: str = ""  # whether the honest host then updated the game folder in full


@dataclass
class RunResult:
    seconds: float
    code: object            # exit code, or "killed" when the campaign had to end it
    boxes: list = field(default_factory=list)
    end: str = ""
    lines: list = field(default_factory=list)
    signed: SignedOutcome = None


def run_client(fault_run, base_url, game, options=(), timeout=60):
    """Runs the headless client to its end or `timeout` seconds; what it printed."""
    started = time.monotonic()
    with subprocess.Popen([str(fault_run), base_url, str(game), *options], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          start_new_session=True) as process:
        try:
            out, _ = process.communicate(timeout=timeout)
            code = process.returncode
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, _ = process.communicate()
            code = "killed"
    seconds = time.monotonic() - started
    lines = out.decode("utf-8", "replace").splitlines()
    boxes = [line[5:] for line in lines if line.startswith("box: ")]
    end = next((line[5:] for line in lines if line.startswith("end: ")), "")
    return RunResult(seconds, code, boxes, end, lines)


def port_is_free(port):
    """True when nothing listens on loopback `port` (connections of an earlier run that are
    still closing do not count)."""
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True
