"""A private nginx on loopback serving one folder, through scripts/nginx-host: its configuration,
logs and pid file stay in a state folder of the caller's. Shared by the end-to-end driver, the
fault campaign and the benchmarks."""

import subprocess
from pathlib import Path

NGINX_HOST = Path(__file__).resolve().parents[2] / "scripts" / "nginx-host"


def start(root, state, port=None, rate=None):
    """Serves `root` on loopback `port` (a free one when None), each response capped at `rate`
    bytes per second (nginx's limit_rate, e.g. "512k") when given; returns the port."""
    args = [str(NGINX_HOST), "start", str(root), str(state), str(port) if port else ""]
    if rate:
        args.append(rate)
    out = subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True).stdout
    return int(out.split()[-1])


def stop(state):
    """Stops the nginx of `state`; nothing happens when none runs there."""
    subprocess.run([str(NGINX_HOST), "stop", str(state)], check=False)


def stop_leftover(state):
    """Stops an nginx that an earlier, interrupted user of `state` left running."""
    if (Path(state) / "nginx.pid").exists():
        stop(state)
