"""One case of the hostile table: the host the client meets and how the client is run."""

from dataclasses import dataclass


@dataclass
class Case:
    name: str
    runner: str                 # "headless" or "patch.exe"
    routes: dict                # path: route (see routes.py)
    options: tuple = ()
    timeout: float = 60
    prepare: object = None      # callable(case folder, game folder) before the run
    default_mz: bytes = None
    tls: str = None             # None, "wrong-host", "unknown-authority"
    patchlist: object = None    # patch.exe: the update-server list's route (None: one honest line)
    serverlist: object = None   # patch.exe: the game-server list's route, or its bytes
    argument: str = None        # patch.exe: the game server's argument
    honest_after: dict = None   # routes of the honest host that must update in full afterwards
    record_serial: int = None   # the serial the client accepted before (its patchsig.inf)
    load_lists: bool = False    # headless: load the lists from /patchinfo/ first
    between: object = None      # callable(game folder) before the honest host's run
    published: list = None      # the entries whose bytes count as genuine (default: signed)
