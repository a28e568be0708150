"""Attacks on the network's pace: a host that never stalls but sends next to nothing, against the
signed client and the one without keys, with the client's own time-outs (nothing shortened)."""

from .case import Case
from .routes import Trickle
from .signed import signed_routes


def net_cases(keys):
    """The manifest trickled at 1 byte every 20 s: never a stall of 60 s, and below the minimum
    rate of every window of 30 s. The client gives up on both tries of the manifest, each after
    a window, and an honest signed host then updates the game folder in full."""
    cases = []
    for label, options in (("signed client", keys.options()), ("client without keys", ())):
        routes = signed_routes(keys)
        routes["/u/Update.lst"] = Trickle(200, routes["/u/Update.lst"].body, 1, 20.0)
        cases.append(Case(f"manifest trickled at 1 byte every 20 s ({label})", "headless",
                          routes, options=options + ("--pause-scale=100",), timeout=180,
                          honest_after=signed_routes(keys)))
    return cases
