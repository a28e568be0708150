"""The campaign's command line: python3 -m faultlib BUILD_DIR --port PORT [options]."""

import argparse
import os
import sys
import time
from pathlib import Path

import faultlib
import nginx_host

from .kills import kill_campaign
from .report import Report
from .table import hostile_table


def main():
    parser = argparse.ArgumentParser(prog="faultlib", description=faultlib.__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", type=Path)
    parser.add_argument("--kills", type=int, default=100)
    parser.add_argument("--seed", type=int, default=20261215)
    parser.add_argument("--rate", default="512k", help="nginx limit_rate of the slow host")
    parser.add_argument("--port", type=int, required=True, help="patch.exe's update host port")
    parser.add_argument("--no-desktop", action="store_true", help="skip the patch.exe cases")
    parser.add_argument("--no-kills", action="store_true")
    parser.add_argument("--no-hosts", action="store_true")
    parser.add_argument("--cases", default="", help="only the hostile cases whose name has this")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    build = args.build.resolve()
    tools = {"fault_run": build / "tests" / "faults" / "fault_run",
             "mkpatch": build / "tools" / "mkpatch" / "mkpatch",
             "patch.exe": build / "e2e" / "patch.exe", "port": args.port}
    work = build / "faults-work"
    work.mkdir(parents=True, exist_ok=True)
    for name in ("nginx-slow", "nginx-fast"):
        nginx_host.stop_leftover(work / name)
    for variable in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                     "ALL_PROXY"):
        os.environ.pop(variable, None)
    report = Report()
    started = time.monotonic()
    if not args.no_kills:
        print(f"kill campaign: {args.kills} kills ...", flush=True)
        kill_campaign(args, work, tools, report)
        print("\n".join(report.kill_lines), flush=True)
    if not args.no_hosts:
        print("hostile hosts ...", flush=True)
        hostile_table(args, work, tools, report)
    text = report.text(time.monotonic() - started)
    (build / "faults.md").write_text(text)
    print()
    print(text)
    print(f"(also in {build / 'faults.md'})")
    return 1 if report.kill_problems else 0


if __name__ == "__main__":
    sys.exit(main())
