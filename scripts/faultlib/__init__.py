"""The fault campaign: kills in the middle of updates, then a table of hostile update hosts.

  python3 -m faultlib BUILD_DIR --port PORT [--kills N] [--seed S] [--no-desktop]
  (run through scripts/faults, which builds BUILD_DIR first)

BUILD_DIR holds tests/faults/fault_run (the real engine, headless), tools/mkpatch/mkpatch and
e2e/patch.exe (the real program, its string table pointing at 127.0.0.1:PATCH_E2E_PORT). All
work happens under BUILD_DIR/faults-work; the report goes to standard output and to
BUILD_DIR/faults.md.

Part one: an old installation, a host with a new release where every file changes, served
slowly by nginx (limit_rate). The headless client is killed with SIGKILL at a uniformly random
moment of the update; then every game file must be the old or the new version byte for byte,
nothing outside the game folder may have changed, and a rerun against the same host (without
the rate limit) must finish the update.

Part two: one run per hostile host, each in a fresh game folder with a sentinel folder beside
it: what the client did, which message boxes it showed, which files changed inside and outside
the game folder, and how long it took.

Modules: files (snapshots and test data), client (running the headless client), kills (part
one), routes (the hostile server and what it does per path), manifests, signed (the attacker
between the client and a signed host), attacks_links (links planted in the game folder and a
swapped login program, against an honest signed host), tls, case and cases (a hostile case, and
the table of them), headless and desktop (one case's run), table (part two), report.
"""

import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
# The drivers shared with the end-to-end tests: patch_driver, nginx_host.
sys.path.insert(0, str(REPO / "tests" / "support"))
